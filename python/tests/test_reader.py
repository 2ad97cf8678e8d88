"""bmpline.open: what a reader reports, the orders it reads in, file objects, errors."""

import io

import pytest
from conftest import (SAMPLE, ReadOnly, bmp_bytes, chain_array, claiming, palette, picture,
                      top_down)

import bmpline
from bmpline import _module


def test_sample_description_and_lines():
    with bmpline.open(SAMPLE) as bitmap:
        assert (bitmap.size, bitmap.mode, bitmap.header, bitmap.compression) == \
            ((64, 48), "P", "windows", "rle8")
        assert (bitmap.dpi, bitmap.n_images, bitmap.index, bitmap.top_down) == \
            ((72, 72), 1, 0, False)
        assert len(bitmap.palette) == 256
        data = bitmap.read()
        assert len(data) == 64 * 48
        assert b"".join(bitmap.lines()) == data
        assert b"".join(reversed(list(bitmap.lines("stored")))) == data
        assert bitmap.read("stored") == b"".join(bitmap.lines("stored"))


@pytest.mark.parametrize("mode,bits,options,want_mode", [
    ("1", 1, {}, "1"),
    ("1", 1, {"palette": [(200, 0, 0), (0, 0, 90)]}, "P"),  # colours, not black and white
    ("L", 8, {}, "L"),
    ("P", 8, {"palette": palette(256)}, "P"),
    ("P", 4, {"palette": palette(16)}, "P"),
    ("P", 4, {}, "L"),  # the module's 16 gray levels 0, 17, ..., 255
    ("RGB", 8, {}, "RGB"),
])
def test_modes_follow_the_description(mode, bits, options, want_mode):
    width, height = 13, 5
    data = picture(width, height, mode, colours=16 if bits == 4 else None)
    with bmpline.open(io.BytesIO(bmp_bytes(width, height, mode, data, bits=bits,
                                           **options))) as bitmap:
        assert bitmap.mode == want_mode
        got = bitmap.read()
    if want_mode == "L" and mode == "P":
        data = bytes(17 * value for value in data)
    if want_mode == "P" and mode == "1":  # an index byte per pixel
        row = (width + 7) // 8
        data = bytes(data[y * row + x // 8] >> (7 - x % 8) & 1
                     for y in range(height) for x in range(width))
    assert got == data
    if "palette" in options:
        assert bitmap.palette == options["palette"]


def test_top_down_files_read_in_picture_order():
    data = picture(7, 4, "P")
    bmp = top_down(bmp_bytes(7, 4, "P", data, palette=palette(256)))
    with bmpline.open(io.BytesIO(bmp)) as bitmap:
        assert bitmap.top_down
        assert bitmap.read() == bitmap.read("stored") == data
        assert b"".join(bitmap.lines()) == data


def test_arrays_select_each_image():
    pictures = [(5, 3, "P", 8), (9, 2, "RGB", 8), (4, 4, "P", 4), (16, 1, "1", 1)]
    elements, expected = [], []
    for width, height, mode, bits in pictures:
        data = picture(width, height, mode, seed=width, colours=16 if bits == 4 else None)
        options = {"palette": palette(1 << bits)} if mode == "P" else {}
        elements.append(bmp_bytes(width, height, mode, data, header="array", rle=bits == 4,
                                  bits=bits, dpi=(width, height), **options))
        expected.append((width, height, mode, data))
    with bmpline.open(io.BytesIO(chain_array(elements))) as bitmap:
        assert (bitmap.header, bitmap.n_images) == ("array", 4)
        for index in (2, 0, 3, 1, 1):
            bitmap.select(index)
            width, height, mode, data = expected[index]
            assert (bitmap.index, bitmap.size, bitmap.mode, bitmap.dpi) == \
                (index, (width, height), mode, (width, height))
            assert bitmap.read() == data
        with pytest.raises(IndexError):
            bitmap.select(4)


def test_reading_again_starts_from_the_first_line():
    with bmpline.open(SAMPLE) as bitmap:
        whole = bitmap.read()
        lines = bitmap.lines("stored")
        next(lines)
        assert bitmap.read() == whole  # after a partial pass
        with pytest.raises(RuntimeError):
            next(lines)  # that pass was ended by the read
        bitmap.select(0)
        assert bitmap.read() == whole


def test_readinto_fills_a_given_buffer():
    with bmpline.open(SAMPLE) as bitmap:
        buffer = bytearray(64 * 48 + 10)
        assert bitmap.readinto(buffer) == 64 * 48
        assert bytes(buffer[:64 * 48]) == bitmap.read()
        with pytest.raises(ValueError):
            bitmap.readinto(bytearray(64 * 48 - 1))
        with pytest.raises(ValueError):
            bitmap.readinto(bytes(64 * 48))


class Unseekable(io.RawIOBase):
    """A pipe-like stream that hands out at most 7 bytes a read."""

    def __init__(self, data):
        self._file = io.BytesIO(data)

    def readable(self):
        return True

    def readinto(self, target):
        chunk = self._file.read(min(7, len(target)))
        target[:len(chunk)] = chunk
        return len(chunk)


def written(data):
    """A BytesIO filled by writes: it holds a buffer of its own, not shared bytes."""
    file = io.BytesIO()
    file.write(data[:100])
    file.write(data[100:])
    file.seek(0)
    return file


@pytest.mark.parametrize("make", [
    io.BytesIO,
    written,
    lambda data: io.BufferedReader(io.BytesIO(data)),
    ReadOnly,
    Unseekable,
    lambda data: io.BufferedReader(Unseekable(data)),
], ids=["BytesIO", "written BytesIO", "buffered", "no readinto", "unseekable",
        "buffered unseekable"])
@pytest.mark.parametrize("source", ["rle8", "plain"])
def test_file_objects(make, source, tmp_path):
    path = tmp_path / "file.bmp"
    path.write_bytes(SAMPLE.read_bytes() if source == "rle8" else
                     bmp_bytes(7, 40, "RGB", picture(7, 40, "RGB")))
    with bmpline.open(path) as bitmap:  # the module's own file streams
        want = bitmap.read(), bitmap.read("stored")
    with bmpline.open(make(path.read_bytes())) as bitmap:
        assert (bitmap.read(), bitmap.read("stored")) == want


@pytest.mark.parametrize("cut", [0, 9])
def test_a_stream_that_cannot_seek_is_read_in_place_once_held(no_stream_callbacks, tmp_path, cut):
    data = SAMPLE.read_bytes()
    path = tmp_path / "cut.bmp"
    path.write_bytes(data[:len(data) - cut])
    with bmpline.open(path) as bitmap:
        want = bitmap.read(partial=True)
    with bmpline.open(Unseekable(path.read_bytes())) as bitmap:
        assert bitmap.read(partial=True) == want


def test_a_bytesio_is_read_as_it_stood_and_stays_free_to_change():
    data = SAMPLE.read_bytes()
    with bmpline.open(SAMPLE) as bitmap:
        want = bitmap.read()
    file = io.BytesIO(data)
    with bmpline.open(file) as bitmap:
        file.seek(0)
        file.write(bytes(len(data) + 10))  # neither refused nor seen by the reader
        assert bitmap.read() == want


@pytest.mark.parametrize("lines", [0, 3, None], ids=["none", "some", "all"])
def test_a_bytesio_is_left_just_past_the_bytes_read(lines):
    """Read in place, without callbacks: plain lines leave it where reading them
    through its methods does, RLE data just past the codes decoded (the
    end-of-bitmap code once every line is read), not where reading ahead went."""
    assert not bmpline._streams.reading_streams(io.BytesIO(b"")).callbacks
    plain = bmp_bytes(7, 40, "RGB", picture(7, 40, "RGB"))
    for image in (plain, SAMPLE.read_bytes()):
        data = b"before" + image + b"after"
        positions = []
        for file in (io.BytesIO(data), ReadOnly(data)):
            file.seek(6)
            with bmpline.open(file) as bitmap:
                for _, _ in zip(range(bitmap.height if lines is None else lines),
                                bitmap.lines("stored")):
                    pass
            positions.append(file.tell())
        if image is plain:
            assert positions[0] == positions[1] > 6
        elif lines is None:
            assert positions[0] == 6 + len(image)
            assert data[positions[0]:] == b"after"
        else:
            assert 6 < positions[0] <= 6 + len(image)  # decoded a block of lines at a time


def test_a_bitmap_inside_a_larger_file_is_read_from_where_the_file_stood():
    data = SAMPLE.read_bytes()
    file = io.BytesIO(b"some other data" + data + b"more")
    file.seek(15)
    with bmpline.open(file) as bitmap, bmpline.open(SAMPLE) as plain:
        assert bitmap.read() == plain.read()


class Failing(io.BytesIO):
    def __init__(self, data, after, error):
        super().__init__(data)
        self._left, self._error = after, error

    def readinto(self, target):
        self._left -= 1
        if self._left < 0:
            raise self._error
        return super().readinto(target)


def test_a_failing_file_object_is_the_cause_of_the_error():
    data = bmp_bytes(8, 300, "L", picture(8, 300, "L"))
    bitmap = bmpline.open(Failing(data, 400, OSError("disk gone")))
    with pytest.raises(bmpline.ReadFailed) as caught:
        bitmap.read()
    assert str(caught.value.__cause__) == "disk gone"
    assert caught.value.code == _module.READFAILED and caught.value.name == "IFF_READFAILED"
    bitmap.close()


def test_an_interrupt_in_a_callback_passes_unchanged():
    with pytest.raises(KeyboardInterrupt):
        bmpline.open(Failing(SAMPLE.read_bytes(), 0, KeyboardInterrupt()))


def test_a_callback_may_read_through_another_handle():
    with bmpline.open(SAMPLE) as bitmap:
        want = bitmap.read()
    inner = []

    class Nested(io.BytesIO):
        def readinto(self, target):
            if not inner:
                with bmpline.open(SAMPLE) as bitmap:
                    inner.append(bitmap.read())
            return super().readinto(target)

    with bmpline.open(Nested(SAMPLE.read_bytes())) as bitmap:
        assert bitmap.read() == want
    assert inner == [want]


@pytest.mark.parametrize("data,error", [
    (b"", bmpline.ReadFailed),
    (b"GIF89a" + bytes(40), bmpline.BadFormat),
    (SAMPLE.read_bytes()[:30], bmpline.ReadFailed),  # the info header is cut off
])
def test_bad_files(data, error):
    with pytest.raises(error):
        bmpline.open(io.BytesIO(data))


def test_truncated_pixel_data_fail_the_read():
    for data in (SAMPLE.read_bytes()[:1300],  # RLE8
                 SAMPLE.read_bytes()[:60],  # the palette is cut off: what is stored opens
                 bmp_bytes(8, 30, "L", picture(8, 30, "L"))[:-100]):
        with bmpline.open(io.BytesIO(data)) as bitmap:
            with pytest.raises(bmpline.ReadFailed):
                bitmap.read()


@pytest.mark.parametrize("order", ["picture", "stored"])
@pytest.mark.parametrize("mode", ["P", "RGB"])
def test_partial_reads_give_the_lines_not_in_the_file_as_0(order, mode):
    width, height, held = 7, 6, 4
    whole = bmp_bytes(width, height, mode, picture(width, height, mode),
                      palette=palette(256) if mode == "P" else None)
    line = len(picture(width, 1, mode)) + 3 & ~3
    with bmpline.open(io.BytesIO(whole[:len(whole) - (height - held) * line])) as bitmap:
        lines = bitmap.read(order, partial=True)
        assert bitmap.read("stored", partial=True) == bitmap.read("stored", partial=True)
        with pytest.raises(bmpline.ReadFailed):
            bitmap.read()
    with bmpline.open(io.BytesIO(whole)) as bitmap:
        stored = list(bitmap.lines("stored"))
    expected = stored[:held] + [bytes(len(stored[0]))] * (height - held)
    if order == "picture":
        expected.reverse()
    assert lines == b"".join(expected)


def test_a_refused_image_of_an_array_is_named():
    good = bmp_bytes(3, 2, "P", picture(3, 2, "P"), header="array")
    refused = bytearray(good)
    refused[28 + 14] = 3  # 3 bits a pixel
    with bmpline.open(io.BytesIO(chain_array([good, bytes(refused)]))) as bitmap:
        with pytest.raises(bmpline.BadFormat, match=r"\(image 1\)"):
            bitmap.select(1)


def test_missing_file_names_the_reason(tmp_path):
    with pytest.raises(bmpline.OpenFailed) as caught:
        bmpline.open(tmp_path / "missing.bmp")
    assert isinstance(caught.value.__cause__, FileNotFoundError)
    assert "missing.bmp" in str(caught.value)


def test_closed_reader_refuses_to_read():
    bitmap = bmpline.open(SAMPLE)
    bitmap.close()
    bitmap.close()
    with pytest.raises(ValueError):
        bitmap.read()


# Pillow refuses past 2 x 89,478,485 pixels: 13,378 x 13,377 is just past that.
JUST_PAST_THE_DEFAULT = 13378, 13377


@pytest.mark.parametrize("size,max_pixels,refused", [
    ((32767, 32767), "default", True),  # 102 bytes of RLE claiming a gigabyte
    (JUST_PAST_THE_DEFAULT, "default", True),
    ((8, 8), 63, True),
    ((8, 8), 64, False),
    ((8, 8), None, False),
])
def test_reading_past_max_pixels_is_refused_before_any_memory_is_taken(size, max_pixels, refused):
    small = bmp_bytes(8, 8, "P", picture(8, 8, "P", colours=16), rle=True, bits=4)
    data = claiming(small, *size)
    options = {} if max_pixels == "default" else {"max_pixels": max_pixels}
    reads = [lambda bitmap: bitmap.read(), lambda bitmap: bitmap.read("stored"),
             lambda bitmap: b"".join(bitmap.lines()),
             lambda bitmap: b"".join(bitmap.lines("stored")),
             lambda bitmap: bitmap.readinto(bytearray(64))]
    with bmpline.open(io.BytesIO(data), **options) as bitmap:
        assert bitmap.size == size  # the description is there to see
        for read in reads:
            if refused:
                with pytest.raises(bmpline.TooLarge, match=f"{size[0] * size[1]} pixels"):
                    read(bitmap)
            else:
                read(bitmap)


class Pipe(io.RawIOBase):
    """A stream that cannot seek, holding `size` bytes of `data` repeated; counts
    what was read from it."""

    def __init__(self, data, size):
        self._data, self._left, self.taken = data, size, 0

    def readable(self):
        return True

    def readinto(self, target):
        count = min(len(target), len(self._data), self._left)
        target[:count] = self._data[:count]
        self._left -= count
        self.taken += count
        return count


def test_a_stream_that_cannot_seek_is_read_up_to_a_bound():
    data = SAMPLE.read_bytes()
    with pytest.raises(bmpline.TooLarge, match=f"max_bytes={len(data) - 1}"):
        bmpline.open(Pipe(data, len(data)), max_bytes=len(data) - 1)
    with bmpline.open(Pipe(data, len(data)), max_bytes=len(data)) as bitmap, \
            bmpline.open(SAMPLE) as plain:
        assert bitmap.read() == plain.read()
    # Without max_bytes the bound follows max_pixels: 4 bytes a pixel and 1 MiB.
    endless = Pipe(bytes(1 << 16), 1 << 30)
    with pytest.raises(bmpline.TooLarge, match=f"max_bytes={4 * 1000 + (1 << 20)}"):
        bmpline.open(endless, max_pixels=1000)
    assert endless.taken <= 4 * 1000 + (2 << 20)


class Keeping(io.BytesIO):
    """Keeps every buffer readinto is handed, and a part of it, and writes into them
    later."""

    def __init__(self, data):
        super().__init__(data)
        self.kept = []

    def readinto(self, target):
        self.kept += [target, target[1:]]
        return super().readinto(target)


def test_a_file_object_that_keeps_its_buffers_cannot_reach_the_modules_memory():
    data = bmp_bytes(8, 30, "L", picture(8, 30, "L"))
    file = Keeping(data)
    with bmpline.open(file) as bitmap:
        want = bitmap.read()
        assert bitmap.read() == want
    for view, part in zip(file.kept[::2], file.kept[1::2]):
        part[:] = b"\xff" * len(part)  # the package's memory, not the module's (ASan sees it)
        with pytest.raises(ValueError):
            view[0] = 1  # released after the call
    assert want == picture(8, 30, "L")


@pytest.mark.parametrize("answer", [-1, 1 << 20])
def test_a_readinto_that_answers_a_count_it_cannot_have_read_fails_the_read(answer):
    class Lying(io.BytesIO):
        def readinto(self, target):
            super().readinto(target)
            return answer

    with pytest.raises(bmpline.ReadFailed) as caught:
        bmpline.open(Lying(SAMPLE.read_bytes()))
    assert f"readinto() returned {answer}" in str(caught.value.__cause__)
