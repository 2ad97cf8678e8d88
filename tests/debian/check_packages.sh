#!/bin/sh
# Builds the Debian packages from the committed tree (HEAD, in a folder of its
# own), runs lintian on them, unpacks them into a root of their own and checks
# the installed result: the tool runs, Debian's python3 opens an OS/2 bitmap
# array through the Pillow plugin, gdk-pixbuf's query tool lists the loader,
# and a C host builds through the installed pkg-config file.
#   tests/debian/check_packages.sh [WORK]
# Needs: dpkg-dev debhelper dh-python lintian fakeroot and the build
# dependencies in debian/control.
set -eu
source=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-$(mktemp -d)}
rm -rf "$work" && mkdir -p "$work/src" "$work/root"
work=$(cd "$work" && pwd)
git -C "$source" archive HEAD | tar -xf - -C "$work/src"

echo "-- building the packages"
(cd "$work/src" && dpkg-buildpackage -b -us -uc >"$work/build.log" 2>&1) ||
    { tail -40 "$work/build.log"; exit 1; }
echo "-- lintian"
lintian --fail-on error --tag-display-limit 0 "$work"/bmpline_*.changes

for deb in "$work"/*.deb; do
    case $deb in *-dbgsym_*) continue ;; esac
    dpkg-deb -x "$deb" "$work/root"
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=$work/root/usr/lib/$multiarch
export LD_LIBRARY_PATH="$libdir"

echo "-- the tool"
"$work/root/usr/bin/bmpline" info "$source/samples/sample.bmp"
test -f "$work/root/usr/share/man/man1/bmpline.1.gz"
array=$work/array.bmp
"$work/root/usr/bin/bmpline" convert "$source/samples/sample.bmp" "$array" --header array

echo "-- Debian's python3 and the Pillow plugin"
PYTHONPATH="$work/root/usr/lib/python3/dist-packages" /usr/bin/python3 -c '
import sys
import bmpline.pillow
from PIL import Image
with Image.open(sys.argv[1]) as im:
    im.load()
    assert im.size == (64, 48), im.size
    print(im.format, im.size, im.mode)
' "$array"

echo "-- gdk-pixbuf lists the loader"
query=$(ls /usr/lib/"$multiarch"/gdk-pixbuf-2.0/gdk-pixbuf-query-loaders)
loader=$(ls "$libdir"/gdk-pixbuf-2.0/*/loaders/libpixbufloader-bmpline.so)
"$query" "$loader" | tee "$work/loaders.cache" | grep '"os2-bitmap"'
test -f "$work/root/usr/share/thumbnailers/bmpline.thumbnailer"
test -f "$work/root/usr/share/mime/packages/bmpline-os2.xml"

echo "-- a C host through the installed pkg-config file"
flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs bmpline)
# shellcheck disable=SC2086
cc "$source/tests/package/consumer.c" $flags -o "$work/consumer"
test "$("$work/consumer" "$source/samples/sample.bmp")" = "64 x 48"
echo "Debian packages: built, lintian clean, installed result checked"
