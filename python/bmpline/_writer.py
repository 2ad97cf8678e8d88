"""Writing: bmpline.write."""

import ctypes
import io
import os

from . import _module as m
from ._errors import WriteFailed, error_for
from ._formats import HEADER_KINDS, describe_target, is_path, line_bytes
from ._streams import FileStreams, write_all

# Pillow's mode -> colour class, the bits each may be written at, and the layout
# in which its lines arrive.
_MODES = {
    "1": (m.CLASS_BILEVEL, (1,), m.LAYOUT_PACKED),
    "L": (m.CLASS_GRAY, (8,), m.LAYOUT_INDEX),
    "P": (m.CLASS_PALETTE, (8, 4), m.LAYOUT_INDEX),
    "RGB": (m.CLASS_RGB, (8,), m.LAYOUT_INDEX),
}
_LARGEST_SIDE = 32767
_LARGEST_DPI = 32767  # what a reader takes for a resolution; more reads as unknown


def _palette_bytes(palette, entries):
    """A palette as the module takes it: 3-byte entries, padded to `entries`."""
    if isinstance(palette, (bytes, bytearray, memoryview)):
        flat = bytes(palette)
        if len(flat) % 3:
            raise ValueError("a palette of bytes needs 3 bytes (red, green, blue) per entry")
    else:
        flat = b"".join(bytes(entry) for entry in palette)
        if any(len(entry) != 3 for entry in palette):
            raise ValueError("palette entries are (red, green, blue)")
    if len(flat) > 3 * entries:
        raise ValueError(f"a palette of {len(flat) // 3} entries does not fit {entries}")
    return flat.ljust(768, b"\0")


def _dpi_pair(dpi):
    pair = (dpi, dpi) if isinstance(dpi, (int, float)) else tuple(dpi)
    if len(pair) != 2:
        raise ValueError("dpi is a number or an (x, y) pair")
    rounded = tuple(int(round(value)) for value in pair)
    if not all(0 <= value <= _LARGEST_DPI for value in rounded):
        raise ValueError(f"dpi must lie within 0 to {_LARGEST_DPI}, not {pair}")
    return rounded


def _check_request(width, height, mode, bits, header, rle, palette, dpi):
    """Refuses what the module would write otherwise than asked, or not at all."""
    if mode not in _MODES:
        raise ValueError(f"cannot write mode {mode!r}: bmpline writes modes {list(_MODES)}")
    if bits not in _MODES[mode][1]:
        raise ValueError(f"mode {mode} is written at {_MODES[mode][1]} bits, not {bits}")
    if not (1 <= width <= _LARGEST_SIDE and 1 <= height <= _LARGEST_SIDE):
        raise ValueError(f"{width} x {height} pixels: each side must be 1 to {_LARGEST_SIDE}")
    if header not in HEADER_KINDS:
        raise ValueError(f"header must be one of {list(HEADER_KINDS)}, not {header!r}")
    if rle and mode not in ("L", "P"):
        raise ValueError(f"run-length coding is for 4- and 8-bit images, not mode {mode}")
    if rle and header == "os2":
        raise ValueError("the OS/2 1.x header (header='os2') has no compression field")
    if palette is not None and mode in ("L", "RGB"):
        raise ValueError(f"mode {mode} takes no palette")
    if dpi is not None and header == "os2":
        raise ValueError("the OS/2 1.x header (header='os2') has no resolution fields")


def write(target, width, height, mode, data, header="windows", rle=False, palette=None,
          dpi=None, bits=None, handle_timeout=None):
    """Writes one image to a path or a binary file object.

    `data` holds the lines top first, laid out as Pillow's Image.tobytes() gives
    them for `mode` ("1" packed 8 pixels a byte, "L" and "P" a byte per pixel,
    "RGB" 3 bytes). `header`: "windows", "os2" (OS/2 1.x), "os2v2" (OS/2 2.x) or
    "array" (an OS/2 bitmap array of this one image). `rle` run-length codes a
    4- or 8-bit image. `palette`: (r, g, b) entries or bytes, for modes "1" and
    "P" (default: gray levels). `dpi`: a number or (x, y). `bits`: 4 writes a
    mode "P" image whose indices are all below 16 with a 16-entry palette.
    `handle_timeout`: as for bmpline.open."""
    bits = bits if bits is not None else _MODES.get(mode, (None, (None,)))[1][0]
    _check_request(width, height, mode, bits, header, rle, palette, dpi)
    colour_class, _, layout = _MODES[mode]
    size = line_bytes(mode, width)
    view = memoryview(data).cast("B")
    if len(view) != size * height:
        raise ValueError(f"{width} x {height} pixels of mode {mode} are {size * height} bytes, "
                         f"not {len(view)}")
    if bits == 4 and view.tobytes().translate(None, bytes(range(16))):
        raise ValueError("a 4-bit image takes palette indices 0 to 15 only")
    settings = [(m.BMPHEADER, HEADER_KINDS[header], None), (m.LAYOUT, layout, None)]
    if palette is not None:
        settings.append((m.PALETTE, 0, _palette_bytes(palette, 1 << bits)))
    if dpi is not None:
        settings.append((m.RESOLUTION, 3, (ctypes.c_int32 * 2)(*_dpi_pair(dpi))))
    description = m.Description(width=width, height=height, colourClass=colour_class,
                                bitsPerSample=bits, compression=1 if rle else 0)
    job = _Job(description, settings, _lines_buffer(data, view), size, height, handle_timeout)
    if is_path(target):
        _write_file(target, job)
    else:
        _write_stream(target, job)


class _Job:
    """What _put hands the module: the description, the settings, the lines."""

    def __init__(self, description, settings, lines, size, height, handle_timeout):
        self.description, self.settings, self.lines = description, settings, lines
        self.size, self.height, self.handle_timeout = size, height, handle_timeout


def _lines_buffer(data, view):
    """Something ctypes can point the module at, without a copy where it can."""
    if isinstance(data, bytes):
        return ctypes.c_char_p(data)  # the module only reads from it
    if not view.readonly:
        return (ctypes.c_char * len(view)).from_buffer(view)
    return (ctypes.c_char * len(view)).from_buffer_copy(view)


def _write_file(path, job):
    existed = os.path.exists(path)
    try:
        _put(ctypes.c_char_p(os.fsencode(path)), m.MODE_WRITE, None, describe_target(path), job)
    except BaseException:
        if not existed:  # no half-written file stays behind
            try:
                os.remove(path)
            except OSError:
                pass
        raise


def _write_stream(file, job):
    seekable = getattr(file, "seekable", None)
    if seekable is not None and not seekable():
        # The module goes back to fill in the sizes: collect the file first.
        collected = io.BytesIO()
        _write_stream(collected, job)
        write_all(file, collected.getbuffer())
        return
    streams = FileStreams(file)
    _put(streams.name, m.MODE_WRITE | m.OPEN_HOSTSTREAMS, streams, describe_target(file), job)


def _put(name, mode, streams, context, job):
    """Opens a writing handle, applies the settings, hands over the lines bottom
    first (the order BMP stores them) and closes it."""

    def check(rc):
        if streams is not None:
            streams.check(rc, context)
        elif rc != m.OK:
            raise error_for(rc, context)

    address, size = ctypes.cast(job.lines, ctypes.c_void_p).value, job.size
    handle = m.open_handle(name, mode, ctypes.byref(job.description), streams is not None,
                           context, job.handle_timeout)
    if handle < 0:
        check(-handle)
    with m.entered(callbacks=streams is not None) as lib:
        try:
            rc = m.OK
            for code, value, data in job.settings:
                rc = lib.IFFCONTROL(handle, code, value, 0, data)
                if rc != m.OK:
                    break
            row = job.height
            while rc == m.OK and row > 0:
                row -= 1
                rc = lib.IFFPUTLINE(handle, 1, address + row * size, 0)
        finally:
            closed = lib.IFFCLOSE(handle)
            if closed == WriteFailed.code:
                # When the last block failed the handle stays open; this releases
                # it (a handle already released answers IFF_INVALID).
                lib.IFFCLOSE(handle)
            m.released(handle)
    check(rc)
    check(closed)
