"""OS/2 icons, pointers and bitmap arrays, and 32-bit bitmaps with alpha, written
by bmpline.write and read back by the module (and by Pillow's own BMP reader
where it reads the kind)."""

import io
import random
import struct

import pytest
from conftest import palette, picture
from PIL import Image

import bmpline


def rgba_picture(width, height, colours, seed=1):
    """RGBA lines of `colours` distinct colours (each opaque somewhere, as far as
    the pixels go), with alpha on both sides of the mask threshold (127
    transparent, 128 opaque)."""
    rnd = random.Random(seed)
    inks = [bytes(entry) for entry in palette(colours, seed=seed)]
    alphas = (0, 1, 127, 128, 200, 255)
    pixels = [ink + b"\xff" for ink in inks[:width * height]]
    pixels += [rnd.choice(inks) + bytes((rnd.choice(alphas),))
               for _ in range(width * height - len(pixels))]
    rnd.shuffle(pixels)
    return b"".join(pixels)


def as_stored(rgba, mono=False):
    """What an icon keeps of RGBA lines: alpha below 128 transparent (0, 0, 0, 0),
    the rest opaque; a mono one black where darker than half, else white."""
    out = bytearray()
    for at in range(0, len(rgba), 4):
        r, g, b, a = rgba[at:at + 4]
        if a < 128:
            out += bytes(4)
        elif mono:
            level = 0 if (299 * r + 587 * g + 114 * b) // 1000 < 128 else 255
            out += bytes((level, level, level, 255))
        else:
            out += bytes((r, g, b, 255))
    return bytes(out)


def opaque(mode, width, height, data, entries=None):
    """Lines of another mode as the RGBA an opaque icon of them reads back as."""
    image = Image.frombytes(mode, (width, height), data)
    if entries is not None:
        image.putpalette(b"".join(bytes(e) for e in entries))
    return image.convert("RGBA").tobytes()


def default_hotspot(icon, width, height):
    """Where a hotspot not given lies, from the top left: a pointer's top left
    pixel, an icon's middle as OS/2 counts it (from the bottom line)."""
    return (0, 0) if icon in ("cp", "pt") else (width // 2, height - 1 - height // 2)


def written(*arguments, **options):
    out = io.BytesIO()
    bmpline.write(out, *arguments, **options)
    out.seek(0)
    return out


W, H = 21, 13  # odd: padded lines, mask lines of 3 bytes

# (icon, header, bits, colours of the picture): every type in every header, every
# depth of a colour one, and the depth chosen from the colours.
KINDS = [(icon, header, None, 12) for icon in ("ci", "cp", "ic", "pt")
         for header in ("os2", "os2v2", "array")] + [
    ("ci", "os2v2", 1, 2), ("ci", "os2v2", 4, 16), ("ci", "os2v2", 8, 200),
    ("cp", "os2", 24, 300), ("ci", "array", None, 17), ("cp", "os2v2", None, 300)]


@pytest.mark.parametrize("icon,header,bits,colours", KINDS)
def test_icons_read_back_as_their_masks_keep_them(icon, header, bits, colours):
    data = rgba_picture(W, H, colours)
    out = written(W, H, "RGBA", data, icon=icon, header=header, bits=bits, hotspot=(20, 0))
    assert out.getvalue()[:2] == (b"BA" if header == "array" else icon.upper().encode())
    with bmpline.open(out) as bitmap:
        assert (bitmap.size, bitmap.mode, bitmap.header, bitmap.hotspot) == \
            ((W, H), "RGBA", header, (20, 0))
        assert bitmap.read() == as_stored(data, mono=icon in ("ic", "pt"))


@pytest.mark.parametrize("colours,last_alpha,bits", [
    (2, 127, 1), (2, 128, 4), (16, 127, 4), (16, 128, 8), (256, 127, 8), (256, 128, 24)])
def test_the_depth_chosen_is_the_least_that_holds_the_opaque_colours(colours, last_alpha, bits):
    # The last line: one colour of its own, opaque or not, and transparent pixels.
    data = rgba_picture(20, 19, colours, seed=colours) + b"\x01\x02\x03" + \
        bytes((last_alpha,)) + bytes(4 * 19)
    out = written(20, 20, "RGBA", data, icon="ci")
    with bmpline.open(out, alpha=False) as bitmap:
        assert (bitmap.mode, len(bitmap.palette or ())) == \
            (("P", 1 << bits) if bits < 24 else ("RGB", 0))
    out.seek(0)
    with bmpline.open(out) as bitmap:
        assert bitmap.read() == as_stored(data)


@pytest.mark.parametrize("side,bits", [(147, 24), (255, 8)])
def test_the_largest_icons_of_a_depth_are_written(side, bits):
    data = rgba_picture(side, side, 300 if bits == 24 else 256)
    with bmpline.open(written(side, side, "RGBA", data, icon="ci", bits=bits)) as bitmap:
        assert bitmap.read() == as_stored(data)


def test_a_palette_given_is_the_one_stored():
    entries = palette(16, seed=5)
    data = b"".join(bytes(entries[i % 16]) + b"\xff" for i in range(W * H))
    out = written(W, H, "RGBA", data, icon="ci", palette=entries)
    with bmpline.open(out, alpha=False) as bitmap:
        assert (bitmap.palette, bitmap.read()) == (entries, bytes(i % 16 for i in range(W * H)))


@pytest.mark.parametrize("icon,mode,bits", [
    ("ci", "P", 8), ("cp", "P", 4), ("ci", "RGB", None), ("ci", "L", None), ("ci", "1", None),
    ("ic", "1", None), ("pt", "1", None), ("ic", "P", 8), ("pt", "P", 4), ("ic", "L", None),
    ("pt", "RGB", None)])
def test_icons_of_other_modes_are_opaque(icon, mode, bits):
    data = picture(W, H, mode, colours=16 if bits == 4 else None)
    entries = palette(1 << (bits or 8)) if mode == "P" else None
    with bmpline.open(written(W, H, mode, data, icon=icon, bits=bits, palette=entries)) as bitmap:
        assert (bitmap.mode, bitmap.read()) == \
            ("RGBA", as_stored(opaque(mode, W, H, data, entries), mono=icon in ("ic", "pt")))


@pytest.mark.parametrize("icon,hotspot,stored", [
    ("cp", None, (0, H - 1)), ("pt", None, (0, H - 1)), ("ci", None, (W // 2, H // 2)),
    ("ic", None, (W // 2, H // 2)), ("cp", (0, 0), (0, H - 1)),
    ("ci", (W - 1, H - 1), (W - 1, 0)), ("pt", (3, 4), (3, H - 5))])
def test_hotspots_are_stored_from_the_bottom_line(icon, hotspot, stored):
    data = written(W, H, "RGBA", rgba_picture(W, H, 4), icon=icon, hotspot=hotspot).getvalue()
    assert struct.unpack_from("<hh", data, 6) == stored  # the file header's fields
    with bmpline.open(io.BytesIO(data)) as bitmap:
        assert (bitmap.header, bitmap.hotspot) == ("os2", hotspot or default_hotspot(icon, W, H))


def array_pictures():
    """One of each kind an array holds, each size and depth its own."""
    return [
        bmpline.Picture(16, 16, "RGBA", rgba_picture(16, 16, 12), icon="ci",
                        display_size=(1024, 768)),
        bmpline.Picture(32, 32, "RGBA", rgba_picture(32, 32, 300), icon="ci", bits=24),
        bmpline.Picture(20, 20, "RGBA", rgba_picture(20, 20, 2), icon="cp", hotspot=(19, 2)),
        bmpline.Picture(40, 40, "RGBA", rgba_picture(40, 40, 5), icon="ic", hotspot=(1, 1)),
        bmpline.Picture(32, 32, "RGBA", rgba_picture(32, 32, 5), icon="pt", hotspot=(31, 31),
                        display_size=(640, 480)),
        bmpline.Picture(W, H, "P", picture(W, H, "P"), palette=palette(256), dpi=(90, 45)),
        bmpline.Picture(W, H, "RGB", picture(W, H, "RGB")),
    ]


def expected(p):
    """(size, mode, lines, hotspot) a Picture reads back as."""
    if p.icon is None:
        return (p.width, p.height), p.mode, p.data, None
    mono = p.icon in ("ic", "pt")
    return (p.width, p.height), "RGBA", as_stored(p.data, mono), \
        p.hotspot or default_hotspot(p.icon, p.width, p.height)


def element_fields(data):
    """The display size fields of each element of a bitmap array, following its
    chain."""
    fields, at = [], 0
    while True:
        assert data[at:at + 2] == b"BA"
        following, cx, cy = struct.unpack_from("<IHH", data, at + 6)
        fields.append((cx, cy))
        if not following:
            return fields
        at = following


def test_an_array_of_every_kind_reads_back_image_by_image(tmp_path):
    pictures = array_pictures()
    path = tmp_path / "icons.ico"
    bmpline.write(path, pictures)
    with bmpline.open(path) as bitmap:
        assert (bitmap.header, bitmap.n_images) == ("array", len(pictures))
        for index in reversed(range(len(pictures))):
            bitmap.select(index)
            assert (bitmap.size, bitmap.mode, bitmap.read(), bitmap.hotspot) == \
                expected(pictures[index])
            assert bitmap.dpi == (pictures[index].dpi or (0, 0))
    assert element_fields(path.read_bytes()) == \
        [p.display_size or (0, 0) for p in pictures]


def info_header_sizes(data):
    """The size field of each array element's first info header."""
    sizes, at = [], 0
    while True:
        sizes.append(struct.unpack_from("<I", data, at + 14 + 14)[0])
        at = struct.unpack_from("<I", data, at + 6)[0]
        if not at:
            return sizes


@pytest.mark.parametrize("element_header,size", [(None, 64), ("os2v2", 64), ("os2", 12)])
def test_array_elements_have_the_info_headers_asked(element_header, size):
    pictures = [p for p in array_pictures() if p.dpi is None]  # the 1.x header has no dpi
    out = written(pictures, element_header=element_header)
    assert info_header_sizes(out.getvalue()) == [size] * len(pictures)
    with bmpline.open(out) as bitmap:
        for index in range(len(pictures)):
            bitmap.select(index)
            assert (bitmap.size, bitmap.mode, bitmap.read(), bitmap.hotspot) == \
                expected(pictures[index])


def test_a_32_bit_bitmap_keeps_its_alpha_for_the_module_and_pillow():
    data = rgba_picture(W, H, 50)
    out = written(W, H, "RGBA", data)
    with bmpline.open(out) as bitmap:
        assert (bitmap.header, bitmap.mode, bitmap.read()) == ("windows", "RGBA", data)
    out.seek(0)
    with Image.open(out, formats=["BMP"]) as peer:
        assert (peer.mode, peer.tobytes()) == ("RGBA", data)


ICON = {"width": W, "height": H, "mode": "RGBA", "data": rgba_picture(W, H, 4), "icon": "ci"}


@pytest.mark.parametrize("change,message", [
    ({"icon": "xx"}, "icon must be one of"),
    ({"icon": "CI"}, "icon must be one of"),
    ({"hotspot": (W, 0)}, "outside the 21 x 13 picture"),
    ({"hotspot": (0, H)}, "outside the 21 x 13 picture"),
    ({"hotspot": (-1, 0)}, "must lie within"),
    ({"hotspot": (1, 2, 3)}, "pair of integers"),
    ({"hotspot": (1.5, 2)}, "pair of integers"),
    ({"icon": None, "mode": "P", "data": bytes(W * H), "hotspot": (1, 1)}, "belongs to an icon"),
    ({"icon": "pt", "mode": "L", "data": bytes(W * H), "bits": 4}, "written at"),
    ({"icon": "ic", "palette": palette(2)}, "takes no palette"),
    ({"icon": "ci", "mode": "RGB", "width": 147, "height": 148,
      "data": bytes(3 * 147 * 148)}, "at 24 bits is too large"),
    ({"mode": "LA", "data": bytes(2 * W * H)}, "cannot write mode"),
    ({"bits": 2}, "written at"),
    ({"icon": "ic", "bits": 4}, "written at"),
    ({"data": rgba_picture(W, H, 17), "bits": 4}, "more colours than a 4-bit icon holds"),
    ({"bits": 24, "palette": palette(16)}, "takes no palette"),
    ({"header": "windows"}, "OS/2 headers"),
    ({"icon": None, "header": "array"}, "32-bit Windows bitmap"),
    ({"icon": None, "header": "os2v2"}, "32-bit Windows bitmap"),
    ({"display_size": (16, 16)}, "display sizes belong"),
    ({"element_header": "os2"}, "element_header is for"),
    # 65280 bytes of bitmap, and a line of 256 more.
    ({"width": 256, "height": 255, "data": rgba_picture(256, 255, 4), "bits": 8}, "too large"),
    ({"mode": "P", "data": bytes(W * H), "rle": True, "header": "os2v2"}, "without compression"),
])
def test_refusals(tmp_path, change, message):
    request = dict(ICON, **change)
    target = tmp_path / "refused.ico"
    with pytest.raises(ValueError, match=message):
        bmpline.write(target, **request)
    assert not target.exists()


@pytest.mark.parametrize("options,message", [
    ({"header": "os2v2"}, "several images make a bitmap array"),
    ({"header": "windows"}, "several images make a bitmap array"),
    ({"element_header": "windows"}, "element_header must be"),
    ({"element_header": "os2"}, r"\(element_header='os2'\) has no resolution fields"),
])
def test_arrays_refused(tmp_path, options, message):
    target = tmp_path / "refused.ico"
    with pytest.raises(ValueError, match=message):
        bmpline.write(target, array_pictures(), **options)
    assert not target.exists()


def test_a_refused_element_of_an_array_leaves_no_file(tmp_path):
    pictures = array_pictures()
    pictures[-1].hotspot = (1, 1)  # a plain bitmap has none
    target = tmp_path / "refused.ico"
    with pytest.raises(ValueError, match="belongs to an icon"):
        bmpline.write(target, pictures)
    assert not target.exists()
