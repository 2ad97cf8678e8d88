"""Windows and OS/2 bitmaps (BMP files, OS/2 bitmap arrays, icons and pointers)
read and written through the bmpline module's shared library.

    with bmpline.open("icons.ico") as bitmap:
        for i in range(bitmap.n_images):
            bitmap.select(i)
            print(bitmap.size, bitmap.mode, len(bitmap.read()))

`import bmpline.pillow` adds a Pillow plugin.
"""

from ._errors import (BadFormat, BadValue, CloseFailed, Error, Invalid, NoHandle, NoMemory,
                      OpenFailed, ReadFailed, SeekFailed, TooLarge, Unsupported, WriteFailed)
from ._module import library_path
from ._reader import Reader, open
from ._writer import Picture, write

__version__ = "1.0.0"
# Seconds an open or a write waits for one of the module's four handles while
# other threads hold them all (None: as long as it takes); a handle_timeout
# argument overrides it.
handle_timeout = 60.0
__all__ = ["open", "write", "Picture", "Reader", "library_path", "Error", "NoHandle", "Invalid",
           "Unsupported", "BadValue", "NoMemory", "BadFormat", "OpenFailed", "CloseFailed",
           "ReadFailed", "WriteFailed", "SeekFailed", "TooLarge", "handle_timeout"]
