# What `cmake --install` puts into a prefix for plug-in authors: the kit's
# public headers (include/hxkit), the kit library, the authors' test
# support, the CMake package HXKit (lib/cmake/HXKit: the imported targets
# HXKit::kit and HXKit::testing, the function hxkit_add_plugin and the
# toolchain files of the other widths and systems), and, when the host is
# built, the host program with the Demo Nodes plug-in beside it (bin,
# host/CMakeLists.txt). Every path in it is relative to the prefix, so the
# prefix may be moved after installing.
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

set(HX_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/HXKit)

install(TARGETS hxkit hxkit_testing EXPORT HXKitTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The headers directly in each public folder; the folders below them are
# the kit's internals.
foreach(folder ${HX_PUBLIC_HEADER_FOLDERS})
  file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  install(FILES ${headers} DESTINATION include/hxkit/${folder})
endforeach()
install(EXPORT HXKitTargets NAMESPACE HXKit:: DESTINATION ${HX_PACKAGE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/kit/cmake/HXKitConfig.cmake.in
  ${PROJECT_BINARY_DIR}/HXKitConfig.cmake INSTALL_DESTINATION ${HX_PACKAGE_DIR})
# The package's version is the plug-in interface version (GetHeaderVersion):
# a plug-in asks for a kit of its major version. The kit is built for one
# pointer width: the version file refuses a project of the other one.
file(STRINGS ${PROJECT_SOURCE_DIR}/contract/Abi.h HX_KIT_VERSION
  REGEX "kHeaderVersion = [0-9]+;")
string(REGEX REPLACE ".*= ([0-9]+).*" "\\1.0" HX_KIT_VERSION "${HX_KIT_VERSION}")
write_basic_package_version_file(${PROJECT_BINARY_DIR}/HXKitConfigVersion.cmake
  VERSION ${HX_KIT_VERSION} COMPATIBILITY SameMajorVersion)
# The plug-in function and what it takes: the export list, the entry points'
# source, the device-table step and its program, built for the build machine.
install(FILES
  ${PROJECT_BINARY_DIR}/HXKitConfig.cmake
  ${PROJECT_BINARY_DIR}/HXKitConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/kit/cmake/HXKitPlugin.cmake
  ${PROJECT_SOURCE_DIR}/kit/cmake/HXDeviceTable.cmake
  ${PROJECT_SOURCE_DIR}/kit/cmake/exports.map
  ${HXKIT_ENTRIES_SOURCE}
  DESTINATION ${HX_PACKAGE_DIR})
install(PROGRAMS ${HX_DEVICE_TABLE_TOOL} DESTINATION ${HX_PACKAGE_DIR})
# The toolchain files a plug-in project configures with for the 32-bit
# Linux kit and the Windows ones (-DCMAKE_TOOLCHAIN_FILE=...).
install(FILES
  ${PROJECT_SOURCE_DIR}/kit/cmake/linux-x86.cmake
  ${PROJECT_SOURCE_DIR}/kit/cmake/mingw-w64-common.cmake
  ${PROJECT_SOURCE_DIR}/kit/cmake/mingw-w64-i686.cmake
  ${PROJECT_SOURCE_DIR}/kit/cmake/mingw-w64-x86_64.cmake
  DESTINATION ${HX_PACKAGE_DIR})
