"""`mediameta --cache`: the entries, as GLib and gdk-pixbuf (what file managers use) read them."""
import hashlib
import json
import os
import stat

import gi
import pytest

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402

from conftest import CACHE  # noqa: E402


def entry(flavor, path):
    uri = GLib.filename_to_uri(str(path), None)
    return CACHE / flavor / (hashlib.md5(uri.encode()).hexdigest() + ".png")


def failure(path):
    uri = GLib.filename_to_uri(str(path), None)
    return next((CACHE / "fail").glob("mediameta-*")) / (hashlib.md5(uri.encode()).hexdigest() + ".png")


def reports(result):
    return {report["file"]: report for report in json.loads(result.stdout)}


def test_entries_carry_what_readers_check(media, run_cache):
    video = media("tagged.mkv")
    run_cache("--flavor", "normal", "--flavor", "x-large", video, check_status=0)
    info = os.stat(video)
    for flavor, size in (("normal", (128, 72)), ("x-large", (320, 180))):  # never blown up past the video
        path = entry(flavor, video)
        assert stat.S_IMODE(path.stat().st_mode) == 0o600
        assert stat.S_IMODE(path.parent.stat().st_mode) == 0o700
        picture = GdkPixbuf.Pixbuf.new_from_file(str(path))
        assert (picture.get_width(), picture.get_height()) == size
        assert picture.get_option("tEXt::Thumb::URI") == GLib.filename_to_uri(str(video), None)
        assert picture.get_option("tEXt::Thumb::MTime") == str(int(info.st_mtime))
        assert picture.get_option("tEXt::Thumb::Size") == str(info.st_size)
        assert picture.get_option("tEXt::Thumb::Mimetype") == "video/x-matroska"
        assert picture.get_option("tEXt::Thumb::Image::Width") == "320"
        assert picture.get_option("tEXt::Thumb::Image::Height") == "180"
        assert picture.get_option("tEXt::Thumb::Movie::Length") == "5"
    assert not entry("large", video).exists()
    assert not list(path.parent.glob(".*")), "a temporary file was left behind"


# Names whose URI spelling differs between careless encoders: the key must match GLib's byte for byte.
@pytest.mark.parametrize("name", ["with space.mkv", "hash#and?query.mkv", "per%cent;semi[1].mkv",
                                  "été ünï.mkv", "plus+amp&eq=at@.mkv", "back~up.mkv"])
def test_uri_is_spelled_as_glib_spells_it(media, run_cache, name):
    video = media("tagged.mkv", name)
    report = reports(run_cache("--flavor", "normal", video, check_status=0))[str(video)]
    assert report["cache"]["uri"] == GLib.filename_to_uri(str(video), None)
    assert entry("normal", video).exists()


def test_relative_and_dotted_paths_name_the_same_entry(media, run_cache, monkeypatch):
    video = media("tagged.mkv")
    monkeypatch.chdir(video.parent)
    run_cache("--flavor", "normal", f"./sub/../{video.name}", check_status=1)  # sub/ is missing: not found
    (video.parent / "sub").mkdir()
    result = run_cache("--flavor", "normal", f"./sub/../{video.name}", check_status=0)
    assert next(iter(reports(result).values()))["cache"]["uri"] == GLib.filename_to_uri(str(video), None)
    assert entry("normal", video).exists()


def test_second_run_skips_current_entries_and_redraws_touched_files(media, run_cache):
    first, second = media("tagged.mkv", "one.mkv"), media("cif.mp4", "two.mp4")
    result = run_cache("--jobs", "2", first, second, check_status=0)
    assert "2 files: 2 made, 0 up to date, 0 failed" in result.stderr
    os.utime(second, (1_000_000_000, 1_000_000_000))
    result = run_cache("--jobs", "2", first, second, check_status=0)
    assert "2 files: 1 made, 1 up to date, 0 failed" in result.stderr
    outcome = {path: report["cache"]["outcome"] for path, report in reports(result).items()}
    assert outcome == {str(first): "up to date", str(second): "made"}
    picture = GdkPixbuf.Pixbuf.new_from_file(str(entry("large", second)))
    assert picture.get_option("tEXt::Thumb::MTime") == "1000000000"


def test_failure_is_recorded_once_and_cleared_by_success(media, run_cache):
    audio = media("audio.m4a", "silent.m4a")
    # No picture in it: recorded as the file managers record it, and no failure of the run.
    result = run_cache(audio, check_status=0)
    assert "1 file: 0 made, 0 up to date, 0 failed" in result.stderr
    assert "(1 without a picture)" in result.stderr
    assert reports(result)[str(audio)]["cache"]["outcome"] == "no picture"
    mark = failure(audio)
    picture = GdkPixbuf.Pixbuf.new_from_file(str(mark))
    assert picture.get_option("tEXt::Thumb::URI") == GLib.filename_to_uri(str(audio), None)
    assert picture.get_option("tEXt::Thumb::MTime") == str(int(os.stat(audio).st_mtime))
    assert not entry("normal", audio).exists()
    # Unchanged: not tried again, and what is recorded is no new failure.
    again = run_cache(audio, check_status=0)
    assert "1 file: 0 made, 1 up to date, 0 failed" in again.stderr
    assert reports(again)[str(audio)]["cache"] == {"outcome": "up to date", "uri": GLib.filename_to_uri(str(audio), None),
                                                   "entries": {flavor: {"file": str(entry(flavor, audio)),
                                                                        "written": False, "current": False}
                                                               for flavor in ("normal", "large")},
                                                   "failure": str(mark)}
    assert run_cache("--strict", media("audio.m4a", "strict.m4a"), check_status=1).stderr.count("no video") == 1
    # --force tries it again, the mark notwithstanding.
    forced = run_cache("--force", audio, check_status=0)
    assert reports(forced)[str(audio)]["cache"]["outcome"] == "no picture", forced.stderr
    # Replaced by something drawable: drawn, and the mark goes.
    video = media("tagged.mkv", "silent.m4a")
    os.utime(video, (1_000_000_000, 1_000_000_000))
    run_cache(video, check_status=0)
    assert entry("normal", video).exists() and not mark.exists()


def test_unreadable_and_hostile_inputs_fail_without_writing_elsewhere(media, run_cache, tmp_path):
    garbage = tmp_path / "garbage.mkv"
    garbage.write_bytes(b"\0" * 4096)
    result = run_cache(garbage, tmp_path / "missing.mkv", tmp_path, check_status=1)
    assert "3 files: 0 made, 0 up to date, 3 failed" in result.stderr
    assert failure(garbage).exists()
    assert reports(result)[str(garbage)]["error"].startswith("could not open: ")
    # Nothing to record for what is not a file: no entry at all.
    assert not failure(tmp_path / "missing.mkv").exists() and not failure(tmp_path).exists()
    # The recorded failure is the cache's answer: a rerun finds nothing new.
    assert "1 file: 0 made, 1 up to date, 0 failed" in run_cache(garbage, check_status=0).stderr


def test_an_entry_planted_as_a_link_is_replaced_not_followed(media, run_cache, tmp_path):
    video = media("tagged.mkv", "linked.mkv")
    victim = tmp_path / "victim"
    victim.write_text("keep me")
    link = entry("normal", video)
    link.parent.mkdir(parents=True, exist_ok=True)
    link.symlink_to(victim)
    run_cache("--flavor", "normal", video, check_status=0)
    assert victim.read_text() == "keep me"
    assert link.is_file() and not link.is_symlink()


def test_recursive_fills_a_tree(media, run_cache, tmp_path):
    tree = tmp_path / "tree"
    (tree / "deeper").mkdir(parents=True)
    for index, fixture in enumerate(["tagged.mkv", "cif.mp4", "portrait.mp4"]):
        target = (tree / "deeper" if index else tree) / f"{index}-{fixture}"
        target.write_bytes(media(fixture).read_bytes())
    result = run_cache("--recursive", tree, "--jobs", "3", "--flavor", "normal", check_status=0)
    assert "3 files: 3 made, 0 up to date, 0 failed" in result.stderr
    for path in reports(result):
        assert entry("normal", path).exists()


def test_without_a_cache_folder_it_refuses(run_cache, monkeypatch):
    monkeypatch.setenv("XDG_CACHE_HOME", "relative/ignored")
    monkeypatch.delenv("HOME")
    assert "XDG_CACHE_HOME or HOME" in run_cache("x.mkv", check_status=2).stderr
