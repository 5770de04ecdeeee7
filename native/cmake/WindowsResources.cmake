# Windows resources of Halvoro.exe: the manifest, the version resource (the project's version, from
# the generated build settings) and the icon group, compiled by windres from
# native/resources/halvoro.rc. The RC language must be enabled before the call.
#
#   include(WindowsResources)
#   halvoro_add_windows_resources(Halvoro)

set(HALVORO_RESOURCES_DIR "${CMAKE_CURRENT_LIST_DIR}/../resources")
set(HALVORO_ICONS_DIR "${CMAKE_CURRENT_LIST_DIR}/../icons")

function(halvoro_add_windows_resources target)
    if(NOT WIN32)
        message(FATAL_ERROR "halvoro_add_windows_resources: ${target} is not a Windows target")
    endif()
    get_filename_component(resources "${HALVORO_RESOURCES_DIR}" ABSOLUTE)
    get_filename_component(icons "${HALVORO_ICONS_DIR}" ABSOLUTE)
    set(rc "${resources}/halvoro.rc")
    set(settings "${CMAKE_BINARY_DIR}/generated")

    target_sources(${target} PRIVATE "${rc}")
    # windres finds the files that the .rc names through its include folders, and nothing tells
    # the build about them, so they are listed as dependencies: an edit to any rebuilds.
    set_source_files_properties("${rc}" TARGET_DIRECTORY ${target} PROPERTIES
        INCLUDE_DIRECTORIES "${resources};${icons};${settings}"
        OBJECT_DEPENDS "${resources}/halvoro.manifest;${icons}/icon.ico;${settings}/build_settings.hpp")
endfunction()
