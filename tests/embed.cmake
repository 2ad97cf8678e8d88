# bmpline inside a parent project (add_subdirectory, FetchContent), and a /usr
# install used through its pkg-config file: tests/embed/check.cmake. Built for
# this machine with its own compilers, so not in a cross or sanitizer build.
if(NOT CMAKE_CROSSCOMPILING AND NOT CMAKE_CXX_FLAGS MATCHES "sanitize" AND NOT WIN32)
    add_test(NAME embedded_project
        COMMAND ${CMAKE_COMMAND}
            -DSOURCE=${PROJECT_SOURCE_DIR}
            -DWORK=${PROJECT_BINARY_DIR}/embed-test
            -DC_COMPILER=${CMAKE_C_COMPILER}
            -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/embed/check.cmake)
    set_tests_properties(embedded_project PROPERTIES TIMEOUT 300)
endif()
