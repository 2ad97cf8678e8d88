#!/bin/sh
# The benchmark run: builds the release preset, runs every case with its
# limits and peers (ratios at the end of the output), then measures memory
# (the heap's own counters and /usr/bin/time -v), instructions per pixel
# (callgrind, when valgrind is installed), Pillow and the Python package's
# Pillow plugin (when python3 has PIL).
# Everything printed also goes to $BUILD/bench-report.md.
#
#   bench/run.sh [benchmark flags...]      e.g. --benchmark_filter=read/8bit
#
# BMPLINE_BENCH_BUILD names another build directory (default build-release);
# BMPLINE_BENCH_PROBES=0 skips the memory, callgrind and Pillow steps.
# BMPLINE_WUFFS_C names wuffs' single-file release (wuffs-v0.N.c) to run it as a
# peer; BMPLINE_CURRENT_PILLOW a directory holding another Pillow (the one
# build-pillow.sh builds), for the plugin's figures against it too.
set -eu
cd "$(dirname "$0")/.."
BUILD=${BMPLINE_BENCH_BUILD:-build-release}

cmake --preset release -B "$BUILD" ${BMPLINE_WUFFS_C:+-DBMPLINE_WUFFS_C="$BMPLINE_WUFFS_C"} >/dev/null
cmake --build "$BUILD" --target bmpline_bench bmpline_probe -j8 >/dev/null

REPORT="$BUILD/bench-report.md"
"$BUILD/bench/bmpline_bench" --benchmark_out="$BUILD/bench.json" --benchmark_out_format=json "$@" |
    tee "$REPORT"
[ "${BMPLINE_BENCH_PROBES:-1}" = 0 ] && exit 0

PROBE="$BUILD/bench/bmpline_probe"
IMAGES=$(mktemp -d "${TMPDIR:-/tmp}/bmpline-probe-XXXXXX")
trap 'rm -rf "$IMAGES"' EXIT
"$PROBE" make "$IMAGES"

rss() {  # peak resident kilobytes of a command
    /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'
}

{
    echo
    echo "## Memory (4096 x 4096, default callbacks, one line per call)"
    echo
    echo "Heap: the allocator's bytes in use while the handle is open, beyond the host's buffer."
    echo "RSS (/usr/bin/time -v): the whole image, then the same run stopped after its first line"
    echo "(same code, same buffers), then the host's buffer alone without the module."
    echo
    echo "| case | host buffer bytes | module heap peak bytes | RSS kB, whole image | RSS kB, first line only | RSS kB, host buffer alone |"
    echo "|---|---:|---:|---:|---:|---:|"
    for name in 8bit 24bit 32bit 16bit-555 16bit-565 4bit 1bit rle8-scene rle8-noise rle4-scene rle4-noise \
        huffman-dither huffman-text; do
        line=$("$PROBE" read "$IMAGES/$name.bmp" 1 1)
        host=$(echo "$line" | sed -n 's/.*host buffer \([0-9]*\) bytes.*/\1/p')
        heap=$(echo "$line" | sed -n 's/.*module heap peak \([0-9]*\) bytes.*/\1/p')
        if [ -x /usr/bin/time ]; then
            echo "| read $name | $host | $heap | $(rss "$PROBE" read "$IMAGES/$name.bmp" 1 1) |" \
                "$(rss "$PROBE" read "$IMAGES/$name.bmp" 1 1 1) | $(rss "$PROBE" idle "$host") |"
        else
            echo "| read $name | $host | $heap | | | |"
        fi
    done
    for shape in "8 0" "24 0" "4 0" "1 0" "8 1" "4 1"; do
        # shellcheck disable=SC2086
        line=$("$PROBE" write "$IMAGES/out.bmp" $shape)
        host=$(echo "$line" | sed -n 's/.*host line \([0-9]*\) bytes.*/\1/p')
        heap=$(echo "$line" | sed -n 's/.*module heap peak \([0-9]*\) bytes.*/\1/p')
        set -- $shape
        what="write $1 bits"
        if [ "$2" = 1 ]; then what="$what, RLE"; fi
        if [ -x /usr/bin/time ]; then
            echo "| $what | $host | $heap | $(rss "$PROBE" write "$IMAGES/out.bmp" "$1" "$2") |" \
                "$(rss "$PROBE" write "$IMAGES/out.bmp" "$1" "$2" 1) | $(rss "$PROBE" idle "$host") |"
        else
            echo "| $what | $host | $heap | | | |"
        fi
    done

    if command -v valgrind >/dev/null 2>&1; then
        echo
        echo "## Instructions per pixel (callgrind, inside IFFOPEN, IFFCONTROL, IFFGETLINE, IFFCLOSE)"
        echo
        echo "| read | layout | instructions | per pixel |"
        echo "|---|---:|---:|---:|"
        for shape in "8bit 1" "8bit 3" "4bit 1" "4bit 3" "1bit 1" "24bit 1" "32bit 1" "16bit-555 1" "16bit-565 1" "rle8-scene 1" \
            "rle8-noise 1" "rle4-scene 1" "rle4-noise 1" "huffman-dither 1" "huffman-text 1"; do
            set -- $shape
            out="$IMAGES/callgrind.out"
            valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect=IFFOPEN \
                --toggle-collect=IFFCONTROL --toggle-collect=IFFGETLINE --toggle-collect=IFFCLOSE \
                "$PROBE" read "$IMAGES/$1.bmp" "$2" 1 >/dev/null 2>&1
            ir=$(sed -n 's/^summary: *\([0-9]*\).*/\1/p' "$out")
            echo "| $1 | $2 | $ir | $(awk -v ir="$ir" 'BEGIN { printf "%.3f", ir / 16777216 }') |"
        done
    fi

    for python in python3 /usr/bin/python3; do
        if "$python" -c 'import PIL' >/dev/null 2>&1; then
            echo
            echo "## Pillow (a script after the run, set against the module's figures of that run)"
            echo
            "$python" bench/pillow_bench.py "$IMAGES" "$BUILD/bench.json"
            echo
            echo "## The Python package's Pillow plugin against Pillow's own reader"
            echo
            BMPLINE_LIBRARY="$BUILD/libbmpline.so" "$python" bench/pillow_plugin_bench.py "$IMAGES"
            if [ -n "${BMPLINE_CURRENT_PILLOW:-}" ]; then
                echo
                PYTHONPATH="$BMPLINE_CURRENT_PILLOW" BMPLINE_LIBRARY="$BUILD/libbmpline.so" \
                    "$python" bench/pillow_plugin_bench.py "$IMAGES"
            fi
            break
        fi
    done
} | tee -a "$REPORT"
