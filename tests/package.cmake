# The installed package, used as a host project would: find_package(bmpline)
# and pkg-config each build a small C program that reads the sample file.
add_test(NAME installed_package
    COMMAND ${CMAKE_COMMAND}
        -DBUILD=${CMAKE_BINARY_DIR}
        -DWORK=${CMAKE_BINARY_DIR}/package-test
        -DSOURCE=${CMAKE_SOURCE_DIR}
        -DC_COMPILER=${CMAKE_C_COMPILER}
        "-DC_FLAGS=${CMAKE_C_FLAGS}"
        "-DLINK_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
        -P ${CMAKE_CURRENT_SOURCE_DIR}/package/check.cmake)
