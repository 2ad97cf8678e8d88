"""The Pillow plugin: which files it takes, arrays as frames, saving in every
header and compression, and Pillow's conventions for a plugin."""

import io
import json
import struct
import subprocess
import sys

import pytest
from conftest import (SAMPLE, WRITABLE, bmp_bytes, chain_array, claiming, huffman_1d, icon,
                      palette, picture, rle24, shortened, top_down)
from PIL import Image, ImageFile

import bmpline
import bmpline.pillow


@pytest.fixture
def prefer_bmpline():
    bmpline.pillow.register(prefer_bmpline=True)
    yield
    bmpline.pillow.register()


def three_image_array():
    sizes = [(5, 3), (9, 2), (4, 6)]
    elements = [bmp_bytes(w, h, "P", picture(w, h, "P", seed=w), header="array",
                          palette=palette(256, seed=w), dpi=(w, h)) for w, h in sizes]
    return chain_array(elements), sizes


def test_pillow_alone_cannot_open_an_array_and_the_plugin_can(tmp_path):
    path = tmp_path / "icons.bmp"
    path.write_bytes(three_image_array()[0])
    program = "import sys; from PIL import Image; {}print(Image.open(sys.argv[1]).n_frames)"
    alone = subprocess.run([sys.executable, "-c", program.format(""), str(path)],
                           capture_output=True, text=True)
    assert alone.returncode != 0 and "cannot identify image file" in alone.stderr
    plugin = subprocess.run([sys.executable, "-c", program.format("import bmpline.pillow; "),
                             str(path)], capture_output=True, text=True)
    assert (plugin.returncode, plugin.stdout) == (0, "3\n"), plugin.stderr


def test_arrays_are_frames():
    data, sizes = three_image_array()
    with Image.open(io.BytesIO(data)) as image:
        assert (image.format, image.n_frames, image.is_animated) == ("BMPLINE", 3, True)
        for frame in (0, 2, 1):
            image.seek(frame)
            width, height = sizes[frame]
            assert (image.tell(), image.size, image.mode, image.info["dpi"]) == \
                (frame, (width, height), "P", (width, height))
            assert image.tobytes() == picture(width, height, "P", seed=width)
            assert image.getpalette()[:6] == [v for e in palette(2, seed=width) for v in e]
        with pytest.raises(EOFError):
            image.seek(3)


def os2v2_short(width, height, mode, **options):
    """An OS/2 2.x file with a 16-byte info header, which Pillow refuses."""
    return shortened(bmp_bytes(width, height, mode, picture(width, height, mode),
                               header="os2v2", **options), 16)


def test_a_single_image_file_is_released_after_loading(tmp_path):
    path = tmp_path / "one.bmp"
    path.write_bytes(os2v2_short(6, 2, "L"))
    image = Image.open(path)
    assert (image.format, image.n_frames, image.is_animated) == ("BMPLINE", 1, False)
    fp = image.fp
    image.load()
    assert fp.closed and image.fp is None
    image.putpixel((0, 0), 7)  # the pixels are the image's own to change
    assert image.getpixel((0, 0)) == 7


def test_images_hold_no_handle_until_loaded():
    images = [Image.open(io.BytesIO(three_image_array()[0])) for _ in range(6)]
    for image in images:
        image.seek(1)
        image.load()
    assert len({image.tobytes() for image in images}) == 1


def pillows_files():
    """BMP files Pillow's own reader reads, in the variants it knows."""
    def made(mode, **options):  # an even width: Pillow 9.4 misreads odd RLE4 lines
        return bmp_bytes(14, 5, mode, picture(14, 5, mode, colours=16 if options.get("bits") else None),
                         **options)
    saved = io.BytesIO()
    Image.frombytes("RGBA", (5, 3), bytes(range(60))).save(saved, "BMP")
    return {
        "sample (RLE8)": SAMPLE.read_bytes(),
        "1 bit": made("1"),
        "gray": made("L", dpi=(300, 150)),
        "4 bit RLE4": made("P", bits=4, rle=True, palette=palette(16)),
        "8 bit RLE8": made("P", rle=True, palette=palette(256)),
        "24 bit top-down": top_down(made("RGB")),
        "OS/2 1.x": made("P", header="os2", palette=palette(256)),
        "OS/2 2.x": made("P", header="os2v2", palette=palette(256)),
        "OS/2 2.x RLE8": made("L", header="os2v2", rle=True),
        "OS/2 2.x 24 bit": made("RGB", header="os2v2"),
        "Pillow's 32 bit": saved.getvalue(),
    }


def test_the_files_pillow_reads_stay_pillows(tmp_path):
    files = pillows_files()
    for n, data in enumerate(files.values()):
        (tmp_path / f"{n}.bmp").write_bytes(data)
    program = """if 1:
        import hashlib, json, sys
        from PIL import Image
        {}
        seen = []
        for n in range(int(sys.argv[1])):
            with Image.open(f"{{sys.argv[2]}}/{{n}}.bmp") as image:
                seen.append([image.format, image.mode, image.size, repr(sorted(image.info.items())),
                             hashlib.sha256(image.tobytes()).hexdigest(), image.getpalette()])
        print(json.dumps(seen))"""
    seen = []
    for plugin in ("", "import bmpline.pillow"):
        run = subprocess.run([sys.executable, "-c", program.format(plugin), str(len(files)),
                              str(tmp_path)], capture_output=True, text=True)
        assert run.returncode == 0, run.stderr
        seen.append(json.loads(run.stdout))
    assert [image[0] for image in seen[1]] == ["BMP"] * len(files)
    for name, alone, with_plugin in zip(files, *seen):
        assert with_plugin == alone, name


def pillows_refusals():
    """Files Pillow cannot open (refused by its BMP reader or by every reader)
    that the module reads."""
    four_bit = [i % 16 for i in range(8 * 4)]
    pointer_array = icon("PT", 16, 16, (3, 12))
    return {
        "OS/2 2.x 16-byte header": os2v2_short(6, 3, "P", palette=palette(256)),
        "OS/2 2.x 36-byte header": shortened(bmp_bytes(6, 3, "RGB", picture(6, 3, "RGB"),
                                                       header="os2v2"), 36),
        "OS/2 2.x RLE24": rle24(5, 3, picture(5, 3, "RGB")),
        "OS/2 2.x Huffman 1D": huffman_1d(),
        "bitmap array": three_image_array()[0],
        "IC": icon("IC", 8, 8, (0, 0)),
        "PT": icon("PT", 32, 32, (3, 27)),
        "CI": icon("CI", 8, 4, (4, 2), colour=four_bit),
        "CP": icon("CP", 8, 4, (1, 2), colour=four_bit),
        "PT in an array": in_array(pointer_array, [14]),
    }


def in_array(single, file_headers):
    """A single OS/2 1.x icon or pointer as the one element of a bitmap array;
    `file_headers`: where its file headers start once moved."""
    out = bytearray(b"BA" + struct.pack("<IIhh", 14, 0, 0, 0) + single)
    for at in file_headers:
        struct.pack_into("<I", out, at + 10, struct.unpack_from("<I", out, at + 10)[0] + 14)
    return bytes(out)


@pytest.mark.parametrize("name", list(pillows_refusals()))
def test_what_pillow_cannot_open_the_plugin_reads(name):
    data = pillows_refusals()[name]
    with pytest.raises((OSError, SyntaxError)):  # Pillow's refusals
        Image.open(io.BytesIO(data), formats=["BMP"]).load()
    with Image.open(io.BytesIO(data)) as image, bmpline.open(io.BytesIO(data)) as bitmap:
        assert (image.format, image.size, image.mode) == ("BMPLINE", bitmap.size, bitmap.mode)
        assert image.tobytes() == bitmap.read()


@pytest.mark.parametrize("name", list(pillows_files()))
def test_prefer_bmpline_takes_the_files_pillow_reads(prefer_bmpline, name):
    data = pillows_files()[name]
    with Image.open(io.BytesIO(data)) as image, \
            Image.open(io.BytesIO(data), formats=["BMP"]) as pillows:
        assert (image.format, pillows.format) == ("BMPLINE", "BMP")
        assert image.info["compression"] == pillows.info["compression"]
        assert image.convert("RGBA").tobytes() == pillows.convert("RGBA").tobytes()


@pytest.mark.parametrize("data,compression", [
    (rle24(5, 3, picture(5, 3, "RGB")), "rle24"),  # Pillow's 4 is JPEG
    (huffman_1d(), "huffman1d"),  # Pillow's 3 is bit fields
    (bmp_bytes(5, 3, "P", picture(5, 3, "P"), header="array", rle=True), 1),
    (bmp_bytes(6, 3, "P", picture(6, 3, "P", colours=16), header="array", rle=True, bits=4), 2),
    (os2v2_short(5, 3, "L"), 0),
], ids=["rle24", "huffman1d", "rle8", "rle4", "none"])
def test_info_tells_the_compression(data, compression):
    with Image.open(io.BytesIO(data)) as image:
        assert image.format == "BMPLINE"
        assert image.info["compression"] == compression


def test_what_the_module_refuses_is_left_to_pillow(prefer_bmpline):
    pillows = io.BytesIO()
    Image.new("1", (40000, 1)).save(pillows, "BMP")  # wider than the module's 16 bits
    with pytest.raises(bmpline.BadFormat):
        bmpline.open(io.BytesIO(pillows.getvalue()))
    assert Image.open(pillows).format == "BMP"


@pytest.mark.parametrize("header,mode,bits,rle", WRITABLE)
def test_save_round_trip(prefer_bmpline, header, mode, bits, rle):
    width, height = 35, 9
    source = Image.frombytes(mode, (width, height),
                             picture(width, height, mode, colours=16 if bits == 4 else None))
    if mode == "P":
        source.putpalette(b"".join(bytes(e) for e in palette(256)))
    saved = io.BytesIO()
    source.save(saved, "BMPLINE", header=header, rle=rle, bits=None if bits == 8 else bits,
                **({} if header == "os2" else {"dpi": (300, 200)}))
    saved.seek(0)
    with bmpline.open(saved) as bitmap:
        assert (bitmap.header, bitmap.compression) == \
            (header, f"rle{bits}" if rle else "none")
    with Image.open(saved, formats=["BMPLINE"]) as image:
        assert image.mode == mode
        assert image.tobytes() == source.tobytes()
        assert image.convert("RGB").tobytes() == source.convert("RGB").tobytes()
        assert image.info.get("dpi") == (None if header == "os2" else (300, 200))


def test_save_refusals():
    with pytest.raises(ValueError, match="cannot write mode 'LA'"):
        Image.new("LA", (2, 2)).save(io.BytesIO(), "BMPLINE")
    with pytest.raises(ValueError, match="no compression field"):
        Image.new("P", (2, 2)).save(io.BytesIO(), "BMPLINE", header="os2", rle=True)
    with pytest.raises(ValueError, match="indices 0 to 15"):
        Image.new("P", (2, 2), 16).save(io.BytesIO(), "BMPLINE", bits=4)


@pytest.mark.parametrize("mode", ["1", "L", "P", "RGB"])
@pytest.mark.parametrize("stored", ["bottom up", "top down"])
@pytest.mark.parametrize("source", ["path", "memory"])
def test_plain_images_equal_pillows_reading(prefer_bmpline, monkeypatch, tmp_path, mode, stored,
                                            source):
    width, height = 30, 17
    # Blocks of 5 lines, so that the lines Pillow's decoder takes ("1", "RGB") come
    # in several, the last one short; "L" and "P" are read in place in one call.
    line = {"1": 4, "L": 30, "P": 30, "RGB": 90}[mode]
    monkeypatch.setattr(ImageFile, "MAXBLOCK", 5 * line + 1)
    monkeypatch.setattr(bmpline.pillow, "_BLOCK_BYTES", 5 * line + 1)
    bmp = bmp_bytes(width, height, mode, picture(width, height, mode),
                    palette=palette(256) if mode == "P" else None)
    path = tmp_path / "plain.bmp"
    path.write_bytes(top_down(bmp) if stored == "top down" else bmp)
    with Image.open(path, formats=["BMP"]) as pillows, \
            Image.open(path if source == "path" else io.BytesIO(path.read_bytes()),
                       formats=["BMPLINE"]) as image:
        assert image.mode == pillows.mode == mode
        assert image.tobytes() == pillows.tobytes()
        assert image.convert("RGB").tobytes() == pillows.convert("RGB").tobytes()


def with_gap(bmp, gap):
    """`bmp` with `gap` bytes between the palette and the pixels, its offset past them."""
    offset, = struct.unpack_from("<I", bmp, 10)
    out = bytearray(bmp[:offset]) + b"\xa5" * gap + bmp[offset:]
    struct.pack_into("<I", out, 10, offset + gap)
    return bytes(out)


def pixels_at(bmp, offset):
    """`bmp` with its pixel offset field set to `offset`."""
    out = bytearray(bmp)
    struct.pack_into("<I", out, 10, offset)
    return bytes(out)


def plain8(width, height, mode="P", **options):
    return bmp_bytes(width, height, mode, picture(width, height, mode),
                     palette=palette(256) if mode == "P" else None, **options)


def assert_mapped_as_the_module_reads(path):
    """The image loaded by name stays in the file's mapping, and equals the
    module's reading of the same bytes (from memory, which is never mapped)."""
    with Image.open(path, formats=["BMPLINE"]) as image, \
            Image.open(io.BytesIO(path.read_bytes()), formats=["BMPLINE"]) as read:
        image.load()
        assert image.map is not None and image.readonly
        assert (image.mode, image.size, image.info) == (read.mode, read.size, read.info)
        assert image.getpalette() == read.getpalette()
        assert image.tobytes() == read.tobytes()


@pytest.mark.parametrize("data", [
    plain8(13, 5),  # 3 bytes of padding a line
    plain8(6, 4, "L"),
    top_down(plain8(13, 5)),
    with_gap(plain8(13, 5), 37),
    pixels_at(plain8(13, 5), 20),  # inside the headers: right after the palette
    plain8(13, 5, header="os2"),  # 3-byte palette entries
    os2v2_short(13, 5, "P", palette=palette(256)),
], ids=["odd width", "gray", "top down", "gap before the pixels", "offset inside the headers",
        "OS/2 1.x", "OS/2 2.x short header"])
def test_8_bit_files_by_name_stay_in_the_file(prefer_bmpline, tmp_path, data):
    path = tmp_path / "plain.bmp"
    path.write_bytes(data)
    assert_mapped_as_the_module_reads(path)


@pytest.mark.parametrize("name", ["g/pal8w125.bmp", "g/pal8topdown.bmp", "q/pal8offs.bmp",
                                  "q/pal8os2v2-16.bmp", "g/pal8os2.bmp"])
def test_real_8_bit_files_stay_in_the_file(prefer_bmpline, corpus, name):
    assert_mapped_as_the_module_reads(corpus / "bmpsuite" / name)


@pytest.mark.parametrize("cut", [2, 20])  # the last line's padding; most of the line
def test_8_bit_files_cut_short_are_read_by_the_module(prefer_bmpline, monkeypatch, tmp_path,
                                                      cut):
    data = plain8(13, 6)[:-cut]
    path = tmp_path / "cut.bmp"
    path.write_bytes(data)
    with Image.open(path) as image:
        with pytest.raises(OSError, match="image file is truncated"):
            image.load()
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", True)
    with Image.open(path) as image, Image.open(io.BytesIO(data)) as read:
        image.load()
        assert getattr(image, "map", None) is None
        assert image.tobytes() == read.tobytes()


@pytest.mark.parametrize("mode", ["1", "P", "RGB"])
def test_a_bytesio_is_read_from_its_bytes_without_stream_callbacks(prefer_bmpline,
                                                                    no_stream_callbacks, mode):
    bmp = bmp_bytes(13, 6, mode, picture(13, 6, mode),
                    palette=palette(256) if mode == "P" else None)
    with Image.open(io.BytesIO(bmp), formats=["BMP"]) as pillows:
        expected = pillows.tobytes()
    with Image.open(io.BytesIO(bmp), formats=["BMPLINE"]) as image:
        assert image.tobytes() == expected


@pytest.mark.parametrize("mode", ["P", "RGB"])  # lines taken in place, and by Pillow's decoder
def test_truncated_files_fail_the_load_and_release_the_handle(mode):
    whole = shortened(bmp_bytes(20, 10, mode, picture(20, 10, mode), header="os2v2"), 16)
    for _ in range(5):
        with Image.open(io.BytesIO(whole[:-30])) as image:
            with pytest.raises(bmpline.ReadFailed, match="^<BytesIO>: image file is truncated"):
                image.load()
    with Image.open(io.BytesIO(whole)) as image:
        assert image.tobytes() == Image.frombytes(mode, (20, 10), picture(20, 10, mode)).tobytes()


def truncated(mode, cut_lines, rle=False):
    """An image Pillow refuses, its last stored lines cut off, and the lines it
    loads to with LOAD_TRUNCATED_IMAGES: those held, the rest index 0."""
    width, height = 9, 12
    lines = picture(width, height, mode)
    if rle:
        whole = rle24(width, height, lines)
        line = 4 * width + 2
        whole = whole[:-2] + b"\0\0"  # the end of the bitmap, as the last line ends
    else:
        whole = os2v2_short(width, height, mode, palette=palette(256) if mode == "P" else None)
        line = len(picture(width, 1, mode)) + 3 & ~3
    size = len(lines) // height
    held = lines[cut_lines * size:]
    return whole[:len(whole) - cut_lines * line], bytes(cut_lines * size) + held


# Lines taken in place ("P"), through Pillow's decoder ("1", "RGB"), and run-length coded.
TRUNCATED = [("P", False), ("1", False), ("RGB", False), ("RGB", True)]


@pytest.mark.parametrize("mode,rle", TRUNCATED)
@pytest.mark.parametrize("cut_lines", [1, 7])
def test_load_truncated_images_loads_the_lines_held(monkeypatch, mode, rle, cut_lines):
    data, expected = truncated(mode, cut_lines, rle)
    monkeypatch.setattr(ImageFile, "MAXBLOCK", 100)  # the decoder's lines in several blocks
    with Image.open(io.BytesIO(data)) as image:
        with pytest.raises(OSError, match="image file is truncated"):
            image.load()
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", True)
    with Image.open(io.BytesIO(data)) as image:
        assert image.format == "BMPLINE"
        assert image.tobytes() == Image.frombytes(mode, image.size, expected).tobytes()


def test_a_line_cut_inside_an_absolute_run_keeps_the_pixels_held(monkeypatch):
    plain = bmp_bytes(8, 3, "P", bytes(24), header="array", palette=palette(256))
    bits_offset, = struct.unpack_from("<I", plain, 14 + 10)
    stored = [bytes(range(10 * y + 1, 10 * y + 9)) for y in range(3)]
    coded = b"".join(b"\0\x08" + line + b"\0\0" for line in stored)  # absolute runs of 8
    data = bytearray(plain[:bits_offset]) + coded[:2 * 12 + 2 + 3]  # 3 pixels of the top line
    struct.pack_into("<I", data, 28 + 16, 1)  # RLE8
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", True)
    with Image.open(io.BytesIO(bytes(data))) as image:
        assert image.tobytes() == stored[2][:3] + bytes(5) + stored[1] + stored[0]


def test_errors_name_the_image_they_are_about():
    good = bmp_bytes(3, 2, "P", picture(3, 2, "P"), header="array")
    refused = bytearray(good)
    refused[28 + 14] = 3  # 3 bits a pixel
    with Image.open(io.BytesIO(chain_array([good, bytes(refused)]))) as image:
        with pytest.raises(OSError, match=r"\(image 1\)"):
            image.seek(1)
    cut = chain_array([good, good])[:-2]
    with Image.open(io.BytesIO(cut)) as image:
        image.seek(1)
        with pytest.raises(OSError, match=r"\(image 1\): image file is truncated"):
            image.load()


@pytest.mark.parametrize("name,hotspot", [
    ("PT", (3, 4)),  # stored 27 lines up from the bottom of 32 (the bitmap is 64: two masks)
    ("IC", (0, 7)),
    ("CI", (4, 1)),
    ("CP", (1, 1)),
    ("PT in an array", (3, 3)),
])
def test_icons_and_pointers_tell_their_hotspot_from_the_top_left(name, hotspot):
    with Image.open(io.BytesIO(pillows_refusals()[name])) as image:
        assert image.info["hotspot"] == hotspot


def test_images_without_a_hotspot_have_none_in_info(prefer_bmpline):
    with Image.open(SAMPLE) as image:
        assert "hotspot" not in image.info
    with Image.open(io.BytesIO(three_image_array()[0])) as image:
        assert "hotspot" not in image.info


@pytest.mark.parametrize("name,hotspot", [("fm2/finger.ptr", (0, 1)),
                                          ("cwmm/ARROWWE.PTR", (3, 4)),
                                          ("lucide/zoom_in.ptr", (13, 11))])
def test_real_pointers_hotspots(corpus, name, hotspot):
    with Image.open(corpus / "os2" / name) as image:
        assert image.info["hotspot"] == hotspot


def test_a_real_pointers_hotspot_is_on_its_tips_line(corpus):
    with Image.open(corpus / "os2" / "fm2" / "finger.ptr") as image:  # the tip at the top left
        alpha = image.getchannel("A")
        top = next(y for y in range(image.height)
                   if any(alpha.getpixel((x, y)) for x in range(image.width)))
        assert image.info["hotspot"][1] == top


def test_files_the_module_cannot_read_are_not_identified():
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(io.BytesIO(b"BA" + bytes(30)))


def array_with_a_large_second_image(width, height):
    """Two images: 2 x 2, then one whose header claims width x height (its few
    bytes of RLE hold none of it)."""
    small = bmp_bytes(2, 2, "P", bytes(4), header="array", rle=True, bits=4)
    return chain_array([small, claiming(small, width, height, info_at=28)])


@pytest.mark.parametrize("limit,outcome", [
    ("default", Image.DecompressionBombError),  # 200 million pixels
    (150_000_000, Image.DecompressionBombWarning),
    (None, None),
])
def test_seek_applies_pillows_pixel_limit(monkeypatch, limit, outcome):
    if limit != "default":
        monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", limit)
    with Image.open(io.BytesIO(array_with_a_large_second_image(20000, 10000))) as image:
        if outcome is Image.DecompressionBombError:
            with pytest.raises(outcome):
                image.seek(1)
            assert (image.tell(), image.size) == (0, (2, 2))
        elif outcome is Image.DecompressionBombWarning:
            with pytest.warns(outcome):
                image.seek(1)
        else:
            image.seek(1)
        if outcome is not Image.DecompressionBombError:
            assert (image.tell(), image.size) == (1, (20000, 10000))


@pytest.mark.parametrize("replacement", [
    bmp_bytes(4, 4, "P", picture(4, 4, "P")),  # fewer pixels than the buffer holds
    bmp_bytes(64, 64, "RGB", picture(64, 64, "RGB")),  # the same size, another mode
    bmp_bytes(64, 64, "P", picture(64, 64, "P"), palette=palette(256)),  # other colours
], ids=["fewer pixels", "another mode", "another palette"])
def test_a_file_replaced_after_the_open_is_refused(tmp_path, replacement):
    path = tmp_path / "picture.bmp"
    path.write_bytes(os2v2_short(64, 64, "P"))
    with Image.open(path) as image:
        (tmp_path / "new.bmp").write_bytes(replacement)
        (tmp_path / "new.bmp").replace(path)
        with pytest.raises(OSError, match="changed since it was opened"):
            image.load()


@pytest.mark.parametrize("place,outcome", [("palette", "changed"), ("pixels", "read")])
def test_an_8_bit_file_changed_in_place_after_the_open(tmp_path, place, outcome):
    data = os2v2_short(13, 5, "P", palette=palette(256))
    path = tmp_path / "picture.bmp"
    path.write_bytes(data)
    changed = bytearray(data)
    changed[14 + 16 if place == "palette" else -1] ^= 0xFF  # the first entry; the top line
    with Image.open(path) as image:
        with path.open("r+b") as file:  # the same file, the same size
            file.write(changed)
        if outcome == "changed":
            with pytest.raises(OSError, match="changed since it was opened"):
                image.load()
        else:
            with Image.open(io.BytesIO(bytes(changed))) as read:
                assert image.tobytes() == read.tobytes()


def test_an_array_replaced_by_one_of_fewer_images_is_refused_at_the_seek(tmp_path):
    path = tmp_path / "array.bmp"
    path.write_bytes(three_image_array()[0])
    with Image.open(path) as image:
        path.write_bytes(chain_array([bmp_bytes(5, 3, "P", picture(5, 3, "P"), header="array")]))
        with pytest.raises(OSError, match="changed since it was opened"):
            image.seek(2)


@pytest.mark.parametrize("operation", ["load", "seek"])
@pytest.mark.parametrize("ending", ["close", "with"])
@pytest.mark.parametrize("source", ["path", "memory"])
def test_load_and_seek_after_the_image_is_closed_raise(tmp_path, operation, ending, source):
    path = tmp_path / "array.bmp"
    path.write_bytes(three_image_array()[0])
    image = Image.open(path if source == "path" else io.BytesIO(path.read_bytes()))
    if ending == "close":
        image.close()
    else:
        with image:
            pass
    with pytest.raises(ValueError, match="Operation on closed image"):
        image.load() if operation == "load" else image.seek(1)
