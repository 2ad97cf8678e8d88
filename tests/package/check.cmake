# Installs the build into a fresh prefix, then builds and runs the consumer
# through the CMake package and through pkg-config; a cross build runs it under
# its EMULATOR, and Windows finds the DLL beside it in bin/, the program's
# working directory.
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)

include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

function(expect_reads_sample program)
    set(ENV{LD_LIBRARY_PATH} ${prefix}/lib)
    execute_process(COMMAND ${EMULATOR} ${program} ${SOURCE}/samples/sample.bmp
        WORKING_DIRECTORY ${prefix}/bin RESULT_VARIABLE rc OUTPUT_VARIABLE output
        ERROR_VARIABLE err)
    string(REPLACE "\r\n" "\n" output "${output}")
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${program} failed (${rc}): ${output}${err}")
    endif()
    if(NOT output STREQUAL "64 x 48\n")
        message(FATAL_ERROR "${program} printed '${output}'")
    endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
file(MAKE_DIRECTORY ${prefix}/bin)
set(toolchain "")
if(TOOLCHAIN)
    set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()

run(${CMAKE_COMMAND} -S ${SOURCE}/tests/package -B ${WORK}/cmake-build
    -DCMAKE_PREFIX_PATH=${prefix} -Dbmpline_DIR=${prefix}/lib/cmake/bmpline
    -DCMAKE_C_COMPILER=${C_COMPILER} ${toolchain}
    "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK}/cmake-build)
expect_reads_sample(${WORK}/cmake-build/consumer${EXE_SUFFIX})

find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
    set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
    run(${PKG_CONFIG} --cflags --libs bmpline)
    separate_arguments(flags UNIX_COMMAND "${output}")
    separate_arguments(extra UNIX_COMMAND "${C_FLAGS} ${LINK_FLAGS}")
    run(${C_COMPILER} ${extra} ${SOURCE}/tests/package/consumer.c ${flags}
        -o ${WORK}/pkg-consumer${EXE_SUFFIX})
    expect_reads_sample(${WORK}/pkg-consumer${EXE_SUFFIX})
else()
    message(STATUS "pkg-config not found: only the CMake package was checked")
endif()
