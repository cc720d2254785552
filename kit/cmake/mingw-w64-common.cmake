# What both MinGW-w64 toolchain files share; they set CMAKE_SYSTEM_PROCESSOR
# and HX_MINGW_TRIPLE first.
set(CMAKE_SYSTEM_NAME Windows)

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
