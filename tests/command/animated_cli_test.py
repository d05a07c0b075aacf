"""The command's animated WebP pictures read back by Pillow: frames, size, loop and
delay, and each frame measured against the command's own thumbnail of its time.

Run by ctest with Debian's /usr/bin/python3; MEDIAMETA_COMMAND and MEDIAMETA_FIXTURES
come from there."""
import json
import os
import subprocess

import numpy
import pytest
from PIL import Image, ImageSequence

COMMAND = os.environ["MEDIAMETA_COMMAND"]
FIXTURES = os.environ["MEDIAMETA_FIXTURES"]


def fixture(name):
    return os.path.join(FIXTURES, name)


def run(*arguments):
    return subprocess.run([COMMAND, *map(str, arguments)], capture_output=True, timeout=120)


def animated(out, video, *arguments):
    """The file's JSON report of --animated OUT; the run must succeed."""
    result = run("--json", "--animated", out, *arguments, video)
    assert result.returncode == 0, result.stderr.decode()
    return json.loads(result.stdout)[0]


def frames(path):
    """Each frame as RGB floats, with the duration Pillow reads for it; and the loop count."""
    with Image.open(path) as picture:
        loop = picture.info.get("loop")
        return [(numpy.asarray(frame.convert("RGB"), dtype=numpy.float64), frame.info.get("duration"))
                for frame in ImageSequence.Iterator(picture)], loop


def thumbnail(tmp_path, video, seconds, size):
    out = tmp_path / ("thumb-%d.png" % seconds)
    result = run("--quiet", "--thumbnail", out, "--at", seconds, "--size", size, video)
    assert result.returncode == 0, result.stderr.decode()
    return numpy.asarray(Image.open(out).convert("RGB"), dtype=numpy.float64)


@pytest.mark.parametrize("options, count, size, delay", [
    ((), 10, (320, 180), 500),
    (("--count", 4, "--size", 100, "--delay", 120), 4, (100, 56), 120),
    (("--count", 1, "--size", 64), 1, (64, 36), 500),
])
def test_frames_size_loop_and_delay_are_as_asked(tmp_path, options, count, size, delay):
    out = tmp_path / "clip.webp"
    report = animated(out, fixture("clip.webm"), *options)["animated"]
    assert report["written"] and report["pictures"] == count and report["delay_ms"] == delay
    assert (report["width"], report["height"]) == size
    asked = report["asked_seconds"]
    assert asked == sorted(set(asked)) and len(asked) == count
    # No opening seconds, no closing ones: the first and last 5% of its 20 s are left out.
    assert 1 <= asked[0] and asked[-1] <= 19
    shown, loop = frames(out)
    assert len(shown) == count
    assert all(pixels.shape[1::-1] == size for pixels, _ in shown)
    if count > 1:
        assert loop == 0, "loops for ever"
        assert [duration for _, duration in shown] == [delay] * count


def test_each_frame_is_the_thumbnail_of_its_time(tmp_path):
    """Frame k is the thumbnail at its asked time within the encoder's loss, and
    nearer to it than to the neighbouring frames' thumbnails."""
    video = fixture("clip.webm")
    out = tmp_path / "clip.webp"
    report = animated(out, video, "--count", 5)["animated"]
    shown, _ = frames(out)
    thumbnails = [thumbnail(tmp_path, video, seconds, 320) for seconds in report["asked_seconds"]]
    for k, (pixels, _) in enumerate(shown):
        own = numpy.abs(pixels - thumbnails[k]).mean()
        assert own < 6, (k, own)
        for other in {max(0, k - 1), min(len(shown) - 1, k + 1)} - {k}:
            assert numpy.abs(pixels - thumbnails[other]).mean() > 3 * own, (k, other)


@pytest.mark.parametrize("video, pictures, left_out, warning", [
    # Nine seconds, the first four black: fewer pictures than asked, none of the black ones.
    ("blackopen.mp4", 5, [0, 1, 2, 3], "--count 10 is more than its 9 seconds allow: 9 pictures, one a second"),
    # Black throughout: one picture rather than ten alike.
    ("allblack.mp4", 1, [1, 2, 3], "--count 10 is more than its 4 seconds allow: 4 pictures, one a second"),
    # One picture and no length: a still.
    ("wide.png", 1, [], None),
])
def test_short_and_still_files_give_fewer_lively_pictures(tmp_path, video, pictures, left_out, warning):
    out = tmp_path / "out.webp"
    report = animated(out, fixture(video))
    assert "error" not in report
    assert report["animated"]["pictures"] == pictures
    assert report["animated"]["left_out_seconds"] == left_out
    assert report.get("warnings", [None])[0] == warning
    shown, _ = frames(out)
    assert len(shown) == pictures
    # The black opening is gone: every frame of blackopen shows the pattern.
    if video == "blackopen.mp4":
        assert all(pixels.std() > 20 for pixels, _ in shown)


@pytest.mark.parametrize("strict, status, words", [
    (False, 0, "no video: no animated picture"),
    (True, 1, "no video for an animated picture"),
])
def test_audio_only_writes_nothing_and_fails_only_when_strict(tmp_path, strict, status, words):
    out = tmp_path / "song.webp"
    result = run("--json", "--animated", out, *(["--strict"] if strict else []), fixture("audio.m4a"))
    assert result.returncode == status, result.stderr.decode()
    assert not out.exists()
    report = json.loads(result.stdout)[0]
    assert words in (report.get("error") if strict else report["warnings"][0])
