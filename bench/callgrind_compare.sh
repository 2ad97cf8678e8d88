#!/bin/sh
# Instructions inside the exports (callgrind) for every read and write case of
# bench/run.sh, two builds side by side: a change to the module's structure
# must leave them within 1 %.
#
#   bench/callgrind_compare.sh BEFORE_BUILD AFTER_BUILD [IMAGES_DIR]
#
# Each build is a `release` tree with its bench (build-release of a worktree).
# Exits 1 when a case takes more than 1 % more; more than 1 % fewer is marked.
set -eu
before=$1/bench/bmpline_probe
after=$2/bench/bmpline_probe
images=${3:-${TMPDIR:-/tmp}/bmpline-callgrind-images}
mkdir -p "$images"
[ -f "$images/8bit.bmp" ] || "$after" make "$images" >/dev/null

count() {  # PROBE ARGS...: instructions inside the exports
    probe=$1
    shift
    out="$images/callgrind.out"
    valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect=IFFOPEN \
        --toggle-collect=IFFCONTROL --toggle-collect=IFFGETLINE --toggle-collect=IFFPUTLINE \
        --toggle-collect=IFFCLOSE "$probe" "$@" >/dev/null 2>&1
    sed -n 's/^summary: *\([0-9]*\).*/\1/p' "$out"
}

over=0
row() {  # NAME ARGS...
    name=$1
    shift
    b=$(count "$before" "$@")
    a=$(count "$after" "$@")
    change=$(awk -v b="$b" -v a="$a" 'BEGIN { printf "%+.3f %%", (a - b) * 100 / b }')
    if awk -v b="$b" -v a="$a" 'BEGIN { exit !((a - b) / b > 0.01) }'; then
        over=1
        change="$change (over 1 %)"
    elif awk -v b="$b" -v a="$a" 'BEGIN { exit !((a - b) / b < -0.01) }'; then
        change="$change (fewer)"
    fi
    echo "| $name | $b | $a | $change |"
}

echo "| case | before | after | change |"
echo "|---|---:|---:|---:|"
for shape in "8bit 1" "8bit 3" "4bit 1" "4bit 3" "1bit 1" "24bit 1" "32bit 1" "16bit-555 1" \
    "16bit-565 1" "rle8-scene 1" "rle8-noise 1" "rle4-scene 1" "rle4-noise 1" "huffman-dither 1" \
    "huffman-text 1"; do
    set -- $shape
    row "read $1 layout $2" read "$images/$1.bmp" "$2" 1
done
for shape in "8 0" "24 0" "4 0" "1 0" "8 1" "4 1"; do
    set -- $shape
    row "write $1 bits rle=$2" write "$images/out.bmp" "$1" "$2"
done
exit $over
