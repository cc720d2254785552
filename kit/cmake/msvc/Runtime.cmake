# The compile flags, import libraries and static run-time of the MSVC-ABI
# cross-build (msvc-clang.cmake). Used at configure time by the toolchain
# file; installed with the kit beside it.
include_guard(GLOBAL)
set(HX_MSVC_WINE_INCLUDE /usr/include/wine/wine)

function(hx_msvc_wine_dll_dir out)
  if(HX_MSVC_ARCH STREQUAL i686)
    set(${out} /usr/lib/i386-linux-gnu/wine/i386-windows PARENT_SCOPE)
  else()
    set(${out} /usr/lib/x86_64-linux-gnu/wine/x86_64-windows PARENT_SCOPE)
  endif()
endfunction()

# Flags of every compile: Microsoft's ABI and language mode, Microsoft's
# library headers over Wine's C run-time headers (all system headers, so
# warnings stay ours), the DLL run-time without checked iterators, and no
# code that needs parts of the static run-time Wine does not have (the
# thread-safe statics' and the stack cookie's helpers). WCHAR is wchar_t, as
# in Microsoft's headers (WINE_UNICODE_NATIVE).
function(hx_msvc_compile_flags out)
  execute_process(COMMAND clang++-14 -print-resource-dir
    OUTPUT_VARIABLE resource OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed OR NOT EXISTS "${resource}/include")
    message(FATAL_ERROR "clang++-14 not found (Debian package clang-14)")
  endif()
  foreach(header "${HX_MSVC_WINE_INCLUDE}/msvcrt/corecrt.h" "${HX_MSVC_WINE_INCLUDE}/windows/windows.h")
    if(NOT EXISTS "${header}")
      message(FATAL_ERROR "${header} not found (Debian package libwine-dev)")
    endif()
  endforeach()
  set(flags -fms-compatibility -fms-extensions -fms-compatibility-version=19.34 -nostdinc
    -isystem ${HX_MSVC_TOOLCHAIN_DIR}/msvc/include -isystem ${HX_MSVC_STL}
    -isystem ${resource}/include
    -isystem ${HX_MSVC_WINE_INCLUDE}/msvcrt -isystem ${HX_MSVC_WINE_INCLUDE}/windows
    -D_DLL -D_MT -D_ITERATOR_DEBUG_LEVEL=0 -D_USE_STD_VECTOR_ALGORITHMS=0
    -D_STL_WIN32_WINNT=0x0601 -D_WIN32_WINNT=0x0601 -D_CRT_SECURE_NO_WARNINGS
    -DWINE_UNICODE_NATIVE
    -fexceptions -fcxx-exceptions -fno-threadsafe-statics -fno-stack-protector
    -Wno-unused-command-line-argument)
  if(HX_MSVC_ARCH STREQUAL i686)
    list(APPEND flags -msse2 -mfpmath=sse)
  endif()
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

# The DLLs programs and plug-ins import from, and on 32 bits the one that
# has the 64-bit division helpers.
function(hx_msvc_import_dlls out)
  set(dlls msvcp140 vcruntime140 ucrtbase kernel32 psapi)
  if(HX_MSVC_ARCH STREQUAL i686)
    list(APPEND dlls ntdll)
  endif()
  set(${out} ${dlls} PARENT_SCOPE)
endfunction()

function(hx_msvc_link_libraries out dir)
  hx_msvc_import_dlls(dlls)
  set(libs "${dir}/hxmsvcrt.lib")
  foreach(dll ${dlls})
    list(APPEND libs "${dir}/${dll}.lib")
  endforeach()
  # Found by name too (target_link_libraries(... psapi)).
  link_directories("${dir}")
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

# Makes, once per folder, the import libraries of Wine's DLLs and the static
# run-time library hxmsvcrt.lib.
function(hx_msvc_prepare_runtime dir)
  file(GLOB sources "${HX_MSVC_TOOLCHAIN_DIR}/msvc/runtime/*.cpp" "${HX_MSVC_TOOLCHAIN_DIR}/msvc/runtime/*.h"
    "${HX_MSVC_TOOLCHAIN_DIR}/msvc/include/*.h")
  set(key "${HX_MSVC_ARCH} ${HX_MSVC_STL}")
  foreach(source ${sources} "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
    file(SHA256 "${source}" hash)
    string(APPEND key " ${hash}")
  endforeach()
  if(EXISTS "${dir}/.complete")
    file(READ "${dir}/.complete" made)
    if(made STREQUAL key)
      return()
    endif()
  endif()
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  hx_msvc_wine_dll_dir(wine)
  hx_msvc_import_dlls(dlls)
  if(HX_MSVC_ARCH STREQUAL i686)
    set(machine i386)
  else()
    set(machine i386:x86-64)
  endif()
  foreach(dll ${dlls})
    hx_msvc_def_file("${wine}" ${dll} "${dir}/${dll}.def")
    set(command llvm-dlltool-14 -m ${machine} -d "${dir}/${dll}.def" -l "${dir}/${dll}.lib")
    if(HX_MSVC_ARCH STREQUAL i686)
      list(APPEND command -k)
    endif()
    execute_process(COMMAND ${command} RESULT_VARIABLE failed ERROR_VARIABLE error)
    if(failed)
      message(FATAL_ERROR "import library of ${dll}.dll: ${error}")
    endif()
  endforeach()

  hx_msvc_compile_flags(flags)
  set(objects)
  file(GLOB runtime "${HX_MSVC_TOOLCHAIN_DIR}/msvc/runtime/*.cpp")
  foreach(source ${runtime})
    get_filename_component(name "${source}" NAME_WE)
    execute_process(COMMAND clang++-14 --target=${HX_MSVC_ARCH}-pc-windows-msvc -std=c++17 -O2
        ${flags} -Wall -Wextra -Werror -c "${source}" -o "${dir}/${name}.obj"
      RESULT_VARIABLE failed ERROR_VARIABLE error)
    if(failed)
      message(FATAL_ERROR "run-time source ${source}: ${error}")
    endif()
    list(APPEND objects "${dir}/${name}.obj")
  endforeach()
  execute_process(COMMAND llvm-lib-14 "/out:${dir}/hxmsvcrt.lib" ${objects}
    RESULT_VARIABLE failed ERROR_VARIABLE error)
  if(failed)
    message(FATAL_ERROR "hxmsvcrt.lib: ${error}")
  endif()
  file(WRITE "${dir}/.complete" "${key}")
endfunction()

# A module-definition file of what DLL exports. On 32 bits the names carry
# the decoration the callers' symbols have (Name@N for __stdcall), taken
# from Wine's import library of the DLL; llvm-dlltool -k strips it from the
# imported name again. ntdll gives only the 64-bit division helpers.
function(hx_msvc_def_file wine dll def)
  if(NOT EXISTS "${wine}/${dll}.dll")
    message(FATAL_ERROR "${wine}/${dll}.dll not found (Debian package libwine, "
      "for 32 bits libwine:i386)")
  endif()
  execute_process(COMMAND llvm-readobj-14 --coff-exports "${wine}/${dll}.dll"
    OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "llvm-readobj-14 (Debian package llvm-14) failed on ${dll}.dll")
  endif()
  string(REGEX MATCHALL "Name: [^\n]+" names "${dump}")
  list(TRANSFORM names REPLACE "^Name: " "")
  if(dll STREQUAL ntdll)
    list(FILTER names INCLUDE REGEX "^_(all|aull)(div|dvrm|mul|rem|shl|shr)$")
  endif()
  if(HX_MSVC_ARCH STREQUAL i686)
    if(NOT EXISTS "${wine}/lib${dll}.a")
      message(FATAL_ERROR "${wine}/lib${dll}.a not found (Debian package libwine-dev:i386)")
    endif()
    execute_process(COMMAND llvm-nm-14 "${wine}/lib${dll}.a" OUTPUT_VARIABLE symbols ERROR_QUIET)
    string(REGEX MATCHALL "__imp__[A-Za-z0-9_]+@[0-9]+" decorated "${symbols}")
    foreach(symbol ${decorated})
      string(REGEX REPLACE "^__imp__(.*)@([0-9]+)$" "\\1;\\2" parts "${symbol}")
      list(GET parts 0 name)
      list(GET parts 1 bytes)
      set("stack_${name}" "@${bytes}")
    endforeach()
  endif()
  set(text "LIBRARY ${dll}.dll\nEXPORTS\n")
  foreach(name ${names})
    string(APPEND text "  ${name}${stack_${name}}\n")
  endforeach()
  file(WRITE "${def}" "${text}")
endfunction()

# Run as a script (cmake -DHX_MSVC_ARCH=... -DHX_MSVC_STL=... -P Runtime.cmake),
# prints the compile flags, one a line, for tools that compile without CMake.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  get_filename_component(HX_MSVC_TOOLCHAIN_DIR "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
  hx_msvc_compile_flags(flags)
  foreach(flag --target=${HX_MSVC_ARCH}-pc-windows-msvc ${flags})
    message("${flag}")
  endforeach()
endif()
