# The default window icon, decoded at build time from the first image of native/icons/icon.ico
# into a C++ source defining halvoro::DEFAULT_WINDOW_ICON_RGBA (32 x 32 straight RGBA, 4,096 bytes).
# The decoder is a Node script, so it runs on the build host of the Linux and the Windows build.
#
#   include(DefaultIcon)
#   halvoro_generate_default_icon(${CMAKE_CURRENT_BINARY_DIR}/default_window_icon.cpp)
#   target_sources(<target> PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/default_window_icon.cpp)
#
# The target that lists the source must be defined in the same directory as the call.

set(HALVORO_DEFAULT_ICON_ICO "${CMAKE_CURRENT_LIST_DIR}/../icons/icon.ico")
set(HALVORO_ICON_RGBA_TOOL "${CMAKE_CURRENT_LIST_DIR}/../../tools/icon-rgba/icon-rgba.mjs")

function(halvoro_generate_default_icon out_cpp_path)
    find_program(HALVORO_NODE NAMES node nodejs REQUIRED)
    get_filename_component(ico "${HALVORO_DEFAULT_ICON_ICO}" ABSOLUTE)
    get_filename_component(tool "${HALVORO_ICON_RGBA_TOOL}" ABSOLUTE)
    get_filename_component(out "${out_cpp_path}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")

    add_custom_command(
        OUTPUT "${out}"
        COMMAND "${HALVORO_NODE}" "${tool}" "${ico}" "${out}"
        DEPENDS "${ico}" "${tool}"
        COMMENT "Decoding the default window icon from icon.ico"
        VERBATIM)
endfunction()
