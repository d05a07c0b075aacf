"""Finding libmediameta and declaring its twelve functions for ctypes."""
import ctypes
import os
import sys

# The twelve functions: result type, then argument types. On 32-bit Windows
# the DLL exports each under its stdcall decoration, which follows from the
# argument types alone (see exported_name), so no second list of names exists.
PROTOTYPES = {
    "CreateMetadataExtractor": (ctypes.c_void_p, []),
    "DeleteMetadataExtractor": (None, [ctypes.c_void_p]),
    "OpenMetadataExtractor": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_char_p]),
    "CloseMetadataExtractor": (None, [ctypes.c_void_p]),
    "IsVideoPresent": (ctypes.c_int32, [ctypes.c_void_p]),
    "IsAudioPresent": (ctypes.c_int32, [ctypes.c_void_p]),
    "GetVideoSize": (None, [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(ctypes.c_int32)]),
    "GetLengthMetadataExtractor": (ctypes.c_int64, [ctypes.c_void_p]),
    "GetFormat": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_char_p]),
    "EnumMetadata": (None, [ctypes.c_void_p, ctypes.c_int32]),
    "GetNextMetadata": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]),
    "GetThumbnail": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int64, ctypes.c_int32,
                                      ctypes.c_int32]),
}

TEXT_SIZE = 50  # MEDIAMETA_TEXT_SIZE: every text buffer, terminating zero included

WINDOWS = sys.platform == "win32"
LIBRARY_FILE = "mediameta.dll" if WINDOWS else "libmediameta.so.0"
# Written by `cmake --install` beside this module: where the library lies, relative to the package.
INSTALLED_LOCATION_FILE = "installed-library"

# What the library loads (the tests hold these to src/binding/entry_point_list.h): Debian's
# packages of the Linux files, and the Windows DLLs in load order.
DEBIAN_PACKAGES = "libavformat59 libavcodec59 libavutil57 libswscale6 libswresample4"
WINDOWS_DLLS = "swresample-4.dll, avcodec-59.dll, swscale-6.dll, avformat-59.dll, avutil-57.dll"
if WINDOWS:
    FFMPEG_HINT = ("mediameta.dll needs FFmpeg 5.1's DLLs (%s) beside python.exe or in a folder of its DLL "
                   "search path" % WINDOWS_DLLS)
else:
    FFMPEG_HINT = ("mediameta needs FFmpeg 5.1's shared libraries; on Debian 12 install them with "
                   "`apt install %s`" % DEBIAN_PACKAGES)


class LibraryError(RuntimeError):
    """libmediameta cannot be loaded, or it found no FFmpeg 5.1 to drive."""


def _is_pointer(argument_type):
    return argument_type in (ctypes.c_void_p, ctypes.c_char_p) or issubclass(argument_type, ctypes._Pointer)


def exported_name(name, pointer_size=None):
    """The name the 32-bit DLL exports `name` under: stdcall's "_Name@bytes", each argument taking
    at least one 4-byte stack slot."""
    pointer_size = pointer_size or ctypes.sizeof(ctypes.c_void_p)
    arguments = PROTOTYPES[name][1]
    size = sum(-(-(pointer_size if _is_pointer(argument) else ctypes.sizeof(argument)) // 4) * 4
               for argument in arguments)
    return "_%s@%d" % (name, size)


# The calls that may print a diagnostic line to standard output.
PRINTING = {"OpenMetadataExtractor", "GetLengthMetadataExtractor", "GetThumbnail"}


def c_stdout_flusher():
    """fflush(NULL) of the C runtime the library prints through, or None where that is not ours to reach
    (Windows: the DLL may use another C runtime than Python's)."""
    if WINDOWS:
        return None
    flush = ctypes.CDLL(None).fflush
    flush.argtypes = [ctypes.c_void_p]
    return lambda: flush(None)


def candidates():
    """(where, path) in the order the library is looked for."""
    configured = os.environ.get("MEDIAMETA_LIBRARY")
    if configured:
        return [("MEDIAMETA_LIBRARY", configured)]
    package = os.path.dirname(os.path.abspath(__file__))
    found = [("package", os.path.join(package, LIBRARY_FILE))]
    try:
        with open(os.path.join(package, INSTALLED_LOCATION_FILE), encoding="utf-8") as location:
            found.append(("install", os.path.normpath(os.path.join(package, location.read().strip()))))
    except OSError:
        pass
    return found + [("system", LIBRARY_FILE)]


def _load(path):
    loader = ctypes.WinDLL if WINDOWS and ctypes.sizeof(ctypes.c_void_p) == 4 else ctypes.CDLL
    return loader(path)


def load():
    """The library with its functions declared: a dict of function name → ctypes function."""
    tried = []
    library = None
    for where, path in candidates():
        if where == "MEDIAMETA_LIBRARY" or where == "system" or os.path.exists(path):
            try:
                library = _load(path)
                break
            except OSError as error:
                tried.append("%s (%s): %s" % (path, where, error))
                if where == "MEDIAMETA_LIBRARY":
                    break
    if library is None:
        # On Windows a DLL whose FFmpeg is missing does not load at all.
        raise LibraryError("cannot load libmediameta: " + "; ".join(tried) + ("; " + FFMPEG_HINT if WINDOWS else ""))
    functions = {}
    decorated = WINDOWS and ctypes.sizeof(ctypes.c_void_p) == 4
    for name, (result, arguments) in PROTOTYPES.items():
        try:
            function = library[exported_name(name) if decorated else name]
        except AttributeError as error:
            raise LibraryError("%s is not libmediameta: %s" % (library._name, error)) from None
        function.restype = result
        function.argtypes = arguments
        functions[name] = function
    functions["path"] = library._name
    functions["flush"] = c_stdout_flusher()
    return functions
