#!/bin/sh
# BMP <-> PNG against ImageMagick, netpbm and Pillow: installs the peers
# (Debian packages), builds the release preset and runs bench/png_compare.py,
# which prints the tables of bench/README.md.
#
#   bench/png_compare.sh [RUNS]        (default 5 runs of every command)
set -eu
cd "$(dirname "$0")/.."
PEERS="imagemagick netpbm python3-pil time"
if command -v apt-get >/dev/null 2>&1; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    # shellcheck disable=SC2086
    dpkg -s $PEERS >/dev/null 2>&1 || $SUDO apt-get install -y --no-install-recommends $PEERS
fi
BUILD=${BMPLINE_BENCH_BUILD:-build-release}
cmake --preset release -B "$BUILD" >/dev/null
cmake --build "$BUILD" --target bmpline_tool bmpline_probe bmpline_png_encodings \
    bmpline_tool_fixtures -j8 >/dev/null
exec /usr/bin/python3 bench/png_compare.py "$BUILD" "${1:-5}"
