# Cross build of Halvoro.exe: 64-bit Windows with MinGW-w64's posix-thread g++ (std::thread needs it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HALVORO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HALVORO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HALVORO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${HALVORO_MINGW_TRIPLE}-windres)
# The compiler's own archiver wrappers: they index the release build's link-time-optimised
# objects with this compiler's own plug-in.
set(CMAKE_AR ${HALVORO_MINGW_TRIPLE}-gcc-ar-posix)
set(CMAKE_RANLIB ${HALVORO_MINGW_TRIPLE}-gcc-ranlib-posix)

# Libraries Debian ships only for Linux are cross-built by scripts/setup into this prefix.
if(NOT HALVORO_MINGW_PREFIX)
  get_filename_component(HALVORO_MINGW_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../../.deps/mingw64" ABSOLUTE)
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${HALVORO_MINGW_TRIPLE} ${HALVORO_MINGW_PREFIX})
set(CMAKE_PREFIX_PATH ${HALVORO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
