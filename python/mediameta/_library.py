"""Finding libmediameta and declaring its twelve functions for ctypes."""
import ctypes
import os
import re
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


def _read_series_list():
    """The library's one list of FFmpeg series (entry_point_list.h, beside this module): the five
    library stems in load order, and each series newest first as (libavformat's major, release,
    the majors of the five libraries in load order). Read as cmake/MediaLibraries.cmake reads it."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "entry_point_list.h"),
                       encoding="utf-8") as listing:
        text = listing.read()
    stems = tuple(re.findall(r'X\([A-Za-z]+, "([a-z]+)"\)', text))
    series = tuple((int(row[0]), row[1], tuple(int(major) for major in row[2:]))
                   for row in re.findall(r'X\((\d+), "([^"]+)", (\d+), (\d+), (\d+), (\d+), (\d+)\)', text))
    if len(stems) != 5 or not series:
        raise LibraryError("entry_point_list.h beside the package names no FFmpeg series")
    return stems, series




def series_files(majors):
    """A series' five library files in load order, as this platform names them."""
    pattern = "%s-%d.dll" if WINDOWS else "lib%s.so.%d"
    return [pattern % (stem, major) for stem, major in zip(LIBRARY_STEMS, majors)]


def debian_packages(majors):
    """Debian names each library's package after its soname: libavformat.so.61 in libavformat61."""
    return ["lib%s%d" % (stem, major) for stem, major in zip(LIBRARY_STEMS, majors)]


def _is_mapped(file):
    if WINDOWS:
        get_module = ctypes.windll.kernel32.GetModuleHandleW
        get_module.restype = ctypes.c_void_p
        return bool(get_module(file))
    try:
        ctypes.CDLL(file, mode=os.RTLD_NOLOAD | os.RTLD_LAZY)
        return True
    except OSError:
        return False


def bound_series():
    """"FFmpeg 7.x (libavformat 61)" for the series whose files this process has mapped (the library
    releases every series it does not bind), or None."""
    for series, release, majors in SERIES:
        if _is_mapped(series_files(majors)[LIBRARY_STEMS.index("avformat")]):
            return "FFmpeg %s (libavformat %d)" % (release, series)
    return None


def _first_missing_file(majors):
    for file in series_files(majors):
        try:
            _load(file)
        except OSError:
            return file
    return None


def ffmpeg_hint():
    """Why no series binds, series by series, and what to install."""
    tried = []
    for series, release, majors in SERIES:
        missing = _first_missing_file(majors)
        tried.append("%s: %s" % (release, "no " + missing if missing else "a function is missing"))
    if WINDOWS:
        newest = SERIES[0][2]
        return ("mediameta.dll found no complete FFmpeg DLL set (%s); put one set, such as %s, beside python.exe "
                "or in a folder of its DLL search path" % ("; ".join(tried), ", ".join(series_files(newest))))
    installable = {61: "Debian 13", 59: "Debian 12", 58: "Debian 11"}
    return ("mediameta found no complete FFmpeg series (%s); install one, e.g. %s" % (
        "; ".join(tried),
        " or ".join("`apt install %s` (%s)" % (" ".join(debian_packages(majors)), installable[series])
                    for series, _, majors in SERIES if series in installable)))


class LibraryError(RuntimeError):
    """libmediameta cannot be loaded, or it found no FFmpeg series to drive."""


LIBRARY_STEMS, SERIES = _read_series_list()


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
    """(where, path) in the order the library is looked for: the package's own (carried by a wheel, or
    noted where `cmake --install` put it), else MEDIAMETA_LIBRARY alone when it is set, else the system's."""
    package = os.path.dirname(os.path.abspath(__file__))
    found = [("package", os.path.join(package, LIBRARY_FILE))]
    try:
        with open(os.path.join(package, INSTALLED_LOCATION_FILE), encoding="utf-8") as location:
            found.append(("install", os.path.normpath(os.path.join(package, location.read().strip()))))
    except OSError:
        pass
    configured = os.environ.get("MEDIAMETA_LIBRARY")
    return found + [("MEDIAMETA_LIBRARY", configured) if configured else ("system", LIBRARY_FILE)]


def _load(path):
    loader = ctypes.WinDLL if WINDOWS and ctypes.sizeof(ctypes.c_void_p) == 4 else ctypes.CDLL
    # OpenMetadataExtractor says why it failed in errno (ctypes.get_errno()).
    return loader(path, use_errno=True)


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
    if library is None:
        # On Windows a DLL whose FFmpeg is missing does not load at all.
        raise LibraryError("cannot load libmediameta: " + "; ".join(tried) + ("; " + ffmpeg_hint() if WINDOWS else "")
                           + "; set MEDIAMETA_LIBRARY to the library's path")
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
    # On Windows the DLL's C runtime keeps an errno of its own, which ctypes does not see.
    functions["errno"] = None if WINDOWS else ctypes.get_errno
    functions["flush"] = c_stdout_flusher()
    return functions
