"""What a media file holds, and a still thumbnail of its video, through libmediameta.

    import mediameta
    with mediameta.open("clip.mkv") as media:
        print(media.format, media.video_size, media.length, media.tags("container"))
        media.thumbnail(at=5, size=(320, 180)).save("clip.png")

Texts come back as str decoded from UTF-8 with errors="surrogateescape": tags
are FFmpeg's bytes, normally UTF-8 but not always (an old Latin-1 ID3 title),
and this way none is lost or raises; ``text.encode("utf-8", "surrogateescape")``
gives back the exact bytes, as for file names from os.listdir.

Threads: use one MediaFile per thread. The library's calls run without the
GIL, so threads each working on their own files use every core. A MediaFile
shared between threads stays safe (its calls take turns on a lock) but gains
nothing.

The library prints its diagnostic lines ("MetadataExtractor::GetLength(): 0 5",
...) to the process's standard output through C's stdio, not through
sys.stdout. Both buffers are flushed around each call that may print, so the
lines come whole and in order with the program's own output, as in a C host;
a program whose standard output is data should write that data elsewhere or
point file descriptor 1 elsewhere itself.
"""
import builtins
import ctypes
import errno
import os
import stat
import sys
import threading

from . import _animated, _library, _previews
from ._library import LibraryError
from ._previews import Cue, Previews

__all__ = ["open", "MediaFile", "Thumbnail", "Previews", "Cue", "OpenError", "LibraryError", "SOURCES",
           "ffmpeg_series"]

__version__ = "0.1.0"  # the library's version: project() in ../CMakeLists.txt

# The tag sets of a file, by the numbers EnumMetadata takes.
SOURCES = {"container": 0, "video": 1, "audio": 2}

# FFmpeg allocates no picture with (width + 128) * (height + 128) at or above this
# (av_image_check_size): about 268 million pixels, a 1 GiB canvas. A larger canvas
# could only hold a picture blown up beyond any FFmpeg makes, or bands around one
# that rounds to nothing, so it is refused before its bytes are allocated.
_CANVAS_AREA_LIMIT = (2 ** 31 - 1) // 8

_functions = None
_loading = threading.Lock()


def _library_functions():
    global _functions
    with _loading:
        if _functions is None:
            _functions = _library.load()
        return _functions


def ffmpeg_series():
    """The FFmpeg series the library drives in this process, as "FFmpeg 7.x (libavformat 61)".
    Loads the library; LibraryError when it or every FFmpeg series is missing."""
    _library_functions()
    bound = _library.bound_series()
    if bound is None:
        raise LibraryError(_library.ffmpeg_hint())
    return bound


class OpenError(OSError):
    """The file cannot be opened: missing, a directory, not to be read by this user, a playlist
    (it opens other files, which the library refuses), or not media the library can read.
    ``filename`` is the path as given; ``errno`` says which. A missing file is also a
    FileNotFoundError, one the user may not read a PermissionError, a folder an IsADirectoryError."""


class _NotFoundError(OpenError, FileNotFoundError):
    pass


class _PermissionError(OpenError, PermissionError):
    pass


class _IsADirectoryError(OpenError, IsADirectoryError):
    pass


_OPEN_ERRORS = {errno.ENOENT: _NotFoundError, errno.EACCES: _PermissionError, errno.EPERM: _PermissionError,
                errno.EISDIR: _IsADirectoryError}
_PLAYLIST = "a playlist: it opens other files, which mediameta refuses"


def _open_error(code, path):
    """The OpenError for errno `code`, of the OSError subclass Python gives that errno."""
    code = code or errno.EINVAL
    text = {errno.ENOTSUP: _PLAYLIST, errno.EINVAL: "not a media file the library can open"}.get(code)
    return _OPEN_ERRORS.get(code, OpenError)(code, text or os.strerror(code), path)


def _refusal(call, path):
    """Why the library opened nothing: its errno, or where that is out of reach (Windows) what
    opening the file for reading says."""
    if call["errno"]:
        return call["errno"]()
    try:
        builtins.open(path, "rb").close()
    except OSError as error:
        return error.errno
    return errno.EINVAL


def _text(buffer):
    return buffer.value.decode("utf-8", "surrogateescape")


def _library_path(path):
    """The bytes handed to the library: the file's name as the OS spells it. FFmpeg reads a name
    such as "http:x" or "concat:a|b" as a URL, so a relative name gets "./" and always names a file."""
    encoded = path if isinstance(path, bytes) else os.fsencode(path)
    if not _library.WINDOWS and not encoded.startswith(b"/"):
        encoded = b"./" + encoded
    return encoded


def _in_print_order(call, name, *arguments):
    """Calls the library. Around a call that may print, Python's and C's buffers of standard output
    are flushed, so the library's lines come whole and in the order of the program's own output,
    as they do in a C host."""
    if name not in _library.PRINTING or not call["flush"]:
        return call[name](*arguments)
    try:
        sys.stdout.flush()
    except (AttributeError, OSError, ValueError):  # no stdout (pythonw), or one closed or broken
        pass
    try:
        return call[name](*arguments)
    finally:
        call["flush"]()


class MediaFile:
    """An open media file (see mediameta.open). Close it, or use it in a with block."""

    def __init__(self, path):
        path = path if isinstance(path, bytes) else os.fspath(path)
        self.filename = path
        self._handle = None
        self._lock = threading.Lock()
        try:
            mode = os.stat(path).st_mode
        except OSError as error:
            raise _open_error(error.errno, path) from None
        if stat.S_ISDIR(mode):
            raise _open_error(errno.EISDIR, path)
        self._call = _library_functions()
        handle = self._call["CreateMetadataExtractor"]()
        if not handle:
            raise LibraryError("%s: %s (or memory ran out)" % (self._call["path"], _library.ffmpeg_hint()))
        self._handle = handle
        if not _in_print_order(self._call, "OpenMetadataExtractor", handle, _library_path(path)):
            code = _refusal(self._call, path)
            self.close()
            raise _open_error(code, path)

    def close(self):
        """Closes the file and deletes the extractor; closing twice does nothing."""
        with self._lock:  # not while another thread's call is running on it
            handle, self._handle = self._handle, None
            if handle:
                self._call["DeleteMetadataExtractor"](handle)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        if getattr(self, "_handle", None):
            self.close()

    def __repr__(self):
        return "<mediameta.MediaFile %r%s>" % (self.filename, "" if self._handle else " closed")

    def _ask(self, name, *arguments):
        with self._lock:
            if not self._handle:
                raise ValueError("I/O operation on a closed MediaFile")
            return _in_print_order(self._call, name, self._handle, *arguments)

    @property
    def has_video(self):
        """Whether the file has a video stream (a cover picture counts)."""
        return bool(self._ask("IsVideoPresent"))

    @property
    def has_audio(self):
        return bool(self._ask("IsAudioPresent"))

    @property
    def video_size(self):
        """(width, height) of the stored video, before any turn or pixel aspect ratio; None without video."""
        width, height = ctypes.c_int32(), ctypes.c_int32()
        self._ask("GetVideoSize", ctypes.byref(width), ctypes.byref(height))
        return (width.value, height.value) if width.value or height.value else None

    @property
    def length(self):
        """Duration in whole seconds, truncated toward zero; 0 when FFmpeg knows none.
        The library prints its "MetadataExtractor::GetLength()" line on each read."""
        return self._ask("GetLengthMetadataExtractor")

    @property
    def format(self):
        """The container's short name as FFmpeg calls it ("matroska,webm"); None for a file
        without video, as the library answers."""
        name = ctypes.create_string_buffer(_library.TEXT_SIZE)
        return _text(name) if self._ask("GetFormat", name) else None

    def tags(self, source="container"):
        """The tags of "container", "video" or "audio" as a dict in the file's order. Keys and
        values longer than 49 bytes come cut, as the library gives them."""
        if source not in SOURCES:
            raise ValueError("source must be one of %s, not %r" % (", ".join(SOURCES), source))
        key = ctypes.create_string_buffer(_library.TEXT_SIZE)
        value = ctypes.create_string_buffer(_library.TEXT_SIZE)
        tags = {}
        with self._lock:
            if not self._handle:
                raise ValueError("I/O operation on a closed MediaFile")
            self._call["EnumMetadata"](self._handle, SOURCES[source])
            while self._call["GetNextMetadata"](self._handle, key, value):
                tags.setdefault(_text(key), _text(value))
        return tags

    def all_tags(self):
        """{"container": {...}, "video": {...}, "audio": {...}}."""
        return {source: self.tags(source) for source in SOURCES}

    def thumbnail(self, at=None, size=None):
        """A picture of the video fitted and centred in a canvas of `size` = (width, height) with
        transparent bands: a Thumbnail, or None when there is no picture (no video, nothing decodable
        there, a time a raw stream cannot reach, a size the picture cannot be drawn at). ValueError
        for a side below 1 or a canvas larger than FFmpeg's largest picture.

        With `at`, the picture near `at` seconds (whole seconds, any value). Without it, a
        representative pick, the same as the mediameta command's: see _representative."""
        if size is None:
            raise TypeError("thumbnail() needs size=(width, height)")
        width, height = (int(side) for side in size)
        if width <= 0 or height <= 0 or width * 4 > 0x7FFFFFFF or height > 0x7FFFFFFF:
            raise ValueError("size must be two positive int32 sides, not %r" % (size,))
        if (width + 128) * (height + 128) >= _CANVAS_AREA_LIMIT:
            raise ValueError("a %dx%d canvas is larger than any picture FFmpeg makes" % (width, height))
        if at is None:
            return self._representative(width, height)
        return self._draw(int(at), width, height, "asked")

    def _draw(self, at, width, height, choice):
        if not -2 ** 63 <= at < 2 ** 63:
            return None  # no file is that long; ctypes would wrap the number round
        canvas = ctypes.create_string_buffer(width * height * 4)
        if not self._ask("GetThumbnail", canvas, at, width, height):
            return None
        return Thumbnail(width, height, canvas.raw, at=at, choice=choice)

    def _representative(self, width, height):
        """Tries 1/3, 10 %, 1/2, 2/3 and 90 % of the length in that order (a second that repeats is
        tried once) and keeps the first picture that is neither nearly one flat tone (luminance
        variance below 150) nor at least 95 % near-black or near-white, else the liveliest of those
        drawn; when none gives a picture, the file's first picture ("fallback")."""
        times, length = [], self.length
        for share in _PICK_SHARES:
            seconds = int(length * share)
            if seconds not in times:
                times.append(seconds)
        best, best_variance = None, -1.0
        for seconds in times:
            picture = self._draw(seconds, width, height, "representative")
            if picture is None:
                continue
            variance, extreme_share = _luminance(picture.bgra)
            if variance > best_variance:
                best, best_variance = picture, variance
            if variance >= _FLAT_VARIANCE and extreme_share < _MOSTLY_BLACK_OR_WHITE:
                break
        if best is None and 0 not in times:
            best = self._draw(0, width, height, "fallback")
        return best


    def previews(self, every=10, size=160, grid=(10, 10), count=None):
        """Seek-bar previews: a picture every `every` seconds (or `count` of them spread over the
        length, at most one a second), each `size` pixels on its longer side (never more than the
        video's), tiled `grid` = (columns, rows) per sprite sheet. A Previews with ``sheets``
        (opaque Thumbnail objects, the last one cut to its pictures) and ``cues`` (times and regions;
        a time the library cannot draw repeats the picture before, and a picture equal to the one
        before counts as a repeat). None without video; ValueError
        when the length is unknown."""
        return _previews.draw(self, every=every, size=size, grid=grid, count=count)

    def write_previews(self, directory, every=10, size=160, grid=(10, 10), count=None, format="jpg", quality=90,
                       base_url=""):
        """Writes what ``mediameta --previews DIRECTORY`` writes for this file: NAME-0.jpg ... (or
        .png, .webp; through Pillow), the track NAME.vtt and the page NAME.html, with the web player
        in DIRECTORY/plyr/ when it is installed; each with at most the video's read permissions. Answers the Previews, or None without video."""
        drawn = self.previews(every=every, size=size, grid=grid, count=count)
        if drawn is None:
            return None
        if not drawn.sheets:
            raise ValueError("%r: no picture for previews at any of %d times" % (self.filename, len(drawn.cues)))
        settings = ("%d pictures" % count if count else "a picture every %d s" % every) + \
            ", %d px, %dx%d per sheet, %s quality %d" % (size, grid[0], grid[1], {"jpeg": "jpg"}.get(format, format),
                                                         quality)
        if base_url:
            settings += ", base URL " + base_url
        _previews.write(self, drawn, directory, format=format, quality=quality, base_url=base_url,
                        note="made by mediameta %s: %s" % (__version__, settings))
        return drawn


    def animated(self, count=10, size=320, delay=500, quality=90):
        """An animated, looping WebP (bytes, through Pillow) of `count` pictures spread over the
        length but its first and last 5 %, each fitted into `size` x `size` and shown `delay`
        milliseconds: what ``mediameta --animated`` draws. A picture nearly one flat tone, nearly
        all black or white, or the same as the one before is tried once more halfway to the next
        time, and left out while others are not. None without video."""
        frames = _animated.draw(self, count=count, size=size)
        if frames is None:
            return None
        if not frames:
            raise ValueError("%r: no picture for the animated picture" % (self.filename,))
        return _animated.encode(frames, delay=delay, quality=quality)

    def write_animated(self, path, count=10, size=320, delay=500, quality=90):
        """Writes animated(...) to `path`, a fresh file renamed into place, readable by at most whom
        the video may be read by. Answers the bytes written, or None without video (nothing written)."""
        data = self.animated(count=count, size=size, delay=delay, quality=quality)
        if data is not None:
            _animated.write(path, data, self.filename)
        return data


# The representative pick's rule, shared with the mediameta command (tools/read/picture_choice.cpp).
_PICK_SHARES = (1 / 3.0, 0.1, 0.5, 2 / 3.0, 0.9)
_FLAT_VARIANCE = 150  # a standard deviation of about 12 grey levels
_MOSTLY_BLACK_OR_WHITE = 0.95


def _luminance(bgra):
    """(variance, share of pixels darker than 24 or brighter than 232) of the Rec. 601 luminance
    of the picture's pixels; the bands (all four bytes zero) are left out."""
    total = squares = 0.0
    count = extreme = 0
    for b, g, r, a in zip(bgra[0::4], bgra[1::4], bgra[2::4], bgra[3::4]):
        if not (b | g | r | a):
            continue
        y = 0.114 * b + 0.587 * g + 0.299 * r
        total += y
        squares += y * y
        extreme += y < 24 or y > 232
        count += 1
    if not count:
        return 0.0, 0.0
    mean = total / count
    return max(0.0, squares / count - mean * mean), extreme / count


class Thumbnail:
    """A width × height canvas of BGRA pixels, rows top to bottom, no padding. `at`: the second asked
    of the library (the picture is the first one it decodes from the key frame at or before it);
    `choice`: "asked", "representative" or "fallback" (the file's first picture)."""

    def __init__(self, width, height, bgra, at=None, choice=None):
        if len(bgra) != width * height * 4:
            raise ValueError("a %dx%d canvas holds %d bytes, not %d" % (width, height, width * height * 4, len(bgra)))
        self.width, self.height, self.bgra = width, height, bytes(bgra)
        self.at, self.choice = at, choice

    def __repr__(self):
        return "<mediameta.Thumbnail %dx%d>" % (self.width, self.height)

    def to_numpy(self):
        """A new height × width × 4 uint8 array in BGRA order (imports numpy)."""
        import numpy
        return numpy.frombuffer(self.bgra, dtype=numpy.uint8).reshape(self.height, self.width, 4).copy()

    def to_pil(self):
        """An RGBA PIL.Image (imports Pillow)."""
        from PIL import Image
        return Image.frombuffer("RGBA", (self.width, self.height), self.bgra, "raw", "BGRA", 0, 1)

    def save(self, target, format=None):
        """Writes the picture with its transparent bands to `target`, a path or a binary file:
        through Pillow when installed (any format it knows, from `format` or the name), else as
        PNG with the standard library."""
        try:
            from PIL import Image  # noqa: F401
        except ImportError:
            name = "" if hasattr(target, "write") else os.fsdecode(os.fspath(target))
            if (format or "png").lower() != "png" or (format is None and not name.lower().endswith(".png")):
                raise ValueError("without Pillow only PNG can be written (%r)" % (format or name)) from None
            from ._png import png_bytes
            if hasattr(target, "write"):
                target.write(png_bytes(self.width, self.height, self.bgra))
            else:
                with builtins.open(target, "wb") as out:
                    out.write(png_bytes(self.width, self.height, self.bgra))
            return
        self.to_pil().save(target, format=format)


def open(path):  # noqa: A001  (mediameta.open, like io.open)
    """Opens `path` (str, os.PathLike, or bytes passed on unchanged) and returns a MediaFile,
    a context manager that deletes its extractor on close.

    Raises OpenError (an OSError with filename) when the file is missing, a directory, or
    cannot be opened, and LibraryError when libmediameta or an FFmpeg series cannot be loaded."""
    return MediaFile(path)
