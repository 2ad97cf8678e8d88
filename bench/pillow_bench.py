#!/usr/bin/env python3
"""Pillow's figures for the bench's images: open and decode each file from
memory, median of seven runs. Usage: pillow_bench.py DIR [BENCH_JSON], where
`bmpline_probe make DIR` wrote the images and BENCH_JSON is the bench's
--benchmark_out file: then each figure is set against the module's (reading
one line per call, layout 1) from that run. Prints a Markdown table."""
import io
import json
import statistics
import sys
import time

from PIL import Image

NAMES = ["8bit", "24bit", "4bit", "1bit", "rle8-scene", "rle8-noise", "rle4-scene", "rle4-noise"]


def decode_ms(data, runs=7):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        with Image.open(io.BytesIO(data)) as image:
            image.load()
        times.append((time.perf_counter() - start) * 1e3)
    return statistics.median(times)


def module_medians(path):
    """Median real time in ms of every case in a Google Benchmark JSON file."""
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    medians, singles = {}, {}
    for run in runs:
        name = run["run_name"].removesuffix("/real_time")
        ms = run["real_time"] * scale[run["time_unit"]]
        if run.get("aggregate_name") == "median":
            medians[name] = ms
        elif run.get("run_type") == "iteration":
            singles.setdefault(name, []).append(ms)
    for name, values in singles.items():
        medians.setdefault(name, statistics.median(values))
    return medians


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: pillow_bench.py DIR [BENCH_JSON]")
    module = module_medians(sys.argv[2]) if len(sys.argv) == 3 else {}
    print(f"| image | Pillow {Image.__version__} ms | module ms (file) | Pillow / module | "
          "module ms (memory) | Pillow / module |")
    print("|---|---:|---:|---:|---:|---:|")
    for name in NAMES:
        with open(f"{sys.argv[1]}/{name}.bmp", "rb") as f:
            data = f.read()
        try:
            pillow = decode_ms(data)
        except Exception as error:  # Pillow refuses some variants: say which
            print(f"| {name} | cannot read it: {error} | | | | |")
            continue
        cells = [f"{pillow:.3f}"]
        for streams in ("file", "memory"):
            ms = module.get(f"read/{name}/{streams}/L1/1lines")
            cells += [f"{ms:.3f}", f"{pillow / ms:.1f}"] if ms else ["", ""]
        print(f"| {name} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
