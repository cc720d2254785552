# The catalogue step of a plug-in: its catalogue table (one line per device
# type: class, header, icon) and the icons it names become, at build time,
#   CatalogueTable.h   hxplugin::kCatalogue, for the exports (kit/entries/Exports.cpp)
#   ToolbarBitmap.cpp  the toolbar bitmap in the ELF section ".toolbar_gfx"
#   toolbar.bmp, toolbar.rc   the same bitmap as the Windows resource
# made by hx_catalogue (kit/catalogue), which always runs on the build
# machine: a cross build (MinGW, and the 32-bit Linux build) builds it
# natively as a project of its own, never with the cross compiler.
#
#   hx_catalogue_sources(<name> <table>)
# adds the step and a target <name> that runs it; afterwards
#   <name>_DIR        the folder of the made files (to add to a target's
#                     include directories)
#   <name>_SOURCES    the sources a plug-in target compiles: the bitmap
#                     source, and the resource script on Windows
# are set in the caller's scope. A target that compiles them depends on <name>.
include_guard(GLOBAL)

# An installed kit brings the program already built for the build machine
# (its package file sets HX_CATALOGUE_TOOL); the kit's own build makes it
# from its sources (HX_CATALOGUE_TOOL_SOURCE, to name them elsewhere).
if(DEFINED HX_CATALOGUE_TOOL)
  set(HX_CATALOGUE_TOOL_DEPENDS "${HX_CATALOGUE_TOOL}")
else()
  if(NOT DEFINED HX_CATALOGUE_TOOL_SOURCE)
    set(HX_CATALOGUE_TOOL_SOURCE "${CMAKE_CURRENT_LIST_DIR}/../catalogue")
  endif()
  if(CMAKE_CROSSCOMPILING)
    include(ExternalProject)
    set(HX_CATALOGUE_TOOL "${CMAKE_BINARY_DIR}/native-tools/hx_catalogue${CMAKE_HOST_EXECUTABLE_SUFFIX}")
    ExternalProject_Add(hx_catalogue_native
      SOURCE_DIR "${HX_CATALOGUE_TOOL_SOURCE}"
      BINARY_DIR "${CMAKE_BINARY_DIR}/native-tools"
      CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      BUILD_BYPRODUCTS "${HX_CATALOGUE_TOOL}")
    # The target builds the program, the file makes a changed program run
    # the step again.
    set(HX_CATALOGUE_TOOL_DEPENDS hx_catalogue_native "${HX_CATALOGUE_TOOL}")
  else()
    add_subdirectory("${HX_CATALOGUE_TOOL_SOURCE}" "${CMAKE_BINARY_DIR}/native-tools")
    set(HX_CATALOGUE_TOOL "$<TARGET_FILE:hx_catalogue>")
    set(HX_CATALOGUE_TOOL_DEPENDS hx_catalogue)
  endif()
endif()

function(hx_catalogue_sources name table)
  get_filename_component(table "${table}" ABSOLUTE)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  file(MAKE_DIRECTORY "${dir}")
  set(made "${dir}/CatalogueTable.h" "${dir}/ToolbarBitmap.cpp" "${dir}/toolbar.bmp" "${dir}/toolbar.rc")
  add_custom_command(
    OUTPUT ${made}
    COMMAND "${HX_CATALOGUE_TOOL}" "${table}" "${dir}"
    DEPENDS "${table}" ${HX_CATALOGUE_TOOL_DEPENDS}
    DEPFILE "${dir}/catalogue.d"
    COMMENT "Catalogue sources from ${table}"
    VERBATIM)
  add_custom_target(${name} DEPENDS ${made})
  set(sources "${dir}/ToolbarBitmap.cpp")
  if(WIN32)
    list(APPEND sources "${dir}/toolbar.rc")
  endif()
  set(${name}_DIR "${dir}" PARENT_SCOPE)
  set(${name}_SOURCES ${sources} PARENT_SCOPE)
endfunction()
