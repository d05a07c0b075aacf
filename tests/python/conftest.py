"""What the Python tests share: the build's fixtures and library (set by ctest), ffprobe's answers,
and a direct ctypes call of the C API to compare with."""
import ctypes
import json
import os
import subprocess

import pytest

FIXTURES = os.environ.get("MEDIAMETA_FIXTURES", "build/fixtures")
LIBRARY = os.environ.get("MEDIAMETA_LIBRARY", "build/libmediameta.so.0")


def fixture(name):
    return os.path.join(FIXTURES, name)


def ffprobe(path):
    """ffprobe's format and streams of a file, as JSON."""
    out = subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-show_format", "-show_streams", path],
                         check=True, capture_output=True).stdout
    return json.loads(out)


def ffprobe_tags(path, selection):
    """(key, value) of one tag set in the file's order, as the C tests read them."""
    out = subprocess.run(["ffprobe", "-v", "error", *selection.split(), "-of", "default=nw=1", path],
                         check=True, capture_output=True).stdout.decode("utf-8", "surrogateescape")
    return [tuple(line[4:].split("=", 1)) for line in out.splitlines() if line.startswith("TAG:")]


def c_thumbnail(path, seconds, width, height):
    """GetThumbnail's canvas for a freshly opened file, straight through the C API; None for 0."""
    library = ctypes.CDLL(LIBRARY)
    library.CreateMetadataExtractor.restype = ctypes.c_void_p
    library.OpenMetadataExtractor.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    library.GetThumbnail.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int64, ctypes.c_int32,
                                     ctypes.c_int32]
    library.DeleteMetadataExtractor.argtypes = [ctypes.c_void_p]
    handle = library.CreateMetadataExtractor()
    try:
        assert library.OpenMetadataExtractor(handle, os.fsencode(path)) == 1
        canvas = ctypes.create_string_buffer(width * height * 4)
        return canvas.raw if library.GetThumbnail(handle, canvas, seconds, width, height) else None
    finally:
        library.DeleteMetadataExtractor(handle)


@pytest.fixture
def python_env():
    """The environment for a child Python that imports the package from the source tree."""
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    env.pop("PYTHONUNBUFFERED", None)  # stdout buffered, as a program's usually is
    return env
