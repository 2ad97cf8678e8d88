#!/bin/sh
# Line coverage of bmpread/, bmpwrite/ and convert/ reached by fuzz corpora:
# builds both targets with clang's source coverage, runs each once over its
# folders and prints llvm-cov's report.
#   fuzz/coverage.sh [READ_FOLDERS] [WRITE_FOLDERS]   (space-separated lists)
# Defaults: the committed seeds and regressions, plus the shared corpus for
# reading. BMPLINE_COVERAGE_BUILD picks the build folder.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BMPLINE_COVERAGE_BUILD:-$root/build-coverage}
shared=${BMPLINE_CORPUS_DIR:-$root/../shared/corpus}
readDirs=${1:-"$root/fuzz/corpus/read $root/fuzz/regressions/read"}
writeDirs=${2:-"$root/fuzz/corpus/write $root/fuzz/regressions/write"}
flags="-fsanitize=fuzzer-no-link -fprofile-instr-generate -fcoverage-mapping"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DBMPLINE_FUZZ=ON -DBMPLINE_TESTS=OFF -DBMPLINE_TOOLS=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate >/dev/null
cmake --build "$build" --target read_fuzzer write_fuzzer -j8 >/dev/null

profiles=$(mktemp -d)
trap 'rm -rf "$profiles"' EXIT
seeds=""
if [ $# -lt 1 ] && [ -d "$shared" ]; then
    # Real files whole: neutral option bytes appended, as run_fuzzers.sh does,
    # as stored and with RGBA delivery.
    mkdir -p "$profiles/shared"
    n=0
    find "$shared" -type f ! -path '*/ref/*' ! -name '*.md' ! -name '*.tsv' | while read -r f; do
        n=$((n + 1))
        { cat "$f"; printf '\003\000\000\006\000\000\000\000'; } >"$profiles/shared/$n"
        { cat "$f"; printf '\003\000\000\006\000\000\000\002'; } >"$profiles/shared/$n-alpha"
    done
    seeds="$profiles/shared"
fi
# shellcheck disable=SC2086
LLVM_PROFILE_FILE="$profiles/read-%p.profraw" "$build/fuzz/read_fuzzer" -runs=0 $readDirs $seeds \
    >/dev/null 2>&1
# shellcheck disable=SC2086
LLVM_PROFILE_FILE="$profiles/write-%p.profraw" "$build/fuzz/write_fuzzer" -runs=0 $writeDirs \
    >/dev/null 2>&1
llvm-profdata merge -o "$profiles/all.profdata" "$profiles"/*.profraw
llvm-cov report "$build/fuzz/read_fuzzer" -object "$build/fuzz/write_fuzzer" \
    -instr-profile="$profiles/all.profdata" "$root/bmpread" "$root/bmpwrite" "$root/convert"
