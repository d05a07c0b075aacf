"""The command's seek-bar previews read back by clients we did not write: the
WebVTT track by webvtt-py, the sprite sheets by Pillow, each region measured
against the command's own thumbnail of the same second.

Run by ctest with Debian's /usr/bin/python3; MEDIAMETA_COMMAND, MEDIAMETA_FIXTURES
and MEDIAMETA_STAND_IN_DIR (a libavformat that refuses seeks of "NOSEEK" files)
come from there."""
import json
import os
import re
import shutil
import subprocess
import urllib.parse

import numpy
import pytest
import webvtt
from PIL import Image
from conftest import COMMAND, STAND_IN, fixture, run  # noqa: E402



def previews(out, *arguments, env=None):
    """The previews part of the JSON report of each file; the run must succeed."""
    result = run("--json", "--quiet", "--previews", out, *arguments, env=env)
    assert result.returncode == 0, result.stderr.decode()
    return [entry.get("previews") for entry in json.loads(result.stdout)]


def real_length(video):
    """The length in seconds as ffprobe gives it, fractions included."""
    result = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", video],
                            capture_output=True, text=True, timeout=60, check=True)
    return float(result.stdout)


def read_track(track, length):
    """The cues of a track, checked as a player needs them: contiguous from 0 to the second
    after the length in whole seconds (the video may go on until then), each naming a region
    inside an existing sheet. Answers [(start, end, sheet path, box)]."""
    captions = webvtt.read(track)
    assert captions[0].start_in_seconds == 0
    assert captions[-1].end_in_seconds == pytest.approx(length + 1)
    sizes = {}
    cues = []
    for before, caption in zip([None] + list(captions), captions):
        if before is not None:
            assert caption.start == before.end
        assert caption.end_in_seconds > caption.start_in_seconds
        match = re.fullmatch(r"([^#\s]+)#xywh=(\d+),(\d+),(\d+),(\d+)", caption.text)
        assert match, caption.text
        sheet = os.path.join(os.path.dirname(track), urllib.parse.unquote(match.group(1)))
        if sheet not in sizes:
            sizes[sheet] = Image.open(sheet).size
        x, y, w, h = map(int, match.groups()[1:])
        assert x + w <= sizes[sheet][0] and y + h <= sizes[sheet][1], caption.text
        cues.append((caption.start_in_seconds, caption.end_in_seconds, sheet, (x, y, x + w, y + h)))
    return cues


def region(sheet, box):
    return numpy.asarray(Image.open(sheet).convert("RGB").crop(box), dtype=numpy.float64)


def thumbnail(tmp_path, video, seconds, size):
    out = tmp_path / ("thumb-%d.png" % seconds)
    result = run("--quiet", "--thumbnail", out, "--at", seconds, "--size", size, video)
    assert result.returncode == 0, result.stderr.decode()
    return numpy.asarray(Image.open(out).convert("RGB"), dtype=numpy.float64)


# Repeats: times whose key frame at or before is the one before's (tagged.mkv's key
# frames lie 23 ms after each second).
@pytest.mark.parametrize("name, options, pictures, repeated", [
    ("tagged.mkv", ["--every", "1", "--grid", "3x2", "--format", "png"], 5, [1]),
    ("sparsekeys.mp4", ["--count", "7"], 7, [4, 8]),               # key frames 9 s apart and more
    ("vfr.mkv", ["--every", "2", "--format", "webp"], 6, [4, 8]),  # variable frame rate
    ("broadcast-libx264-4s.ts", ["--every", "3", "--size", "96", "--format", "png"], 9, [9, 21]),  # starts late
])
def test_track_covers_the_length_and_each_region_is_the_thumbnail_of_its_time(tmp_path, name, options, pictures,
                                                                              repeated):
    video = fixture(name)
    (result,) = previews(tmp_path / "out", *options, video)
    length = json.loads(run("--json", "--quiet", video).stdout)[0]["length_seconds"]
    cues = read_track(result["file"], length)
    assert cues[-1][1] >= real_length(video)
    assert len(cues) == result["pictures"] == pictures
    assert result["repeated_seconds"] == repeated and result["written"]
    assert result["sheets"] == len({sheet for _, _, sheet, _ in cues}) == len(result["sheet_files"])
    size = int(options[options.index("--size") + 1]) if "--size" in options else 160
    assert max(result["width"], result["height"]) == min(size, 320)
    # The first, a middle and the last cue: its picture is the thumbnail of its start's second,
    # exactly in PNG; in JPEG and WebP nearer to it than to the neighbouring cues' pictures.
    for index in (0, len(cues) // 2, len(cues) - 1):
        start, _, sheet, box = cues[index]
        got = region(sheet, box)
        expected = thumbnail(tmp_path, video, int(start), size)
        assert got.shape == expected.shape
        if "png" in options:
            assert numpy.array_equal(got, expected), start
            continue
        difference = numpy.abs(got - expected).mean()
        assert difference < 12, start
        for neighbour in (index - 1, index + 1):
            if 0 <= neighbour < len(cues) and int(cues[neighbour][0]) != int(start):
                other = thumbnail(tmp_path, video, int(cues[neighbour][0]), size)
                if not numpy.array_equal(other, expected):  # sparse key frames give one picture for both
                    assert difference < numpy.abs(got - other).mean(), (start, cues[neighbour][0])


def test_names_any_file_may_have_become_urls_that_lead_back_to_it(tmp_path):
    odd = tmp_path / "a b#1?%.mkv"
    shutil.copy(fixture("tagged.mkv"), odd)
    (result,) = previews(tmp_path / "out", "--every", "2", odd)
    assert result["file"] == str(tmp_path / "out" / "a b#1?%.mkv.vtt")
    text = open(result["file"]).read()
    assert "a%20b%231%3F%25.mkv-0.jpg#xywh=0,0,160,90" in text
    read_track(result["file"], 5)
    page = open(result["page"]).read()
    assert 'src="../a%20b%231%3F%25.mkv"' in page and 'data-previews="a%20b%231%3F%25.mkv.vtt"' in page
    assert "<title>a b#1?%.mkv</title>" in page


def test_base_url_goes_before_each_sheet(tmp_path):
    (result,) = previews(tmp_path / "out", "--base-url", "https://media.example/trick/", fixture("tagged.mkv"))
    assert webvtt.read(result["file"])[0].text == "https://media.example/trick/tagged.mkv-0.jpg#xywh=0,0,160,90"
    assert "img-src 'self' https://media.example data:" in open(result["page"]).read()


def test_a_count_beyond_the_length_says_what_it_makes(tmp_path):
    # tagged.mkv is 5 s long: one picture a second at most.
    result = run("--json", "--previews", tmp_path / "out", "--count", "100000", fixture("tagged.mkv"))
    assert result.returncode == 0, result.stderr.decode()
    (made,) = json.loads(result.stdout)
    said = "--count 100000 is more than its 5 seconds allow: 5 pictures, one a second"
    assert made["previews"]["pictures"] == 5 and made["warnings"] == [said]
    assert ": %s\n" % said in result.stderr.decode()
    note = re.search(r"^NOTE made by mediameta [^:]*: (.*)$", open(made["previews"]["file"]).read(), re.M)
    assert note.group(1).startswith("5 pictures, one a second (--count 100000), ")


def test_refused_seeks_repeat_the_picture_before_and_are_counted(tmp_path):
    video = tmp_path / "NOSEEK.mkv"
    shutil.copy(fixture("tagged.mkv"), video)
    env = dict(os.environ, LD_LIBRARY_PATH=STAND_IN)
    (result,) = previews(tmp_path / "out", "--every", "1", "--format", "png", video, env=env)
    # The start reads without a seek; every later second is refused.
    assert result["written"] and result["pictures"] == 5
    assert (result["repeats"], result["repeated_seconds"]) == (4, [1, 2, 3, 4])
    cues = read_track(result["file"], 5)
    first = region(cues[0][2], cues[0][3])
    for _, _, sheet, box in cues[1:]:
        assert numpy.array_equal(region(sheet, box), first)
    text = run("--quiet", "--force", "--previews", tmp_path / "out", "--every", "1", "--format", "png", video,
                env=env).stdout.decode()
    assert "(5 pictures of 160x90 on 1 sheet, 4 repeats, " in text


@pytest.mark.parametrize("name", ["longgop.mp4", "longgop.ts"])
def test_repeats_are_the_pictures_equal_to_the_one_before_whatever_the_container(tmp_path, name):
    # Key frames 10 s apart, a picture every 2 s: in MP4 each time draws the key frame
    # at or before it, in MPEG-TS the next one or (too far to reach) none.
    video = fixture(name)
    (result,) = previews(tmp_path / "out", "--every", "2", "--format", "png", video)
    cues = read_track(result["file"], json.loads(run("--json", "--quiet", video).stdout)[0]["length_seconds"])
    pictures = [region(sheet, box) for _, _, sheet, box in cues]
    equal = [int(cues[i][0]) for i in range(1, len(cues)) if numpy.array_equal(pictures[i], pictures[i - 1])]
    assert result["repeated_seconds"] == equal and result["repeats"] == len(equal)
    assert len(cues) == 30 and len(equal) >= 24  # at most one new picture in five


@pytest.mark.parametrize("name, options", [
    ("longgop.ts", ["--every", "1", "--grid", "4x4"]),  # 60 times over 4 sheets, seeks that give none among them
    ("sparsekeys.mp4", ["--count", "7", "--grid", "2x2"]),
])
def test_jobs_share_one_files_previews_and_draw_the_same_set(tmp_path, name, options):
    made = []
    for jobs in (1, 3):
        out = tmp_path / str(jobs)
        (result,) = previews(out, "--jobs", jobs, "--format", "png", *options, fixture(name))
        files = {entry: (out / entry).read_bytes() for entry in os.listdir(out) if entry != "plyr"}
        made.append((result["repeated_seconds"], result["sheets"], files))
    assert made[0] == made[1]


@pytest.mark.parametrize("video_mode, umask, expected", [
    (0o600, 0o022, 0o600),  # a private video has private previews
    (0o640, 0o022, 0o640),
    (0o604, 0o022, 0o604),
    (0o644, 0o022, 0o644),
    (0o444, 0o022, 0o644),  # the owner may replace them
    (0o644, 0o077, 0o600),  # within the umask
], ids=lambda mode: "%04o" % mode)
def test_every_preview_file_has_at_most_the_videos_read_permissions(tmp_path, video_mode, umask, expected):
    video = tmp_path / "r.mkv"
    shutil.copy(fixture("tagged.mkv"), video)
    os.chmod(video, video_mode)
    out, page = tmp_path / "out", tmp_path / "site" / "r.html"
    result = subprocess.run([COMMAND, "--quiet", "--jobs", "2", "--previews", out, "--page", page, "--every", "1",
                             "--grid", "2x2", video], capture_output=True, timeout=60,
                            preexec_fn=lambda: os.umask(umask))
    assert result.returncode == 0, result.stderr.decode()
    made = sorted(entry for entry in os.listdir(out) if entry != "plyr")
    assert made == ["r.mkv-0.jpg", "r.mkv-1.jpg", "r.mkv.vtt"]
    assert {name: oct(os.stat(out / name).st_mode & 0o7777) for name in made} == {name: oct(expected) for name in made}
    assert oct(os.stat(page).st_mode & 0o7777) == oct(expected)


def test_audio_only_gets_no_previews_and_is_no_failure_unless_strict(tmp_path):
    result = run("--previews", tmp_path / "out", fixture("audio.m4a"))
    assert result.returncode == 0 and b"audio.m4a: no video: no previews" in result.stderr
    assert sorted(os.listdir(tmp_path / "out")) == ["plyr"]
    assert run("--strict", "--previews", tmp_path / "out", fixture("audio.m4a")).returncode == 1


def test_length_unknown_fails_the_file_alone(tmp_path):
    result = run("--json", "--quiet", "--previews", tmp_path / "out", fixture("raw.h264"), fixture("tagged.mkv"))
    assert result.returncode == 1
    first, second = json.loads(result.stdout)
    assert "length unknown" in first["error"] and second["previews"]["written"]


def test_a_current_set_is_kept_and_remade_when_the_video_or_the_settings_change(tmp_path):
    video = tmp_path / "clip.mkv"
    shutil.copy(fixture("tagged.mkv"), video)
    out = tmp_path / "out"
    (made,) = previews(out, video)
    names = sorted(os.listdir(out))
    assert names == ["clip.mkv-0.jpg", "clip.mkv.html", "clip.mkv.vtt", "plyr"]
    stamps = {name: os.stat(out / name).st_mtime_ns for name in names}
    (again,) = previews(out, video)
    assert again["kept"] and not again["written"]
    assert {name: os.stat(out / name).st_mtime_ns for name in names} == stamps
    assert previews(out, "--force", video)[0]["written"]
    assert previews(out, "--every", "2", video)[0]["written"]  # other settings: not current
    os.utime(video, ns=(os.stat(out / "clip.mkv.vtt").st_mtime_ns + 10**9,) * 2)
    assert previews(out, "--every", "2", video)[0]["written"]  # the video changed since
    os.remove(out / "clip.mkv-0.jpg")
    assert previews(out, "--every", "2", video)[0]["written"]  # a sheet went missing


def test_links_in_the_previews_folder_are_replaced_never_followed(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    victim = tmp_path / "victim"
    victim.write_bytes(b"keep")
    (out / "tagged.mkv-0.jpg").symlink_to(victim)
    (out / "tagged.mkv.vtt").symlink_to(victim)
    (result,) = previews(out, fixture("tagged.mkv"))
    assert result["written"] and victim.read_bytes() == b"keep"
    assert not os.path.islink(out / "tagged.mkv-0.jpg") and not os.path.islink(out / "tagged.mkv.vtt")
    # A folder below the previews folder that is a link fails that file.
    tree = tmp_path / "tree"
    (tree / "sub").mkdir(parents=True)
    shutil.copy(fixture("tagged.mkv"), tree / "sub" / "clip.mkv")
    (out / "sub").symlink_to(tmp_path / "elsewhere", target_is_directory=True)
    (tmp_path / "elsewhere").mkdir()
    result = run("--quiet", "--previews", out, "--recursive", tree)
    assert result.returncode == 1 and b"is a symbolic link, not followed" in result.stderr
    assert os.listdir(tmp_path / "elsewhere") == []


def test_recursive_jobs_keep_folders_and_share_one_player(tmp_path):
    tree = tmp_path / "tree"
    for folder, name in [("a", "tagged.mkv"), ("a/b", "vfr.mkv"), ("", "clip.webm")]:
        (tree / folder).mkdir(parents=True, exist_ok=True)
        shutil.copy(fixture(name), tree / folder / name)
    result = run("--json-lines", "--quiet", "--jobs", "2", "--previews", tmp_path / "out", "--recursive", tree)
    assert result.returncode == 0, result.stderr.decode()
    reports = [json.loads(line) for line in result.stdout.splitlines()]
    assert [r["previews"]["file"] for r in reports] == [
        str(tmp_path / "out" / path) for path in ("a/b/vfr.mkv.vtt", "a/tagged.mkv.vtt", "clip.webm.vtt")]
    page = open(tmp_path / "out" / "a" / "b" / "vfr.mkv.html").read()
    assert 'src="../../plyr/plyr.min.js"' in page and 'src="../../../tree/a/b/vfr.mkv"' in page
    assert sorted(os.listdir(tmp_path / "out" / "plyr")) == ["LICENSE.md", "plyr.css", "plyr.min.js", "plyr.svg"]


def test_page_option_puts_the_page_and_its_player_elsewhere(tmp_path):
    (result,) = previews(tmp_path / "out", "--page", tmp_path / "site" / "watch.html", fixture("tagged.mkv"))
    page = open(tmp_path / "site" / "watch.html").read()
    assert result["page"] == str(tmp_path / "site" / "watch.html")
    assert 'data-previews="../out/tagged.mkv.vtt"' in page and 'href="plyr/plyr.css"' in page
    assert os.path.isfile(tmp_path / "site" / "plyr" / "plyr.min.js")


@pytest.mark.parametrize("arguments, message", [
    (["--every", "0"], "--every wants whole seconds"),
    (["--every", "1.5"], "--every wants whole seconds"),
    (["--count", "0"], "--count wants 1 to"),
    (["--every", "5", "--count", "3"], "excludes"),
    (["--size", "160x90"], "--previews wants --size N"),
    (["--grid", "0x3"], "--grid wants COLSxROWS"),
    (["--grid", "100x100", "--size", "200"], "wider or taller than 16383"),
    (["--base-url", "a b/"], "--base-url wants a URL without spaces"),
    (["--base-url", "http://[::1]:8000/"], "--base-url wants http(s)://HOST[:PORT]/"),  # the policy names no IP v6
    (["--page", "p.html", fixture("vfr.mkv")], "--page names the page of one FILE"),
    (["--out-dir", "x"], "excludes"),
    (["--at", "5"], "excludes"),  # the times are the cues'
])
def test_usage_errors(tmp_path, arguments, message):
    result = run("--previews", tmp_path / "out", *arguments, fixture("tagged.mkv"))
    assert result.returncode == 2 and message in result.stderr.decode(), result.stderr.decode()
    assert not os.path.exists(tmp_path / "out")


def test_preview_options_need_previews():
    result = run("--every", "5", fixture("tagged.mkv"))
    assert result.returncode == 2 and b"--every requires --previews" in result.stderr
