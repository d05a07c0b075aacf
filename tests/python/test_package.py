"""The mediameta package against the built library, ffprobe and the C API."""
import concurrent.futures
import errno
import glob
import hashlib
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

import pytest

import mediameta
from mediameta import _library
from conftest import LIBRARY, c_thumbnail, ffprobe, ffprobe_tags, fixture

SELECTIONS = {"container": "-show_entries format_tags",
              "video": "-select_streams v:0 -show_entries stream_tags",
              "audio": "-select_streams a:0 -show_entries stream_tags"}


@pytest.mark.parametrize("name", ["tagged.mkv", "audio.m4a", "cover.mp3"])
def test_every_attribute_is_what_ffprobe_reads(name):
    path = fixture(name)
    probe = ffprobe(path)
    videos = [stream for stream in probe["streams"] if stream["codec_type"] == "video"]
    audios = [stream for stream in probe["streams"] if stream["codec_type"] == "audio"]
    with mediameta.open(path) as media:
        assert media.has_video == bool(videos)
        assert media.has_audio == bool(audios)
        assert media.video_size == ((videos[0]["width"], videos[0]["height"]) if videos else None)
        assert media.length == int(float(probe["format"]["duration"]))
        # The library names no format for a file without video.
        assert media.format == (probe["format"]["format_name"] if videos else None)
        tags = media.all_tags()
        present = {"container": True, "video": bool(videos), "audio": bool(audios)}
        for source, selection in SELECTIONS.items():
            expected = ffprobe_tags(path, selection) if present[source] else []
            assert list(tags[source]) == [key for key, _ in expected], source
            for (key, value) in expected:
                got = tags[source][key].encode("utf-8", "surrogateescape")
                # Values of 50 bytes or more come cut inside the library's buffer.
                assert value.encode("utf-8", "surrogateescape")[:len(got)] == got
                assert len(value.encode()) >= 50 or tags[source][key] == value
        thumbnail = media.thumbnail(at=1, size=(64, 48))
        assert (thumbnail is not None) == bool(videos)


@pytest.mark.parametrize("name, seconds, size", [
    ("tagged.mkv", 2, (160, 120)),
    ("portrait.mp4", 0, (160, 120)),    # bands left and right
    ("rotate90.mp4", 0, (90, 160)),     # turned upright
    ("cover.mp3", 5, (100, 40)),        # the cover, bands left and right
    ("clip.ts", 1, (33, 17)),           # odd sides, odd slack
])
def test_thumbnail_is_the_c_apis_canvas(name, seconds, size):
    with mediameta.open(fixture(name)) as media:
        thumbnail = media.thumbnail(at=seconds, size=size)
    assert (thumbnail.width, thumbnail.height) == size
    assert thumbnail.bgra == c_thumbnail(fixture(name), seconds, *size)


def test_bands_are_transparent_and_the_picture_opaque():
    with mediameta.open(fixture("portrait.mp4")) as media:
        pixels = media.thumbnail(at=0, size=(160, 120)).to_numpy()
    # 480x640 fits 160x120 as 90x120, 35 pixels of band each side.
    assert not pixels[:, :35].any() and not pixels[:, 125:].any()
    assert (pixels[:, 35:125, 3] == 255).all()


def test_thumbnail_channel_order_in_numpy_and_pil():
    # Red square top left, blue top right, on grey.
    with mediameta.open(fixture("upright.mp4")) as media:
        thumbnail = media.thumbnail(at=0, size=(320, 180))
    array = thumbnail.to_numpy()
    assert array.shape == (180, 320, 4) and array.dtype.name == "uint8"
    blue, green, red, alpha = array[10, 10]
    assert red > 200 and blue < 60 and green < 60 and alpha == 255
    assert array[10, 310, 0] > 200 and array[10, 310, 2] < 60
    image = thumbnail.to_pil()
    assert image.mode == "RGBA" and image.size == (320, 180)
    assert image.getpixel((10, 10)) == (red, green, blue, alpha)
    array[0, 0] = 0  # a copy of its own
    assert thumbnail.bgra[:4] != bytes(4)


@pytest.mark.parametrize("pillow", [True, False])
def test_saved_png_holds_the_canvas(pillow, tmp_path, monkeypatch):
    from PIL import Image
    with mediameta.open(fixture("portrait.mp4")) as media:
        thumbnail = media.thumbnail(at=0, size=(160, 120))
    expected = thumbnail.to_pil().tobytes()
    if not pillow:
        monkeypatch.setitem(sys.modules, "PIL", None)  # import PIL now fails
        with pytest.raises(ValueError):
            thumbnail.save(tmp_path / "t.jpg")
    thumbnail.save(tmp_path / "t.png")
    with open(tmp_path / "by-format", "wb") as out:  # a file, the format named
        thumbnail.save(out, format="png")
    for name in ["t.png", "by-format"]:
        with Image.open(tmp_path / name) as image:
            assert image.format == "PNG" and image.mode == "RGBA"
            assert image.tobytes() == expected


def test_text_that_is_not_utf8_round_trips():
    with mediameta.open(fixture("oddtags.mkv")) as media:
        tags = media.tags("container")
    assert tags["title"] == "caf\udce9"
    assert tags["title"].encode("utf-8", "surrogateescape") == b"caf\xe9"
    assert tags["COMMENT"] == "line one\nline two"


@pytest.mark.parametrize("spell", [os.fsdecode, lambda path: pathlib.Path(os.fsdecode(path)), bytes],
                         ids=["str", "path", "bytes"])
def test_path_forms_and_names_that_are_not_utf8(spell, tmp_path, monkeypatch):
    # A Latin-1 file name, and one FFmpeg would read as a URL if it were passed on bare.
    target = os.path.abspath(fixture("tagged.mkv"))
    monkeypatch.chdir(tmp_path)
    for name in [b"caf\xe9.mkv", b"concat:x.mkv"]:
        os.symlink(target, name)
        for path in [os.path.join(os.fsencode(tmp_path), name), name]:
            with mediameta.open(spell(path)) as media:
                assert media.video_size == (320, 180)
                assert media.filename == os.fspath(spell(path))


def _private(folder):
    shutil.copy(fixture("cif.mp4"), os.path.join(folder, "private.mp4"))
    os.chmod(os.path.join(folder, "private.mp4"), 0o000)
    return os.path.join(folder, "private.mp4")


def _in_closed_folder(folder):
    os.mkdir(os.path.join(folder, "closed"))
    shutil.copy(fixture("cif.mp4"), os.path.join(folder, "closed", "clip.mp4"))
    os.chmod(os.path.join(folder, "closed"), 0o000)
    return os.path.join(folder, "closed", "clip.mp4")


def _playlist(folder):
    shutil.copy(fixture("cif.mp4"), os.path.join(folder, "cif.mp4"))
    with open(os.path.join(folder, "list.ffconcat"), "w") as listing:
        listing.write("ffconcat version 1.0\nfile cif.mp4\n")
    return os.path.join(folder, "list.ffconcat")


@pytest.fixture
def open_folder():
    """A folder everyone may enter, and a second user to open its files as where the test is root
    (whom no mode refuses)."""
    folder = tempfile.mkdtemp(prefix="mediameta-open-")
    os.chmod(folder, 0o755)
    yield folder
    if os.geteuid() != os.getuid():
        os.seteuid(os.getuid())
    for path, names, _ in os.walk(folder):
        for name in names:
            os.chmod(os.path.join(path, name), 0o755)
    shutil.rmtree(folder)


@pytest.mark.parametrize("make, code, kind", [
    (lambda folder: os.path.join(folder, "absent.mkv"), errno.ENOENT, FileNotFoundError),
    (lambda folder: folder, errno.EISDIR, IsADirectoryError),
    (_private, errno.EACCES, PermissionError),
    (_in_closed_folder, errno.EACCES, PermissionError),
    (_playlist, errno.ENOTSUP, mediameta.OpenError),
    (lambda folder: fixture("nodecoder.mkv"), errno.EINVAL, mediameta.OpenError),
], ids=["absent", "folder", "private", "in-closed-folder", "playlist", "no-decoder"])
def test_open_error(open_folder, make, code, kind):
    path = make(open_folder)
    if os.geteuid() == 0:
        os.seteuid(65534)
    with pytest.raises(mediameta.OpenError) as raised:
        mediameta.open(path)
    assert isinstance(raised.value, kind)
    assert raised.value.filename == path and raised.value.errno == code


# Black openings, black throughout, plain clips, sparse key frames, a raw stream without a length,
# files without a picture anywhere.
@pytest.mark.parametrize("name", ["blackopen.mp4", "allblack.mp4", "tagged.mkv", "portrait.mp4", "sparsekeys.ts",
                                  "raw.h264", "twoframes.mp4", "undecodable.mkv", "audio.m4a"])
def test_representative_pick_is_the_commands(name, tmp_path):
    command = os.path.join(os.environ.get("MEDIAMETA_BUILD_DIR", "build"), "mediameta")
    result = subprocess.run([command, "--json", "--quiet", "--size", "160x120", "--thumbnail", str(tmp_path / "t.png"),
                             fixture(name)], capture_output=True, text=True)
    drawn = json.loads(result.stdout)[0].get("thumbnail", {})
    with mediameta.open(fixture(name)) as media:
        picture = media.thumbnail(size=(160, 120))
    if "asked_seconds" not in drawn:
        assert picture is None, result.stderr
    else:
        assert (picture.at, picture.choice) == (drawn["asked_seconds"], drawn["choice"])
        assert picture.bgra == c_thumbnail(fixture(name), picture.at, 160, 120)


def test_what_callers_get_wrong():
    media = mediameta.open(fixture("tagged.mkv"))
    with pytest.raises(ValueError):
        media.tags("subtitles")
    # The last three are refused before their canvas (8 GiB, 40 GB, 8 MB) is allocated.
    for size in [(0, 120), (160, -1), (1 << 30, 1), (1, 2 ** 31 - 1), (100000, 100000), (1, 2080767)]:
        with pytest.raises(ValueError):
            media.thumbnail(at=0, size=size)
    assert media.thumbnail(at=0, size=(1, 2080766)) is None  # the largest 1-wide canvas: a picture 0 high
    for at in [2 ** 64 + 1, -2 ** 64]:  # beyond int64: nothing, not a wrapped time
        assert media.thumbnail(at=at, size=(8, 8)) is None
    with pytest.raises(TypeError):
        media.thumbnail(at=0)
    media.close()
    media.close()
    for ask in [lambda: media.format, lambda: media.tags(), lambda: media.thumbnail(at=0, size=(8, 8))]:
        with pytest.raises(ValueError):
            ask()


def describe(path):
    """Everything the package answers for one file, thumbnails as digests."""
    with mediameta.open(path) as media:
        pictures = [media.thumbnail(at=at, size=(96, 64)) for at in (0, 1)]
        return (media.has_video, media.has_audio, media.video_size, media.length, media.format, media.all_tags(),
                [picture and hashlib.sha256(picture.bgra).hexdigest() for picture in pictures])


def test_eight_threads_on_their_own_files_answer_as_one():
    paths = sorted(path for path in glob.glob(fixture("*")) if not path.endswith("nodecoder.mkv")
                   and not path.endswith((".png", ".jpg")))
    serial = [describe(path) for path in paths]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        assert list(pool.map(describe, paths * 8)) == serial * 8


def run_python(code, env):
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)


REPORT_ERROR = """
import mediameta
try:
    mediameta.open(%r)
except mediameta.LibraryError as error:
    print("LibraryError:", error)
"""


@pytest.mark.parametrize("library, search, expected", [
    ("/nonexistent/libmediameta.so.0", None,
     "cannot load libmediameta: /nonexistent/libmediameta.so.0.*; set MEDIAMETA_LIBRARY to the library's path"),
    # 5.1's avformat lacks an entry; every other series is out of reach, as on a Debian 12 machine.
    (LIBRARY, "stub-incomplete-59", "found no complete FFmpeg series .*5.1: a function is missing.*"
                                    "`apt install libswresample5 libavcodec61 libswscale8 libavformat61 libavutil59`"),
])
def test_library_error(library, search, expected, python_env):
    python_env["MEDIAMETA_LIBRARY"] = library
    if search:
        python_env["LD_LIBRARY_PATH"] = os.path.join(os.environ["MEDIAMETA_STUBS"], search)
    result = run_python(REPORT_ERROR % fixture("tagged.mkv"), python_env)
    assert re.search("^LibraryError: .*" + expected, result.stdout), result.stdout + result.stderr


def test_diagnostic_lines_come_whole_and_in_order_with_the_programs_own(python_env):
    code = ("import mediameta\nprint('start')\naudio = mediameta.open(%r)\nprint('opened')\n"
            "print('length', audio.length)" % fixture("audio.m4a"))
    lines = run_python(code, python_env).stdout.splitlines()
    assert lines[:3] == ["start", "MetadataExtractor::OpenThumbnailContext(): no video stream", "opened"]
    # The stream index of a file without video is an FFmpeg error code.
    assert re.fullmatch(r"MetadataExtractor::GetLength\(\): -\d+ 3", lines[3]) and lines[4:] == ["length 3"]


# A wheel carries its library: that one is taken before MEDIAMETA_LIBRARY and the system's.
@pytest.mark.parametrize("configured", [None, "/nonexistent/libmediameta.so.0"])
def test_library_beside_the_package_comes_first(tmp_path, python_env, configured):
    shutil.copytree(os.path.dirname(mediameta.__file__), tmp_path / "mediameta")
    shutil.copy(LIBRARY, tmp_path / "mediameta" / "libmediameta.so.0")
    python_env.pop("MEDIAMETA_LIBRARY", None)
    if configured:
        python_env["MEDIAMETA_LIBRARY"] = configured
    python_env["PYTHONPATH"] = str(tmp_path)
    result = run_python("import mediameta; mediameta.open(%r); print(mediameta._functions['path'])"
                        % fixture("tagged.mkv"), python_env)
    assert result.stdout.splitlines()[-1] == str(tmp_path / "mediameta" / "libmediameta.so.0"), result.stderr


SOURCE = pathlib.Path(__file__).resolve().parents[2] / "src"


def test_ffmpeg_series_names_the_one_bound(python_env):
    result = run_python("import mediameta; print(mediameta.ffmpeg_series())", python_env)
    assert re.fullmatch(r"FFmpeg [\d.x]+ \(libavformat \d+\)\n", result.stdout), result.stdout + result.stderr


def test_windows_names_are_the_dlls_exports():
    (definition,) = SOURCE.glob("**/mediameta.def")
    exports = re.findall(r"^\s*(_\w+@\d+)\s*=", definition.read_text(), re.MULTILINE)
    assert sorted(_library.exported_name(name, pointer_size=4) for name in _library.PROTOTYPES) == sorted(exports)
