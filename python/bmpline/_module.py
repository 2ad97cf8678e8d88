"""The module's shared library: finding it, its seven functions, and waiting
for one of its four handles."""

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
_loading = threading.Lock()


def library(callbacks=False):
    """The loaded library (loading it at the first use); with `callbacks`, the one
    whose calls keep the interpreter's lock. Threads may call it at once on
    handles of their own; a handle is used by one thread at a time."""
    global _libraries
    with _loading:
        if _libraries is None:
            _libraries = _load()
        return _libraries[1 if callbacks else 0]


def library_path():
    """The file name the library was loaded from."""
    return library()._name


# The handles this package holds, each with the thread that opened it, and how
# many closes there have been: an open that found every handle held waits for
# the next close. Reentrant: a collected reader may close its handle while this
# thread holds the lock.
_owners = {}
_closes = 0
_free = threading.Condition(threading.RLock())
_HANDLES = 4


def close_handle(close, handle):
    """Closes `handle` with `close` (IFFCLOSE, or a function that calls it); its
    result. The owner is forgotten before, as another thread may be given the
    same number at once, and waiting opens are woken after."""
    global _closes
    with _free:
        _owners.pop(handle, None)
    try:
        return close(handle)
    finally:
        with _free:
            _closes += 1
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
    while True:
        with _free:
            closes = _closes
        handle = library(callbacks).IFFOPEN(name, mode, description)
        if handle != -NOHANDLE:
            if handle >= 0:
                with _free:
                    _owners[handle] = me
            return handle
        with _free:
            mine = list(_owners.values()).count(me) >= _HANDLES
        if mine:
            if not collected:  # readers in reference cycles may hold them
                collected = True
                gc.collect()
                continue
            raise NoHandle(f"{context} (this thread holds them all)")
        left = None if deadline is None else deadline - time.monotonic()
        if left is not None and left <= 0:
            raise NoHandle(f"{context} (no other thread released one within {timeout:g} s; "
                           "see bmpline.handle_timeout)")
        with _free:
            if _closes == closes:  # none since this open tried
                _free.wait(left)


def close_orphan(handle):
    """Closes the handle of a reader being collected. Results are dropped: nobody
    is left to tell."""
    close_handle(library().IFFCLOSE, handle)
