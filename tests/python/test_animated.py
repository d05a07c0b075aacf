"""MediaFile.animated and write_animated against the command's --animated on the same file: the
same times, the same pictures within the WebP encoder's loss, the same frame size and delay."""
import json
import os
import shutil
import stat
import subprocess

import numpy
import pytest
from PIL import Image, ImageSequence

import mediameta
from conftest import fixture

COMMAND = os.environ.get("MEDIAMETA_COMMAND", "build/mediameta")


def decoded(path_or_file):
    with Image.open(path_or_file) as picture:
        return [(numpy.asarray(frame.convert("RGB"), dtype=numpy.float64), frame.info.get("duration"))
                for frame in ImageSequence.Iterator(picture)]


@pytest.mark.parametrize("name, options", [
    ("clip.webm", dict(count=5, size=200, delay=250)),
    ("blackopen.mp4", dict()),   # shorter than ten seconds, a black opening left out
    ("sparsekeys.mp4", dict(count=8, size=96)),  # sparse key frames: repeats tried again
])
def test_the_same_pictures_as_the_command(tmp_path, name, options):
    video = tmp_path / name
    shutil.copy(fixture(name), video)
    arguments = []
    for option, flag in (("count", "--count"), ("size", "--size"), ("delay", "--delay")):
        if option in options:
            arguments += [flag, str(options[option])]
    out = tmp_path / "command.webp"
    result = subprocess.run([COMMAND, "--json", "--animated", str(out), *arguments, str(video)], capture_output=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr.decode()
    report = json.loads(result.stdout)[0]["animated"]

    with mediameta.open(video) as media:
        frames = mediameta._animated.draw(media, count=options.get("count", 10), size=options.get("size", 320))
        written = media.write_animated(tmp_path / "python.webp", **options)
    assert [seconds for _, seconds in frames] == report["asked_seconds"]
    ours, theirs = decoded(tmp_path / "python.webp"), decoded(out)
    assert len(ours) == len(theirs) == report["pictures"]
    for (mine, my_delay), (command, command_delay) in zip(ours, theirs):
        assert mine.shape == command.shape == (report["height"], report["width"], 3)
        assert numpy.abs(mine - command).mean() < 4
        if len(ours) > 1:
            assert my_delay == command_delay == options.get("delay", 500)
    assert open(tmp_path / "python.webp", "rb").read() == written


def test_without_video_nothing_and_the_written_file_keeps_the_videos_readers(tmp_path):
    with mediameta.open(fixture("audio.m4a")) as media:
        assert media.animated() is None
        assert media.write_animated(tmp_path / "song.webp") is None
    assert not (tmp_path / "song.webp").exists()
    video = tmp_path / "private.webm"
    shutil.copy(fixture("clip.webm"), video)
    os.chmod(video, 0o600)
    with mediameta.open(video) as media:
        media.write_animated(tmp_path / "private.webp", count=2, size=64)
    assert stat.S_IMODE(os.stat(tmp_path / "private.webp").st_mode) == 0o600
    assert not [name for name in os.listdir(tmp_path) if name.startswith(".")], "no partial file left"
