"""The module's stream callbacks over any Python file object with read (or
readinto), write, seek and tell; and bytes the module reads in place, without
callbacks (an in-memory file's, among them).

The module reads a plain image one stored line per read call, so a callback runs
for every line: each does as little Python as it can."""

import ctypes
import io
import mmap

from . import _module
from ._errors import TooLarge, error_for
from ._formats import describe_target

_SEEK_FAILED = -1
_LARGEST_POSITION = 0x7FFFFFFF  # positions are 32-bit signed
_PIPE_CHUNK_BYTES = 1 << 20  # a stream that cannot seek is read this much at a time


class _Table:
    """A stream callback table. Its address is the module's name argument; the
    object must outlive every handle opened on it."""

    open_flag, callbacks = _module.OPEN_HOSTSTREAMS, True

    def __init__(self):
        self.failure = None  # the first exception a callback caught
        self.table = _module.StreamProcs(
            _module.OpenProc(self._open), _module.CloseProc(self._close),
            _module.ReadProc(self._read), _module.WriteProc(self._write),
            _module.SeekProc(self._seek))

    @property
    def name(self):
        return ctypes.addressof(self.table)

    def check(self, rc, context):
        """Raises what a call's result and its callbacks' failures say, if anything."""
        failure, self.failure = self.failure, None
        if failure is not None and not isinstance(failure, Exception):
            raise failure  # KeyboardInterrupt and the like pass unchanged
        if rc != _module.OK:
            raise error_for(rc, context) from failure
        if failure is not None:
            raise failure

    def _fail(self, error, result):
        if self.failure is None:
            self.failure = error
        return result


class HeldBytes:
    """Bytes the module reads in place (IFF_OPEN_MEMORY), from `base` on: no
    callbacks, no copy. The object keeps the bytes alive while handles use them;
    `source` is what messages name. `file`, when given, is what the bytes came
    from: leave_file() puts it where the module's reading stopped, as reading
    through the file's methods would have left it.

    A bytes object is kept as it is, and a copy-on-write mapping (mmap.ACCESS_COPY,
    which ctypes can address; the module never writes) read where it lies until
    release(); anything else is copied once."""

    open_flag, callbacks = _module.OPEN_MEMORY, False

    def __init__(self, data, base=0, source=None, file=None):
        self.source = source
        if isinstance(data, mmap.mmap):
            self._data = (ctypes.c_char * len(data)).from_buffer(data)
            address = ctypes.addressof(self._data)
        else:
            self._data = bytes(data)
            address = ctypes.cast(ctypes.c_char_p(self._data), ctypes.c_void_p).value or 0
        self._base = min(base, len(self._data))
        self._file = file
        self._memory = _module.Memory(address + self._base, len(self._data) - self._base)

    def release(self):
        """Lets go of the bytes, so that a mapping can close; no handle may use them."""
        self._data = None

    def position(self, lib, handle):
        """Where the handle's reading stopped, counted from the start of the bytes."""
        position = ctypes.c_size_t()
        if lib.IFFCONTROL(handle, _module.BMPPOSITION, 0, 0, ctypes.byref(position)) != _module.OK:
            return None
        return self._base + position.value

    def stopped(self, lib, handle):
        """Where the handle's reading stopped in the file, or None without a file."""
        return None if self._file is None else self.position(lib, handle)

    def leave_file(self, position):
        if position is not None:
            self._file.seek(position)

    @property
    def name(self):
        return ctypes.addressof(self._memory)

    def check(self, rc, context):
        if rc != _module.OK:
            raise error_for(rc, context)


class FileStreams(_Table):
    """Over a file object's own methods, positions counted from where the file stood
    when it was handed over.

    A file object may keep what it is handed, so it never sees the module's
    memory: it reads into a buffer of this object's, whose view is released after
    each call, and the bytes are copied on from there."""

    def __init__(self, file):
        self.file = file
        self.base = file.tell()
        readinto = getattr(file, "readinto", None)
        self._readinto = readinto if readinto is not None else self._readinto_by_read
        self._scratch = ctypes.create_string_buffer(0)
        super().__init__()

    def _readinto_by_read(self, target):
        data = self.file.read(len(target))
        target[:len(data)] = data
        return len(data)

    def _read_some(self, target):
        """One readinto into `target`, a view released afterwards; the count it gave."""
        asked = len(target)
        with target:
            got = self._readinto(target) or 0
        if not 0 <= got <= asked:
            raise OSError(f"{describe_target(self.file)}: readinto() returned {got} "
                          f"for {asked} bytes")
        return got

    def _open(self, name, flags, permission):
        try:
            self.file.seek(self.base)
            return 0
        except BaseException as error:
            return self._fail(error, -1)

    def _close(self, stream):
        try:
            flush = getattr(self.file, "flush", None)
            if flush is not None:
                flush()
            return 0
        except BaseException as error:
            return self._fail(error, -1)

    def _read(self, stream, buffer, count):
        try:
            if len(self._scratch) < count:
                # A new one: the file may hold a view of the old.
                self._scratch = ctypes.create_string_buffer(count)
            with memoryview(self._scratch).cast("B") as scratch:
                got = self._read_some(scratch[:count])
                while 0 < got < count:  # a raw stream may deliver less than asked
                    more = self._read_some(scratch[got:count])
                    if more == 0:
                        break
                    got += more
            ctypes.memmove(buffer, self._scratch, got)
            return got
        except BaseException as error:
            return self._fail(error, 0)

    def _write(self, stream, buffer, count):
        try:
            write_all(self.file, ctypes.string_at(buffer, count))  # the file may keep what it gets
            return count
        except BaseException as error:
            return self._fail(error, 0)

    def _seek(self, stream, offset, origin):
        try:
            if origin == io.SEEK_SET:
                offset += self.base
            position = self.file.seek(offset, origin) - self.base
            return position if 0 <= position <= _LARGEST_POSITION else _SEEK_FAILED
        except BaseException as error:
            return self._fail(error, _SEEK_FAILED)


def write_all(file, data):
    """Hands `data` to file.write until it has taken all; a write that takes
    nothing, or answers a count it cannot have taken, ends it with OSError."""
    pending = memoryview(data)
    while pending:
        written = file.write(pending)
        if written is None or not 0 < written <= len(pending):
            raise OSError(f"{describe_target(file)}: write() returned {written!r} "
                          f"for {len(pending)} bytes")
        pending = pending[written:]


def _read_whole(file, max_bytes, context):
    """All that a stream that cannot seek holds, at most `max_bytes` (None: no bound)."""
    chunks, total = [], 0
    while True:
        chunk = file.read(_PIPE_CHUNK_BYTES)
        if not chunk:
            return b"".join(chunks)
        total += len(chunk)
        if max_bytes is not None and total > max_bytes:
            raise TooLarge(f"{context}: a stream that cannot seek holds more than "
                           f"max_bytes={max_bytes}")
        chunks.append(chunk)


def reading_streams(file, max_bytes=None, context=""):
    """What a reader reads `file` through. An io.BytesIO is read in place from
    its bytes: getvalue() hands them over (in CPython without a copy, unless a
    view of the BytesIO is held) and leaves the BytesIO free to change (later
    writes copy them first), where getbuffer() would copy the bytes a BytesIO was
    made from and then refuse to let it grow. A stream that cannot seek is read
    whole first and then read in place, since the module seeks; bytes held as
    HeldBytes are read in place; any other file object through its methods."""
    if isinstance(file, HeldBytes):
        return file
    if type(file) is io.BytesIO:  # a subclass may read otherwise
        return HeldBytes(file.getvalue(), file.tell(), file, file)
    seekable = getattr(file, "seekable", None)
    if seekable is not None and not seekable():
        return HeldBytes(_read_whole(file, max_bytes, context))
    return FileStreams(file)
