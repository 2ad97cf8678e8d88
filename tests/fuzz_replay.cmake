# The fuzz targets as plain programs that replay the committed seeds and every
# fuzz find, so each build (GCC included) runs them under CTest.
set(BMPLINE_FUZZ_DIR ${PROJECT_SOURCE_DIR}/fuzz)
# The format target parses the read target's seeds too.
set(BMPLINE_FUZZ_SEEDS_format ${BMPLINE_FUZZ_DIR}/corpus/read)
foreach(target read write icon format)
    add_executable(${target}_fuzzer_replay ${BMPLINE_FUZZ_DIR}/${target}_fuzzer.cpp
        ${BMPLINE_FUZZ_DIR}/replay_main.cpp)
    target_link_libraries(${target}_fuzzer_replay PRIVATE bmpline_test_support)
    target_compile_options(${target}_fuzzer_replay PRIVATE ${BMPLINE_LOOSE_WARNINGS})
    add_test(NAME fuzz_replay_${target}
        COMMAND ${target}_fuzzer_replay ${BMPLINE_FUZZ_DIR}/corpus/${target} ${BMPLINE_FUZZ_SEEDS_${target}}
                ${BMPLINE_FUZZ_DIR}/regressions/${target})
endforeach()

# Writes the seed files under fuzz/corpus/ (run by hand when the seeds change).
add_executable(fuzz_seed_maker ${BMPLINE_FUZZ_DIR}/make_seeds.cpp)
target_link_libraries(fuzz_seed_maker PRIVATE bmpline_test_support)
target_compile_options(fuzz_seed_maker PRIVATE ${BMPLINE_LOOSE_WARNINGS})
