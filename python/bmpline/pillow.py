"""A Pillow plugin over bmpline; importing this module registers it.

Image.open then reads what Pillow's own BMP reader cannot open through the
module: OS/2 bitmap arrays ("BA"), single OS/2 icons and pointers, and the "BM"
files Pillow refuses (OS/2 2.x short headers, Huffman 1D and RLE24 among them),
with n_frames and seek() over the images of an array. Every file Pillow reads
stays Pillow's, as if this module were not imported; register(prefer_bmpline=True)
has the module read those "BM" files too (Pillow still reads what the module
refuses). info holds "dpi", "compression" (Pillow's numbers 0, 1, 2 for none,
RLE8, RLE4; "huffman1d" and "rle24" for OS/2's own) and, for icons and pointers,
"hotspot" (x, y from the top left). ImageFile.LOAD_TRUNCATED_IMAGES loads a
file that ends early with the lines it does not hold as index 0.
Image.save(f, "BMPLINE", header="os2v2", rle=True) writes through the module;
the options are those of bmpline.write (header, element_header, rle, dpi, bits,
and for icons and pointers icon, hotspot and palette). An RGBA image is a 32-bit bitmap with alpha.
Image.save(f, "BMPLINE", icon="ci", hotspot=(x, y)) writes an OS/2 icon or pointer
from the image and its transparency, through RGBA (hotspot default: a read
icon's info["hotspot"]); save_all=True with append_images=[...] writes every
frame into one bitmap array, where icon, bits, hotspot and display_size may each
be a list of one value per image."""

import io
import itertools
import mmap
import os
import warnings

from PIL import BmpImagePlugin, Image, ImageFile, ImagePalette, ImageSequence

from . import _reader, _writer
from ._errors import BadFormat, ReadFailed, SeekFailed
from ._formats import line_bytes
from ._streams import HeldBytes

FORMAT = "BMPLINE"
_OS2_TYPES = (b"BA", b"CI", b"CP", b"IC", b"PT")
_MAPPED_MODES = ("L", "P", "RGBA")
# An uncompressed 8-bit image's stored lines are the pixels of these modes (a gray
# image's palette is the identity ramp), so Pillow can leave them in the file.
_FILE_MODES = ("L", "P")
# Pillow's BMP reader numbers the compressions in info; OS/2's 3 and 4 mean
# other codings than its 3 and 4 (bit fields, JPEG), so they go by name.
_COMPRESSIONS = {"none": 0, "rle8": 1, "rle4": 2}
_prefer_bmpline = False
# Pillow 10.1 made Image.mode a read-only property over _mode, as its plugin guide
# says; Debian 12's Pillow 9.4 keeps a plain attribute.
_MODE_ATTRIBUTE = "_mode" if isinstance(getattr(Image.Image, "mode", None), property) else "mode"
_CLOSED = "Operation on closed image"  # what Pillow's readers say
# Pillow's loading asks load_read for 64 KiB at a time; blocks of 256 KiB make
# fewer calls of the module and of the decoder, and still stay in the cache.
_BLOCK_BYTES = 1 << 18


def _accept(prefix):
    return prefix[:2] in _OS2_TYPES or prefix[:2] == b"BM"


def _pillow_opens(fp, start):
    """Whether Pillow's own BMP reader opens the "BM" file at `start` of fp: its
    headers and palette, all it reads at an open. Which files those are depends
    on Pillow's version, so it is asked rather than guessed."""
    fp.seek(start)
    try:
        BmpImagePlugin.BmpImageFile(fp)
    except Exception:  # its refusals are OSError, SyntaxError and the like
        return False
    finally:
        fp.seek(start)
    return True


def _check_pixels(size):
    """Pillow's limit, as Image.open applies it to the first frame: a warning past
    Image.MAX_IMAGE_PIXELS, DecompressionBombError past twice that."""
    limit = Image.MAX_IMAGE_PIXELS
    pixels = size[0] * size[1]
    if limit is None or pixels <= limit:
        return
    if pixels > 2 * limit:
        raise Image.DecompressionBombError(
            f"Image size ({pixels} pixels) exceeds limit of {2 * limit} pixels, could be "
            "decompression bomb DOS attack.")
    warnings.warn(f"Image size ({pixels} pixels) exceeds limit of {limit} pixels, could be "
                  "decompression bomb DOS attack.", Image.DecompressionBombWarning)


class BmplineImageFile(ImageFile.ImageFile):
    """An uncompressed 8-bit image opened by name whose file holds every line stays
    in the file: Pillow maps it and uses the stored lines in place, as its own BMP
    reader does, where the module says they start. Other modes that Pillow keeps
    as the module delivers them (a byte or four a pixel) take the module's lines
    in place (Image.frombuffer), all read in one call into the image's memory.
    The others ("1" and "RGB", which Pillow widens to a byte
    and to four bytes a pixel) are Pillow's loading of a raw tile, which asks
    load_read for the lines a block at a time. Either way Pillow flips the lines
    when the file stores the bottom line first.

    A file given by name is read again by name at each seek and load; what it
    holds then must be the image described at the open (or at the seek)."""

    format = FORMAT
    format_description = "Windows or OS/2 bitmap, OS/2 bitmap array, icon or pointer (bmpline)"

    def _open(self):
        self._fp = self.fp  # Pillow lets go of fp after a load; seek() needs it again
        self._start = self.fp.tell()
        self._frame = 0
        self._closed = False
        if not _prefer_bmpline and self.fp.read(2) == b"BM":
            if _pillow_opens(self.fp, self._start):
                # Image.open moves on to Pillow's reader, which makes the image as
                # it would without this plugin.
                raise SyntaxError("a BMP file Pillow reads itself")
        self.fp.seek(self._start)
        try:
            if self.filename:
                self._open_by_name()
            else:
                with self._reader() as reader:
                    self._take(reader)
        except (BadFormat, ReadFailed, SeekFailed) as error:
            if error.__cause__ is not None:
                raise  # the file object failed, not the file
            raise SyntaxError(str(error)) from error  # not identified: other plugins may try
        # An array's other images are read from the file after the first is loaded.
        self._close_exclusive_fp_after_loading = self._n_frames == 1

    def close(self):
        self._closed = True
        super().close()

    def __exit__(self, *exception):
        self._closed = True  # Pillow's readers read no more after the with block either
        return super().__exit__(*exception)

    @property
    def n_frames(self):
        return self._n_frames

    @property
    def is_animated(self):
        return self._n_frames > 1

    def seek(self, frame):
        if not 0 <= frame < self._n_frames:
            raise EOFError("attempt to seek outside sequence")
        if frame == self._frame:
            return
        self._need_open()
        self.fp = self._fp
        with self._reader() as reader:
            if reader.n_images != self._n_frames:
                raise OSError(f"{self._context()}: the file changed since it was opened")
            reader.select(frame)
            _check_pixels(reader.size)  # before the frame is taken, as in Pillow's own readers
            self._take(reader)
        self._frame = frame

    def tell(self):
        return self._frame

    def load(self):
        if not self.tile:
            return super().load()
        self._need_open()
        if self._file_tile is not None and self._file_holds_head():
            self.tile = [self._file_tile]
            return super().load()  # Pillow maps a single raw tile of these modes
        with self._reader() as reader:
            if self._frame:
                reader.select(self._frame)
            if _description(reader) != self._described:
                raise OSError(f"{self._context()}: the file changed since it was opened")
            try:
                if self.mode not in _MAPPED_MODES:
                    # Pillow's loading decodes the tile, taking the lines from load_read;
                    # with these overrides it does not map the file.
                    self._lines_from = reader
                    self.load_seek, self.load_read = _skip_seek, self._next_block
                    try:
                        return super().load()
                    finally:
                        self._lines_from = None
                        del self.load_seek, self.load_read
                self._map_lines(reader, self.tile[0][3][2])
            except ReadFailed as error:
                if error.__cause__ is not None:
                    raise  # the file object failed
                # Pillow's words for it; LOAD_TRUNCATED_IMAGES loads such files.
                raise ReadFailed(f"{error.context}: image file is truncated") from error
        self.tile = []
        if self._exclusive_fp and self._close_exclusive_fp_after_loading:
            self.fp.close()
        self.fp = None  # as Pillow's loading leaves it
        return super().load()

    def _next_block(self, read_bytes):
        """The next lines in stored order, a block of about max(read_bytes, _BLOCK_BYTES)
        bytes (empty after the last line)."""
        count = max(1, max(read_bytes, _BLOCK_BYTES) // line_bytes(self.mode, self.width))
        return self._lines_from._next_lines(count, ImageFile.LOAD_TRUNCATED_IMAGES)

    def _need_open(self):
        if self._closed:
            raise ValueError(_CLOSED)

    def _context(self):
        name = self.filename or "the image's file"
        return name if self._n_frames == 1 else f"{name} (image {self._frame})"

    def _open_by_name(self):
        """Takes the image from the file mapped and read in place, and, when Pillow
        can map its lines, where they lie (by name if it cannot be mapped)."""
        try:  # fp is the file Image.open opened by that name
            mapped = mmap.mmap(self.fp.fileno(), 0, access=mmap.ACCESS_COPY)
        except (OSError, ValueError):  # ValueError: an empty file
            with self._reader() as reader:
                self._take(reader)
            return
        with mapped:
            held = HeldBytes(mapped, source=self.filename)
            try:
                with _reader.open(held, max_pixels=None) as reader:
                    self._take(reader)
                    if self._in_file:
                        self._file_tile = self._lines_tile(reader, len(mapped))
                if self._file_tile is not None:
                    self._head = mapped[:self._file_tile[2]]
            finally:
                held.release()

    def _lines_tile(self, reader, size):
        """The raw tile of the stored lines when the file holds them all, else None
        (and the module reads them, by its rules for damaged files). The module
        says where they lie: passing over the first two lines ends where it says, a
        stride apart."""
        stride = (line_bytes(self.mode, self.width) + 3) & ~3  # lines pad to 4 bytes
        ends = []
        try:
            for _ in range(2):
                reader._pass_lines(1)
                ends.append(reader._taken())
        except (ReadFailed, SeekFailed):
            return None
        if None in ends or ends[1] - ends[0] != stride:
            return None
        offset = ends[0] - stride
        if offset + self.height * stride > size:
            return None
        orientation = self.tile[0][3][2]
        return ("raw", (0, 0) + self.size, offset, (self.mode, stride, orientation))

    def _file_holds_head(self):
        """Whether the file still holds every line and, before them, the bytes read
        at the open: the headers and palette the module described the image from
        (else the module reads it, and tells a changed image)."""
        offset, (_, stride, _) = self._file_tile[2], self._file_tile[3]
        try:
            descriptor = os.open(self.filename, os.O_RDONLY | getattr(os, "O_BINARY", 0))
            try:
                return (os.fstat(descriptor).st_size >= offset + self.height * stride
                        and os.read(descriptor, offset) == self._head)
            finally:
                os.close(descriptor)
        except OSError:
            return False

    def _map_lines(self, reader, orientation):
        lines = _reader.unfilled_bytearray(line_bytes(self.mode, self.width) * self.height)
        reader.readinto(lines, order="stored", partial=ImageFile.LOAD_TRUNCATED_IMAGES)
        image = Image.frombuffer(self.mode, self.size, lines, "raw", self.mode, 0, orientation)
        self.im, self.readonly = image.im, image.readonly

    def _reader(self):
        # At a load or seek, a path is read by the module's own buffered file streams
        # (the open reads it mapped, _open_by_name); an io.BytesIO in place from its
        # bytes (Pillow owns its position here, so it need not be left where reading
        # stopped); other file objects through the package's stream callbacks.
        # Image.open and seek() apply Pillow's pixel limit.
        if self.filename:
            return _reader.open(self.filename, max_pixels=None)
        if type(self.fp) is io.BytesIO:
            held = HeldBytes(self.fp.getvalue(), self._start, self.fp)
            return _reader.open(held, max_pixels=None)
        self.fp.seek(self._start)
        return _reader.open(self.fp, max_pixels=None)

    def _take(self, reader):
        self._size, self._n_frames = reader.size, reader.n_images
        setattr(self, _MODE_ATTRIBUTE, reader.mode)
        self._described = _description(reader)
        self.palette = None
        if reader.mode == "P":
            self.palette = ImagePalette.raw("RGB", bytes(itertools.chain(*reader.palette)))
        for key, value in (("dpi", reader.dpi), ("hotspot", reader.hotspot)):
            if value is None:
                self.info.pop(key, None)
            else:
                self.info[key] = value
        self.info["compression"] = _COMPRESSIONS.get(reader.compression, reader.compression)
        self._file_tile = None
        self._in_file = (reader.compression == "none" and reader.mode in _FILE_MODES
                         and len(reader.palette) == 256 and reader.header != "array"
                         and reader.hotspot is None and reader.height > 1)
        orientation = 1 if reader.top_down else -1
        self.tile = [("raw", (0, 0) + self.size, 0, (reader.mode, 0, orientation))]


def _skip_seek(position):
    pass  # the module finds the lines itself


def _description(reader):
    """What the lines of the reader's current image are laid out by."""
    return reader.size, reader.mode, reader.palette, reader.top_down


# Modes an icon or pointer is saved from, through RGBA (with their transparency).
_ICON_MODES = ("1", "L", "P", "RGB", "RGBA", "LA", "PA")


def _option(options, name, index, count):
    """The option's value for image `index` of `count`: one for all, or a list
    of one per image (a list of pairs for the pair options)."""
    value = options.get(name)
    pairs = name in ("hotspot", "display_size")
    if not isinstance(value, (list, tuple)) or (pairs and all(isinstance(v, int) for v in value)):
        return value
    if len(value) != count:
        raise ValueError(f"{name} gives {len(value)} values for {count} images")
    return value[index]


def _picture(image, options, index=0, count=1):
    """The image as a bmpline.Picture, with the save options that concern it."""
    icon, bits = _option(options, "icon", index, count), _option(options, "bits", index, count)
    hotspot = _option(options, "hotspot", index, count)
    display_size = _option(options, "display_size", index, count)
    if icon is None:
        palette = None
        if image.mode == "P":
            palette = bytes(image.getpalette("RGB"))[:48 if bits == 4 else 768]
        return _writer.Picture(image.width, image.height, image.mode, image.tobytes(),
                               bits=bits, palette=palette, rle=options.get("rle", False),
                               dpi=options.get("dpi"), hotspot=hotspot,
                               display_size=display_size)
    if image.mode not in _ICON_MODES:
        raise ValueError(f"cannot write mode {image.mode} as an icon or pointer ({FORMAT}): "
                         f"modes {list(_ICON_MODES)} can be")
    if hotspot is None:
        # A read icon's own, unless the image was cut or scaled past it since.
        inherited = image.info.get("hotspot")
        if inherited and all(0 <= v < side for v, side in zip(inherited, image.size)):
            hotspot = inherited
    rgba = image if image.mode == "RGBA" else image.convert("RGBA")
    return _writer.Picture(image.width, image.height, "RGBA", rgba.tobytes(), bits=bits,
                           palette=options.get("palette"), dpi=options.get("dpi"), icon=icon,
                           hotspot=hotspot, display_size=display_size)


def _save(image, fp, filename):
    options = image.encoderinfo
    _writer.write(fp, _picture(image, options), header=options.get("header"),
                  element_header=options.get("element_header"))


def _save_all(image, fp, filename):
    """Every frame of the image and of append_images, as one bitmap array."""
    options = image.encoderinfo
    sequences = [image] + list(options.get("append_images", []))
    count = sum(getattr(sequence, "n_frames", 1) for sequence in sequences)
    pictures = []
    for sequence in sequences:
        current = sequence.tell()
        try:
            for frame in ImageSequence.Iterator(sequence):
                pictures.append(_picture(frame, options, len(pictures), count))
        finally:
            sequence.seek(current)
    _writer.write(fp, pictures, header=options.get("header", "array"),
                  element_header=options.get("element_header"))


def register(prefer_bmpline=False):
    """Registers the plugin; with `prefer_bmpline` the module also reads the "BM"
    files Pillow's own reader would (without, they are Pillow's)."""
    global _prefer_bmpline
    _prefer_bmpline = prefer_bmpline
    Image.preinit()  # Pillow's BMP reader is registered before it is moved behind this one
    Image.register_open(FORMAT, BmplineImageFile, _accept)
    Image.register_save(FORMAT, _save)
    Image.register_save_all(FORMAT, _save_all)
    # Pillow asks the readers in the order of Image.ID, and a refusal of Pillow's
    # BMP reader (an OSError) ends Image.open: this one goes first, and passes on
    # what that reader opens.
    Image.ID.remove(FORMAT)
    Image.ID.insert(0, FORMAT)


register()
