"""The Pillow plugin: which files it takes, arrays as frames, saving in every
header and compression, and Pillow's conventions for a plugin."""

import io
import subprocess
import sys

import pytest
from conftest import (SAMPLE, WRITABLE, bmp_bytes, chain_array, claiming, palette, picture,
                      top_down)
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


def test_a_single_image_file_is_released_after_loading(tmp_path):
    path = tmp_path / "one.bmp"
    path.write_bytes(bmp_bytes(6, 2, "L", picture(6, 2, "L"), header="os2v2"))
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


def test_which_bm_files_the_plugin_takes(prefer_bmpline):
    os2v2 = bmp_bytes(6, 2, "L", picture(6, 2, "L"), header="os2v2")
    bmpline.pillow.register()
    assert Image.open(SAMPLE).format == "BMP"
    assert Image.open(io.BytesIO(os2v2)).format == "BMPLINE"
    bmpline.pillow.register(prefer_bmpline=True)
    with Image.open(SAMPLE) as image, Image.open(SAMPLE, formats=["BMP"]) as pillows:
        assert (image.format, image.info["dpi"]) == ("BMPLINE", (72, 72))
        assert image.convert("RGB").tobytes() == pillows.convert("RGB").tobytes()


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


@pytest.mark.parametrize("mode", ["P", "RGB"])  # lines taken in place, and by Pillow's decoder
def test_truncated_files_fail_the_load_and_release_the_handle(mode):
    whole = bmp_bytes(20, 10, mode, picture(20, 10, mode), header="os2v2")
    for _ in range(5):
        with Image.open(io.BytesIO(whole[:-30])) as image:
            with pytest.raises(bmpline.ReadFailed):
                image.load()
    with Image.open(io.BytesIO(whole)) as image:
        assert image.tobytes() == Image.frombytes(mode, (20, 10), picture(20, 10, mode)).tobytes()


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
    path.write_bytes(bmp_bytes(64, 64, "P", picture(64, 64, "P"), header="os2v2"))
    with Image.open(path) as image:
        (tmp_path / "new.bmp").write_bytes(replacement)
        (tmp_path / "new.bmp").replace(path)
        with pytest.raises(OSError, match="changed since it was opened"):
            image.load()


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
