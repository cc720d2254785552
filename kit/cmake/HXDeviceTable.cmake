# The device-table step of a plug-in: its device table (one line per device
# type: class, header, icon) and the icons it names become, at build time,
#   PluginDeviceTable.h       hxplugin::kDeviceTable, for the exports (kit/entries/Exports.cpp)
#   ToolbarBitmap.cpp         the toolbar bitmap in the ELF section ".toolbar_gfx"
#   toolbar.bmp, toolbar.rc   the same bitmap as the Windows resource
# made by hx_device_table (kit/devicetable), which always runs on the build
# machine: a cross build (MinGW, and the 32-bit Linux build) builds it
# natively as a project of its own, never with the cross compiler.
#
#   hx_device_table_sources(<name> <table>)
# adds the step and a target <name> that runs it; afterwards
#   <name>_DIR        the folder of the made files (to add to a target's
#                     include directories)
#   <name>_SOURCES    the sources a plug-in target compiles: the bitmap
#                     source, and the resource script on Windows
# are set in the caller's scope. A target that compiles them depends on <name>.
include_guard(GLOBAL)

# An installed kit brings the program already built for the build machine
# (its package file sets HX_DEVICE_TABLE_TOOL); the kit's own build makes it
# from its sources (HX_DEVICE_TABLE_TOOL_SOURCE, to name them elsewhere).
if(DEFINED HX_DEVICE_TABLE_TOOL)
  set(HX_DEVICE_TABLE_TOOL_DEPENDS "${HX_DEVICE_TABLE_TOOL}")
else()
  if(NOT DEFINED HX_DEVICE_TABLE_TOOL_SOURCE)
    set(HX_DEVICE_TABLE_TOOL_SOURCE "${CMAKE_CURRENT_LIST_DIR}/../devicetable")
  endif()
  if(CMAKE_CROSSCOMPILING)
    include(ExternalProject)
    set(HX_DEVICE_TABLE_TOOL "${CMAKE_BINARY_DIR}/device-table-tool/hx_device_table${CMAKE_HOST_EXECUTABLE_SUFFIX}")
    ExternalProject_Add(hx_device_table_native
      SOURCE_DIR "${HX_DEVICE_TABLE_TOOL_SOURCE}"
      BINARY_DIR "${CMAKE_BINARY_DIR}/device-table-tool"
      CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      BUILD_BYPRODUCTS "${HX_DEVICE_TABLE_TOOL}")
    # The target builds the program, the file makes a changed program run
    # the step again.
    set(HX_DEVICE_TABLE_TOOL_DEPENDS hx_device_table_native "${HX_DEVICE_TABLE_TOOL}")
  else()
    add_subdirectory("${HX_DEVICE_TABLE_TOOL_SOURCE}" "${CMAKE_BINARY_DIR}/device-table-tool")
    set(HX_DEVICE_TABLE_TOOL "$<TARGET_FILE:hx_device_table>")
    set(HX_DEVICE_TABLE_TOOL_DEPENDS hx_device_table)
  endif()
endif()

function(hx_device_table_sources name table)
  get_filename_component(table "${table}" ABSOLUTE)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  file(MAKE_DIRECTORY "${dir}")
  set(made "${dir}/PluginDeviceTable.h" "${dir}/ToolbarBitmap.cpp" "${dir}/toolbar.bmp" "${dir}/toolbar.rc")
  add_custom_command(
    OUTPUT ${made}
    COMMAND "${HX_DEVICE_TABLE_TOOL}" "${table}" "${dir}"
    DEPENDS "${table}" ${HX_DEVICE_TABLE_TOOL_DEPENDS}
    DEPFILE "${dir}/device-table.d"
    COMMENT "Device-table sources from ${table}"
    VERBATIM)
  add_custom_target(${name} DEPENDS ${made})
  set(sources "${dir}/ToolbarBitmap.cpp")
  if(WIN32)
    list(APPEND sources "${dir}/toolbar.rc")
  endif()
  set(${name}_DIR "${dir}" PARENT_SCOPE)
  set(${name}_SOURCES ${sources} PARENT_SCOPE)
endfunction()
