# Install: the library with its soname links, the header, and what a host's
# build needs to find them (CMake package and pkg-config file). Included by the
# top CMakeLists.txt after the mediameta target.
install(TARGETS mediameta EXPORT mediametaTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/mediameta.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(MEDIAMETA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/mediameta)
install(EXPORT mediametaTargets NAMESPACE mediameta:: DESTINATION ${MEDIAMETA_CMAKE_DIR})
include(CMakePackageConfigHelpers)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/mediametaConfig.cmake.in
  ${PROJECT_BINARY_DIR}/mediametaConfig.cmake
  INSTALL_DESTINATION ${MEDIAMETA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/mediametaConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/mediametaConfig.cmake ${PROJECT_BINARY_DIR}/mediametaConfigVersion.cmake
  DESTINATION ${MEDIAMETA_CMAKE_DIR})

# The .pc file finds its directories from where it lies (pkg-config's
# ${pcfiledir}), so the prefix `cmake --install --prefix` picks, or a prefix
# moved later, still holds. Absolute install dirs are written as they are.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(MEDIAMETA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(MEDIAMETA_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(MEDIAMETA_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(MEDIAMETA_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/mediameta.pc.in ${PROJECT_BINARY_DIR}/mediameta.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/mediameta.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
