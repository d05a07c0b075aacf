"""The mediameta command in a tree others can write to: what a planted link,
playlist, linked folder or churning folder gets (nothing it was not given),
outputs that must not come back as inputs, resource failures that are not the
file's, and cache keys against GLib's own.

Run by ctest with Debian's /usr/bin/python3 (pytest, python3-gi); the second
user is uid 4001 via setpriv where the test runs as root."""
import json
import os
import shutil
import subprocess
import threading

import gi
import pytest

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

COMMAND = os.environ["MEDIAMETA_COMMAND"]
FIXTURES = os.environ["MEDIAMETA_FIXTURES"]
ATTACKER = ["setpriv", "--reuid=4001", "--regid=4001", "--clear-groups"]


def fixture(name):
    return os.path.join(FIXTURES, name)


def run(*arguments, **options):
    return subprocess.run([COMMAND, *map(os.fsencode, map(str, arguments))], capture_output=True, timeout=240,
                          **options)


def json_lines(result):
    return [json.loads(line) for line in result.stdout.splitlines()]


def read_files(result):
    """The files a walk read, not those it passed by."""
    return [report["file"] for report in json_lines(result) if "skipped" not in report]


def ffmpeg(*arguments):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *arguments], check=True, timeout=120)


def as_attacker(*command):
    subprocess.run(ATTACKER + list(command), check=True, timeout=60)


needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="the attacker is a second user (setpriv) only root can be")


@pytest.fixture
def private(tmp_path):
    """A folder only root reads, holding a clip whose title gives it away."""
    folder = tmp_path / "private"
    folder.mkdir(mode=0o700)
    ffmpeg("-i", fixture("tagged.mkv"), "-c", "copy", "-metadata", "title=TOPSECRET", folder / "secret.mkv")
    ffmpeg("-i", fixture("cif.mp4"), "-c", "copy", "-metadata", "service_name=TOPSECRET", folder / "secret.ts")
    return folder


# ---- Walks stay inside ----


@needs_root
def test_a_walk_reads_no_planted_link_and_a_playlist_gets_nothing_it_names(tmp_path, private):
    # pytest's folders are private: the attacker must reach the drop folder.
    for folder in (tmp_path, tmp_path.parent):
        if folder.stat().st_mode & 0o777 == 0o700:
            folder.chmod(0o711)
    drop = tmp_path / "drop"
    drop.mkdir()
    drop.chmod(0o1777)
    shutil.copy(fixture("cif.mp4"), drop / "clip.mp4")
    playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n%s\n#EXT-X-ENDLIST\n" % (private / "secret.ts")
    as_attacker("sh", "-c", 'ln -s "$1/secret.mkv" "$2/holiday.mkv" && ln -s "$1" "$2/folder" && '
                'ln -s /proc/kmsg "$2/kmsg.mkv" && mkfifo "$2/fifo.mkv" && printf "%s" "$3" > "$2/party.mp4"',
                "sh", str(private), str(drop), playlist)

    result = run("--recursive", drop, "--out-dir", tmp_path / "thumbs", "--json-lines", "--timeout", "20")
    assert sorted(read_files(result)) == [str(drop / "clip.mp4"), str(drop / "party.mp4")]
    skipped = {report["file"]: report["skipped"] for report in json_lines(result) if "skipped" in report}
    assert skipped == {str(drop / name): why for name, why in [("holiday.mkv", "link not followed"),
                       ("folder", "link not followed"), ("kmsg.mkv", "link not followed"), ("fifo.mkv", "FIFO")]}
    assert b"; 1 FIFO skipped; 3 links not followed: --follow\n" in result.stderr
    assert b"TOPSECRET" not in result.stdout + result.stderr
    assert sorted(os.listdir(tmp_path / "thumbs")) == ["clip.mp4.png"]

    # A FILE named on the command line is the user's choice, read as named.
    named = run("--json", drop / "holiday.mkv")
    assert named.returncode == 0, named.stderr.decode()
    assert json.loads(named.stdout)[0]["tags"]["container"]["title"] == "TOPSECRET"
    # --follow reads the links, and a link back up the tree is walked once.
    (private / "up").symlink_to(private)
    followed = run("--recursive", drop, "--follow", "--json-lines", "--timeout", "20")
    files = sorted(read_files(followed))
    assert str(drop / "holiday.mkv") in files and str(drop / "folder/secret.mkv") in files
    assert not any("/up/" in name for name in files)
    kmsg = [report for report in json_lines(followed) if report["file"].endswith("kmsg.mkv")]
    assert kmsg[0]["error"] == "not a regular file"


def test_a_folder_that_vanishes_during_the_walk_is_a_note(tmp_path):
    tree = tmp_path / "tree"
    for folder in range(30):
        (tree / ("f%02d" % folder)).mkdir(parents=True)
        for file in range(100):
            (tree / ("f%02d" % folder) / ("%03d.mkv" % file)).write_bytes(b"not media")
    stop = threading.Event()

    def churn():
        while not stop.is_set():
            for name in ["f%02dx" % n for n in range(0, 30, 3)]:
                folder = tree / name / "a" / "b"
                folder.mkdir(parents=True, exist_ok=True)
                (folder / "c.mkv").write_bytes(b"x")
            for name in ["f%02dx" % n for n in range(0, 30, 3)]:
                shutil.rmtree(tree / name, ignore_errors=True)

    churner = threading.Thread(target=churn)
    churner.start()
    try:
        results = [run("--recursive", tree, "--json-lines", "--jobs", "8") for _ in range(5)]
    finally:
        stop.set()
        churner.join()
    for result in results:
        assert result.returncode == 1, result.stderr.decode()  # the files are not media; the run went through
        assert b"Usage" not in result.stderr
        steady = [report for report in json_lines(result) if "x/" not in report["file"]]
        assert len(steady) == 3000


@needs_root
def test_a_folder_that_cannot_be_read_is_noted_and_counted(tmp_path):
    for folder in (tmp_path, tmp_path.parent):
        if folder.stat().st_mode & 0o777 == 0o700:
            folder.chmod(0o711)
    tree = tmp_path / "tree"
    (tree / "closed").mkdir(parents=True)
    (tree / "closed/a.mkv").write_bytes(b"x")
    shutil.copy(fixture("cif.mp4"), tree / "open.mp4")
    tree.chmod(0o755)
    (tree / "closed").chmod(0o000)
    result = subprocess.run(ATTACKER + [COMMAND, "--recursive", str(tree), "--json-lines"], capture_output=True,
                            timeout=60)
    assert [report["file"] for report in json_lines(result)] == [str(tree / "open.mp4")]
    assert ("mediameta: %s: could not be read: Permission denied\n" % (tree / "closed")).encode() in result.stderr
    assert b"1 file, 0 failed, 0 pictures written" in result.stderr and b"; 1 folder not read" in result.stderr
    assert result.returncode == 1  # every file read was fine, but not every folder


def _unreadable(tree):
    shutil.copy(fixture("cif.mp4"), tree / "private.mp4")
    (tree / "private.mp4").chmod(0o000)
    return tree / "private.mp4"


def _in_a_closed_folder(tree):
    (tree / "closed").mkdir()
    shutil.copy(fixture("cif.mp4"), tree / "closed/clip.mp4")
    (tree / "closed").chmod(0o000)
    return tree / "closed/clip.mp4"


def _hls(tree):
    shutil.copy(fixture("clip.ts"), tree / "clip.ts")
    (tree / "list.m3u8").write_text("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nclip.ts\n#EXT-X-ENDLIST\n")
    return tree / "list.m3u8"


def _concat(tree):
    shutil.copy(fixture("cif.mp4"), tree / "cif.mp4")
    (tree / "list.ffconcat").write_text("ffconcat version 1.0\nfile cif.mp4\n")
    return tree / "list.ffconcat"


PLAYLIST = "a playlist: it opens other files, which mediameta refuses"


@pytest.mark.parametrize("make, reason", [
    (_unreadable, "permission denied"),  # EACCES
    (_in_a_closed_folder, "permission denied"),
    (lambda tree: tree / "missing.mkv", "not found"),  # ENOENT
    (lambda tree: tree, "a folder (--recursive reads one)"),  # EISDIR
    (_hls, PLAYLIST),
    (_concat, PLAYLIST),
], ids=["unreadable", "in-a-closed-folder", "missing", "folder", "hls", "concat"])
def test_a_file_not_read_says_why_in_plain_words(tmp_path, make, reason):
    for folder in (tmp_path, tmp_path.parent):
        if folder.stat().st_mode & 0o777 == 0o700:
            folder.chmod(0o711)
    tree = tmp_path / "tree"
    tree.mkdir(mode=0o755)
    path = make(tree)
    # Root reads every file: the second user is refused the private ones.
    as_other = ATTACKER if os.geteuid() == 0 else []
    result = subprocess.run(as_other + [COMMAND, "--json", str(path)], capture_output=True, timeout=60)
    assert result.returncode == 1
    assert json.loads(result.stdout)[0]["error"] == reason
    assert ("mediameta: %s: %s\n" % (path, reason)).encode() in result.stderr


# ---- Writes go through no link ----


def test_force_writes_no_picture_through_a_linked_folder_and_only_in_place_fills_a_file(tmp_path):
    (tmp_path / "root/sub").mkdir(parents=True)
    shutil.copy(fixture("cif.mp4"), tmp_path / "root/sub/clip.mp4")
    (tmp_path / "elsewhere").mkdir()
    victim = tmp_path / "elsewhere/clip.mp4.png"
    victim.write_bytes(b"")
    (tmp_path / "out").mkdir()
    (tmp_path / "out/sub").symlink_to(tmp_path / "elsewhere")
    result = run("--force", "--recursive", tmp_path / "root", "--out-dir", tmp_path / "out")
    assert result.returncode == 1
    assert b"sub: is a symbolic link, not followed" in result.stderr
    assert victim.stat().st_size == 0

    # --thumbnail replaces what is there by a rename; --in-place fills a prepared empty file.
    for in_place in (False, True):
        prepared = tmp_path / ("prepared%d.png" % in_place)
        prepared.write_bytes(b"")
        before = prepared.stat().st_ino
        extra = ["--in-place"] if in_place else []
        result = run(*extra, "--thumbnail", prepared, fixture("cif.mp4"))
        assert result.returncode == 0, result.stderr.decode()
        assert prepared.stat().st_size > 0
        assert (prepared.stat().st_ino == before) == in_place


@pytest.mark.parametrize("video_mode, umask, picture_mode", [(0o600, 0o022, 0o600), (0o644, 0o022, 0o644),
                                                             (0o640, 0o022, 0o640), (0o644, 0o077, 0o600),
                                                             (0o444, 0o022, 0o644)])
def test_a_picture_is_readable_by_whom_the_video_is(tmp_path, video_mode, umask, picture_mode):
    shutil.copy(fixture("cif.mp4"), tmp_path / "clip.mp4")
    os.chmod(tmp_path / "clip.mp4", video_mode)
    result = run("--out-dir", tmp_path / "out", tmp_path / "clip.mp4", preexec_fn=lambda: os.umask(umask))
    assert result.returncode == 0, result.stderr.decode()
    assert (tmp_path / "out/clip.mp4.png").stat().st_mode & 0o777 == picture_mode


# ---- Outputs are not inputs ----


def test_the_output_folder_and_the_cache_are_not_read_back(tmp_path):
    tree = tmp_path / "tree"
    tree.mkdir()
    shutil.copy(fixture("cif.mp4"), tree / "clip.mp4")
    for _ in range(2):
        result = run("--recursive", tree, "--out-dir", tree, "--json-lines", "--force")
        assert [report["file"] for report in json_lines(result)] == [str(tree / "clip.mp4")]
    assert sorted(os.listdir(tree)) == ["clip.mp4", "clip.mp4.png"]

    environment = dict(os.environ, XDG_CACHE_HOME=str(tree / "cache"))
    for _ in range(3):
        result = run("--cache", "--flavor", "normal", "--recursive", tree, "--json-lines", env=environment)
        # The cache's pictures would come back as skipped other files.
        assert [(report["file"], report.get("skipped")) for report in json_lines(result)] == [
            (str(tree / "clip.mp4"), None), (str(tree / "clip.mp4.png"), "other file")]
    assert len(os.listdir(tree / "cache/thumbnails/normal")) == 1


# ---- Resource failures are not the file's ----


def test_a_video_over_the_memory_limit_says_so_and_is_not_recorded_as_failed(tmp_path):
    if os.environ.get("MEDIAMETA_SANITIZED") == "1":
        pytest.skip("sanitized builds set no memory limit")
    # One 16384x8192 picture decodes to 384 MiB: more than the least limit allows.
    ffmpeg("-f", "lavfi", "-i", "color=c=red:s=16384x8192:d=1:r=1", "-pix_fmt", "yuvj444p", "-c:v", "mjpeg",
           "-q:v", "31", tmp_path / "huge.mkv")
    environment = dict(os.environ, XDG_CACHE_HOME=str(tmp_path / "cache"))
    limited = run("--cache", "--memory-limit", "256", tmp_path / "huge.mkv", env=environment)
    assert limited.returncode == 1
    # The limit is the reason, in place of what FFmpeg said when its allocation failed.
    said = [line for line in limited.stderr.splitlines() if line.startswith(b"mediameta: %s: " % bytes(tmp_path / "huge.mkv"))]
    assert said == [b"mediameta: %s: over the memory limit (256 MiB): try --memory-limit" % bytes(tmp_path / "huge.mkv")], \
        limited.stderr.decode()
    assert not (tmp_path / "cache/thumbnails/fail").exists()
    unlimited = run("--cache", "--memory-limit", "0", tmp_path / "huge.mkv", env=environment)
    assert unlimited.returncode == 0, unlimited.stderr.decode()
    assert b"1 made" in unlimited.stderr


# ---- Cache keys as the desktop makes them ----


@pytest.mark.parametrize("name", ["clip.mp4", "a b#%\u00fc&?.mp4", "../real/sub/../clip.mp4"])
def test_cache_keys_through_a_linked_current_folder_are_glibs(tmp_path, name):
    (tmp_path / "real/sub").mkdir(parents=True)
    shutil.copy(fixture("cif.mp4"), tmp_path / "real/clip.mp4")
    shutil.copy(fixture("cif.mp4"), tmp_path / "real" / "a b#%\u00fc&?.mp4")
    (tmp_path / "link").symlink_to(tmp_path / "real")
    linked = str(tmp_path / "link")
    environment = dict(os.environ, XDG_CACHE_HOME=str(tmp_path / "cache"), PWD=linked)
    result = run("--cache", "--json", name, cwd=linked, env=environment)
    assert result.returncode == 0, result.stderr.decode()
    uri = json.loads(result.stdout)[0]["cache"]["uri"]

    here, pwd = os.getcwd(), os.environ.get("PWD")
    try:
        os.chdir(linked)
        os.environ["PWD"] = linked
        expected = Gio.File.new_for_commandline_arg(name).get_uri()
    finally:
        os.chdir(here)
        os.environ["PWD"] = pwd if pwd is not None else here
    assert uri == expected
    assert uri == GLib.filename_to_uri(os.path.normpath(os.path.join(linked, name)), None)
    if not name.startswith(".."):
        assert uri.startswith("file://" + linked)


# ---- The smaller items ----


def test_a_picture_reader_that_goes_away_is_no_crash(tmp_path):
    result = subprocess.run("%s --thumbnail - %s | head -c 100 > /dev/null" % (COMMAND, fixture("cif.mp4")),
                            shell=True, capture_output=True, timeout=60)
    assert b"crashed" not in result.stderr, result.stderr.decode()


@pytest.mark.parametrize("video_size, size", [("2000x10", "128"), ("320x240", "1"), ("2000x10", "100x50")])
def test_a_size_that_fits_no_pixel_is_blamed(tmp_path, video_size, size):
    ffmpeg("-f", "lavfi", "-i", "testsrc=s=%s:d=1" % video_size, "-pix_fmt", "yuv420p", tmp_path / "v.mkv")
    result = run("--thumbnail", tmp_path / "t.png", "--size", size, tmp_path / "v.mkv")
    assert result.returncode == 1
    assert b"would be less than one pixel across: use a larger --size" in result.stderr, result.stderr.decode()


def test_tags_that_are_not_utf8_keep_their_bytes(tmp_path):
    subprocess.run([b"ffmpeg", b"-v", b"error", b"-i", os.fsencode(fixture("tagged.mkv")), b"-c", b"copy",
                    b"-metadata", b"artist=caf\xe9", os.fsencode(tmp_path / "t.mkv")], check=True, timeout=60)
    report = json.loads(run("--json", tmp_path / "t.mkv").stdout)[0]
    assert report["tags"]["container"]["ARTIST"] == "caf\ufffd"
    assert report["tags_bytes"] == {"container": {"ARTIST": "caf\\xe9"}}
