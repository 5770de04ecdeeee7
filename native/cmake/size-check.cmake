# cmake -DFILE=<file> -DLIMIT=<bytes, 0 for none> -P size-check.cmake
# Prints the file's size and fails when it is over the limit.
file(SIZE "${FILE}" size)
get_filename_component(name "${FILE}" NAME)
if(LIMIT GREATER 0 AND size GREATER LIMIT)
    math(EXPR over "${size} - ${LIMIT}")
    message(FATAL_ERROR "${name} is ${size} bytes, ${over} over its budget of ${LIMIT}")
endif()
if(LIMIT GREATER 0)
    message(STATUS "${name}: ${size} bytes of a budget of ${LIMIT}")
else()
    message(STATUS "${name}: ${size} bytes")
endif()
