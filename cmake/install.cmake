# Installs the library, its C header under include/bmpline/, a CMake package
# (find_package(bmpline) gives bmpline::bmpline) and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS bmpline EXPORT bmplineTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/api/iff.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/bmpline)
install(EXPORT bmplineTargets NAMESPACE bmpline::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/bmpline)
file(WRITE ${CMAKE_BINARY_DIR}/bmplineConfig.cmake.in
    "@PACKAGE_INIT@\ninclude(\"\${CMAKE_CURRENT_LIST_DIR}/bmplineTargets.cmake\")\n")
configure_package_config_file(${CMAKE_BINARY_DIR}/bmplineConfig.cmake.in
    ${CMAKE_BINARY_DIR}/bmplineConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/bmpline)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/bmplineConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/bmplineConfig.cmake ${CMAKE_BINARY_DIR}/bmplineConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/bmpline)
configure_file(${CMAKE_SOURCE_DIR}/cmake/bmpline.pc.in ${CMAKE_BINARY_DIR}/bmpline.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/bmpline.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
