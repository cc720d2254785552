# hxkit_add_plugin: makes a device plug-in library on the kit.
#
#   hxkit_add_plugin(<target>
#     FILE_NAME <name>            file name without suffix, e.g. "Demo Nodes64"
#     [FILE_NAME_32 <name>]       used instead of FILE_NAME in 32-bit builds
#     DEVICE_TABLE <table>        the device table: the device types, in
#                                 the host's index order, with their icons
#                                 (CATALOGUE, its former name, is still taken)
#     [SOURCES <file>...]         the devices (more may follow with
#                                 target_sources or target_link_libraries)
#     [OUTPUT_DIRECTORY <dir>])   where the file goes (default: the current
#                                 binary folder)
#
# The target is a loadable library named exactly <name> plus the platform's
# suffix ("Demo Nodes64.so", "Demo Nodes64.dll"), no "lib" prefix. Its entry
# points answer from the device table; the toolbar bitmap, one cell per
# entry, is drawn from the table while building (the ELF section
# ".toolbar_gfx", or the Windows resource "IDB_TOOLBAR_GFX"). It links the
# kit, which brings the options results depend on (no contraction into
# fused multiply-adds; SSE2 arithmetic on 32-bit x86), hides every symbol but
# the three entry points, and refuses to link with undefined symbols. With
# MinGW the C++ run-time is linked statically (on 32-bit Windows libstdc++
# only; the shared GCC run-time DLLs are copied beside the plug-in).
#
# The entry points are compiled in the object library <target>_entries,
# which a test may link to call them, or to create the devices, directly.
# The headers the table names are found through the table's own folder and
# through what <target>_entries links.
#
# This file is used by the kit's own build and installed with its package.

include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/HXDeviceTable.cmake)
if(NOT DEFINED HXKIT_ENTRIES_SOURCE)
  set(HXKIT_ENTRIES_SOURCE "${CMAKE_CURRENT_LIST_DIR}/Exports.cpp")
endif()

# The link options of every MinGW program and plug-in of the kit. 64-bit
# MinGW unwinds through the system's tables, so everything links
# statically. 32-bit MinGW unwinds with DWARF-2 tables that each copy of
# libgcc registers for itself: an exception the host throws through the
# plug-in reaches its handler only when both use the one shared libgcc DLL,
# so libstdc++ alone is linked statically there.
function(hxkit_mingw_link_options out)
  if(NOT MINGW)
    set(${out} "" PARENT_SCOPE)
  elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(${out} -static-libstdc++ -shared-libgcc PARENT_SCOPE)
  else()
    set(${out} -static PARENT_SCOPE)
  endif()
endfunction()

# The run-time DLLs that a 32-bit MinGW plug-in, and the host it shares
# them with, need beside them (none elsewhere).
function(hxkit_mingw_runtime_dlls out)
  set(dlls)
  if(MINGW AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    foreach(dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
      execute_process(
        COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
        OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
        # Then in the MinGW tree (the toolchain's find root).
        find_file(hxkit_found_${dll} ${dll} PATH_SUFFIXES lib bin)
        set(found "${hxkit_found_${dll}}")
      endif()
      if(NOT EXISTS "${found}")
        message(FATAL_ERROR "${dll} of the MinGW run-time not found")
      endif()
      list(APPEND dlls "${found}")
    endforeach()
  endif()
  set(${out} ${dlls} PARENT_SCOPE)
endfunction()

function(hxkit_add_plugin target)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
    "FILE_NAME;FILE_NAME_32;DEVICE_TABLE;CATALOGUE;OUTPUT_DIRECTORY" "SOURCES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "hxkit_add_plugin(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(arg_CATALOGUE)
    if(arg_DEVICE_TABLE)
      message(FATAL_ERROR "hxkit_add_plugin(${target}): DEVICE_TABLE and CATALOGUE (its former name) both given")
    endif()
    set(arg_DEVICE_TABLE "${arg_CATALOGUE}")
  endif()
  foreach(required FILE_NAME DEVICE_TABLE)
    if(NOT arg_${required})
      message(FATAL_ERROR "hxkit_add_plugin(${target}): ${required} is required")
    endif()
  endforeach()
  set(name "${arg_FILE_NAME}")
  if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND arg_FILE_NAME_32)
    set(name "${arg_FILE_NAME_32}")
  endif()
  set(folder "${CMAKE_CURRENT_BINARY_DIR}")
  if(arg_OUTPUT_DIRECTORY)
    set(folder "${arg_OUTPUT_DIRECTORY}")
  endif()
  get_filename_component(table "${arg_DEVICE_TABLE}" ABSOLUTE)
  get_filename_component(table_folder "${table}" DIRECTORY)

  hx_device_table_sources(${target}_device_table "${table}")
  add_library(${target}_entries OBJECT "${HXKIT_ENTRIES_SOURCE}")
  target_include_directories(${target}_entries PRIVATE "${${target}_device_table_DIR}" "${table_folder}")
  target_link_libraries(${target}_entries PUBLIC HXKit::kit)
  add_dependencies(${target}_entries ${target}_device_table)

  add_library(${target} MODULE ${arg_SOURCES} ${${target}_device_table_SOURCES})
  target_link_libraries(${target} PRIVATE ${target}_entries HXKit::kit)
  add_dependencies(${target} ${target}_device_table)
  set_target_properties(${target} ${target}_entries PROPERTIES
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${name}" PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY "${folder}" RUNTIME_OUTPUT_DIRECTORY "${folder}")

  set(here "${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
  if(WIN32)
    # The sources mark the three entry points for export; the kit brings
    # the run-time's link options.
    hxkit_mingw_runtime_dlls(dlls)
    if(dlls)
      file(COPY ${dlls} DESTINATION "${folder}")
    endif()
  elseif(NOT APPLE)
    # Exactly the three entry points are exported.
    target_link_options(${target} PRIVATE "-Wl,--version-script=${here}/exports.map")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${here}/exports.map")
  endif()
  # Windows linkers refuse undefined symbols of themselves.
  if(NOT WIN32 AND NOT APPLE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
