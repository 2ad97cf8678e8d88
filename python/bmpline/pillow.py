"""A Pillow plugin over bmpline; importing this module registers it.

Image.open then reads OS/2 bitmap arrays ("BA"), single OS/2 icons and pointers,
and OS/2 2.x bitmaps through the module, with n_frames and seek() over the
images of an array and info["dpi"]; register(prefer_bmpline=True) has the module
read ordinary "BM" files too, in place of Pillow's own reader (which still reads
what the module refuses). Image.save(f, "BMPLINE", header="os2v2", rle=True)
writes through the module; the options are those of bmpline.write (header, rle,
dpi, bits)."""

from PIL import Image, ImageFile, ImagePalette

from . import _reader, _writer
from ._errors import BadFormat, ReadFailed, SeekFailed
from ._formats import line_bytes

FORMAT = "BMPLINE"
_OS2_TYPES = (b"BA", b"CI", b"CP", b"IC", b"PT")
_MAPPED_MODES = ("L", "P", "RGBA")
_prefer_bmpline = False


def _os2v2_header(prefix):
    """Whether a "BM" file's info header has an OS/2 2.x size (low 16 bits: all
    the 16-byte prefix holds)."""
    size = int.from_bytes(prefix[14:16], "little")
    return 16 <= size <= 64 and size % 4 == 0 and size not in (40, 52, 56)


def _accept(prefix):
    if prefix[:2] in _OS2_TYPES:
        return True
    return prefix[:2] == b"BM" and (_prefer_bmpline or _os2v2_header(prefix))


class BmplineImageFile(ImageFile.ImageFile):
    """Modes that Pillow keeps a byte (or four) per pixel, as the module delivers
    them, take the module's lines in place (Image.frombuffer). For the others,
    Pillow's raw decoder takes them: `load_seek` opens the module on the current
    image and `load_read` hands over its lines a block at a time. Either way Pillow
    flips the lines when the file stores the bottom line first."""

    format = FORMAT
    format_description = "Windows or OS/2 bitmap, OS/2 bitmap array, icon or pointer (bmpline)"

    def _open(self):
        self._fp = self.fp  # Pillow lets go of fp after a load; seek() needs it again
        self._start = self.fp.tell()
        self._frame = 0
        self._loading = None
        try:
            with self._reader() as reader:
                self._take(reader)
        except (BadFormat, ReadFailed, SeekFailed) as error:
            if error.__cause__ is not None:
                raise  # the file object failed, not the file
            raise SyntaxError(str(error)) from error  # not identified: other plugins may try
        # An array's other images are read from the file after the first is loaded.
        self._close_exclusive_fp_after_loading = self._n_frames == 1

    @property
    def n_frames(self):
        return self._n_frames

    @property
    def is_animated(self):
        return self._n_frames > 1

    def seek(self, frame):
        if not self._seek_check(frame):
            return
        self.fp = self._fp
        with self._reader() as reader:
            reader.select(frame)
            self._take(reader)
        self._frame = frame

    def tell(self):
        return self._frame

    def load(self):
        if self.tile and self.mode in _MAPPED_MODES:
            with self._reader() as reader:
                if self._frame:
                    reader.select(self._frame)
                lines = bytearray(line_bytes(reader.mode, reader.width) * reader.height)
                reader.readinto(lines, order="stored")
            image = Image.frombuffer(self.mode, self.size, lines, "raw", *self.tile[0][3])
            self.im, self.readonly, self.tile = image.im, image.readonly, []
            if self._exclusive_fp and self._close_exclusive_fp_after_loading:
                self.fp.close()
            self.fp = None  # as Pillow's loading leaves it
        try:
            return super().load()
        finally:
            self._stop_loading()

    def load_seek(self, position):
        self._stop_loading()
        self._loading = self._reader()
        if self._frame:
            self._loading.select(self._frame)

    def load_read(self, size):
        reader = self._loading
        return reader._next_lines(max(1, size // line_bytes(reader.mode, reader.width)))

    def _stop_loading(self):
        if self._loading is not None:
            reader, self._loading = self._loading, None
            reader.close()

    def _reader(self):
        # A path is read by the module's own file streams, as Pillow maps a file
        # by its name; anything else through Python callbacks.
        if self.filename:
            return _reader.open(self.filename)
        self.fp.seek(self._start)
        return _reader.open(self.fp)

    def _take(self, reader):
        self._size, self.mode, self._n_frames = reader.size, reader.mode, reader.n_images
        self.palette = None
        if reader.mode == "P":
            self.palette = ImagePalette.raw("RGB", b"".join(bytes(e) for e in reader.palette))
        if reader.dpi is None:
            self.info.pop("dpi", None)
        else:
            self.info["dpi"] = reader.dpi
        orientation = 1 if reader.top_down else -1
        self.tile = [("raw", (0, 0) + self.size, 0, (reader.mode, 0, orientation))]


def _save(image, fp, filename):
    options = image.encoderinfo
    if image.mode not in ("1", "L", "P", "RGB"):
        raise OSError(f"cannot write mode {image.mode} as {FORMAT}")
    bits = options.get("bits")
    palette = None
    if image.mode == "P":
        palette = bytes(image.getpalette("RGB"))[:48 if bits == 4 else 768]
    _writer.write(fp, image.width, image.height, image.mode, image.tobytes(),
                  header=options.get("header", "windows"), rle=options.get("rle", False),
                  palette=palette, dpi=options.get("dpi"), bits=bits)


def register(prefer_bmpline=False):
    """Registers the plugin; with `prefer_bmpline` the module also reads the "BM"
    files Pillow's own reader would."""
    global _prefer_bmpline
    _prefer_bmpline = prefer_bmpline
    Image.preinit()  # Pillow's BMP reader is registered before it is moved behind this one
    Image.register_open(FORMAT, BmplineImageFile, _accept)
    Image.register_save(FORMAT, _save)
    # Pillow asks the readers in the order of Image.ID: this one goes first, so that
    # it, not Pillow's BMP reader, gets the OS/2 2.x files.
    Image.ID.remove(FORMAT)
    Image.ID.insert(0, FORMAT)


register()
