# Embeds bmpline in a parent project both ways and runs the parent's program;
# then configures bmpline alone for /usr, installs it under a DESTDIR and
# builds a host through the installed pkg-config file, wherever the platform
# puts /usr's libraries (lib, lib64, lib/<multiarch>).
file(REMOVE_RECURSE ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/../package/run.cmake)

function(expect_reads_sample program)
    run(${program} ${SOURCE}/samples/sample.bmp)
    if(NOT output STREQUAL "64 x 48\n")
        message(FATAL_ERROR "${program} printed '${output}'")
    endif()
endfunction()

foreach(way subdirectory fetchcontent)
    run(${CMAKE_COMMAND} -S ${SOURCE}/tests/embed -B ${WORK}/${way}
        -DBMPLINE_SOURCE=${SOURCE} -DBMPLINE_EMBED_WITH=${way} -DCMAKE_C_COMPILER=${C_COMPILER}
        -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
    run(${CMAKE_COMMAND} --build ${WORK}/${way} --parallel 4)
    expect_reads_sample(${WORK}/${way}/consumer)
    if(EXISTS ${WORK}/${way}/bmpline/cmake_install.cmake)
        file(READ ${WORK}/${way}/bmpline/cmake_install.cmake install_script)
        if(install_script MATCHES "file\\(INSTALL")
            message(FATAL_ERROR "an embedded bmpline installs files (${way})")
        endif()
    endif()
endforeach()

find_program(PKG_CONFIG pkg-config)
if(NOT PKG_CONFIG)
    message(STATUS "pkg-config not found: the /usr install was not checked")
    return()
endif()
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/usr -DCMAKE_INSTALL_PREFIX=/usr
    -DBMPLINE_TESTS=OFF -DBMPLINE_TOOLS=OFF -DBMPLINE_DESKTOP=OFF -DBMPLINE_PYTHON_PACKAGE=OFF
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
run(${CMAKE_COMMAND} --build ${WORK}/usr --parallel 4)
set(destdir ${WORK}/root)
set(ENV{DESTDIR} ${destdir})
run(${CMAKE_COMMAND} --install ${WORK}/usr)
unset(ENV{DESTDIR})
file(GLOB_RECURSE pc_files ${destdir}/*/bmpline.pc)
list(LENGTH pc_files count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "the /usr install holds ${count} bmpline.pc files: ${pc_files}")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run(${PKG_CONFIG} --cflags --libs bmpline)
separate_arguments(flags UNIX_COMMAND "${output}")
run(${C_COMPILER} ${SOURCE}/tests/package/consumer.c ${flags} -o ${WORK}/pkg-consumer)
get_filename_component(lib_dir ${pc_dir} DIRECTORY)
set(ENV{LD_LIBRARY_PATH} ${lib_dir})
expect_reads_sample(${WORK}/pkg-consumer)
