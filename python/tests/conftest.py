"""Pictures, files built from them, and the shared corpus, for the package's tests."""

import io
import os
import random
import struct
from pathlib import Path

import pytest

import bmpline

SOURCE = Path(__file__).resolve().parents[2]
SAMPLE = SOURCE / "samples" / "sample.bmp"
CORPUS = Path(os.environ.get("BMPLINE_CORPUS_DIR") or SOURCE.parent / "shared" / "corpus")

# Every header with every mode, bits and compression it can be written in (the
# OS/2 1.x header has no compression field).
WRITABLE = [(header, mode, bits, rle)
            for header in ("windows", "os2", "os2v2", "array")
            for mode, bits, rle in [("1", 1, False), ("L", 8, False), ("L", 8, True),
                                    ("P", 8, False), ("P", 8, True), ("P", 4, False),
                                    ("P", 4, True), ("RGB", 8, False)]
            if not (rle and header == "os2")]


def picture(width, height, mode, seed=1, colours=None):
    """Lines top first in the layout bmpline.write takes: stretches of one value
    and of noise, so run-length coding meets both kinds of run."""
    rnd = random.Random(seed)
    if mode == "1":
        row_bytes = (width + 7) // 8
        rows = []
        for _ in range(height):
            bits = [rnd.random() < 0.5 if x // 9 % 2 else x % 7 < 3 for x in range(width)]
            packed = bytearray(row_bytes)
            for x, bit in enumerate(bits):
                packed[x // 8] |= bit << (7 - x % 8)
            rows.append(bytes(packed))
        return b"".join(rows)
    samples = {"L": 1, "P": 1, "RGB": 3}[mode]
    top = colours or 256
    data = bytearray()
    while len(data) < width * height * samples:
        value = bytes(rnd.randrange(top) for _ in range(samples))
        length = rnd.choice((1, 2, 3, 5, 9, 40, 300))
        if rnd.random() < 0.5:
            data += value * length
        else:
            data += bytes(rnd.randrange(top) for _ in range(length * samples))
    return bytes(data[:width * height * samples])


def palette(entries, seed=2):
    rnd = random.Random(seed)
    return [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(entries)]


def bmp_bytes(width, height, mode, data, **options):
    """The file bmpline.write makes, as bytes."""
    out = io.BytesIO()
    bmpline.write(out, width, height, mode, data, **options)
    return out.getvalue()


def chain_array(elements):
    """One OS/2 bitmap array of the single-image arrays given (as bmpline.write
    makes them with header="array"): each element's next-element offset and
    pixel offset moved to where it now lies."""
    out = bytearray()
    starts = []
    for element in elements:
        starts.append(len(out))
        out += element
    for k, start in enumerate(starts):
        following = starts[k + 1] if k + 1 < len(starts) else 0
        struct.pack_into("<I", out, start + 6, following)
        bits_at = start + 14 + 10
        struct.pack_into("<I", out, bits_at, struct.unpack_from("<I", out, bits_at)[0] + start)
    return bytes(out)


def claiming(bmp, width, height, info_at=14):
    """`bmp` with the info header at `info_at` (an array element's: 28) claiming
    width x height; the pixel data stay as they are."""
    out = bytearray(bmp)
    struct.pack_into("<ii", out, info_at + 4, width, height)
    return bytes(out)


def top_down(bmp):
    """An uncompressed Windows BMP turned into its top-down form: negative height,
    lines stored top first."""
    bits_offset, = struct.unpack_from("<I", bmp, 10)
    width, height, _, bit_count = struct.unpack_from("<iiHH", bmp, 18)
    stride = (width * bit_count + 31) // 32 * 4
    rows = [bmp[bits_offset + y * stride:bits_offset + (y + 1) * stride] for y in range(height)]
    flipped = bytearray(bmp[:bits_offset]) + b"".join(reversed(rows))
    struct.pack_into("<i", flipped, 22, -height)
    return bytes(flipped)


def shortened(os2v2, info_bytes):
    """An OS/2 2.x file (as bmpline.write makes it with header="os2v2") whose info
    header is cut to `info_bytes`, the fields past the cut dropped."""
    out = bytearray(os2v2[:14 + info_bytes]) + os2v2[14 + 64:]
    struct.pack_into("<I", out, 14, info_bytes)
    struct.pack_into("<I", out, 10, struct.unpack_from("<I", out, 10)[0] - 64 + info_bytes)
    return bytes(out)


def rle24(width, height, data):
    """An OS/2 2.x RLE24 file of RGB lines (top first), each pixel a run of one."""
    plain = bmp_bytes(width, height, "RGB", data, header="os2v2")
    bits_offset, = struct.unpack_from("<I", plain, 10)
    coded = bytearray()
    for y in reversed(range(height)):
        for x in range(width):
            r, g, b = data[3 * (y * width + x):3 * (y * width + x) + 3]
            coded += bytes((1, b, g, r))
        coded += b"\0\0"
    coded[-2:] = b"\0\1"
    out = bytearray(plain[:bits_offset]) + coded
    struct.pack_into("<II", out, 14 + 16, 4, len(coded))  # compression, image size
    return bytes(out)


def icon(kind, width, height, hotspot, colour=None):
    """A single OS/2 1.x icon or pointer ("IC", "PT", or with `colour`, 4-bit
    index lines top first, "CI", "CP"): the top left pixel transparent, the
    others opaque, the XOR mask the picture's right half; `hotspot` stored as
    given."""
    def core(kind, bits_offset, h, bits, entries):
        header = kind.encode() + struct.pack("<IhhI", 0, *hotspot, bits_offset)
        return header + struct.pack("<IHHHH", 12, width, h, 1, bits) + entries

    def rows(lines, bits):
        stride = (width * bits + 31) // 32 * 4
        return b"".join(line.ljust(stride, b"\0") for line in reversed(lines))

    mask_row = (width + 7) // 8
    right = sum(1 << (8 * mask_row - 1 - x) for x in range(width // 2, width))
    and_lines = [bytes([0x80]) + bytes(mask_row - 1)] + [bytes(mask_row)] * (height - 1)
    mask = rows(and_lines + [right.to_bytes(mask_row, "big")] * height, 1)  # AND above XOR
    mono = bytes(3) + b"\xff" * 3
    if colour is None:
        start = 14 + 12 + 6
        return core(kind, start, 2 * height, 1, mono) + mask
    colour_at = 2 * (14 + 12) + 6 + 48
    palette_entries = bytes(v for i in range(16) for v in (i, 16 * i, 255 - i))
    colour_data = rows([bytes(colour[y * width + x] << 4 | colour[y * width + x + 1]
                              for x in range(0, width, 2)) for y in range(height)], 4)
    return (core(kind, colour_at + len(colour_data), 2 * height, 1, mono) +
            core(kind, colour_at, height, 4, palette_entries) + colour_data + mask)


class ReadOnly:
    """A file object with read, seek and tell but no readinto."""

    def __init__(self, data):
        self._file = io.BytesIO(data)

    def read(self, size=-1):
        return self._file.read(size)

    def seek(self, offset, whence=0):
        return self._file.seek(offset, whence)

    def tell(self):
        return self._file.tell()


def read_netpbm(path):
    """(width, height, channels, samples) of a binary PPM (P6) or PAM (P7) file."""
    data = path.read_bytes()
    if data.startswith(b"P6"):
        fields, end = [], 2
        while len(fields) < 3:
            while data[end:end + 1].isspace():
                end += 1
            start = end
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(int(data[start:end]))
        width, height, _ = fields
        return width, height, 3, data[end + 1:]
    header, _, samples = data.partition(b"ENDHDR\n")
    values = dict(line.split(None, 1) for line in header.decode().splitlines()[1:] if line)
    return int(values["WIDTH"]), int(values["HEIGHT"]), int(values["DEPTH"]), samples


@pytest.fixture
def no_stream_callbacks(monkeypatch):
    """Makes a read that would go through the package's stream callbacks fail."""
    reading_streams = bmpline._reader.reading_streams

    def held_only(*arguments):
        streams = reading_streams(*arguments)
        assert not getattr(streams, "callbacks", True), "a read through stream callbacks"
        return streams

    monkeypatch.setattr(bmpline._reader, "reading_streams", held_only)


@pytest.fixture
def corpus():
    if not CORPUS.is_dir():
        pytest.skip(f"the shared corpus is not at {CORPUS} (set BMPLINE_CORPUS_DIR)")
    return CORPUS


def huffman_1d():
    """An OS/2 2.x Huffman 1D file of 8 x 2, stored lines of index 0 ("white" in
    fax terms), then four of 0 and four of 1: an EOL before each line, six after."""
    eol = "000000000001"
    bits = eol + "10011" + eol + "1011" + "011" + eol * 6  # white 8; white 4, black 4
    bits += "0" * (-len(bits) % 8)
    coded = int(bits, 2).to_bytes(len(bits) // 8, "big")
    plain = bmp_bytes(8, 2, "1", bytes(2), header="os2v2")
    bits_offset, = struct.unpack_from("<I", plain, 10)
    out = bytearray(plain[:bits_offset]) + coded
    struct.pack_into("<II", out, 14 + 16, 3, len(coded))  # compression, image size
    return bytes(out)
