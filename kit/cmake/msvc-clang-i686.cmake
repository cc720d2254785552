# Cross-build for 32-bit Windows in the MSVC ABI with clang (see
# msvc-clang.cmake), SSE2 arithmetic as in every 32-bit build.
set(CMAKE_SYSTEM_PROCESSOR X86)
set(HX_MSVC_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/msvc-clang.cmake)
