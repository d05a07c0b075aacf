"""MediaFile.previews and write_previews against the command's --previews on the same file: the
same cues, the same pixels, the same track and page."""
import json
import os
import shutil
import subprocess
import sys

import pytest
from PIL import Image

import mediameta
from conftest import fixture

COMMAND = os.environ.get("MEDIAMETA_COMMAND", "build/mediameta")


def command_previews(out, *arguments):
    """The previews part of the command's JSON report."""
    result = subprocess.run([COMMAND, "--quiet", "--json", "--previews", str(out), *map(str, arguments)],
                            capture_output=True, timeout=120)
    assert result.returncode == 0, result.stderr.decode()
    return json.loads(result.stdout)[0]["previews"]


@pytest.mark.parametrize("name, options", [
    ("tagged.mkv", dict(every=1, grid=(2, 2))),                 # two sheets, the last one cut
    ("sparsekeys.mp4", dict(count=7, size=64, grid=(10, 10))),  # sparse key frames
    ("portrait.mp4", dict(every=10)),                            # taller than wide, shorter than one span
    ("portrait.mp4", dict(every=10, base_url="http://127.0.0.1:8001/p/")),  # the page admits the sheets' origin
])
def test_the_same_sheets_track_and_page_as_the_command(tmp_path, name, options):
    video = tmp_path / name
    shutil.copy(fixture(name), video)
    command_args = ["--format", "png"]
    if "every" in options:
        command_args += ["--every", options["every"]]
    if "count" in options:
        command_args += ["--count", options["count"]]
    if "base_url" in options:
        command_args += ["--base-url", options["base_url"]]
    command_args += ["--size", options.get("size", 160), "--grid", "%dx%d" % options.get("grid", (10, 10))]
    made = command_previews(tmp_path / "command", *command_args, video)
    with mediameta.open(video) as media:
        previews = media.write_previews(tmp_path / "python", format="png", **options)
        length = media.length
    assert previews.cues[0].start == 0 and previews.cues[-1].end == (length + 1) * 1000  # the next whole second
    assert all(a.end == b.start for a, b in zip(previews.cues, previews.cues[1:]))
    assert previews.repeats == made["repeated_seconds"]
    for index, sheet in enumerate(previews.sheets):
        drawn = Image.open(tmp_path / "command" / ("%s-%d.png" % (name, index))).convert("RGBA")
        assert (sheet.width, sheet.height) == drawn.size
        assert sheet.to_pil().tobytes() == drawn.tobytes(), index
    for written in (name + ".vtt", name + ".html", "plyr/plyr.min.js"):
        assert (tmp_path / "python" / written).read_bytes() == (tmp_path / "command" / written).read_bytes(), written
    assert sorted(os.listdir(tmp_path / "python")) == sorted(os.listdir(tmp_path / "command"))


@pytest.mark.parametrize("video_mode, umask, expected", [(0o600, 0o022, 0o600), (0o644, 0o022, 0o644),
                                                          (0o644, 0o077, 0o600)], ids=lambda mode: "%04o" % mode)
def test_written_previews_have_at_most_the_videos_read_permissions(tmp_path, video_mode, umask, expected):
    video = tmp_path / "r.mkv"
    shutil.copy(fixture("tagged.mkv"), video)
    os.chmod(video, video_mode)
    before = os.umask(umask)
    try:
        with mediameta.open(video) as media:
            media.write_previews(tmp_path / "out", grid=(2, 2))
    finally:
        os.umask(before)
    made = sorted(entry for entry in os.listdir(tmp_path / "out") if entry != "plyr")
    assert made == ["r.mkv-0.jpg", "r.mkv.html", "r.mkv.vtt"]
    assert {name: "%04o" % (os.stat(tmp_path / "out" / name).st_mode & 0o7777) for name in made} == dict.fromkeys(
        made, "%04o" % expected)


def test_a_time_the_library_cannot_draw_repeats_the_picture_before(tmp_path, python_env):
    # The stand-in libavformat refuses every seek of a file named NOSEEK: only the start draws.
    video = tmp_path / "NOSEEK.mkv"
    shutil.copy(fixture("tagged.mkv"), video)
    script = ("import mediameta, sys\n"
              "media = mediameta.open(sys.argv[1])\n"
              "p = media.previews(every=1)\n"
              "tiles = {p.sheets[0].to_pil().crop((c.x, c.y, c.x + c.width, c.y + c.height)).tobytes() for c in p.cues}\n"
              "print(p.repeats, [c.repeated for c in p.cues], len(tiles))\n")
    env = dict(python_env, LD_LIBRARY_PATH=os.environ["MEDIAMETA_STAND_IN_DIR"])
    result = subprocess.run([sys.executable, "-c", script, str(video)], env=env, capture_output=True, timeout=60)
    assert result.returncode == 0, result.stderr.decode()
    assert result.stdout.decode().splitlines()[-1] == "[1, 2, 3, 4] [False, True, True, True, True] 1"


def test_no_video_no_previews_and_an_unknown_length_is_an_error():
    with mediameta.open(fixture("audio.m4a")) as media:
        assert media.previews() is None
        assert media.write_previews("unused") is None
    with mediameta.open(fixture("raw.h264")) as media:
        with pytest.raises(ValueError, match="length unknown"):
            media.previews()
    with mediameta.open(fixture("tagged.mkv")) as media:
        for wrong in (dict(every=0), dict(grid=(0, 3)), dict(size=0), dict(count=0)):
            with pytest.raises(ValueError):
                media.previews(**wrong)
        with pytest.raises(ValueError, match="base_url"):  # a host the page's policy cannot name
            media.write_previews("unused", base_url="https://a.example;script-src/")


def test_written_files_replace_links_without_following_them(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    victim = tmp_path / "victim"
    victim.write_bytes(b"keep")
    (out / "tagged.mkv-0.jpg").symlink_to(victim)
    with mediameta.open(fixture("tagged.mkv")) as media:
        media.write_previews(out)
    assert victim.read_bytes() == b"keep" and not (out / "tagged.mkv-0.jpg").is_symlink()
    assert Image.open(out / "tagged.mkv-0.jpg").format == "JPEG"
