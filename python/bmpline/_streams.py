"""The module's stream callbacks over a Python file object, so that anything
with read (or readinto), write, seek and tell can hold a bitmap."""

import ctypes
import io

from . import _module
from ._errors import error_for

_SEEK_FAILED = -1
_LARGEST_POSITION = 0x7FFFFFFF  # positions are 32-bit signed
# One type for every transfer, sliced to the count: a type per count would be
# made, and kept by ctypes, for every count the module asks for.
_LARGEST_TRANSFER = ctypes.c_char * 0xFFFF


class HostStreams:
    """A stream callback table over `file`, positions counted from where the file
    stood when it was handed over. The table's address is the module's name
    argument; the object must outlive every handle opened on it."""

    def __init__(self, file):
        self.file = file
        self.base = file.tell()
        self.failure = None  # the first exception a callback caught
        readinto = getattr(file, "readinto", None)
        self._readinto = readinto if readinto is not None else self._readinto_by_read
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

    def _readinto_by_read(self, target):
        data = self.file.read(len(target))
        target[:len(data)] = data
        return len(data)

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
            target = memoryview(_LARGEST_TRANSFER.from_address(buffer)).cast("B")[:count]
            got = self._readinto(target) or 0
            while 0 < got < count:  # a raw stream may deliver less than asked
                more = self._readinto(target[got:]) or 0
                if more == 0:
                    break
                got += more
            return got
        except BaseException as error:
            return self._fail(error, 0)

    def _write(self, stream, buffer, count):
        try:
            data = memoryview(ctypes.string_at(buffer, count))  # the file may keep what it gets
            done = 0
            while done < count:
                written = self.file.write(data[done:])
                if not written:
                    break
                done += written
            return done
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
