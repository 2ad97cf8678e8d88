"""The module's shared library: finding it, its seven functions, and the one
door through which every call goes."""

import contextlib
import ctypes
import ctypes.util
import gc
import os
import sys
import threading
import time
from pathlib import Path

from ._errors import NoHandle

LIBRARY_FILE = "libbmpline.so.1"

# Open modes and flags.
MODE_READ = 0
MODE_WRITE = 1
OPEN_MEMORY = 0x40
OPEN_HOSTSTREAMS = 0x80

# Control codes.
LINESIZE = 1
PALETTE = 2
LAYOUT = 3
RESOLUTION = 7
IMAGECOUNT = 10
SELECTIMAGE = 11
BMPHEADER = 0x4401
BMPALPHA = 0x4402  # RGBA delivery; modules without it answer IFF_UNSUPPORTED
BMPHOTSPOT = 0x4403  # an icon's or pointer's hotspot; likewise

# Sample layouts.
LAYOUT_PACKED = 0
LAYOUT_INDEX = 1
LAYOUT_SCALED = 3

# Colour classes.
CLASS_BILEVEL, CLASS_GRAY, CLASS_PALETTE, CLASS_RGB = 0, 1, 2, 3

# Writing icons, pointers and arrays.
BMPTYPE = 0x4404
BMPDISPLAYSIZE = 0x4405
BMPNEXTIMAGE = 0x4406
BMPPOSITION = 0x4407  # a memory open's reading position
# Types for BMPTYPE: a file's or array element's two type letters, little-endian.
TYPE_BITMAP = 0x4D42  # "BM"
TYPE_COLOURICON = 0x4943  # "CI"
TYPE_COLOURPOINTER = 0x5043  # "CP"
TYPE_ICON = 0x4349  # "IC"
TYPE_POINTER = 0x5450  # "PT"

OK = 0
NOHANDLE = NoHandle.code
UNSUPPORTED = 3
BADVALUE = 4
READFAILED = 10


class Description(ctypes.Structure):
    _fields_ = [("hostData", ctypes.c_uint8 * 4), ("width", ctypes.c_int16),
                ("height", ctypes.c_int16), ("colourClass", ctypes.c_int16),
                ("bitsPerSample", ctypes.c_int16), ("compression", ctypes.c_int16),
                ("accepted", ctypes.c_int16)]


_i16, _u16, _i32, _ptr = ctypes.c_int16, ctypes.c_uint16, ctypes.c_int32, ctypes.c_void_p
OpenProc = ctypes.CFUNCTYPE(_i16, _ptr, _i16, _i16)
CloseProc = ctypes.CFUNCTYPE(_i16, _i16)
ReadProc = ctypes.CFUNCTYPE(_u16, _i16, _ptr, _u16)
WriteProc = ctypes.CFUNCTYPE(_u16, _i16, _ptr, _u16)
SeekProc = ctypes.CFUNCTYPE(_i32, _i16, _i32, _i16)


class Memory(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("size", ctypes.c_size_t)]


class StreamProcs(ctypes.Structure):
    _fields_ = [("openProc", OpenProc), ("closeProc", CloseProc), ("readProc", ReadProc),
                ("writeProc", WriteProc), ("seekProc", SeekProc)]


_SIGNATURES = {
    "IFFOPEN": (_i16, [_ptr, _u16, ctypes.POINTER(Description)]),
    "IFFCLOSE": (_i16, [_i16]),
    "IFFGETLINE": (_i16, [_i16, _u16, _ptr, _i16]),
    "IFFPUTLINE": (_i16, [_i16, _u16, _ptr, _i16]),
    "IFFSEEK": (_i16, [_i16, _i16]),
    "IFFCONTROL": (_i16, [_i16, _u16, _i16, _i32, _ptr]),
}


def _candidates():
    """Where the library may be, in the order tried."""
    explicit = os.environ.get("BMPLINE_LIBRARY")
    if explicit:
        return [explicit]  # an explicit choice is never overridden
    found = []
    shipped = Path(__file__).with_name(LIBRARY_FILE)  # built into the package by pip
    if shipped.exists():
        found.append(str(shipped))
    try:
        from ._location import LIBRARY  # written by `cmake --install`
        found.append(os.path.normpath(Path(__file__).parent / LIBRARY))
    except ImportError:
        pass
    found.append(LIBRARY_FILE)  # the system loader's search
    system = ctypes.util.find_library("bmpline")
    if system:
        found.append(system)
    return found


def _load():
    """The library twice over: calls that let other threads run while the module
    works, and calls that keep the interpreter's lock, for handles whose stream
    callbacks are Python's and would otherwise take the lock back at every
    callback."""
    tried = []
    for candidate in _candidates():
        try:
            loaded = ctypes.CDLL(candidate), ctypes.PyDLL(candidate)
        except OSError as error:
            tried.append(f"{candidate} ({error})")
            continue
        for library in loaded:
            for name, (result, arguments) in _SIGNATURES.items():
                function = getattr(library, name)
                function.restype, function.argtypes = result, arguments
        return loaded
    raise OSError("cannot load the bmpline library; tried " + "; ".join(tried) +
                  ". Set BMPLINE_LIBRARY to the path of " + LIBRARY_FILE)


_libraries = None
# The module is not reentrant and ctypes lets other threads run during a call:
# one call at a time, and none from inside a stream callback of another.
_lock = threading.RLock()
_inside = False


def library(callbacks=False):
    """The loaded library (loading it at the first use); with `callbacks`, the one
    whose calls keep the interpreter's lock."""
    global _libraries
    with _lock:
        if _libraries is None:
            _libraries = _load()
        return _libraries[1 if callbacks else 0]


def library_path():
    """The file name the library was loaded from."""
    return library()._name


# Handles whose readers were collected while the module was busy, with what
# their streams need until the close: closed when the module is free again.
_orphans = []
# The handles this package holds, each with the thread that opened it; _free is
# told whenever one is closed.
_owners = {}
_free = threading.Condition(_lock)
_HANDLES = 4


@contextlib.contextmanager
def entered(callbacks=False):
    """Holds the module for a sequence of calls; yields the library. `callbacks`:
    the calls run the package's Python stream callbacks."""
    global _inside
    with _lock:
        if _inside:
            raise RuntimeError("bmpline was called from inside one of its own stream callbacks")
        lib = library(callbacks)
        _inside = True
        try:
            yield lib
        finally:
            while _orphans:
                handle = _orphans.pop()[0]
                lib.IFFCLOSE(handle)
                released(handle)
            _inside = False


def released(handle):
    """Records that `handle` was closed (inside entered()), waking a waiting open."""
    _owners.pop(handle, None)
    _free.notify_all()


def _waiting_time(timeout):
    return sys.modules[__package__].handle_timeout if timeout is None else timeout


def open_handle(name, mode, description, callbacks, context, timeout=None):
    """IFFOPEN; its result (a handle, or a negative result code). While all handles
    are in use it waits for another thread to close one, `timeout` seconds at most
    (None: bmpline.handle_timeout, where None waits as long as it takes), then
    raises NoHandle; at once when this thread holds them all."""
    timeout = _waiting_time(timeout)
    deadline = None if timeout is None else time.monotonic() + timeout
    me = threading.current_thread()
    collected = False
    with _free:
        while True:
            with entered(callbacks) as lib:
                handle = lib.IFFOPEN(name, mode, description)
            if handle != -NOHANDLE:
                if handle >= 0:
                    _owners[handle] = me
                return handle
            if list(_owners.values()).count(me) >= _HANDLES:
                if not collected:  # readers in reference cycles may hold them
                    collected = True
                    gc.collect()
                    continue
                raise NoHandle(f"{context} (this thread holds them all)")
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                raise NoHandle(f"{context} (no other thread released one within {timeout:g} s; "
                               "see bmpline.handle_timeout)")
            _free.wait(left)


def close_orphan(handle, keep):
    """Closes the handle of a reader being collected, now or, when the collection
    runs inside a call of the module, once that call is over; `keep` stays alive
    until then. Results are dropped: nobody is left to tell."""
    with _lock:
        if _inside:
            _orphans.append((handle, keep))
        else:
            library().IFFCLOSE(handle)
            released(handle)
