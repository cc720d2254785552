# Cross-build for 64-bit Windows in the MSVC ABI with clang (see
# msvc-clang.cmake): what the host application on Windows is built with.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(HX_MSVC_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/msvc-clang.cmake)
