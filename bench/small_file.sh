#!/bin/sh
# One small picture, one process: what a shell loop over icons pays per file.
# Times `bmpline convert ICON out.png` (default --jobs and --jobs 1) and
# `bmpline convert` of a plain BMP of the same picture against netpbm's
# `bmptopnm | pnmtopng` of that BMP; prints the table of bench/README.md.
#
#   bench/small_file.sh [ICON [RUNS]]     (default the corpus' os2/fm2/finger.ptr, 500 rounds)
#
# BMPLINE_BEFORE=path/to/an/older/bmpline adds its rows, for a before and after.
set -eu
cd "$(dirname "$0")/.."
if command -v apt-get >/dev/null 2>&1; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    dpkg -s netpbm >/dev/null 2>&1 || $SUDO apt-get install -y --no-install-recommends netpbm
fi
BUILD=${BMPLINE_BENCH_BUILD:-build-release}
cmake --preset release -B "$BUILD" >/dev/null
cmake --build "$BUILD" --target bmpline_tool -j8 >/dev/null
TOOL=$(pwd)/$BUILD/bmpline
ICON=$(realpath "${1:-../shared/corpus/os2/fm2/finger.ptr}")
RUNS=${2:-500}

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
"$TOOL" convert --quiet --to bmp "$ICON" plain.bmp
set -- \
    "bmpline convert ICON" "$TOOL convert $ICON out.png" \
    "bmpline convert --jobs 1 ICON" "$TOOL convert --jobs 1 $ICON out.png" \
    "bmpline convert plain.bmp" "$TOOL convert plain.bmp out.png" \
    "bmptopnm plain.bmp | pnmtopng" "bmptopnm plain.bmp 2>/dev/null | pnmtopng > out.png"
if [ -n "${BMPLINE_BEFORE:-}" ]; then
    set -- "$@" \
        "before: bmpline convert ICON" "$BMPLINE_BEFORE convert $ICON out.png" \
        "before: bmpline convert --jobs 1 ICON" "$BMPLINE_BEFORE convert --jobs 1 $ICON out.png"
fi
echo "$(basename "$ICON") ($(wc -c <"$ICON") bytes), plain.bmp $(wc -c <plain.bmp) bytes;" \
    "$RUNS rounds, $(nproc) cores"
# Every command through the shell and into a fresh file, as a loop over new
# names writes; the commands take turns, so a busy moment on a shared machine
# falls on all of them.
/usr/bin/python3 - "$RUNS" "$@" <<'PYTHON'
import os, statistics, sys, time
runs, args = int(sys.argv[1]), sys.argv[2:]
commands = list(zip(args[0::2], args[1::2]))
wall = {name: [] for name, _ in commands}
cpu = {name: [] for name, _ in commands}
for turn in range(runs + 10):  # the first 10 warm the caches
    for name, command in commands:
        if os.path.exists("out.png"):
            os.remove("out.png")
        start = time.perf_counter()
        pid = os.posix_spawn("/bin/sh", ["sh", "-c", command], os.environ)
        _, status, usage = os.wait4(pid, 0)
        elapsed = time.perf_counter() - start
        if status != 0:
            sys.exit("failed: " + command)
        if turn >= 10:
            wall[name].append(elapsed)
            cpu[name].append((usage.ru_utime, usage.ru_stime))
print("| command | median ms | user ms | system ms |")
print("|---|---|---|---|")
for name, _ in commands:
    print("| `%s` | %.2f | %.2f | %.2f |" % (
        name.replace("|", "\\|"), statistics.median(wall[name]) * 1e3,
        statistics.mean(u for u, _ in cpu[name]) * 1e3,
        statistics.mean(s for _, s in cpu[name]) * 1e3))
PYTHON
