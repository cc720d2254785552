# Cross-build for 32-bit Windows with Debian's MinGW-w64 (package mingw-w64), the
# posix thread model (GoogleTest needs std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(HX_MINGW_TRIPLE i686-w64-mingw32)

set(CMAKE_C_COMPILER ${HX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${HX_MINGW_TRIPLE}-windres)

# Libraries and packages come from the MinGW tree and from HX_WINDOWS_DEPS
# (a prefix holding what Debian has no MinGW package for), never from the
# build machine's own.
set(CMAKE_FIND_ROOT_PATH /usr/${HX_MINGW_TRIPLE} ${HX_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HX_WINDOWS_DEPS)

# Test programs run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
