# Cross-build for Windows in the MSVC ABI on Debian, without Microsoft's
# compiler: clang 14 for the *-pc-windows-msvc targets, lld-link, llvm-rc and
# llvm-dlltool (packages clang-14, lld-14, llvm-14), Microsoft's C++ library
# headers (HX_MSVC_STL: the folder stl/inc of the public repository
# microsoft/STL, tag vs-2022-17.4), Wine's C run-time and Windows headers
# (libwine-dev) and its DLLs (libwine, both architectures for the 32-bit
# build).
#
# Beside this file, msvc/include holds the few headers of the compiler's
# support library that Microsoft's library headers need and small wrappers
# around Wine's headers, and msvc/runtime the static part of the run-time
# that programs and DLLs link (entry points, operator new and delete, the
# 32-bit load-configuration record with its SafeSEH table, ...). At
# configure time msvc/Runtime.cmake makes, in HX_MSVC_RUNTIME_DIR, the import
# libraries of Wine's DLLs and that static library.
#
# The wrapper file sets CMAKE_SYSTEM_PROCESSOR and HX_MSVC_ARCH (x86_64 or
# i686) first.
set(CMAKE_SYSTEM_NAME Windows)
set(HX_MSVC_TOOLCHAIN_DIR ${CMAKE_CURRENT_LIST_DIR})

if(NOT HX_MSVC_STL)
  set(HX_MSVC_STL "$ENV{HX_MSVC_STL}")
endif()
if(NOT HX_MSVC_STL OR NOT EXISTS "${HX_MSVC_STL}/yvals_core.h")
  message(FATAL_ERROR "HX_MSVC_STL must name the folder of Microsoft's C++ library headers "
    "(stl/inc of the public repository microsoft/STL, tag vs-2022-17.4); it is '${HX_MSVC_STL}'")
endif()
get_filename_component(HX_MSVC_STL "${HX_MSVC_STL}" ABSOLUTE)
if(NOT HX_MSVC_RUNTIME_DIR)
  set(HX_MSVC_RUNTIME_DIR "${CMAKE_BINARY_DIR}/msvc-runtime")
endif()
set(HX_MSVC_STL "${HX_MSVC_STL}" CACHE PATH "Microsoft's C++ library headers")
set(HX_MSVC_RUNTIME_DIR "${HX_MSVC_RUNTIME_DIR}" CACHE PATH "Import libraries and static run-time")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HX_MSVC_STL HX_MSVC_RUNTIME_DIR HX_WINDOWS_DEPS)

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_RC_COMPILER llvm-rc-14)
set(CMAKE_LINKER lld-link-14)
set(CMAKE_AR llvm-ar-14)
set(CMAKE_RANLIB llvm-ranlib-14)
set(CMAKE_C_COMPILER_TARGET ${HX_MSVC_ARCH}-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET ${HX_MSVC_ARCH}-pc-windows-msvc)

include(${CMAKE_CURRENT_LIST_DIR}/msvc/Runtime.cmake)
hx_msvc_compile_flags(hx_flags)
string(JOIN " " hx_flags ${hx_flags})
set(CMAKE_C_FLAGS_INIT "${hx_flags}")
set(CMAKE_CXX_FLAGS_INIT "${hx_flags}")
set(CMAKE_RC_FLAGS_INIT "-I${HX_MSVC_WINE_INCLUDE}/windows -I${HX_MSVC_WINE_INCLUDE}/msvcrt")
# The run-time is linked explicitly: no default libraries, whatever the
# objects ask for.
set(hx_link "-fuse-ld=lld-link -Xlinker /nodefaultlib")
if(HX_MSVC_ARCH STREQUAL i686)
  string(APPEND hx_link " -Xlinker /safeseh")
endif()
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "${hx_link}")
endforeach()
hx_msvc_prepare_runtime("${HX_MSVC_RUNTIME_DIR}")
hx_msvc_link_libraries(hx_libs "${HX_MSVC_RUNTIME_DIR}")
string(JOIN " " hx_libs ${hx_libs})
set(CMAKE_C_STANDARD_LIBRARIES "${hx_libs}" CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "${hx_libs}" CACHE STRING "" FORCE)

set(CMAKE_FIND_ROOT_PATH ${HX_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
