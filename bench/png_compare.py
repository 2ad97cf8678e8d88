#!/usr/bin/python3
"""BMP -> PNG and PNG -> BMP with bmpline and its peers, each command run RUNS
times in turn (a busy moment falls on all of them), medians of wall time,
peak resident memory of the command and its children (wait4), output sizes.
Then the memory targets at 16384 x 16384 and the hostile inputs.

Usage: png_compare.py BUILD_DIR RUNS     (bench/png_compare.sh runs it)"""
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

BUILD, RUNS = sys.argv[1], int(sys.argv[2])
TOOL = os.path.abspath(os.path.join(BUILD, "bmpline"))


def imagemagick():
    """The real convert: a program of that name that is not ImageMagick is not a peer."""
    for candidate in ("/usr/bin/convert-im6.q16", "/usr/bin/convert", "/usr/bin/magick"):
        if os.access(candidate, os.X_OK):
            first = subprocess.run([candidate, "-version"], capture_output=True).stdout
            if first.startswith(b"Version: ImageMagick"):
                return candidate
    sys.exit("no ImageMagick found (Debian: imagemagick)")


IM = imagemagick()
PILLOW = "/usr/bin/python3 -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])'"


def measure(command, check=True):
    """Wall seconds, peak RSS in MB (GNU time: a child forked from this
    interpreter would start with its memory) and exit status of a shell command."""
    with tempfile.NamedTemporaryFile("r") as rss:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-q", "-f", "%M %x", "-o", rss.name, "sh", "-c",
                               command], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        seconds = time.perf_counter() - start
        kilobytes, status = rss.read().split()[-2:]
    if check and int(status) != 0:
        raise RuntimeError(f"{command}: status {status}: {done.stderr.decode()}")
    return seconds, int(kilobytes) / 1024, int(status), done.stderr.decode()


def compare(commands):
    """{name: (median seconds, median MB)} over RUNS rounds of every command."""
    results = {name: [] for name in commands}
    for _ in range(RUNS):
        for name, command in commands.items():
            results[name].append(measure(command)[:2])
    return {name: (statistics.median(s for s, _ in runs), statistics.median(m for _, m in runs))
            for name, runs in results.items()}


def table(title, source, rows, out_ext, work):
    print(f"\n### {title}\n")
    print("| image | bmpline s | ImageMagick s | netpbm s | Pillow s | fastest peer / bmpline "
          "| bmpline bytes | peer bytes (IM, netpbm, Pillow) | median peer bytes | bmpline MB |")
    print("|---|---:|---:|---:|---:|---:|---:|---|---:|---:|")
    for name in rows:
        src = source(name)
        outs = {who: os.path.join(work, f"{name}.{who}.{out_ext}") for who in
                ("bmpline", "im", "netpbm", "pillow")}
        if out_ext == "png":
            netpbm = f"bmptopnm {src} 2>/dev/null | pnmtopng > {outs['netpbm']} 2>/dev/null"
        else:
            netpbm = f"pngtopnm {src} 2>/dev/null | ppmtobmp > {outs['netpbm']} 2>/dev/null"
        got = compare({
            "bmpline": f"{TOOL} convert {src} {outs['bmpline']}",
            "im": f"{IM} {src} {outs['im']}",
            "netpbm": netpbm,
            "pillow": f"{PILLOW} {src} {outs['pillow']}",
        })
        sizes = {who: os.path.getsize(path) for who, path in outs.items()}
        peers = [sizes["im"], sizes["netpbm"], sizes["pillow"]]
        fastest = min(got[w][0] for w in ("im", "netpbm", "pillow"))
        print(f"| {name} | {got['bmpline'][0]:.3f} | {got['im'][0]:.3f} | {got['netpbm'][0]:.3f} | "
              f"{got['pillow'][0]:.3f} | {fastest / got['bmpline'][0]:.1f} | {sizes['bmpline']} | "
              f"{', '.join(map(str, peers))} | {statistics.median(peers):.0f} | {got['bmpline'][1]:.0f} |")
        sys.stdout.flush()


def tiled_bmp(source, path, tiles):
    """An 8-bit bottom-up BMP of `tiles` x `tiles` copies of a 4096-wide one, written a line at a time."""
    with open(source, "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    header = bytearray(data[:offset])
    struct.pack_into("<ii", header, 18, width * tiles, height * tiles)
    struct.pack_into("<I", header, 34, width * tiles * height * tiles)
    struct.pack_into("<I", header, 2, offset + width * tiles * height * tiles)
    with open(path, "wb") as out:
        out.write(header)
        for _ in range(tiles):
            for y in range(height):
                out.write(data[offset + y * width:offset + (y + 1) * width] * tiles)


def main():
    work = tempfile.mkdtemp(prefix="bmpline-png-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    subprocess.run([os.path.join(BUILD, "bench", "bmpline_probe"), "make", work], check=True)
    from PIL import Image, ImageFilter  # installed by png_compare.sh
    noise = Image.effect_noise((4096, 4096), 40).convert("L")
    ramp = Image.linear_gradient("L").resize((4096, 4096))
    photo = Image.merge("RGB", (Image.blend(ramp, noise, 0.3), Image.blend(ramp.rotate(90), noise, 0.25),
                                Image.blend(ramp.transpose(Image.FLIP_LEFT_RIGHT), noise, 0.4)))
    photo.filter(ImageFilter.GaussianBlur(1)).save(os.path.join(work, "photo.bmp"))
    print(f"Runs: {RUNS} of each command, in turn; medians. Peers: {IM} "
          f"({subprocess.run([IM, '-version'], capture_output=True).stdout.decode().split(chr(10))[0]}), "
          f"netpbm bmptopnm | pnmtopng, Pillow through /usr/bin/python3 "
          f"({subprocess.run(['/usr/bin/python3', '-c', 'import PIL; print(PIL.__version__)'], capture_output=True).stdout.decode().strip()}); "
          f"{os.cpu_count()} cores.")
    images = ["8bit", "24bit", "rle8-scene", "photo"]
    table("BMP to PNG (4096 x 4096)", lambda n: os.path.join(work, f"{n}.bmp"), images, "png", work)
    for name in ("8bit", "24bit", "photo"):  # the peers' common input: Pillow's PNG
        Image.open(os.path.join(work, f"{name}.bmp")).save(os.path.join(work, f"{name}.png"))
    table("PNG to BMP (4096 x 4096, the PNGs Pillow writes)", lambda n: os.path.join(work, f"{n}.png"),
          ["8bit", "24bit", "photo"], "bmp", work)

    print("\n### Memory at 16384 x 16384, 8 bits (a 268 MB picture)\n")
    big = os.path.join(work, "big.bmp")
    tiled_bmp(os.path.join(work, "8bit.bmp"), big, 4)
    native_mb = 16384 * 16384 / 2**20
    # 268 million pixels: past the default limit, as Pillow refuses it too.
    seconds, mb = measure(f"{TOOL} convert {big} {work}/big.png --max-pixels 268435456")[:2]
    print("| conversion | seconds | peak RSS MB | target MB |")
    print("|---|---:|---:|---:|")
    print(f"| BMP to PNG (uncompressed, bottom-up) | {seconds:.2f} | {mb:.0f} | 32 |")
    os.remove(big)
    seconds, mb = measure(f"{TOOL} convert {work}/big.png {work}/big.bmp --max-pixels 268435456")[:2]
    print(f"| PNG to BMP | {seconds:.2f} | {mb:.0f} | {1.1 * native_mb + 32:.0f} (1.1 x {native_mb:.0f} + 32) |")
    os.remove(f"{work}/big.bmp")

    print("\n### Hostile inputs (each must finish within a second, with one clear line)\n")
    fixtures = os.path.join(work, "fixtures")
    subprocess.run([os.path.join(BUILD, "tests", "bmpline_tool_fixtures"), fixtures], check=True)
    print("| command | seconds | peak RSS MB | exit | message |")
    print("|---|---:|---:|---:|---|")
    for args in ("convert huge16.png out.bmp", "convert huge16.png out.bmp --max-pixels 2000000000",
                 "convert gigapixel_rle8.bmp out.png", "info gigapixel_rle8.bmp",
                 "compare gigapixel_rle8.bmp gigapixel_rle8.bmp", "info gigapixel_array.bmp",
                 "convert gigapixel_array.bmp out.png --all-images", "convert cut.png out.bmp"):
        seconds, mb, status, stderr = measure(f"cd {fixtures} && {TOOL} {args}", check=False)
        print(f"| bmpline {args} | {seconds:.3f} | {mb:.0f} | {status} | "
              f"{stderr.strip().splitlines()[-1]} |")

    print("\n### The encoder's choices (bmpline_png_encodings, median of 3)\n")
    sys.stdout.flush()
    subprocess.run([os.path.join(BUILD, "bench", "bmpline_png_encodings"), "3"] +
                   [os.path.join(work, f"{n}.bmp") for n in ("8bit", "24bit", "photo")], check=True)
    subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
