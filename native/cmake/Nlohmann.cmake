# halvoro::json: nlohmann-json, header only, from Debian's nlohmann-json3-dev.
# The Windows build must not see the rest of /usr/include (glibc's headers would shadow
# MinGW's), so it gets an include folder holding only a link to the nlohmann headers.
include_guard(GLOBAL)

if(CMAKE_CROSSCOMPILING)
  find_path(HALVORO_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH)
  if(NOT HALVORO_NLOHMANN_INCLUDE)
    message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev")
  endif()
  set(_halvoro_json_dir ${CMAKE_BINARY_DIR}/nlohmann-include)
  file(MAKE_DIRECTORY ${_halvoro_json_dir})
  file(CREATE_LINK ${HALVORO_NLOHMANN_INCLUDE}/nlohmann ${_halvoro_json_dir}/nlohmann SYMBOLIC)
  add_library(halvoro_json INTERFACE)
  target_include_directories(halvoro_json SYSTEM INTERFACE ${_halvoro_json_dir})
else()
  find_package(nlohmann_json 3.11 CONFIG REQUIRED)
  add_library(halvoro_json INTERFACE)
  target_link_libraries(halvoro_json INTERFACE nlohmann_json::nlohmann_json)
endif()
add_library(halvoro::json ALIAS halvoro_json)
