"""Writing: bmpline.write, and the Picture of a bitmap array."""

import ctypes
import io
import os

from . import _module as m
from ._errors import WriteFailed, error_for
from ._formats import HEADER_KINDS, describe_target, is_path, line_bytes
from ._streams import FileStreams, write_all

# Pillow's mode -> colour class, the bits each may be written at, and the layout
# in which its lines arrive. "RGBA" is a 32-bit bitmap with an alpha field.
_MODES = {
    "1": (m.CLASS_BILEVEL, (1,), m.LAYOUT_PACKED),
    "L": (m.CLASS_GRAY, (8,), m.LAYOUT_INDEX),
    "P": (m.CLASS_PALETTE, (8, 4), m.LAYOUT_INDEX),
    "RGB": (m.CLASS_RGB, (8,), m.LAYOUT_INDEX),
    "RGBA": (m.CLASS_RGB, (32,), m.LAYOUT_INDEX),
}
ICON_TYPES = {"ci": m.TYPE_COLOURICON, "cp": m.TYPE_COLOURPOINTER, "ic": m.TYPE_ICON,
              "pt": m.TYPE_POINTER}
_MONO_TYPES = ("ic", "pt")
# The bits a pixel of an icon's colour bitmap from RGBA lines (whose alpha makes
# the masks); from the other modes it is opaque everywhere, at their bits.
_ICON_RGBA_BITS = {"colour": (1, 4, 8, 24), "mono": (1,)}
# Bits a pixel of the bitmap stored from RGBA lines -> the description's colour
# class and bits per sample.
_RGBA_DESCRIPTIONS = {1: (m.CLASS_BILEVEL, 1), 4: (m.CLASS_PALETTE, 4),
                      8: (m.CLASS_PALETTE, 8), 24: (m.CLASS_RGB, 8), 32: (m.CLASS_RGB, 8)}
_LARGEST_SIDE = 32767
_LARGEST_DPI = 32767  # what a reader takes for a resolution; more reads as unknown
_LARGEST_ICON_BLOCK = 65535  # bytes of each block the module collects an icon in
_OPAQUE = 128  # the least alpha the module stores as opaque
_CORE_HEADER_BYTES = 12  # the OS/2 1.x info header, for an array's elements


class Picture:
    """One image of a bitmap array for bmpline.write: the arguments of
    bmpline.write's single image, and `display_size`, the element's display
    size fields (cx, cy), 0 to 32767 each (default 0, 0)."""

    def __init__(self, width, height, mode, data, *, bits=None, palette=None, rle=False,
                 dpi=None, icon=None, hotspot=None, display_size=None):
        self.width, self.height, self.mode, self.data = width, height, mode, data
        self.bits, self.palette, self.rle, self.dpi = bits, palette, rle, dpi
        self.icon, self.hotspot, self.display_size = icon, hotspot, display_size

    def __repr__(self):
        kind = f" icon={self.icon!r}" if self.icon else ""
        return f"<bmpline.Picture {self.width}x{self.height} {self.mode}{kind}>"


def _palette_flat(palette):
    if isinstance(palette, (bytes, bytearray, memoryview)):
        flat = bytes(palette)
        if len(flat) % 3:
            raise ValueError("a palette of bytes needs 3 bytes (red, green, blue) per entry")
        return flat
    if any(len(entry) != 3 for entry in palette):
        raise ValueError("palette entries are (red, green, blue)")
    return b"".join(bytes(entry) for entry in palette)


def _palette_bytes(palette, entries):
    """A palette as the module takes it: 3-byte entries, padded to `entries`."""
    flat = _palette_flat(palette)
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


def _int_pair(value, what):
    """(a, b), two integers within 0 to 32767 (what the module's fields take)."""
    try:
        pair = tuple(value)
    except TypeError:
        pair = ()
    if len(pair) != 2 or not all(isinstance(v, int) for v in pair):
        raise ValueError(f"{what} is a pair of integers, not {value!r}")
    if not all(0 <= v <= _LARGEST_SIDE for v in pair):
        raise ValueError(f"{what} {pair} must lie within 0 to {_LARGEST_SIDE}")
    return pair


def _check_image(picture, header, info):
    """What every image is refused for, plain or icon; `info` names the form of
    its info headers ("os2" for the 12-byte core form)."""
    width, height, mode = picture.width, picture.height, picture.mode
    if mode not in _MODES:
        raise ValueError(f"cannot write mode {mode!r}: bmpline writes modes {list(_MODES)}")
    if not (1 <= width <= _LARGEST_SIDE and 1 <= height <= _LARGEST_SIDE):
        raise ValueError(f"{width} x {height} pixels: each side must be 1 to {_LARGEST_SIDE}")
    if header not in HEADER_KINDS:
        raise ValueError(f"header must be one of {list(HEADER_KINDS)}, not {header!r}")
    if picture.icon is not None and picture.icon not in ICON_TYPES:
        raise ValueError(f"icon must be one of {list(ICON_TYPES)} or None, not {picture.icon!r}")
    where = "element_header" if header == "array" else "header"
    if picture.rle and info == "os2":
        raise ValueError(f"the OS/2 1.x header ({where}='os2') has no compression field")
    if picture.dpi is not None and info == "os2":
        raise ValueError(f"the OS/2 1.x header ({where}='os2') has no resolution fields")
    if picture.hotspot is not None and picture.icon is None:
        raise ValueError("a hotspot belongs to an icon or pointer (give icon=...)")
    if picture.display_size is not None and header != "array":
        raise ValueError("display sizes belong to the images of a bitmap array (header='array')")
    if picture.palette is not None and mode in ("L", "RGB"):
        raise ValueError(f"mode {mode} takes no palette")


def _plain_bits(picture, header):
    """The bits of a plain bitmap, refusing what the module would write otherwise
    than asked, or not at all."""
    mode, allowed = picture.mode, _MODES[picture.mode][1]
    bits = allowed[0] if picture.bits is None else picture.bits
    if bits not in allowed:
        raise ValueError(f"mode {mode} is written at {allowed} bits, not {bits}")
    if picture.rle and mode not in ("L", "P"):
        raise ValueError(f"run-length coding is for 4- and 8-bit images, not mode {mode}")
    if mode == "RGBA" and header != "windows":
        raise ValueError("RGBA lines make a 32-bit Windows bitmap (header='windows'), or an "
                         "icon or pointer (icon='ci', 'cp', 'ic' or 'pt')")
    if mode == "RGBA" and picture.palette is not None:
        raise ValueError(f"mode {mode} takes no palette")
    return bits


def _opaque_colours(view, most):
    """How many colours the opaque pixels of RGBA lines have, counting to `most` + 1."""
    found = set()
    for start in range(0, len(view), 4):
        if view[start + 3] >= _OPAQUE:
            found.add(bytes(view[start:start + 3]))
            if len(found) > most:
                break
    return len(found)


def _bitmap_bytes(width, height, bits):
    return (width * bits + 31) // 32 * 4 * height


def _icon_bits(picture, header, view):
    """The bits of an icon's colour bitmap: as asked, else (from RGBA) the fewest
    of 1, 4 and 8 that hold its opaque colours (or its palette), else 24."""
    mode, mono = picture.mode, picture.icon in _MONO_TYPES
    if header == "windows":
        raise ValueError("icons and pointers have OS/2 headers ('os2', 'os2v2' or 'array'), "
                         "not 'windows'")
    if picture.rle:
        raise ValueError("icons and pointers are stored without compression")
    bits = picture.bits
    allowed = _ICON_RGBA_BITS["mono" if mono else "colour"] if mode == "RGBA" else \
        _MODES[mode][1]
    if bits is not None and bits not in allowed:
        raise ValueError(f"icon {picture.icon!r} of mode {mode} is written at {allowed} bits, "
                         f"not {bits}")
    if mode != "RGBA" or mono:
        bits = bits or allowed[0]  # mono icons: black or white by luma
    elif picture.palette is not None:
        entries = len(_palette_flat(picture.palette)) // 3
        bits = bits or next(b for b in (1, 4, 8) if entries <= 1 << b)
    elif bits != 24:
        colours = _opaque_colours(view, 1 << (bits or 8))
        if bits is None:
            bits = next((b for b in (1, 4, 8) if colours <= 1 << b), 24)
        elif colours > 1 << bits:
            raise ValueError(f"the opaque pixels have more colours than a {bits}-bit icon "
                             "holds: give more bits, or a palette")
    if mode == "RGBA" and picture.palette is not None and (mono or bits == 24):
        raise ValueError(f"a {'mono' if mono else '24-bit'} icon of RGBA lines takes no palette")
    stored = 24 if mode == "RGB" else bits
    # The module collects an icon in memory: the mask bitmap in one block, the
    # colour bitmap with a line of a byte a pixel in another.
    colour = 0 if mono else picture.width + _bitmap_bytes(picture.width, picture.height, stored)
    mask = _bitmap_bytes(picture.width, 2 * picture.height, 1)
    if max(colour, mask) > _LARGEST_ICON_BLOCK:
        raise ValueError(f"a {picture.width} x {picture.height} icon at {stored} bits is too "
                         f"large: its mask bitmap, and its colour bitmap with a line of "
                         f"{picture.width} bytes, may take {_LARGEST_ICON_BLOCK} bytes each")
    return bits


def _stored_hotspot(picture):
    """An icon's hotspot as OS/2 stores it, y counted from the bottom line: as
    given, else a pointer's top left pixel and an icon's middle (where OS/2's
    own icons have it), as the tool places them."""
    width, height = picture.width, picture.height
    if picture.hotspot is None:
        return (0, height - 1) if picture.icon in ("cp", "pt") else (width // 2, height // 2)
    x, y = _int_pair(picture.hotspot, "hotspot")
    if not (x < width and y < height):
        raise ValueError(f"hotspot {(x, y)} lies outside the {width} x {height} picture")
    return x, height - 1 - y


def write(target, width, height=None, mode=None, data=None, header=None, rle=False,
          palette=None, dpi=None, bits=None, icon=None, hotspot=None, display_size=None,
          element_header=None, handle_timeout=None):
    """Writes one image, or an OS/2 bitmap array of several, to a path or a
    binary file object.

    write(target, width, height, mode, data, ...) writes one image. `data` holds
    the lines top first, laid out as Pillow's Image.tobytes() gives them for
    `mode` ("1" packed 8 pixels a byte, "L" and "P" a byte per pixel, "RGB" 3
    bytes, "RGBA" 4). `header`: "windows" (the default), "os2" (OS/2 1.x),
    "os2v2" (OS/2 2.x) or "array" (an OS/2 bitmap array of this one image).
    `rle` run-length codes a 4- or 8-bit image. `palette`: (r, g, b) entries or
    bytes, for modes "1" and "P" (default: gray levels). `dpi`: a number or
    (x, y). `bits`: 4 writes a mode "P" image whose indices are all below 16
    with a 16-entry palette. Mode "RGBA" makes a 32-bit Windows bitmap with its
    alpha. `handle_timeout`: as for bmpline.open.

    `icon` makes it an OS/2 icon or pointer: "ci" colour icon, "cp" colour
    pointer, "ic" mono icon, "pt" mono pointer; its header is "os2" (the
    default), "os2v2" or "array". From mode "RGBA" the masks come from the alpha:
    128 and above is opaque, below transparent; a mono one is black where a
    pixel is opaque and darker than half, white where lighter. A colour one's
    bitmap has `bits` 1, 4 or 8 (a palette made from its colours, or the
    nearest entries of `palette`) or 24; by default the fewest of 1, 4 and 8
    that hold its opaque colours, else 24. From the other modes it is opaque
    everywhere (a mono one black or white by the same rule). `hotspot`: (x, y),
    x from the left, y from the top, within the picture (default: a pointer's
    top left pixel, an icon's middle, (width // 2, height // 2) counting y from
    the bottom as OS/2 does). `display_size`: (cx, cy), an array element's
    display size fields.

    write(target, pictures, ...) writes a list of bmpline.Picture as one OS/2
    bitmap array (header "array"), each with its own options; plain images,
    icons and pointers may be mixed. write(target, picture) writes one Picture
    as the single image it describes. An array's elements have OS/2 2.x info
    headers (element_header "os2v2", the default) or OS/2 1.x ones ("os2").

    A write refused or failed leaves nothing at a path that held nothing."""
    if isinstance(width, (list, tuple, Picture)):
        given = (height, mode, data, palette, dpi, bits, icon, hotspot, display_size)
        if rle or any(value is not None for value in given):
            raise ValueError("a Picture holds its own image options")
        pictures = [width] if isinstance(width, Picture) else list(width)
        if not pictures or not all(isinstance(p, Picture) for p in pictures):
            raise ValueError("write takes one image, or a list of one or more bmpline.Picture")
    else:
        pictures = [Picture(width, height, mode, data, bits=bits, palette=palette, rle=rle,
                            dpi=dpi, icon=icon, hotspot=hotspot, display_size=display_size)]
    if header is None and isinstance(width, (list, tuple)):
        header = "array"
    elif header is None:
        header = "windows" if pictures[0].icon is None else "os2"
    if len(pictures) > 1 and header != "array":
        raise ValueError(f"several images make a bitmap array (header='array'), not {header!r}")
    if element_header is not None and header != "array":
        raise ValueError("element_header is for the images of a bitmap array (header='array')")
    info = (element_header or "os2v2") if header == "array" else header
    if info not in ("os2", "os2v2") and header == "array":
        raise ValueError(f"element_header must be 'os2v2' or 'os2', not {element_header!r}")
    elements = [_element(picture, header, info) for picture in pictures]
    core = header == "array" and info == "os2"
    job = _Job(HEADER_KINDS[header], _CORE_HEADER_BYTES if core else 0, elements, handle_timeout)
    if is_path(target):
        _write_file(target, job)
    else:
        _write_stream(target, job)


class _Element:
    """What _put hands the module for one image: the description, the settings,
    the lines."""

    def __init__(self, description, settings, lines, size, height):
        self.description, self.settings, self.lines = description, settings, lines
        self.size, self.height = size, height


def _element(picture, header, info):
    _check_image(picture, header, info)
    width, height, mode = picture.width, picture.height, picture.mode
    size = line_bytes(mode, width)
    view = memoryview(picture.data).cast("B")
    if picture.icon is None:
        bits = _plain_bits(picture, header)
    else:
        bits = _icon_bits(picture, header, view)
    if len(view) != size * height:
        raise ValueError(f"{width} x {height} pixels of mode {mode} are {size * height} bytes, "
                         f"not {len(view)}")
    if bits == 4 and mode == "P" and view.tobytes().translate(None, bytes(range(16))):
        raise ValueError("a 4-bit image takes palette indices 0 to 15 only")
    colour_class, _, layout = _MODES[mode]
    settings = []
    if picture.icon is not None:
        settings.append((m.BMPTYPE, ICON_TYPES[picture.icon], None))
    if mode == "RGBA":
        settings.append((m.BMPALPHA, 1, None))
        colour_class, bits = _RGBA_DESCRIPTIONS[bits]
    settings.append((m.LAYOUT, layout, None))
    if picture.palette is not None:
        settings.append((m.PALETTE, 0, _palette_bytes(picture.palette, 1 << bits)))
    if picture.dpi is not None or (header == "array" and info != "os2"):
        # An array's next element keeps the resolution of the one before.
        dpi = (0, 0) if picture.dpi is None else _dpi_pair(picture.dpi)
        settings.append((m.RESOLUTION, 3, (ctypes.c_int32 * 2)(*dpi)))
    if picture.icon is not None:
        settings.append((m.BMPHOTSPOT, 0, (ctypes.c_int16 * 2)(*_stored_hotspot(picture))))
    if picture.display_size is not None:
        settings.append((m.BMPDISPLAYSIZE, 0,
                         (ctypes.c_int16 * 2)(*_int_pair(picture.display_size, "display_size"))))
    description = m.Description(width=width, height=height, colourClass=colour_class,
                                bitsPerSample=bits, compression=1 if picture.rle else 0)
    return _Element(description, settings, _lines_buffer(picture.data, view), size, height)


class _Job:
    """A file to write: its header kind (and the size of an array's element
    headers, 0 for the default), its images, how long to wait for a handle."""

    def __init__(self, header_kind, element_header_bytes, elements, handle_timeout):
        self.header_kind, self.element_header_bytes = header_kind, element_header_bytes
        self.elements, self.handle_timeout = elements, handle_timeout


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
    """Opens a writing handle; for each image applies its settings and hands over
    its lines bottom first (the order BMP stores them), starting each image
    after the first as the array's next element; closes the handle."""

    def check(rc):
        if streams is not None:
            streams.check(rc, context)
        elif rc != m.OK:
            raise error_for(rc, context)

    first = job.elements[0]
    handle = m.open_handle(name, mode, ctypes.byref(first.description), streams is not None,
                           context, job.handle_timeout)
    if handle < 0:
        check(-handle)
    lib = m.library(streams is not None)
    try:
        rc = lib.IFFCONTROL(handle, m.BMPHEADER, job.header_kind, job.element_header_bytes,
                            None)
        for element in job.elements:
            if rc == m.OK and element is not first:
                rc = lib.IFFCONTROL(handle, m.BMPNEXTIMAGE, 0, 0,
                                    ctypes.byref(element.description))
            if rc == m.OK:
                rc = _put_element(lib, handle, element)
    finally:
        closed = m.close_handle(lambda h: _close(lib, h), handle)
    check(rc)
    check(closed)


def _close(lib, handle):
    closed = lib.IFFCLOSE(handle)
    if closed == WriteFailed.code:
        # When the last block failed the handle stays open; this releases
        # it (a handle already released answers IFF_INVALID).
        lib.IFFCLOSE(handle)
    return closed


def _put_element(lib, handle, element):
    rc = m.OK
    for code, value, data in element.settings:
        rc = lib.IFFCONTROL(handle, code, value, 0, data)
        if rc != m.OK:
            return rc
    address, size = ctypes.cast(element.lines, ctypes.c_void_p).value, element.size
    row = element.height
    while rc == m.OK and row > 0:
        row -= 1
        rc = lib.IFFPUTLINE(handle, 1, address + row * size, 0)
    return rc
