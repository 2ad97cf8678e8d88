# Installs the library, its C header under include/bmpline/, a CMake package
# (find_package(bmpline) gives bmpline::bmpline) and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS bmpline EXPORT bmplineTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/api/iff.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/bmpline)
install(EXPORT bmplineTargets NAMESPACE bmpline::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/bmpline)
file(WRITE ${PROJECT_BINARY_DIR}/bmplineConfig.cmake.in
    "@PACKAGE_INIT@\ninclude(\"\${CMAKE_CURRENT_LIST_DIR}/bmplineTargets.cmake\")\n")
configure_package_config_file(${PROJECT_BINARY_DIR}/bmplineConfig.cmake.in
    ${PROJECT_BINARY_DIR}/bmplineConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/bmpline)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/bmplineConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/bmplineConfig.cmake ${PROJECT_BINARY_DIR}/bmplineConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/bmpline)
# The pkg-config file finds the prefix from its own place, however deep the
# library directory is (lib, lib64, lib/<multiarch>); absolute directories stay.
file(RELATIVE_PATH BMPLINE_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" BMPLINE_PC_TO_PREFIX "${BMPLINE_PC_TO_PREFIX}")
foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
        set(BMPLINE_PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
        set(BMPLINE_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/bmpline.pc.in ${PROJECT_BINARY_DIR}/bmpline.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/bmpline.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
