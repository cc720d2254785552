# Windows-specific parts of the build, included before any target exists.
#
# MinGW (posix thread model): libstdc++ is linked statically everywhere.
# 64-bit MinGW unwinds through the system's SEH tables, so everything else
# links statically too and the plug-in needs nothing but the system.
# 32-bit MinGW unwinds with DWARF-2 tables that each copy of libgcc registers
# for itself: an exception thrown by the host (HXException from a packet's
# Read) reaches the plug-in's catch only when both use the one shared libgcc
# DLL. That DLL, and the threading DLL it imports, are then shipped beside
# the plug-in and every program of the build.
#
# MSVC needs nothing here: the resource script compiles natively and the
# exports are marked in the sources.
if(NOT MINGW)
  return()
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_link_options(-static-libstdc++ -shared-libgcc)
  set(HX_RUNTIME_DLLS)
  foreach(dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
    execute_process(
      COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
      OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
      find_file(found_${dll} ${dll} PATHS /usr/${HX_MINGW_TRIPLE}/lib NO_DEFAULT_PATH)
      set(found "${found_${dll}}")
    endif()
    if(NOT EXISTS "${found}")
      message(FATAL_ERROR "${dll} of the MinGW run-time not found")
    endif()
    list(APPEND HX_RUNTIME_DLLS "${found}")
  endforeach()
  # Beside the plug-in and the programs of every output directory.
  foreach(dir "${PROJECT_BINARY_DIR}" "${PROJECT_BINARY_DIR}/tests" "${PROJECT_BINARY_DIR}/bench"
              "${PROJECT_BINARY_DIR}/tools")
    file(COPY ${HX_RUNTIME_DLLS} DESTINATION "${dir}")
  endforeach()
else()
  add_link_options(-static)
endif()
# Libraries the programs link (zlib, libpng) are taken as archives, so that
# a test run needs no search path beyond the program's own folder.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a ${CMAKE_FIND_LIBRARY_SUFFIXES})
