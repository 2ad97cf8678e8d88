#!/usr/bin/env python3
"""The package's Pillow plugin against Pillow's own BMP reader on the bench's
images, from memory (io.BytesIO) and from the file's path, two ways:

- load: Image.open and load();
- used: Image.open, load() and one pass over every pixel (getextrema()), the
  same for both readers. From a path both map an uncompressed 8-bit file (the
  plugin at the offset the module reads its lines from) and read its pixels only
  when they are used: the load alone decodes nothing.

Each figure is the median real time of the runs, with the median page faults of
a run (fresh memory the kernel hands out, a cost of its own on a virtual
machine). Two more figures frame them: the module alone (bmpline.open and every
line in stored order into one buffer kept from run to run: what the plugin
cannot go below) and the pass alone, over an image already in memory.
Targets: the plugin at least 10 x faster on RLE and no slower on 8-bit and
24-bit uncompressed images; 4-bit and 1-bit are reported only.

Usage: pillow_plugin_bench.py DIR [ROUNDS], where `bmpline_probe make DIR` wrote
the images. Each round runs each reader once uncounted and then RUNS_PER_ROUND
times counted, so a busy moment on a shared machine falls on both readers
(ROUNDS default 3). The library is BMPLINE_LIBRARY, else
build-release/libbmpline.so. Prints a Markdown table."""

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

# Image, the target ratio (None: reported only), and the measure it is judged on.
IMAGES = [("rle8-scene", 10, "load"), ("rle8-noise", 10, "load"), ("rle4-scene", 10, "load"),
          ("rle4-noise", 10, "load"), ("8bit", 1, "used"), ("24bit", 1, "used"),
          ("4bit", None, None), ("1bit", None, None)]
READERS = ("BMP", "BMPLINE")
RUNS_PER_ROUND = 3


def use(image):
    image.getextrema()


def timed(source, reader, used):
    """Milliseconds and page faults of one open and load, and the pass if `used`."""
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    start = time.perf_counter()
    with Image.open(source(), formats=[reader]) as image:
        image.load()
        if used:
            use(image)
    return ((time.perf_counter() - start) * 1e3,
            resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults)


def measure(source, used, rounds):
    """{reader: (median ms, median page faults)}."""
    runs = {reader: [] for reader in READERS}
    for _ in range(rounds):
        for reader in READERS:
            # Each reader's counted runs follow one of its own, so that each meets
            # the memory its own last run gave back, as in a program that reads
            # many files.
            timed(source, reader, used)
            runs[reader] += [timed(source, reader, used) for _ in range(RUNS_PER_ROUND)]
    return {reader: tuple(statistics.median(run[k] for run in runs[reader]) for k in (0, 1))
            for reader in READERS}


def module_alone(source, rounds):
    """Median milliseconds of bmpline.open and the lines, into a buffer kept."""
    with bmpline.open(source()) as reader:
        lines = bytearray(len(reader.read("stored")))
    times = []
    for _ in range(rounds * (1 + RUNS_PER_ROUND)):
        start = time.perf_counter()
        with bmpline.open(source()) as reader:
            reader.readinto(lines, "stored")
        times.append((time.perf_counter() - start) * 1e3)
    return statistics.median(times)


def pass_alone(path, rounds):
    """Median milliseconds of the pass over the image, loaded and copied first."""
    with Image.open(path, formats=["BMP"]) as image:
        loaded = image.copy()
    times = []
    for _ in range(rounds * RUNS_PER_ROUND):
        start = time.perf_counter()
        use(loaded)
        times.append((time.perf_counter() - start) * 1e3)
    return statistics.median(times)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: pillow_plugin_bench.py DIR [ROUNDS]")
    rounds = int(sys.argv[2]) if len(sys.argv) == 3 else 3
    bmpline.pillow.register(prefer_bmpline=True)
    print(f"| image | from | load: Pillow {Image.__version__} ms | plugin ms | Pillow / plugin | "
          "used: Pillow ms | plugin ms | Pillow / plugin | page faults used, Pillow / plugin | "
          "module alone ms | pass alone ms | target | |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|")
    for name, target, judged_on in IMAGES:
        path = Path(sys.argv[1]) / f"{name}.bmp"
        data = path.read_bytes()
        with Image.open(path, formats=["BMP"]) as pillows, \
                Image.open(path, formats=["BMPLINE"]) as plugins:
            same = pillows.convert("RGB").tobytes() == plugins.convert("RGB").tobytes()
        alone = pass_alone(path, rounds)
        for where, source in (("memory", lambda: io.BytesIO(data)), ("path", lambda: path)):
            cells, ratios = [], {}
            for measured, used in (("load", False), ("used", True)):
                figures = measure(source, used, rounds)
                (pillow, pillow_faults), (plugin, plugin_faults) = (figures[r] for r in READERS)
                ratios[measured] = pillow / plugin
                cells += [f"{pillow:.3f}", f"{plugin:.3f}", f"{ratios[measured]:.2f}"]
            faults = f"{pillow_faults:.0f} / {plugin_faults:.0f}"
            floor = module_alone(source, rounds)
            if target is None:
                goal = verdict = ""
            else:
                goal = f">= {target} ({judged_on})"
                verdict = "met" if ratios[judged_on] >= target else "MISSED"
            note = "" if same else " (pixels differ from Pillow's)"
            print(f"| {name} | {where} | {' | '.join(cells)} | {faults} | {floor:.3f} | "
                  f"{alone:.3f} | {goal} | "
                  f"{verdict}{note} |", flush=True)


if __name__ == "__main__":
    main()
