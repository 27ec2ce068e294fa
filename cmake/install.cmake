# `cmake --install`: the library, its headers, the tools, a CMake package and a pkg-config file.
# The generated schema code is the library's own business: its header is not installed and a
# shared library exports none of it. Both package files find the prefix from where
# they lie, so `cmake --install build --prefix DIR` gives a working tree under any DIR.
include(CMakePackageConfigHelpers)

set(KIV_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kiv_package)

install(TARGETS kiv_package EXPORT kiv_package-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kiv_package
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# Installed programs find a shared library relative to themselves, whatever the prefix.
file(RELATIVE_PATH KIV_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
foreach(tool inspect_host kivpkg)
  if(TARGET ${tool})
    set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${KIV_BIN_TO_LIB}")
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(EXPORT kiv_package-targets
  NAMESPACE kiv_package::
  DESTINATION ${KIV_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kiv_package-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kiv_package-config.cmake
  INSTALL_DESTINATION ${KIV_CMAKE_PACKAGE_DIR})
# 0.3.x releases keep the interface of 0.3.0; 0.4 may change it.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kiv_package-config-version.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/kiv_package-config.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/kiv_package-config-version.cmake
  DESTINATION ${KIV_CMAKE_PACKAGE_DIR})

# pkg-config: the prefix relative to the .pc file itself; a static build's users also need the
# definition that keeps our symbols out of their own exports.
set(KIV_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH KIV_PC_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KIV_PC_PREFIX "${KIV_PC_PREFIX}")
file(RELATIVE_PATH KIV_PC_LIBDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH KIV_PC_INCLUDEDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
if(KIV_LIBRARY_TYPE STREQUAL "STATIC_LIBRARY")
  set(KIV_PC_CFLAGS " -DKIV_PACKAGE_STATIC")
else()
  set(KIV_PC_CFLAGS "")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/kiv_package.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kiv_package.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kiv_package.pc DESTINATION ${KIV_PC_DIR})
