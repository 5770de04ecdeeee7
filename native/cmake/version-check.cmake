# cmake -DPACKAGE_JSON=<ui/package.json> -DVERSION=<the project's version> -P version-check.cmake
# Fails unless the page's package names the same version as the CMake project: the window
# shows the one, the updater and the resources carry the other.
file(READ "${PACKAGE_JSON}" package)
string(JSON page_version ERROR_VARIABLE error GET "${package}" version)
if(error)
    message(FATAL_ERROR "${PACKAGE_JSON} names no version: ${error}")
endif()
if(NOT page_version STREQUAL VERSION)
    message(FATAL_ERROR "${PACKAGE_JSON} says version ${page_version}, the CMake project ${VERSION}")
endif()
message(STATUS "ui/package.json and the CMake project agree on ${VERSION}")
