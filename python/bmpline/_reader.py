"""Reading: bmpline.open and the Reader it returns."""

import builtins
import ctypes
import os
import sys

from . import _module as m
from ._errors import OpenFailed, ReadFailed, TooLarge, error_for
from ._formats import HEADER_NAMES, describe_target, is_path, line_bytes
from ._streams import HeldBytes, reading_streams

ORDERS = ("picture", "stored")
_LAYOUTS = {"1": m.LAYOUT_PACKED, "L": m.LAYOUT_SCALED, "P": m.LAYOUT_INDEX,
            "RGB": m.LAYOUT_INDEX, "RGBA": m.LAYOUT_INDEX}
_BLACK_AND_WHITE = [(0, 0, 0), (255, 255, 255)]
_CHUNK_BYTES = 1 << 18  # lines() asks for this much at a time
# Pillow refuses images past twice its MAX_IMAGE_PIXELS (89,478,485), warning
# above it; with no warnings, the reader refuses what Pillow refuses.
MAX_PIXELS = 2 * 89_478_485
# What a stream that cannot seek may hold beyond 4 bytes a pixel: headers, palettes.
_HEADROOM_BYTES = 1 << 20


def _bytearray_maker():
    """bytearray(size) fills its bytes with zeros, a pass over memory that the lines
    replace at once; CPython's C API makes one whose bytes are left as they are."""
    if sys.implementation.name != "cpython":
        return bytearray
    make = ctypes.pythonapi.PyByteArray_FromStringAndSize
    make.restype, make.argtypes = ctypes.py_object, [ctypes.c_void_p, ctypes.c_ssize_t]
    return lambda size: make(None, size)


# A bytearray of the size given whose bytes are not set: for buffers that the
# module fills to the end before anyone reads them.
unfilled_bytearray = _bytearray_maker()


def _check_order(order):
    if order not in ORDERS:
        raise ValueError(f"order must be one of {ORDERS}, not {order!r}")


class Reader:
    """An open bitmap file: its current image's description and its lines.

    Attributes: `width`, `height`, `size`, `mode` (Pillow's names: "1", "L", "P",
    "RGB", "RGBA"), `palette` (a list of (r, g, b), or None), `dpi` ((x, y), or
    None when the header has no resolution fields), `header` ("windows", "os2",
    "os2v2", "array"), `compression` ("none", "rle8", "rle4", and OS/2 2.x's
    "huffman1d" and "rle24"), `hotspot` (an icon's or pointer's, as (x, y) from
    the top left of the image as delivered; None for images without one),
    `top_down` (whether the file stores the top line first), `n_images` and
    `index` (the current image). Lines are in the layout Image.frombytes(mode,
    size, data) takes: mode "1" packed 8 pixels a byte, most significant first.

    With `partial`, reading a file that ends early fills the lines it does not
    hold with 0 (index 0), the first of them keeping the pixels the file holds
    of it, as the tool's convert --partial does; without, it raises ReadFailed."""

    def __init__(self, source, *, alpha=True, max_pixels=MAX_PIXELS, max_bytes=None,
                 handle_timeout=None):
        self._handle = -1
        self._alpha = alpha
        self._max_pixels, self._handle_timeout = max_pixels, handle_timeout
        if max_bytes is None and max_pixels is not None:
            max_bytes = 4 * max_pixels + _HEADROOM_BYTES
        held = isinstance(source, HeldBytes)
        self._context = describe_target(source.source if held else source)
        # The module fills this description again at each selection.
        self._description = m.Description()
        self._streams = None
        self._path = None
        if is_path(source):
            self._path = os.fsencode(source)
            self._name, self._open_mode = ctypes.c_char_p(self._path), m.MODE_READ
        else:
            self._streams = reading_streams(source, max_bytes, self._context)
            self._name = self._streams.name
            self._open_mode = m.MODE_READ | self._streams.open_flag
        self._callbacks = self._streams is not None and self._streams.callbacks
        self._epoch = 0
        self.index, self.n_images = 0, 1
        self._open_handle()
        try:
            self._describe()
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        try:
            if self._handle >= 0:
                m.close_orphan(self._handle)
        except Exception:
            pass  # a reader that never opened, or an interpreter shutting down

    def __repr__(self):
        state = "closed" if self._handle < 0 else f"image {self.index} of {self.n_images}"
        return (f"<bmpline.Reader {self._context!r} {self.width}x{self.height} {self.mode} "
                f"{self.header} {self.compression}, {state}>")

    @property
    def size(self):
        return self.width, self.height

    def close(self):
        """Closes the handle; later calls do nothing."""
        if self._handle < 0:
            return
        handle, self._handle = self._handle, -1
        held = isinstance(self._streams, HeldBytes)
        lib = self._library()
        stopped = self._streams.stopped(lib, handle) if held else None
        rc = m.close_handle(lib.IFFCLOSE, handle)
        self._check(rc)
        if held:
            self._streams.leave_file(stopped)

    def select(self, index):
        """Makes image `index` (from 0) of an OS/2 bitmap array the current one."""
        if not 0 <= index < self.n_images:
            raise IndexError(f"{self._context}: no image {index} (it has {self.n_images})")
        self._need_handle()
        self.index = index  # what a failure is about
        if self.header == "windows":
            # The module selects within OS/2 files only; a Windows file's one image
            # is read again from its start.
            self.close()
            self._open_handle()
        else:
            rc = self._library().IFFCONTROL(self._handle, m.SELECTIMAGE, 0, index, None)
            self._check(rc)
        self._describe()

    def readinto(self, buffer, order="picture", partial=False):
        """Fills a writable buffer with the current image's lines, in picture order
        (top line first) or in the order the file stores them; returns the bytes
        filled."""
        _check_order(order)
        self._rewind()
        total = self._line_bytes * self.height
        view = memoryview(buffer).cast("B")
        if view.readonly or len(view) < total:
            raise ValueError(f"readinto needs a writable buffer of {total} bytes")
        target = (ctypes.c_char * total).from_buffer(view)
        address = ctypes.addressof(target)
        self._position = None  # unknown until the lines are in
        lib = self._library()
        if order == "picture" and not self.top_down:
            get_line, handle, size, rc = lib.IFFGETLINE, self._handle, self._line_bytes, m.OK
            for line_address in range(address + total - size, address - 1, -size):
                rc = get_line(handle, 1, line_address, 0)
                if rc != m.OK:
                    break
        else:
            rc = lib.IFFGETLINE(self._handle, self.height, address, 0)
        try:
            self._check(rc)
        except ReadFailed as error:
            if not partial or error.__cause__ is not None:  # not the file's end: a stream's failure
                raise
            self._lines_held(_line_addresses(address, self._line_bytes, self.height,
                                             order == "picture" and not self.top_down))
        finally:
            del target
        self._position = self.height
        return total

    def read(self, order="picture", partial=False):
        """The current image's lines as bytes, in picture order or stored order."""
        self._check_pixels()
        data = unfilled_bytearray(self._line_bytes * self.height)
        self.readinto(data, order, partial)
        return bytes(data)

    def lines(self, order="picture"):
        """An iterator over the current image's lines, each as bytes. Stored order,
        and picture order of top-down files, read as they go; picture order of a
        bottom-up file reads the whole image first. Selecting an image or reading
        again ends the iteration with RuntimeError."""
        _check_order(order)
        if order == "picture" and not self.top_down:
            return self._lines_bottom_up(self.read("stored"))
        return self._streamed_lines()

    def _lines_bottom_up(self, data):
        size = self._line_bytes
        for row in range(self.height - 1, -1, -1):
            yield data[row * size:(row + 1) * size]

    def _streamed_lines(self):
        self._rewind()
        epoch, size = self._epoch, self._line_bytes
        count = max(1, _CHUNK_BYTES // size)
        while self._position < self.height:
            chunk = memoryview(self._next_lines(count))
            for start in range(0, len(chunk), size):
                yield bytes(chunk[start:start + size])
                if epoch != self._epoch:
                    raise RuntimeError(f"{self._context}: the reader moved on during lines()")

    def _next_lines(self, count, partial=False):
        """Up to `count` more lines in stored order, as one bytearray (empty after
        the last line): Pillow's loading copies what load_read gives it anyway."""
        count = min(count, self.height - self._position)
        chunk = unfilled_bytearray(count * self._line_bytes)
        if count:
            target = (ctypes.c_char * len(chunk)).from_buffer(chunk)
            try:
                self._read_stored(ctypes.addressof(target), count, partial)
            finally:
                del target
        return chunk

    def _read_stored(self, address, count, partial=False):
        """The next `count` lines in stored order, into the memory at `address`
        (None: passed over)."""
        position, self._position = self._position, None  # unknown until the lines are in
        if self._data_ended:
            if address is not None:
                ctypes.memset(address, 0, count * self._line_bytes)
            self._position = position + count
            return
        rc = self._library().IFFGETLINE(self._handle, count, address, 0)
        try:
            self._check(rc)
        except ReadFailed as error:
            if not partial or error.__cause__ is not None:
                raise
            self._lines_held(_line_addresses(address, self._line_bytes, count, False), position)
        self._position = position + count

    def _lines_held(self, addresses, first=0):
        """After a read that failed where the data end: the image read again from
        its start, the lines at `addresses` (stored lines `first` on, in turn) one
        at a time, each cleared first; the one that fails keeps what the module
        put in it, and the lines after it stay 0."""
        self.select(self.index)
        lib = self._library()
        rc = lib.IFFGETLINE(self._handle, first, None, 0) if first else m.OK  # read before
        for line_address in addresses:
            ctypes.memset(line_address, 0, self._line_bytes)
            if rc == m.OK:
                rc = lib.IFFGETLINE(self._handle, 1, line_address, 0)
        if rc != m.READFAILED:
            self._check(rc)  # another failure than the data's end, or the file changed
        self._data_ended = True  # later lines are 0 without asking the module again

    def _pass_lines(self, count):
        """Passes over the next `count` stored lines without delivering them."""
        self._read_stored(None, count)

    def _taken(self):
        """How far into its HeldBytes the module has read: headers, palette and the
        lines so far (None for other sources)."""
        if not isinstance(self._streams, HeldBytes):
            return None
        return self._streams.position(self._library(), self._handle)

    def _rewind(self):
        self._need_handle()
        self._check_pixels()
        if self._position != 0:
            self.select(self.index)

    def _library(self):
        return m.library(self._callbacks)

    def _check_pixels(self):
        """Refuses to read an image past max_pixels, before any memory is taken for it."""
        pixels = self.width * self.height
        if self._max_pixels is not None and pixels > self._max_pixels:
            raise TooLarge(f"{self._context}: {self.width} x {self.height} is {pixels} pixels, "
                           f"more than max_pixels={self._max_pixels}")

    def _need_handle(self):
        if self._handle < 0:
            raise ValueError(f"{self._context}: the reader is closed")

    def _check(self, rc):
        context = self._context if self.n_images == 1 else f"{self._context} (image {self.index})"
        if self._streams is not None:
            self._streams.check(rc, context)
        elif rc != m.OK:
            raise error_for(rc, context)

    def _open_handle(self):
        handle = m.open_handle(self._name, self._open_mode, ctypes.byref(self._description),
                               self._callbacks, self._context, self._handle_timeout)
        if handle < 0 and -handle == OpenFailed.code and self._path is not None:
            try:  # the module says no more than that; Python can say why
                builtins.open(self._path, "rb").close()
            except OSError as why:
                raise OpenFailed(self._context) from why
        self._check(-handle if handle < 0 else m.OK)
        self._handle = handle

    def _control(self, lib, code, value=0, data=None, allowed=()):
        """IFFCONTROL on the handle; raises unless the result is OK or allowed."""
        rc = lib.IFFCONTROL(self._handle, code, value, 0, data)
        if rc != m.OK and rc not in allowed:
            self._check(rc)
        return rc

    def _describe(self):
        """Takes the current image's description, palette and settings, and sets the
        layout that delivers its mode."""
        d = self._description
        size, kind, count, slots = ctypes.c_int16(), ctypes.c_int16(), ctypes.c_int16(), \
            (ctypes.c_int32 * 2)()
        lib = self._library()
        self.compression = _compression_name(d)  # before RGBA delivery describes it anew
        rgba = self._alpha and self._control(
            lib, m.BMPALPHA, 1, allowed=(m.UNSUPPORTED, m.BADVALUE)) == m.OK
        self.width, self.height, self.top_down = d.width, abs(d.height), d.height < 0
        self.palette = None
        if not rgba and d.colourClass in (m.CLASS_BILEVEL, m.CLASS_GRAY, m.CLASS_PALETTE):
            entries = ctypes.create_string_buffer(768)  # the largest transfer
            self._control(lib, m.LAYOUT, m.LAYOUT_INDEX)
            self._control(lib, m.PALETTE, 0, entries)
            raw = entries.raw[:3 << d.bitsPerSample]
            self.palette = list(zip(raw[0::3], raw[1::3], raw[2::3]))
        self.mode = _mode_of(d, rgba, self.palette)
        self._control(lib, m.LAYOUT, _LAYOUTS[self.mode])
        self._control(lib, m.LINESIZE, 0, ctypes.byref(size))
        self._control(lib, m.BMPHEADER, 0, ctypes.byref(kind))
        self._control(lib, m.IMAGECOUNT, 0, ctypes.byref(count))
        # The OS/2 core header has no resolution fields.
        has_dpi = self._control(lib, m.RESOLUTION, 3, slots, allowed=(m.UNSUPPORTED,)) == m.OK
        hotspot = (ctypes.c_int16 * 2)()
        has_hotspot = self._control(lib, m.BMPHOTSPOT, 0, hotspot,
                                    allowed=(m.UNSUPPORTED,)) == m.OK
        self.dpi = (slots[0], slots[1]) if has_dpi else None
        # OS/2 counts y from the bottom line of the icon; a mono icon delivered as
        # stored is its two masks, the icon being the XOR mask at the bottom.
        self.hotspot = (hotspot[0], self.height - 1 - hotspot[1]) if has_hotspot else None
        self.header, self.n_images = HEADER_NAMES[kind.value], count.value
        self._line_bytes = size.value & 0xFFFF
        if self._line_bytes != line_bytes(self.mode, self.width):
            raise RuntimeError(f"{self._context}: the module delivers lines of "
                               f"{self._line_bytes} bytes for a {self.width}-pixel {self.mode} "
                               "image; this package does not know that layout")
        self._position = 0
        self._data_ended = False
        self._epoch += 1


def _compression_name(d):
    """The module tells compressed from not; the depth tells which coding."""
    if d.compression == 0:
        return "none"
    if d.colourClass == m.CLASS_RGB:
        return "rle24"
    return "huffman1d" if d.bitsPerSample == 1 else f"rle{d.bitsPerSample}"


def _line_addresses(address, size, count, bottom_up):
    """Where `count` lines of `size` bytes at `address` go, in stored order."""
    if bottom_up:
        return range(address + (count - 1) * size, address - 1, -size)
    return range(address, address + count * size, size)


def _mode_of(d, rgba, palette):
    if rgba:
        return "RGBA"
    if d.colourClass == m.CLASS_RGB:
        return "RGB"
    if d.colourClass == m.CLASS_GRAY:
        return "L"
    if d.colourClass == m.CLASS_BILEVEL and palette == _BLACK_AND_WHITE:
        return "1"
    return "P"


def open(source, *, alpha=True, max_pixels=MAX_PIXELS, max_bytes=None, handle_timeout=None):
    """Opens a BMP file, OS/2 bitmap array, icon or pointer for reading: a path, or
    a binary file object (io.BytesIO works). With `alpha`, images that carry
    transparency are delivered as RGBA where the module can.

    Reading an image of more than `max_pixels` pixels raises TooLarge (None: no
    limit). A stream that cannot seek is read whole first, at most `max_bytes`
    (default: 4 bytes a pixel of max_pixels, and 1 MiB), else TooLarge. While the
    module's four handles are in use by other threads, the open waits for one
    `handle_timeout` seconds (default: bmpline.handle_timeout), then raises NoHandle."""
    return Reader(source, alpha=alpha, max_pixels=max_pixels, max_bytes=max_bytes,
                  handle_timeout=handle_timeout)
