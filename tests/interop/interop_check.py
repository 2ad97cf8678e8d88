#!/usr/bin/env python3
"""Files bmpline writes are read by other BMP readers to exactly the pixels written,
and files those programs write are read by bmpline to exactly theirs.

Usage: interop_check.py --library libbmpline.so --peer pillow|imagemagick|netpbm|tool
                        [--tool bmpline] [--workdir DIR] [--search-path DIRS]

The module is driven through its shared library (ctypes), so no other target of
the build is needed. Exit status 0 passed, 1 failed, 77 a peer is missing (only
outside CI: with the environment variable CI set a missing peer fails).

Known faults of the peer versions Debian ships are modelled, not ignored: where
one applies, the peer's pixels must equal a decode of the same bytes with that
fault put in, and the same decoder without the fault must give the pixels written.
"""

import argparse
import ctypes
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

SKIPPED = 77

IFF_OK = 0
IFFC_LINESIZE = 1
IFFC_PALETTE = 2
IFFC_LAYOUT = 3
IFFC_BMPHEADER = 0x4401
IFFC_BMPALPHA = 0x4402
IFFC_BMPNEXTIMAGE = 0x4406
IFF_LAYOUT_INDEX = 1
CLASS_BILEVEL, CLASS_PALETTE, CLASS_RGB = 0, 2, 3

KINDS = {16: "windows", 32: "os2", 64: "os2v2", 65: "array"}


class Unsupported(Exception):
    """The peer refused the file or the variant."""


class Picture:
    """Pixels top-down. Indexed pictures keep their indices and palette too."""

    def __init__(self, width, height, rgb, indices=None, palette=None, bits=24):
        self.width, self.height, self.rgb = width, height, bytes(rgb)
        self.indices, self.palette, self.bits = indices, palette, bits

    @staticmethod
    def indexed(width, height, bits, indices, palette):
        rgb = bytearray()
        for i in indices:
            rgb += bytes(palette[i])
        return Picture(width, height, rgb, list(indices), [tuple(p) for p in palette], bits)


def first_difference(got, want):
    if (got.width, got.height) != (want.width, want.height):
        return f"size {got.width}x{got.height}, expected {want.width}x{want.height}"
    for i, (a, b) in enumerate(zip(got.rgb, want.rgb)):
        if a != b:
            pixel = i // 3
            return (f"pixel ({pixel % want.width}, {pixel // want.width}) channel {i % 3}: "
                    f"{a}, expected {b}")
    return None




class Description(ctypes.Structure):
    _fields_ = [("hostData", ctypes.c_uint8 * 4), ("width", ctypes.c_int16),
                ("height", ctypes.c_int16), ("colourClass", ctypes.c_int16),
                ("bitsPerSample", ctypes.c_int16), ("compression", ctypes.c_int16),
                ("accepted", ctypes.c_int16)]


class Module:
    def __init__(self, path):
        lib = ctypes.CDLL(os.path.abspath(path))
        i16, u16, ptr = ctypes.c_int16, ctypes.c_uint16, ctypes.c_void_p
        lib.IFFOPEN.argtypes = [ctypes.c_char_p, u16, ctypes.POINTER(Description)]
        lib.IFFCLOSE.argtypes = [i16]
        lib.IFFGETLINE.argtypes = [i16, u16, ptr, i16]
        lib.IFFPUTLINE.argtypes = [i16, u16, ptr, i16]
        lib.IFFCONTROL.argtypes = [i16, u16, i16, ctypes.c_int32, ptr]
        for name in ("IFFOPEN", "IFFCLOSE", "IFFGETLINE", "IFFPUTLINE", "IFFCONTROL"):
            getattr(lib, name).restype = i16
        self.lib = lib

    def _control(self, handle, code, value, data=None):
        rc = self.lib.IFFCONTROL(handle, code, value, 0, data)
        if rc != IFF_OK:
            raise RuntimeError(f"IFFCONTROL {code:#x} gave {rc}")

    @staticmethod
    def _description(picture, rle):
        bits = picture.bits
        colour_class = {1: CLASS_BILEVEL, 4: CLASS_PALETTE, 8: CLASS_PALETTE, 24: CLASS_RGB}[bits]
        return Description(width=picture.width, height=picture.height, colourClass=colour_class,
                           bitsPerSample=8 if bits == 24 else bits, compression=1 if rle else 0)

    def _put_lines(self, handle, picture, source, per_pixel):
        row_bytes = picture.width * per_pixel
        for y in reversed(range(picture.height)):
            line = source[y * row_bytes:(y + 1) * row_bytes]
            rc = self.lib.IFFPUTLINE(handle, 1, ctypes.c_char_p(line), 0)
            if rc != IFF_OK:
                raise RuntimeError(f"IFFPUTLINE gave {rc}")

    def _put_picture(self, handle, picture):
        if picture.bits != 24:
            table = bytearray(768)
            for i, entry in enumerate(picture.palette):
                table[3 * i:3 * i + 3] = bytes(entry)
            self._control(handle, IFFC_PALETTE, 0, ctypes.c_char_p(bytes(table)))
            self._put_lines(handle, picture, bytes(picture.indices), 1)
        else:
            self._put_lines(handle, picture, picture.rgb, 3)

    def _open_for_writing(self, path, d):
        handle = self.lib.IFFOPEN(os.fsencode(path), 1, ctypes.byref(d))
        if handle < 0:
            raise RuntimeError(f"IFFOPEN for writing gave {handle}")
        return handle

    def _close(self, handle):
        rc = self.lib.IFFCLOSE(handle)
        if rc != IFF_OK:
            raise RuntimeError(f"IFFCLOSE gave {rc}")

    def write(self, path, picture, kind, rle, more=()):
        """Writes the picture in a header kind; lines go in stored order, bottom first.
        With kind 65 the pictures in `more` follow as further elements of the array."""
        handle = self._open_for_writing(path, self._description(picture, rle))
        try:
            self._control(handle, IFFC_BMPHEADER, kind)
            self._control(handle, IFFC_LAYOUT, IFF_LAYOUT_INDEX)
            self._put_picture(handle, picture)
            for element in more:
                d = self._description(element, rle)
                self._control(handle, IFFC_BMPNEXTIMAGE, 0, ctypes.byref(d))
                self._put_picture(handle, element)
        finally:
            self._close(handle)

    def write_rgba(self, path, width, height, rgba):
        """A Windows bitmap of R, G, B, A pixels, top-down: 32 bits with alpha."""
        handle = self._open_for_writing(
            path, Description(width=width, height=height, colourClass=CLASS_RGB, bitsPerSample=8))
        try:
            self._control(handle, IFFC_BMPALPHA, 1)
            self._put_lines(handle, Picture(width, height, b""), rgba, 4)
        finally:
            self._close(handle)

    def read(self, path):
        """Reads the first image as R, G, B top-down."""
        d = Description()
        handle = self.lib.IFFOPEN(os.fsencode(path), 0, ctypes.byref(d))
        if handle < 0:
            raise RuntimeError(f"IFFOPEN gave {handle}")
        try:
            self._control(handle, IFFC_LAYOUT, IFF_LAYOUT_INDEX)
            size = ctypes.c_int16()
            self._control(handle, IFFC_LINESIZE, 0, ctypes.byref(size))
            rgb_lines = d.colourClass == CLASS_RGB
            palette = ctypes.create_string_buffer(768)
            if not rgb_lines:
                self._control(handle, IFFC_PALETTE, 0, palette)
            width, lines = d.width, abs(d.height)
            if size.value != (3 * width if rgb_lines else width):
                raise RuntimeError(f"line size {size.value} for width {width}")
            rows = [b""] * lines
            line = ctypes.create_string_buffer(size.value)
            for stored in range(lines):
                rc = self.lib.IFFGETLINE(handle, 1, line, 0)
                if rc != IFF_OK:
                    raise RuntimeError(f"IFFGETLINE gave {rc} at stored line {stored}")
                raw = line.raw
                if not rgb_lines:
                    raw = b"".join(palette.raw[3 * i:3 * i + 3] for i in raw)
                # A positive height stores the bottom line first.
                rows[lines - 1 - stored if d.height > 0 else stored] = raw
            return Picture(width, lines, b"".join(rows))
        finally:
            self.lib.IFFCLOSE(handle)




def make_picture(width, height, bits, rnd, colours=None):
    """Stretches of one value and stretches of noise, so RLE writes both run kinds,
    long runs included; a palette of unrelated colours, so a wrong index shows.
    `colours` limits the indices used (the palette keeps 2^bits entries)."""
    if bits == 24:
        rgb = bytearray()
        while len(rgb) < 3 * width * height:
            colour = bytes(rnd.randrange(256) for _ in range(3))
            for _ in range(rnd.randrange(1, 12)):
                rgb += colour if rnd.random() < 0.5 else bytes(rnd.randrange(256) for _ in "rgb")
        return Picture(width, height, rgb[:3 * width * height])
    entries = colours or 1 << bits
    palette = [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256))
               for _ in range(1 << bits)]
    indices = []
    while len(indices) < width * height:
        length = rnd.choice((1, 2, 3, 4, 5, 7, 9, 16, 40, 300))
        if rnd.random() < 0.5:
            indices += [rnd.randrange(entries)] * length
        else:
            indices += [rnd.randrange(entries) for _ in range(length)]
    return Picture.indexed(width, height, bits, indices[:width * height], palette)


def source_picture(width, height, colours, rnd):
    """A picture for a peer to write: exactly `colours` colours, or (None) all
    different colours, so the peer's choice of depth is predictable."""
    if colours is None:
        return Picture(width, height, bytes(rnd.randrange(256) for _ in range(3 * width * height)))
    palette = set()
    while len(palette) < colours:
        palette.add((rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)))
    palette = sorted(palette)
    indices = list(range(colours))[:width * height]
    while len(indices) < width * height:
        indices += [rnd.randrange(colours)] * rnd.choice((1, 1, 2, 5, 12))
    return Picture.indexed(width, height, 8, indices[:width * height], palette)


# Colours of the pictures peers write, the depth they then choose, and sizes with
# room for that many colours.
PEER_SOURCES = ((2, 1, ((7, 5), (33, 9))), (16, 4, ((7, 5), (33, 9))),
                (200, 8, ((25, 8), (33, 9))), (None, 24, ((17, 17), (33, 9))))




class BmpFacts:
    """The fields of a (first) bitmap that the fault models need, from the file bytes."""

    def __init__(self, data):
        base = 14 if data[:2] == b"BA" else 0
        if data[base:base + 2] != b"BM":
            raise ValueError("no BM header")
        self.data = data
        self.bits_offset = struct.unpack_from("<I", data, base + 10)[0]
        info = base + 14
        self.info_size = struct.unpack_from("<I", data, info)[0]
        if self.info_size == 12:
            self.width, self.height, _, self.bits = struct.unpack_from("<hhHH", data, info + 4)
            self.compression = 0
            self.entry_bytes = 3
        else:
            self.width, self.height, _, self.bits, self.compression = struct.unpack_from(
                "<iiHHI", data, info + 4)
            self.entry_bytes = 4
        self.palette_at = info + self.info_size

    def palette(self, entry_bytes, at=None):
        """The palette as R, G, B entries of `entry_bytes` bytes each, from `at` on."""
        at = self.palette_at if at is None else at
        return [(self.data[at + entry_bytes * i + 2], self.data[at + entry_bytes * i + 1],
                 self.data[at + entry_bytes * i]) for i in range(1 << self.bits)]


def decode_bitfields(facts):
    """A 16- or 32-bit bit-field image by the format's rule: each channel's value
    scaled as round(v * 255 / (2^n - 1)). Gives the picture, top-down, and each
    channel's step (255 / (2^n - 1))."""
    masks = struct.unpack_from("<3I", facts.data, 14 + 40)
    pixel_bytes = facts.bits // 8
    stride = (facts.width * pixel_bytes + 3) // 4 * 4
    rows = []
    for stored in range(abs(facts.height)):
        at = facts.bits_offset + stored * stride
        row = bytearray()
        for x in range(facts.width):
            value = int.from_bytes(facts.data[at + pixel_bytes * x:at + pixel_bytes * (x + 1)],
                                   "little")
            for mask in masks:
                shift = (mask & -mask).bit_length() - 1
                # The largest value is odd: no value lies halfway between two levels.
                row.append(int(((value & mask) >> shift) * 255 / (mask >> shift) + 0.5))
        rows.append(bytes(row))
    if facts.height > 0:
        rows.reverse()
    steps = [255 / (mask >> ((mask & -mask).bit_length() - 1)) for mask in masks]
    return Picture(facts.width, abs(facts.height), b"".join(rows)), steps


def decode_rle(facts, faults=()):
    """Decodes the RLE8/RLE4 pixel array into palette indices, top-down.

    Without faults this is the format: runs never leave their line, a line ends at
    end of line, pixels not reached are 0. The faults are those of Pillow 9.4:
      "odd-absolute": an RLE4 absolute run of odd length n takes n // 2 bytes and
                      gives n - 1 pixels, and the pad byte is found by file position;
      "spill":        absolute runs are not cut at the end of the line, their excess
                      runs on into the next line, and end of line only completes
                      the line the output has reached.
    """
    data, width, height = facts.data, facts.width, facts.height
    rle4 = facts.compression == 2
    limit = width * height
    out = [0] * limit
    at, line_start, pos, x = facts.bits_offset, 0, 0, 0
    while pos < limit and line_start < limit and at + 1 < len(data):
        count, value = data[at], data[at + 1]
        at += 2
        if count:  # encoded run, cut at the end of the line
            count = min(count, max(0, width - x))
            pixels = ([value >> 4, value & 15] * count)[:count] if rle4 else [value] * count
            x += count
        elif value == 0:  # end of line
            pos = -(-pos // width) * width if "spill" in faults else line_start + width
            line_start, x = pos, 0
            continue
        elif value == 1:  # end of bitmap
            break
        elif value == 2:
            raise ValueError("delta escape: the module does not write them")
        else:  # absolute run of `value` pixels
            if rle4:
                taken = value // 2 if "odd-absolute" in faults else (value + 1) // 2
                pixels = [n for b in data[at:at + taken] for n in (b >> 4, b & 15)][:value]
            else:
                taken = value
                pixels = list(data[at:at + taken])
            at += taken
            at += at % 2 if "odd-absolute" in faults else taken % 2
            if "spill" not in faults:
                pixels = pixels[:max(0, width - x)]
            x += value
        for p in pixels:
            if pos < limit:
                out[pos] = p
            pos += 1
    rows = [out[y * width:(y + 1) * width] for y in range(height)]
    return [i for row in reversed(rows) for i in row]  # stored bottom line first


FAULT_NOTES = {"odd-absolute": "RLE4 absolute runs of odd length lose their last pixel",
               "spill": "absolute runs spill past the end of the line"}


def decode_plain(facts):
    """Palette indices of an uncompressed 1/4/8-bit pixel array, top-down."""
    width, height, bits = facts.width, abs(facts.height), facts.bits
    stride = (width * bits + 31) // 32 * 4
    rows = []
    for stored in range(height):
        line = facts.data[facts.bits_offset + stored * stride:][:stride]
        row = []
        for x in range(width):
            bit = x * bits
            row.append(line[bit // 8] >> (8 - bits - bit % 8) & ((1 << bits) - 1))
        rows.append(row)
    if facts.height > 0:
        rows.reverse()
    return [i for row in rows for i in row]


def reference_decode(facts, faults=(), entry_bytes=None, palette_at=None):
    """The picture a reader with the given faults makes of the file, R, G, B top-down.
    `entry_bytes` and `palette_at` say where a faulty reader takes the palette from."""
    width, height = facts.width, abs(facts.height)
    if facts.bits == 24:
        stride = (3 * width + 3) // 4 * 4
        rows = []
        for stored in range(height):
            line = facts.data[facts.bits_offset + stored * stride:][:3 * width]
            rows.append(b"".join(line[3 * x:3 * x + 3][::-1] for x in range(width)))
        if facts.height > 0:
            rows.reverse()
        return Picture(width, height, b"".join(rows))
    indices = decode_rle(facts, faults) if facts.compression else decode_plain(facts)
    palette = facts.palette(entry_bytes or facts.entry_bytes, palette_at)
    return Picture.indexed(width, height, facts.bits, indices, palette)




def read_pnm(data):
    """P4, P5 or P6 (maxval 255) as R, G, B."""
    fields, at = [], 0
    while len(fields) < (3 if data[:2] == b"P4" else 4):
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1
    magic, width, height = fields[0], int(fields[1]), int(fields[2])
    if magic != b"P4" and int(fields[3]) != 255:
        raise ValueError(f"maxval {fields[3]}")
    body = data[at:]
    if magic == b"P6":
        return Picture(width, height, body[:3 * width * height])
    if magic == b"P5":
        return Picture(width, height, bytes(v for v in body[:width * height] for _ in "rgb"))
    if magic == b"P4":
        stride = (width + 7) // 8
        rgb = bytearray()
        for y in range(height):
            for x in range(width):
                black = body[y * stride + x // 8] >> (7 - x % 8) & 1
                rgb += b"\x00\x00\x00" if black else b"\xff\xff\xff"
        return Picture(width, height, rgb)
    raise ValueError(f"not a binary PNM: {magic!r}")


def write_ppm(path, picture):
    with open(path, "wb") as out:
        out.write(b"P6\n%d %d\n255\n" % (picture.width, picture.height) + picture.rgb)


# Where peers' programs are looked for: Debian's first, then PATH's, since another
# program of the same name may stand earlier on PATH. --search-path replaces it.
SEARCH_PATH = None


def candidates(*names):
    if SEARCH_PATH is not None:
        return [p for name in names if (p := shutil.which(name, path=SEARCH_PATH))]
    found = [f"/usr/bin/{name}" for name in names if os.access(f"/usr/bin/{name}", os.X_OK)]
    found += [shutil.which(name) for name in names if shutil.which(name)]
    return list(dict.fromkeys(found))


def find_tool(*names):
    found = candidates(*names)
    return found[0] if found else None


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, timeout=60, **kwargs)


class Expectation:
    """How a reader is known to read a file: refused, or decoded with these faults."""

    def __init__(self, refused=None, faults=(), entry_bytes=None, palette_at=None,
                 fault_note="", warnings=(), convention=None):
        self.refused, self.faults, self.fault_note = refused, faults, fault_note
        self.entry_bytes, self.palette_at = entry_bytes, palette_at
        self.warnings = warnings  # stderr lines that may come with a good decode
        # (message, what it refuses): a refusal this build of the peer may make of a
        # convention the file follows; other builds decode the file, and are judged.
        self.convention = convention

    def modelled(self):
        return bool(self.faults or self.entry_bytes or self.palette_at)


class Pillow:
    name = "Pillow"

    def __init__(self):
        try:
            import PIL.Image
            self.image = PIL.Image
            self.missing = None
            self.version = PIL.__version__
        except ImportError:
            self.missing = f"Pillow cannot be imported by {sys.executable} (Debian: python3-pil)"

    def expect(self, facts):
        if facts.data[:2] == b"BA":
            return Expectation(refused="no bitmap-array support")
        if facts.compression:
            return Expectation(faults=("odd-absolute", "spill"))
        return Expectation()

    def decode(self, path):
        try:
            with self.image.open(path) as im:
                im.load()
                rgb = im.convert("RGB")
                return Picture(rgb.width, rgb.height, rgb.tobytes()), ""
        except Exception as e:  # Pillow refuses with several exception types
            raise Unsupported(f"{type(e).__name__}: {e}")

    def writes(self, workdir, rnd):
        """(what, file, the picture written) for the BMPs Pillow writes."""
        Image = self.image
        for mode, bits in (("1", 1), ("P", 8), ("L", 8), ("RGB", 24)):
            for width, height in ((1, 1), (7, 5), (33, 4)):
                if mode == "RGB":
                    im = Image.frombytes("RGB", (width, height),
                                         bytes(rnd.randrange(256) for _ in range(3 * width * height)))
                else:
                    levels = 2 if mode == "1" else 256
                    values = bytes(rnd.randrange(levels) * (255 if mode == "1" else 1)
                                   for _ in range(width * height))
                    im = Image.frombytes("L", (width, height), values)
                    if mode == "1":
                        im = im.convert("1")
                    elif mode == "P":
                        im = Image.frombytes("P", (width, height), values)
                        im.putpalette(bytes(rnd.randrange(256) for _ in range(768)))
                path = os.path.join(workdir, f"pillow_{mode}_{width}x{height}.bmp")
                im.save(path, format="BMP")
                rgb = im.convert("RGB")
                yield (f"mode {mode}", path, Picture(width, height, rgb.tobytes()),
                       {"info_size": 40, "bits": bits, "compression": 0})
        # RGBA: 32 bits with the default masks; the alpha is not delivered.
        for width, height in ((1, 1), (7, 5), (33, 4)):
            im = Image.frombytes("RGBA", (width, height),
                                 bytes(rnd.randrange(256) for _ in range(4 * width * height)))
            path = os.path.join(workdir, f"pillow_RGBA_{width}x{height}.bmp")
            im.save(path, format="BMP")
            yield ("mode RGBA", path, Picture(width, height, im.convert("RGB").tobytes()),
                   {"info_size": 40, "bits": 32, "compression": 0})
        yield from self.huffman_writes(workdir, rnd)

    def huffman_writes(self, workdir, rnd):
        """libtiff's fax group 3 one-dimensional code (TIFF compression 3, through
        Pillow), its strips put into an OS/2 2.x bitmap with Huffman 1D
        compression: runs of every length up to 2560 and beyond, of both colours."""
        Image = self.image
        from PIL import features
        if not features.check("libtiff"):
            raise RuntimeError("this Pillow has no libtiff, which writes the fax code")
        for width, height in ((1, 1), (40, 7), (5200, 6)):
            rows = []
            for y in range(height):
                row, colour = bytearray(), rnd.randrange(2)
                while len(row) < width:
                    run = rnd.choice((1, 2, 3, 8, 63, 64, 65, 127, 200, 1000, 2560, 2600, 4000))
                    row += bytes([255 * colour]) * min(run, width - len(row))
                    colour ^= 1
                rows.append(bytes(row))
            im = Image.frombytes("L", (width, height), b"".join(rows)).convert("1")
            tiff = os.path.join(workdir, f"libtiff_g3_{width}x{height}.tif")
            # Stored lines run bottom-up: the strip holds the picture upside down.
            im.transpose(Image.FLIP_TOP_BOTTOM).save(tiff, compression="group3")
            with Image.open(tiff) as t:
                with open(tiff, "rb") as f:
                    raw = f.read()
                strip = b"".join(raw[o:o + n] for o, n in zip(t.tag_v2[273], t.tag_v2[279]))
            # libtiff codes 0 bits, black in mode 1, as the white runs: index 0.
            palette = bytes((0, 0, 0, 0, 255, 255, 255, 0))
            info = struct.pack("<IiiHHIIiiII", 64, width, height, 1, 1, 3, len(strip), 0, 0, 2,
                               0) + bytes(24)
            offset = 14 + len(info) + len(palette)
            path = os.path.join(workdir, f"libtiff_g3_{width}x{height}.bmp")
            with open(path, "wb") as f:
                f.write(b"BM" + struct.pack("<IHHI", offset + len(strip), 0, 0, offset) + info +
                        palette + strip)
            yield ("libtiff fax group 3 1D strips", path,
                   Picture(width, height, im.convert("RGB").tobytes()),
                   {"info_size": 64, "bits": 1, "compression": 3})


def pillow_rgba(pillow, path):
    with pillow.image.open(path) as im:
        if im.mode != "RGBA":
            raise Unsupported(f"opens as mode {im.mode}")
        return im.tobytes()


class ImageMagick:
    name = "ImageMagick"
    SIZE_FIELD_WARNING = "length and filesize do not match"
    SIZE_FIELD_CONVENTION = "refuses a size field that holds the header size, as OS/2 writes it"

    def __init__(self):
        # A program named convert may be anything (GraphicsMagick, a stand-in); only
        # one whose -version starts "Version: ImageMagick" is taken.
        self.command, self.version, tried = None, None, []
        for candidate in candidates("convert-im6.q16", "convert-im6", "magick", "convert"):
            try:
                first = run([candidate, "-version"]).stdout.decode(errors="replace").split("\n")[0]
            except (OSError, subprocess.TimeoutExpired):
                continue
            if first.startswith("Version: ImageMagick"):
                self.command, self.version = candidate, first
                break
            tried.append(candidate)
        self.missing = None
        if not self.command:
            others = f" ({', '.join(tried)} is not ImageMagick)" if tried else ""
            self.missing = f"no ImageMagick convert{others} (Debian: imagemagick)"

    def expect(self, facts):
        warnings, convention = (), None
        if struct.unpack_from("<I", facts.data, 2)[0] != len(facts.data):
            # OS/2 2.x files and arrays keep a header size there, not the file length:
            # older builds warn, security updates from 6.9.11-60+deb12u17 on refuse.
            warnings = (self.SIZE_FIELD_WARNING,)
            convention = (self.SIZE_FIELD_WARNING, self.SIZE_FIELD_CONVENTION)
        if facts.bits > 8:
            return Expectation(warnings=warnings, convention=convention)
        if facts.data[:2] == b"BA":
            # Measured: the palette is also taken from where a plain file's would be,
            # 14 bytes early.
            return Expectation(entry_bytes=3, palette_at=14 + facts.info_size, warnings=warnings,
                               convention=convention,
                               fault_note="reads the palette of a bitmap array as 3-byte "
                                          "entries, starting 14 bytes before it")
        if facts.info_size == 64:
            return Expectation(entry_bytes=3, warnings=warnings, convention=convention,
                               fault_note="reads the palette of 64-byte headers as 3-byte entries")
        return Expectation(warnings=warnings, convention=convention)

    def decode(self, path):
        out = path + ".im.ppm"
        if os.path.exists(out):
            os.remove(out)
        done = run([self.command, path + "[0]", "-depth", "8", "ppm:" + out])
        message = done.stderr.decode().strip()
        if not os.path.exists(out) or os.path.getsize(out) == 0:
            raise Unsupported(message or f"exit status {done.returncode}")
        with open(out, "rb") as f:
            return read_pnm(f.read()), message

    def writes(self, workdir, rnd):
        yield from self.bitfield_writes(workdir, rnd)
        for form in ("BMP2", "BMP3"):
            for colours, bits, sizes in PEER_SOURCES:
                for rle in (False, True) if form == "BMP3" else (False,):
                    for width, height in sizes:
                        picture = source_picture(width, height, colours, rnd)
                        stem = os.path.join(workdir, f"im_{form}_{bits}_{int(rle)}_{width}x{height}")
                        write_ppm(stem + ".ppm", picture)
                        command = [self.command, stem + ".ppm", "-type",
                                   "TrueColor" if bits == 24 else "Palette",
                                   "-compress", "RLE" if rle else "None", f"{form}:{stem}.bmp"]
                        done = run(command)
                        if done.returncode != 0:
                            raise RuntimeError(f"{' '.join(command)}: {done.stderr.decode()}")
                        # RLE is written for 8 bits only, so a palette goes up to 8 bits.
                        packed = rle and bits < 24
                        want = {"info_size": 12 if form == "BMP2" else 40,
                                "bits": 8 if packed else bits, "compression": 1 if packed else 0}
                        yield (f"{form}: {colours or 'all'} colours{' -compress RLE' if rle else ''}",
                               stem + ".bmp", picture, want)


    def bitfield_writes(self, workdir, rnd):
        """16-bit 5-6-5 and 5-5-5 and 32-bit pixels with alpha, in V5 headers with bit
        fields. ImageMagick rounds 8-bit samples down to the masks' widths, so the
        truth is the stored values scaled by the rule, each within a step of the
        sample written."""
        for subtype, bits in (("RGB565", 16), ("RGB555", 16), (None, 32)):
            for width, height in ((1, 1), (7, 5), (33, 4)):
                written = source_picture(width, height, None, rnd)
                stem = os.path.join(workdir, f"im_{subtype or 'alpha'}_{width}x{height}")
                write_ppm(stem + ".ppm", written)
                options = ["-define", f"bmp:subtype={subtype}"] if subtype else ["-alpha", "set"]
                command = [self.command, stem + ".ppm"] + options + [f"BMP:{stem}.bmp"]
                done = run(command)
                if done.returncode != 0:
                    raise RuntimeError(f"{' '.join(command)}: {done.stderr.decode()}")
                with open(stem + ".bmp", "rb") as f:
                    stored, steps = decode_bitfields(BmpFacts(f.read()))
                far = [i for i, (a, b) in enumerate(zip(stored.rgb, written.rgb))
                       if abs(a - b) > steps[i % 3]]
                if far:
                    raise RuntimeError(f"{stem}.bmp holds other colours than written at byte {far[0]}")
                yield (f"BMP: {subtype or 'with alpha'}", stem + ".bmp", stored,
                       {"info_size": 124, "bits": bits, "compression": 3})


class Netpbm:
    name = "netpbm"

    def __init__(self):
        self.reader, self.writer = find_tool("bmptopnm"), find_tool("ppmtobmp")
        self.missing = None if self.reader and self.writer else "no bmptopnm/ppmtobmp (Debian: netpbm)"
        if not self.missing:
            # Netpbm's programs print the library's version on stderr.
            lines = run([self.reader, "-version"]).stderr.decode(errors="replace").strip().split("\n")
            self.version = lines[0]
            if "Netpbm" not in " ".join(lines):
                self.missing = f"{self.reader} -version does not name Netpbm (Debian: netpbm)"

    def expect(self, facts):
        if facts.data[:2] == b"BA":
            return Expectation(refused="no bitmap-array support")
        if facts.info_size == 64:
            return Expectation(refused="refuses the 64-byte OS/2 2.x header")
        return Expectation()

    def decode(self, path):
        done = run([self.reader, path])
        if done.returncode != 0:
            raise Unsupported(done.stderr.decode().strip().split("\n")[-1])
        return read_pnm(done.stdout), ""

    def writes(self, workdir, rnd):
        for os2 in (False, True):
            for colours, bits, sizes in PEER_SOURCES:
                for width, height in sizes:
                    picture = source_picture(width, height, colours, rnd)
                    stem = os.path.join(workdir, f"netpbm_{int(os2)}_{bits}_{width}x{height}")
                    write_ppm(stem + ".ppm", picture)
                    command = [self.writer] + (["-os2"] if os2 else []) + [stem + ".ppm"]
                    done = run(command)
                    if done.returncode != 0:
                        raise RuntimeError(f"{' '.join(command)}: {done.stderr.decode()}")
                    with open(stem + ".bmp", "wb") as f:
                        f.write(done.stdout)
                    yield (f"ppmtobmp{' -os2' if os2 else ''}: {colours or 'all'} colours",
                           stem + ".bmp", picture,
                           {"info_size": 12 if os2 else 40, "bits": bits, "compression": 0})



SIZES = ((1, 1), (2, 3), (7, 5), (33, 4), (300, 3))


def variants():
    for kind in KINDS:
        for bits in (1, 4, 8, 24):
            for rle in (False, True):
                # RLE exists for 4 and 8 bits; the core header cannot carry it.
                if rle and (bits not in (4, 8) or kind == 32):
                    continue
                yield kind, bits, rle


def stored_form(facts):
    header = {12: "12-byte header", 40: "40-byte header", 64: "64-byte header"}.get(
        facts.info_size, f"{facts.info_size}-byte header")
    array = "array, " if facts.data[:2] == b"BA" else ""
    packing = {0: "", 1: " RLE8", 2: " RLE4"}.get(facts.compression, f" compression {facts.compression}")
    return f"{array}{header}, {facts.bits}-bit{packing}"


class Results:
    def __init__(self):
        self.failures = []
        self.table = {}  # (direction, variant) -> {outcome: [note, files]}

    def record(self, direction, variant, outcome, note=""):
        entry = self.table.setdefault((direction, variant), {}).setdefault(outcome, [note, 0])
        entry[1] += 1

    def fail(self, message):
        self.failures.append(message)
        print("FAIL", message)


def judge(peer, path, facts, truth, variant, what, results, direction="module"):
    """The peer's pixels must be the truth, or exactly the known fault's pixels."""
    e = peer.expect(facts)
    try:
        got, message = peer.decode(path)
    except Unsupported as refusal:
        if e.refused:
            results.record(direction, variant, "refused", e.refused)
        elif e.convention and e.convention[0] in str(refusal):
            results.record(direction, variant, "convention", e.convention[1])
        else:
            results.fail(f"{peer.name} refused {what}: {refusal}")
        return
    unexpected = [line for line in message.splitlines()
                  if line and not any(w in line for w in e.warnings)]
    if unexpected:
        results.fail(f"{peer.name} on {what}: {unexpected[0]}")
        return
    warned = "; warns that the size field is not the file length" if message else ""
    exact = first_difference(got, truth)
    if exact is None:
        note = "decodes although listed as refused" if e.refused else ""
        results.record(direction, variant, "exact", (note + warned).lstrip("; "))
        return
    if e.refused or not e.modelled():
        results.fail(f"{peer.name} on {what}: {exact}")
        return
    # The modelled decoder without the fault must give the truth, with it the peer's pixels.
    if first_difference(reference_decode(facts), truth) is not None:
        results.fail(f"reference decoder disagrees with the pixels written for {what}")
        return
    model = reference_decode(facts, e.faults, e.entry_bytes, e.palette_at)
    off_model = first_difference(got, model)
    if off_model is None:
        # Name the faults that change this file's pixels.
        notes = [FAULT_NOTES[f] for f in e.faults
                 if first_difference(reference_decode(facts, (f,)), truth) is not None]
        results.record(direction, variant, "fault", "; ".join(notes + [e.fault_note]).strip("; ")
                       + warned)
    else:
        results.fail(f"{peer.name} on {what}: {exact}; with its known fault modelled: {off_model}")


def check_module_to_peer(module, peer, workdir, results):
    for kind, bits, rle in variants():
        variant = f"{KINDS[kind]} ({kind}), {bits}-bit, {('RLE4' if bits == 4 else 'RLE8') if rle else 'uncompressed'}"
        for width, height in SIZES:
            rnd = random.Random(f"{kind}/{bits}/{rle}/{width}x{height}")
            picture = make_picture(width, height, bits, rnd)
            path = os.path.join(workdir, f"module_{kind}_{bits}_{int(rle)}_{width}x{height}.bmp")
            try:
                module.write(path, picture, kind, rle)
            except RuntimeError as e:
                results.fail(f"module writing {variant} {width}x{height}: {e}")
                continue
            with open(path, "rb") as f:
                facts = BmpFacts(f.read())
            judge(peer, path, facts, picture, variant, f"{variant} {width}x{height}", results)


def check_peer_to_module(module, peer, workdir, results):
    rnd = random.Random(peer.name)
    for what, path, truth, want in peer.writes(workdir, rnd):
        with open(path, "rb") as f:
            facts = BmpFacts(f.read())
        wrong = [f"{k} {getattr(facts, k)} (meant {v})" for k, v in want.items()
                 if getattr(facts, k) != v]
        if wrong:
            results.fail(f"{peer.name} wrote another variant for {what}: {', '.join(wrong)}")
            continue
        label = f"{what} -> {stored_form(facts)}"
        try:
            got = module.read(path)
        except RuntimeError as e:
            results.fail(f"module on {label} ({os.path.basename(path)}): {e}")
            continue
        difference = first_difference(got, truth)
        if difference:
            results.fail(f"module on {label} ({os.path.basename(path)}): {difference}")
        else:
            results.record("peer", label, "exact")


def print_table(title, results):
    print(f"\n{title}")
    words = {"exact": "decoded exactly", "fault": "decoded exactly with the known fault modelled",
             "refused": "not supported by that reader",
             "convention": "refused by this build of the reader, for a convention the file follows"}
    headings = {"module": "files the module writes", "peer": "files the peer writes, read by the module",
                "tool": "files `bmpline convert` writes from PNG"}
    for direction, heading in headings.items():
        rows = [(v, o) for (d, v), o in results.table.items() if d == direction]
        if rows:
            print(f"  {heading}:")
        for variant, outcomes in rows:
            text = "; ".join(f"{words[o]}{f' ({n})' if n else ''}, {count} files"
                             for o, (n, count) in outcomes.items())
            print(f"    {variant}: {text}")


HEADER_NAMES = {16: "windows", 32: "os2", 64: "os2v2", 65: "array"}


def check_tool(module, tool, pillow, peers, workdir, results):
    """PNG in, every BMP variant out through `bmpline convert`, then the module and
    every peer decode the BMP, and the tool turns it back into a PNG."""
    Image = pillow.image
    rnd = random.Random("tool")
    sources = []
    for entries, bits in ((2, 1), (16, 4), (256, 8)):
        for width, height in ((7, 5), (33, 9)):
            im = Image.frombytes("P", (width, height),
                                 bytes(rnd.randrange(entries) for _ in range(width * height)))
            im.putpalette(bytes(rnd.randrange(256) for _ in range(3 * entries)))
            sources.append((f"palette PNG, {entries} entries", bits, im))
    for width, height in ((7, 5), (33, 9)):
        data = bytes(rnd.randrange(256) for _ in range(width * height))
        sources.append(("gray PNG", 8, Image.frombytes("L", (width, height), data)))
        data = bytes(rnd.randrange(256) for _ in range(3 * width * height))
        sources.append(("RGB PNG", 24, Image.frombytes("RGB", (width, height), data)))
    for n, (what, bits, im) in enumerate(sources):
        png = os.path.join(workdir, f"tool_{n}.png")
        im.save(png)
        truth = Picture(im.width, im.height, im.convert("RGB").tobytes())
        for kind, bits_, rle in variants():
            if bits_ != bits:
                continue
            options = ["--header", HEADER_NAMES[kind]] + (["--rle"] if rle else [])
            variant = f"{what} -> {' '.join(options)}"
            label = f"{variant} ({im.width}x{im.height})"
            bmp = os.path.join(workdir, f"tool_{n}_{kind}_{int(rle)}.bmp")
            done = run([tool, "convert", png, bmp] + options)
            if done.returncode != 0:
                results.fail(f"bmpline convert {label}: {done.stderr.decode().strip()}")
                continue
            with open(bmp, "rb") as f:
                facts = BmpFacts(f.read())
            want_compression = (2 if bits == 4 else 1) if rle else 0
            if (facts.bits, facts.compression) != (bits, want_compression):
                results.fail(f"bmpline convert {label} wrote {stored_form(facts)}")
                continue
            try:
                difference = first_difference(module.read(bmp), truth)
            except RuntimeError as e:
                difference = str(e)
            if difference:
                results.fail(f"module on {label}: {difference}")
                continue
            results.record("tool", f"{variant}, read by the module", "exact")
            for peer in peers:
                judge(peer, bmp, facts, truth, f"{variant}, read by {peer.name}",
                      f"{label} read by {peer.name}", results, "tool")
            back = bmp + ".png"
            done = run([tool, "convert", bmp, back])
            if done.returncode != 0:
                results.fail(f"bmpline convert back to PNG, {label}: {done.stderr.decode().strip()}")
                continue
            with Image.open(back) as again:
                returned = Picture(again.width, again.height, again.convert("RGB").tobytes())
            difference = first_difference(returned, truth)
            if difference:
                results.fail(f"PNG made back from {label}: {difference}")
            else:
                results.record("tool", f"{variant}, back to PNG, read by Pillow", "exact")


class GdkPixbuf:
    """gdk-pixbuf's own BMP loader, through its introspection bindings: a peer of
    the alpha check alone (the project's loader for OS/2 files has its own tests)."""
    name = "gdk-pixbuf"

    def __init__(self):
        try:
            import gi
            gi.require_version("GdkPixbuf", "2.0")
            from gi.repository import GdkPixbuf as pixbuf
            self.pixbuf = pixbuf
            self.version = pixbuf.PIXBUF_VERSION
            self.missing = None
        except (ImportError, ValueError) as e:
            self.missing = f"no GdkPixbuf bindings for {sys.executable} ({e}; Debian: gir1.2-gdkpixbuf-2.0)"


def gdkpixbuf_rgba(peer, path):
    try:
        image = peer.pixbuf.Pixbuf.new_from_file(path)
    except Exception as e:  # GLib.Error
        raise Unsupported(str(e))
    if not image.get_has_alpha() or image.get_n_channels() != 4:
        raise Unsupported("opens without alpha")
    pixels, stride = image.get_pixels(), image.get_rowstride()
    row = 4 * image.get_width()
    return b"".join(pixels[y * stride:y * stride + row] for y in range(image.get_height()))


def read_pam_rgba(data):
    """A P7 RGB_ALPHA file of maxval 255: its width, height and R, G, B, A."""
    header, _, body = data.partition(b"ENDHDR\n")
    fields = dict(line.split(b" ", 1) for line in header.split(b"\n")[1:] if b" " in line)
    if fields.get(b"TUPLTYPE") != b"RGB_ALPHA" or fields.get(b"MAXVAL") != b"255":
        raise Unsupported(f"PAM of {fields.get(b'TUPLTYPE')} {fields.get(b'MAXVAL')}")
    width, height = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"])
    return width, height, body[:4 * width * height]


def imagemagick_rgba(magick, path):
    out = path + ".im.pam"
    done = run([magick.command, path + "[0]", "-depth", "8", "pam:" + out])
    if not os.path.exists(out):
        raise Unsupported(done.stderr.decode().strip() or f"exit status {done.returncode}")
    with open(out, "rb") as f:
        return read_pam_rgba(f.read())[2]


ALPHA_SIZES = ((1, 1), (7, 5), (33, 4))


def check_alpha(module, peer, workdir, results):
    """RGBA lines make a 32-bit bitmap with alpha that the peer opens with its alpha."""
    decode = {"Pillow": pillow_rgba, "ImageMagick": imagemagick_rgba,
              "gdk-pixbuf": gdkpixbuf_rgba}.get(peer.name)
    if decode is None:
        return
    variant = "windows (16), RGBA lines -> 32-bit with alpha bit fields"
    for width, height in ALPHA_SIZES:
        rnd = random.Random(f"alpha/{width}x{height}")
        alphas = (0, 1, 127, 128, 254, 255)
        rgba = bytearray()
        for i in range(width * height):
            rgba += bytes(rnd.randrange(256) for _ in "rgb") + bytes((alphas[i % len(alphas)],))
        path = os.path.join(workdir, f"module_alpha_{width}x{height}.bmp")
        what = f"{variant} {width}x{height}"
        try:
            module.write_rgba(path, width, height, bytes(rgba))
            got = decode(peer, path)
        except (RuntimeError, Unsupported) as e:
            results.fail(f"{peer.name} on {what}: {e}")
            continue
        if got != rgba:
            at = next(i for i in range(min(len(got), len(rgba))) if got[i] != rgba[i]) \
                if len(got) == len(rgba) else None
            results.fail(f"{peer.name} on {what}: " + (f"byte {at}: {got[at]}, expected {rgba[at]}"
                                                      if at is not None else
                                                      f"{len(got)} bytes, expected {len(rgba)}"))
        else:
            results.record("module", variant, "exact")


def array_elements(data):
    """Each plain bitmap of a bitmap array as a file of its own: its file header on,
    the pixel offset counted from there."""
    elements, at = [], 0
    while True:
        if data[at:at + 2] != b"BA":
            raise ValueError(f"no array header at {at}")
        following = struct.unpack_from("<I", data, at + 6)[0]
        start = at + 14
        element = bytearray(data[start:following or len(data)])
        bits_at = struct.unpack_from("<I", element, 10)[0]
        struct.pack_into("<I", element, 10, bits_at - start)
        elements.append(bytes(element))
        if not following:
            return elements
        at = following


def check_array_elements(module, peer, workdir, results):
    """An array of plain bitmaps of several sizes and depths, each element read
    by the peer as the plain file it would be on its own."""
    variant = "array (65) of several elements, each element as a plain file"
    rnd = random.Random("array elements")
    pictures = [make_picture(w, h, bits, rnd)
                for (w, h), bits in (((7, 5), 1), ((33, 4), 4), ((2, 3), 8), ((17, 6), 24))]
    path = os.path.join(workdir, "module_array_elements.bmp")
    try:
        module.write(path, pictures[0], 65, False, more=pictures[1:])
        with open(path, "rb") as f:
            elements = array_elements(f.read())
    except (RuntimeError, ValueError) as e:
        results.fail(f"module writing {variant}: {e}")
        return
    if len(elements) != len(pictures):
        results.fail(f"{variant}: {len(elements)} elements, expected {len(pictures)}")
        return
    for n, (element, picture) in enumerate(zip(elements, pictures)):
        element_path = f"{path}.{n}.bmp"
        with open(element_path, "wb") as f:
            f.write(element)
        judge(peer, element_path, BmpFacts(element), picture,
              f"{variant}, {picture.bits}-bit", f"{variant}, element {n}", results)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--library", required=True, help="the built libbmpline.so")
    parser.add_argument("--peer", required=True,
                        choices=("pillow", "imagemagick", "netpbm", "gdkpixbuf", "tool"),
                        help="the reader to check; tool: `bmpline convert` read by every peer; "
                             "gdkpixbuf: the 32-bit alpha bitmap only")
    parser.add_argument("--tool", help="the built bmpline program (with --peer tool)")
    parser.add_argument("--workdir", help="keep the files here instead of a temporary folder")
    parser.add_argument("--search-path", help="look for the peers' programs only here (a PATH)")
    args = parser.parse_args()
    global SEARCH_PATH
    SEARCH_PATH = args.search_path

    classes = {"pillow": Pillow, "imagemagick": ImageMagick, "netpbm": Netpbm}
    if args.peer == "tool":
        peers = [c() for c in classes.values()]
        missing = [p.missing for p in peers if p.missing]
        if not (args.tool and os.access(args.tool, os.X_OK)):
            missing.append(f"no bmpline program at {args.tool!r}")
    else:
        peers = [GdkPixbuf() if args.peer == "gdkpixbuf" else classes[args.peer]()]
        missing = [peers[0].missing] if peers[0].missing else []
    if missing:
        if os.environ.get("CI"):
            print(f"FAIL {'; '.join(missing)}; CI must install it")
            return 1
        print(f"SKIPPED: {'; '.join(missing)}; install it to run this check")
        return SKIPPED
    module = Module(args.library)
    results = Results()
    with tempfile.TemporaryDirectory(prefix="bmpline_interop_") as scratch:
        workdir = args.workdir or scratch
        os.makedirs(workdir, exist_ok=True)
        if args.peer == "tool":
            check_tool(module, args.tool, peers[0], peers, workdir, results)
        elif args.peer == "gdkpixbuf":
            check_alpha(module, peers[0], workdir, results)
        else:
            check_module_to_peer(module, peers[0], workdir, results)
            check_peer_to_module(module, peers[0], workdir, results)
            check_alpha(module, peers[0], workdir, results)
            check_array_elements(module, peers[0], workdir, results)
    if args.peer == "tool":
        print_table("bmpline convert, read by the module and " +
                    ", ".join(f"{p.name} ({p.version})" for p in peers), results)
    else:
        print_table(f"{peers[0].name} ({peers[0].version})", results)
    if results.failures:
        print(f"\n{len(results.failures)} failures")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
