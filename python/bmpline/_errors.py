"""One exception per result code of the module, all under bmpline.Error."""


class Error(OSError):
    """The module refused or failed; `code` is its result code, `name` the code's name."""

    code = None
    name = None
    meaning = "failed"

    def __init__(self, context, code=None):
        super().__init__(context)
        self.context = context
        if code is not None:  # a code this package does not know
            self.code, self.name = code, f"result code {code}"

    def __str__(self):
        return f"{self.context}: {self.meaning} ({self.name})"


class NoHandle(Error):
    code, name, meaning = 1, "IFF_NOHANDLE", "all four handles of the module are in use"


class Invalid(Error):
    code, name, meaning = 2, "IFF_INVALID", "the module refused the handle or the description"


class Unsupported(Error):
    code, name, meaning = 3, "IFF_UNSUPPORTED", "the module or the header does not support this"


class BadValue(Error):
    code, name, meaning = 4, "IFF_BADVALUE", "the module refused a value"


class NoMemory(Error):
    code, name, meaning = 5, "IFF_NOMEMORY", "out of memory"


class BadFormat(Error):
    code, name, meaning = 7, "IFF_BADFORMAT", "not a BMP variant this module reads"


class OpenFailed(Error):
    code, name, meaning = 8, "IFF_OPENFAILED", "cannot open"


class CloseFailed(Error):
    code, name, meaning = 9, "IFF_CLOSEFAILED", "cannot close"


class ReadFailed(Error):
    code, name, meaning = 10, "IFF_READFAILED", "the data end early or cannot be read"


class WriteFailed(Error):
    code, name, meaning = 11, "IFF_WRITEFAILED", "cannot write"


class SeekFailed(Error):
    code, name, meaning = 12, "IFF_SEEKFAILED", "a seek reached another position"


class TooLarge(Error):
    """Not the module's refusal but the package's: an image of more pixels, or a
    stream of more bytes, than the caller allows (max_pixels, max_bytes)."""

    name, meaning = "limit", "more than allowed"

    def __str__(self):
        return self.context


_BY_CODE = {cls.code: cls for cls in Error.__subclasses__() if cls.code is not None}


def error_for(code, context):
    """The exception for a result code."""
    cls = _BY_CODE.get(code)
    return cls(context) if cls else Error(context, code)
