#!/bin/sh
# Builds the libFuzzer targets (preset fuzz) and runs them at once for SECONDS
# each, on the committed seeds, every fuzz find and, when it is there, the
# shared corpus (read-only). New inputs go to a scratch folder, never the repo.
# Exits non-zero on any finding; the failing inputs are kept in
# BUILD/fuzz-findings/. BMPLINE_FUZZ_BUILD picks another build folder.
set -eu
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BMPLINE_FUZZ_BUILD:-$root/build-fuzz}
shared=${BMPLINE_CORPUS_DIR:-$root/../shared/corpus}

cmake --preset fuzz -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target read_fuzzer write_fuzzer icon_fuzzer format_fuzzer -j6

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
findings="$build/fuzz-findings"
mkdir -p "$findings"

# Real files as extra read seeds, each with neutral option bytes appended
# (layout 3, image 0, no seek, no fault) so the file itself arrives whole;
# once as stored and once with RGBA delivery asked for.
readSeeds=""
if [ -d "$shared" ]; then
    mkdir -p "$scratch/shared"
    n=0
    find "$shared" -type f ! -path '*/ref/*' ! -name '*.md' ! -name '*.tsv' | while read -r f; do
        n=$((n + 1))
        { cat "$f"; printf '\003\000\000\006\000\000\000\000'; } >"$scratch/shared/$n"
        { cat "$f"; printf '\003\000\000\006\000\000\000\002'; } >"$scratch/shared/$n-alpha"
    done
    readSeeds="$scratch/shared"
fi

run() {
    target=$1
    shift
    mkdir -p "$scratch/$target"
    "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$findings/$target-" \
        "$scratch/$target" "$root/fuzz/corpus/$target" "$root/fuzz/regressions/$target" "$@" \
        >"$scratch/$target.log" 2>&1
}

status=0
run read $readSeeds &
readJob=$!
run write &
writeJob=$!
run icon &
iconJob=$!
run format "$root/fuzz/corpus/read" &
formatJob=$!
wait $readJob || status=1
wait $writeJob || status=1
wait $iconJob || status=1
wait $formatJob || status=1
for target in read write icon format; do
    echo "== ${target}_fuzzer"
    grep -E '^(stat::|SUMMARY|==[0-9]+==ERROR|[a-z_]+_fuzzer: )|Test unit written' "$scratch/$target.log" || true
done
if [ "$status" -ne 0 ]; then
    echo "fuzzing found a fault; inputs in $findings" >&2
fi
exit "$status"
