# A ceiling on the size of a shipped executable: the build of the target fails, naming both
# figures, once the linked file is larger. Only the release build is held to it; the size is
# printed either way.
#
#   include(SizeBudget)
#   halvoro_size_budget(<target> <bytes>)
#
# The target must be defined in the same directory as the call.

set(HALVORO_SIZE_CHECK "${CMAKE_CURRENT_LIST_DIR}/size-check.cmake")

function(halvoro_size_budget target bytes)
    if(CMAKE_BUILD_TYPE STREQUAL "Release")
        set(limit ${bytes})
    else()
        set(limit 0)
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" "-DFILE=$<TARGET_FILE:${target}>" "-DLIMIT=${limit}"
                -P "${HALVORO_SIZE_CHECK}"
        VERBATIM)
endfunction()
