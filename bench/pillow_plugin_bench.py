#!/usr/bin/env python3
"""The package's Pillow plugin against Pillow's own BMP reader on the bench's
images: Image.open and load() of each file, from memory (io.BytesIO) and from
its path, median real time of the runs, and the median page faults of a load
(fresh memory the kernel hands out, a cost of its own on a virtual machine). Targets: the plugin
at least 10 x faster on RLE, and no slower on 8-bit and 24-bit uncompressed
images; 4-bit and 1-bit are reported only.

Usage: pillow_plugin_bench.py DIR [RUNS], where `bmpline_probe make DIR` wrote
the images (RUNS: runs of each reader, default 5). The library is
BMPLINE_LIBRARY, else build-release/libbmpline.so. Prints a Markdown table."""

import io
import os
import resource
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))
os.environ.setdefault("BMPLINE_LIBRARY", str(ROOT / "build-release" / "libbmpline.so"))

from PIL import Image  # noqa: E402

import bmpline.pillow  # noqa: E402

IMAGES = [("rle8-scene", 10), ("rle8-noise", 10), ("rle4-scene", 10), ("rle4-noise", 10),
          ("8bit", 1), ("24bit", 1), ("4bit", None), ("1bit", None)]


def timed(source, reader):
    """Milliseconds and page faults of one open and load."""
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    start = time.perf_counter()
    with Image.open(source(), formats=[reader]) as image:
        image.load()
    return ((time.perf_counter() - start) * 1e3,
            resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: pillow_plugin_bench.py DIR [RUNS]")
    runs = int(sys.argv[2]) if len(sys.argv) == 3 else 5
    bmpline.pillow.register(prefer_bmpline=True)
    print(f"| image | from | Pillow {Image.__version__} ms | plugin ms | Pillow / plugin | "
          "page faults, Pillow / plugin | target | |")
    print("|---|---|---:|---:|---:|---:|---:|---|")
    for name, target in IMAGES:
        path = Path(sys.argv[1]) / f"{name}.bmp"
        data = path.read_bytes()
        with Image.open(path, formats=["BMP"]) as pillows, \
                Image.open(path, formats=["BMPLINE"]) as plugins:
            same = pillows.convert("RGB").tobytes() == plugins.convert("RGB").tobytes()
        for where, source in (("memory", lambda: io.BytesIO(data)), ("path", lambda: path)):
            # Each reader's runs follow one another after one not counted, so that
            # each meets the memory its own last run gave back, as in a program
            # that reads many files.
            times = {}
            for reader in ("BMP", "BMPLINE"):
                timed(source, reader)
                times[reader] = [timed(source, reader) for _ in range(runs)]
            (pillow, pillow_faults), (plugin, plugin_faults) = (
                [statistics.median(run[k] for run in times[r]) for k in (0, 1)]
                for r in ("BMP", "BMPLINE"))
            ratio = pillow / plugin
            verdict = "" if target is None else "met" if ratio >= target else "MISSED"
            note = "" if same else " (pixels differ from Pillow's)"
            print(f"| {name} | {where} | {pillow:.3f} | {plugin:.3f} | {ratio:.2f} | "
                  f"{pillow_faults:.0f} / {plugin_faults:.0f} | "
                  f"{'' if target is None else f'>= {target}'} | "
                  f"{verdict}{note} |")


if __name__ == "__main__":
    main()
