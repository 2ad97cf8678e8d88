"""What the reader and the writer agree on: header names and line sizes."""

HEADER_KINDS = {"windows": 16, "os2": 32, "os2v2": 64, "array": 65}
HEADER_NAMES = {kind: name for name, kind in HEADER_KINDS.items()}

_SAMPLE_BYTES = {"L": 1, "P": 1, "RGB": 3, "RGBA": 4}


def line_bytes(mode, width):
    """Bytes of one line of `mode` as Pillow lays it out (mode "1": packed bits)."""
    return (width + 7) // 8 if mode == "1" else width * _SAMPLE_BYTES[mode]


def is_path(target):
    return isinstance(target, (str, bytes)) or hasattr(target, "__fspath__")


def describe_target(target):
    """How messages name a path or a file object."""
    if is_path(target):
        return str(target, "utf-8", "replace") if isinstance(target, bytes) else str(target)
    name = getattr(target, "name", None)
    return name if isinstance(name, str) else f"<{type(target).__name__}>"
