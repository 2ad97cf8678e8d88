# The bmpline tool, run as installed: the build is staged with `cmake --install`
# into a prefix under the build tree and every case runs the staged binary on
# files that bmpline_tool_fixtures writes.
if(TARGET bmpline_tool)
    # As the tool found it: a build without libpng for its target has no PNG cases.
    find_package(PNG)
    if(PNG_FOUND)
        set(BMPLINE_TOOL_PNG ON)
    else()
        set(BMPLINE_TOOL_PNG OFF)
    endif()
    add_executable(bmpline_tool_fixtures ${CMAKE_CURRENT_SOURCE_DIR}/tool/make_fixtures.cpp)
    target_link_libraries(bmpline_tool_fixtures PRIVATE bmpline_test_support
        $<TARGET_NAME_IF_EXISTS:PNG::PNG>)
    target_compile_definitions(bmpline_tool_fixtures PRIVATE
        BMPLINE_FIXTURES_PNG=$<BOOL:${BMPLINE_TOOL_PNG}>)
    target_compile_options(bmpline_tool_fixtures PRIVATE ${BMPLINE_LOOSE_WARNINGS})

    # The PNG encoder, read back by libpng.
    if(BMPLINE_TOOL_PNG)
        add_executable(tool_png_write_test ${CMAKE_CURRENT_SOURCE_DIR}/tool/png_write_test.cpp)
        target_link_libraries(tool_png_write_test PRIVATE bmpline_host_png bmpline_test_support GTest::gtest_main
            PNG::PNG)
        target_compile_options(tool_png_write_test PRIVATE ${BMPLINE_LOOSE_WARNINGS})
        gtest_discover_tests(tool_png_write_test DISCOVERY_TIMEOUT 60)
        # The PNG reader on chunks it does not use; each test a process of its
        # own, since it measures the peak memory of the process.
        add_executable(tool_png_read_test ${CMAKE_CURRENT_SOURCE_DIR}/tool/png_read_test.cpp)
        target_link_libraries(tool_png_read_test PRIVATE bmpline_host_png GTest::gtest_main
            PNG::PNG)
        target_compile_options(tool_png_read_test PRIVATE ${BMPLINE_LOOSE_WARNINGS})
        gtest_discover_tests(tool_png_read_test DISCOVERY_TIMEOUT 60)
    endif()

    # Rows as viewers take them, every route against the per-pixel definition.
    add_executable(tool_rgb8_rows_test ${CMAKE_CURRENT_SOURCE_DIR}/tool/rgb8_rows_test.cpp)
    target_include_directories(tool_rgb8_rows_test PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(tool_rgb8_rows_test PRIVATE bmpline_host_bmp GTest::gtest_main)
    target_compile_options(tool_rgb8_rows_test PRIVATE ${BMPLINE_LOOSE_WARNINGS})
    set_target_properties(tool_rgb8_rows_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
    gtest_discover_tests(tool_rgb8_rows_test DISCOVERY_TIMEOUT 60)

    # The largest-image walk through a host's stream, its calls counted.
    add_executable(tool_largest_image_test ${CMAKE_CURRENT_SOURCE_DIR}/tool/largest_image_test.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/support/memory_host.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/support/bmp_builder.cpp)
    target_include_directories(tool_largest_image_test PRIVATE ${PROJECT_SOURCE_DIR}
        ${CMAKE_CURRENT_SOURCE_DIR}/support)
    target_link_libraries(tool_largest_image_test PRIVATE bmpline_host_bmp GTest::gtest_main)
    target_compile_options(tool_largest_image_test PRIVATE ${BMPLINE_LOOSE_WARNINGS})
    # Beside the shared library, where Windows finds the DLL.
    set_target_properties(tool_largest_image_test PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
    gtest_discover_tests(tool_largest_image_test DISCOVERY_TIMEOUT 60)

    # PNG output read back by libpng and set against references and the
    # module's own pixels, with no code of the tool.
    if(BMPLINE_TOOL_PNG)
        add_executable(bmpline_png_check ${CMAKE_CURRENT_SOURCE_DIR}/tool/png_check.cpp)
        target_link_libraries(bmpline_png_check PRIVATE bmpline PNG::PNG)
        target_compile_options(bmpline_png_check PRIVATE ${BMPLINE_LOOSE_WARNINGS})
        set(BMPLINE_PNG_CHECK $<TARGET_FILE:bmpline_png_check>)
    endif()

    set(BMPLINE_TOOL_STAGE ${PROJECT_BINARY_DIR}/tool-stage)
    set(BMPLINE_TOOL_WORK ${PROJECT_BINARY_DIR}/tool-tests)
    add_test(NAME tool_stage
        COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${BMPLINE_TOOL_STAGE})
    set_tests_properties(tool_stage PROPERTIES FIXTURES_SETUP tool_staged)
    add_test(NAME tool_fixtures COMMAND bmpline_tool_fixtures ${BMPLINE_TOOL_WORK}/fixtures)
    set_tests_properties(tool_fixtures PROPERTIES FIXTURES_SETUP tool_files)

    # A sanitizer reserves more address space than a memory limit allows.
    set(BMPLINE_TOOL_SANITIZED OFF)
    if(CMAKE_CXX_FLAGS MATCHES "sanitize")
        set(BMPLINE_TOOL_SANITIZED ON)
    endif()
    foreach(case help info_text info_json failures round_trips png_to_bmp refusals compare
                 all_images write_failure corpus sample wide_lines hostile outputs pipelines
                 batches partial thumbnail transparency gallery icons convert_icons icon_corpus chromium
                 unwritten_output json_bytes header_first ending_signals file_bounds
                 inputs_as_outputs option_forms directory_batches kept_extensions told_by_bytes
                 picture_heights)
        add_test(NAME tool_${case}
            COMMAND ${CMAKE_COMMAND}
                -DCASE=${case}
                -DSTAGE=${BMPLINE_TOOL_STAGE}
                -DTOOL=${BMPLINE_TOOL_STAGE}/${CMAKE_INSTALL_BINDIR}/bmpline${CMAKE_EXECUTABLE_SUFFIX}
                "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
                -DPNG=${BMPLINE_TOOL_PNG}
                -DPNG_CHECK=${BMPLINE_PNG_CHECK}
                -DWINDOWS=$<BOOL:${WIN32}>
                -DMANUAL=${BMPLINE_TOOL_STAGE}/${CMAKE_INSTALL_MANDIR}/man1/bmpline.1
                -DFIXTURES=${BMPLINE_TOOL_WORK}/fixtures
                -DWORK=${BMPLINE_TOOL_WORK}/${case}
                -DCORPUS=${BMPLINE_CORPUS_DIR}
                -DSOURCE=${PROJECT_SOURCE_DIR}
                -DSANITIZED=${BMPLINE_TOOL_SANITIZED}
                -DVERSION=${PROJECT_VERSION}
                -P ${CMAKE_CURRENT_SOURCE_DIR}/tool/cases.cmake)
        set_tests_properties(tool_${case} PROPERTIES
            FIXTURES_REQUIRED "tool_staged;tool_files"
            SKIP_REGULAR_EXPRESSION "SKIPPED:")
    endforeach()
endif()
