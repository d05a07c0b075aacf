"""The command's animated WebP pictures read back by Pillow: frames, size, loop and
delay, and each frame measured against the command's own thumbnail of its time.

Run by ctest with Debian's /usr/bin/python3; MEDIAMETA_COMMAND, MEDIAMETA_FIXTURES
and MEDIAMETA_STAND_IN_DIR (a libavformat that crashes on "CRASH" files) come from there."""
import json
import os
import shutil
import stat

import numpy
import pytest
from PIL import Image, ImageSequence
from conftest import fixture, run, stand_in_environment  # noqa: E402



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


@pytest.mark.parametrize("video, asked, pictures, left_out, warning", [
    # Nine seconds, the first four black: fewer pictures than the default ten, none of the black ones,
    # and no word of the count, which nobody asked for.
    ("blackopen.mp4", [], 5, [0, 1, 2, 3], None),
    # Black throughout: one picture rather than ten alike; the count asked is more than the length allows.
    ("allblack.mp4", ["--count", "10"], 1, [1, 2, 3],
     "--count 10 is more than its 4 seconds allow: 4 pictures, one a second"),
    # One picture and no length: a still.
    ("wide.png", [], 1, [], None),
])
def test_short_and_still_files_give_fewer_lively_pictures(tmp_path, video, asked, pictures, left_out, warning):
    out = tmp_path / "out.webp"
    report = animated(out, fixture(video), *asked)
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


def test_batch_writes_each_name_webp_beside_its_thumbnail_keeps_modes_and_resumes(tmp_path):
    tree, out = tmp_path / "tree", tmp_path / "out"
    (tree / "sub").mkdir(parents=True)
    shutil.copy(fixture("clip.webm"), tree / "private.webm")
    os.chmod(tree / "private.webm", 0o640)
    shutil.copy(fixture("tagged.mkv"), tree / "sub" / "tagged.mkv")
    shutil.copy(fixture("audio.m4a"), tree / "song.m4a")
    shutil.copy(fixture("cif.mp4"), tree / "CRASH.mp4")
    env = stand_in_environment()

    def batch(*more):
        result = run("--json", "--quiet", "--recursive", tree, "--out-dir", out, "--animated", "--jobs", 2, *more,
                     env=env)
        assert result.returncode == 1, result.stderr.decode()  # the crashing file alone fails
        return {os.path.relpath(entry["file"], tree): entry for entry in json.loads(result.stdout)}

    first = batch()
    assert "crashed" in first["CRASH.mp4"]["error"] and not (out / "CRASH.mp4.webp").exists()
    assert "error" not in first["private.webm"] and "error" not in first["song.m4a"]
    assert first["song.m4a"]["animated"]["written"] is False and not (out / "song.m4a.webp").exists()
    for name, mode in [("private.webm", 0o640), ("sub/tagged.mkv", 0o644)]:
        record = first[name]["animated"]
        assert record["file"] == str(out / (name + ".webp")) and record["written"], record
        assert (out / (name + ".png")).exists(), "beside the thumbnail"
        assert stat.S_IMODE(os.stat(out / (name + ".webp")).st_mode) == mode & ~current_umask()
        assert len(frames(out / (name + ".webp"))[0]) == record["pictures"]
    assert not list(out.rglob(".*")), "no partial file is left"

    # Again: what is there stays; a lost one is drawn again; --force redraws all.
    os.remove(out / "sub" / "tagged.mkv.webp")
    before = os.stat(out / "private.webm.webp").st_mtime_ns
    again = batch()
    assert again["private.webm"]["animated"] == {**again["private.webm"]["animated"], "kept": True, "written": False}
    assert (again["private.webm"]["animated"]["width"], again["private.webm"]["animated"]["height"]) == (320, 180)
    assert again["sub/tagged.mkv"]["animated"]["written"]
    assert os.stat(out / "private.webm.webp").st_mtime_ns == before
    forced = batch("--force")
    assert forced["private.webm"]["animated"]["written"]
    assert os.stat(out / "private.webm.webp").st_mtime_ns != before


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask
