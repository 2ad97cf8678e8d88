"""bmpline.write: every header, mode and compression read back by the module and
by Pillow's own BMP reader; what it refuses; where it writes."""

import io
import os

import pytest
from conftest import WRITABLE, bmp_bytes, palette, picture
from PIL import Image

import bmpline

WIDTH, HEIGHT = 33, 7  # odd for RLE4, padded lines


def rgb_of(mode, data, entries=None):
    image = Image.frombytes(mode, (WIDTH, HEIGHT), data)
    if entries is not None:
        image.putpalette(b"".join(bytes(e) for e in entries))
    return image.convert("RGB").tobytes()


@pytest.mark.parametrize("header,mode,bits,rle", WRITABLE)
def test_round_trip(header, mode, bits, rle):
    data = picture(WIDTH, HEIGHT, mode, colours=16 if bits == 4 else None)
    entries = palette(1 << bits) if mode == "P" else None
    dpi = None if header == "os2" else (150, 75)
    bmp = bmp_bytes(WIDTH, HEIGHT, mode, data, header=header, rle=rle, palette=entries,
                    dpi=dpi, bits=bits)
    with bmpline.open(io.BytesIO(bmp)) as bitmap:
        assert (bitmap.header, bitmap.compression, bitmap.mode, bitmap.dpi) == \
            (header, f"rle{bits}" if rle else "none", mode, dpi)
        assert bitmap.read() == data
        assert bitmap.palette == entries or mode != "P"
    # Pillow reads no bitmap arrays, and Debian's 9.4 misreads odd RLE4 absolute runs
    # (tests/interop models that fault).
    if header != "array" and not (rle and bits == 4):
        with Image.open(io.BytesIO(bmp), formats=["BMP"]) as peer:
            assert peer.convert("RGB").tobytes() == rgb_of(mode, data, entries)


def test_paths_and_file_objects_get_the_same_bytes(tmp_path):
    data = picture(WIDTH * 10, HEIGHT * 10, "P")
    path = tmp_path / "out.bmp"
    bmpline.write(path, WIDTH * 10, HEIGHT * 10, "P", data, rle=True)

    class Unseekable(io.RawIOBase):
        def __init__(self):
            self.written = bytearray()

        def writable(self):
            return True

        def write(self, chunk):  # a pipe takes part of what it is given
            self.written += chunk[:1000]
            return min(len(chunk), 1000)

    pipe = Unseekable()
    bmpline.write(pipe, WIDTH * 10, HEIGHT * 10, "P", bytearray(data), rle=True)
    assert path.read_bytes() == bytes(pipe.written) == bmp_bytes(WIDTH * 10, HEIGHT * 10, "P",
                                                                 data, rle=True)


@pytest.mark.parametrize("change,message", [
    ({"mode": "LA", "data": bytes(2 * WIDTH * HEIGHT)}, "cannot write mode"),
    ({"mode": "RGB", "rle": True}, "run-length coding"),
    ({"mode": "1", "rle": True}, "run-length coding"),
    ({"header": "os2", "rle": True}, "no compression field"),
    ({"header": "os2", "dpi": 96}, "no resolution fields"),
    ({"header": "bmp"}, "header must be one of"),
    ({"width": 0}, "each side"),
    ({"height": 40000}, "each side"),
    ({"data": bytes(10)}, "bytes, not 10"),
    ({"bits": 4}, "indices 0 to 15"),
    ({"bits": 2}, "is written at"),
    ({"mode": "L", "palette": palette(256)}, "takes no palette"),
    ({"palette": palette(257)}, "does not fit"),
    ({"palette": b"\0\0"}, "3 bytes"),
    ({"dpi": (70000, 1)}, "dpi must lie"),
    ({"dpi": (40000, 1)}, "dpi must lie"),  # a reader takes it for unknown
])
def test_refusals(tmp_path, change, message):
    request = {"width": WIDTH, "height": HEIGHT, "mode": "P",
               "data": bytes(x % 256 for x in range(WIDTH * HEIGHT))}
    request.update(change)
    target = tmp_path / "refused.bmp"
    with pytest.raises(ValueError, match=message):
        bmpline.write(target, **request)
    assert not target.exists()


def test_a_failing_file_object_is_the_cause_of_the_error():
    class Full(io.BytesIO):
        def write(self, chunk):
            raise OSError("no space")

    with pytest.raises(bmpline.WriteFailed) as caught:
        bmpline.write(Full(), WIDTH, HEIGHT, "L", picture(WIDTH, HEIGHT, "L"))
    assert str(caught.value.__cause__) == "no space"


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
def test_a_full_device_fails_the_write():
    with pytest.raises(bmpline.WriteFailed):
        bmpline.write("/dev/full", 300, 300, "RGB", bytes(300 * 300 * 3))


def test_unwritable_place_fails_the_open(tmp_path):
    target = tmp_path / "missing" / "out.bmp"
    with pytest.raises(bmpline.OpenFailed):
        bmpline.write(target, WIDTH, HEIGHT, "L", picture(WIDTH, HEIGHT, "L"))
    assert not target.parent.exists()


@pytest.mark.parametrize("answer", [-1, None, 0, 1 << 20])
@pytest.mark.parametrize("seekable", [True, False])
def test_a_write_that_answers_a_count_it_cannot_have_written_stops_the_write(answer, seekable):
    class Lying(io.BytesIO):
        calls = 0

        def seekable(self):
            return seekable

        def write(self, chunk):
            self.calls += 1
            if self.calls > 1000:
                raise RuntimeError("still writing")
            super().write(chunk)
            return answer

    with pytest.raises(OSError) as caught:
        bmpline.write(Lying(), WIDTH, HEIGHT, "L", picture(WIDTH, HEIGHT, "L"))
    error = caught.value.__cause__ if seekable else caught.value  # through the module or not
    assert f"write() returned {answer!r}" in str(error)
