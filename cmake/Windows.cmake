# Windows-specific parts of the build, included before any target exists.
#
# MinGW (posix thread model): every program links the run-time as the
# plug-in does (hxkit_mingw_link_options, kit/cmake/HXKitPlugin.cmake). On
# 32-bit MinGW that is the one shared libgcc DLL, which an exception thrown
# by the host (HXException from a packet's Read) needs to reach the plug-in's
# catch; it and the threading DLL it imports are shipped beside the plug-in
# and every program of the build.
#
# MSVC needs nothing here: the resource script compiles natively and the
# exports are marked in the sources.
if(NOT MINGW)
  return()
endif()

hxkit_mingw_link_options(HX_RUNTIME_OPTIONS)
add_link_options(${HX_RUNTIME_OPTIONS})
hxkit_mingw_runtime_dlls(HX_RUNTIME_DLLS)
if(HX_RUNTIME_DLLS)
  # Beside the plug-in and the programs of every output directory.
  foreach(dir "${PROJECT_BINARY_DIR}" "${PROJECT_BINARY_DIR}/tests" "${PROJECT_BINARY_DIR}/bench"
              "${PROJECT_BINARY_DIR}/tools")
    file(COPY ${HX_RUNTIME_DLLS} DESTINATION "${dir}")
  endforeach()
endif()
# Libraries the programs link (zlib, libpng) are taken as archives, so that
# a test run needs no search path beyond the program's own folder.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a ${CMAKE_FIND_LIBRARY_SUFFIXES})
