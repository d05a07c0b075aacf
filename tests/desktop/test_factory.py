"""GNOME's thumbnail factory (what GNOME Files and Nemo use) running our .thumbnailer entry."""
import os
import re
import subprocess

import gi
import pytest

gi.require_version("GnomeDesktop", "4.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib, GnomeDesktop  # noqa: E402

from conftest import CACHE, COMMAND  # noqa: E402

Size = GnomeDesktop.DesktopThumbnailSize


def facts(path):
    info = Gio.File.new_for_path(str(path)).query_info("standard::content-type,time::modified", 0, None)
    return Gio.File.new_for_path(str(path)).get_uri(), info.get_content_type(), info.get_attribute_uint64(
        "time::modified")


@pytest.mark.parametrize("fixture, size, expected", [
    ("tagged.mkv", Size.NORMAL, (128, 72)),
    ("portrait.mp4", Size.LARGE, (192, 256)),
    ("cif.mp4", Size.XLARGE, (352, 288)),  # no bigger than the video
    ("rotate90.mp4", Size.LARGE, (144, 256)),  # as shown, not as stored
    ("cover.mp3", Size.NORMAL, (64, 64)),  # an audio file's cover
])
def test_factory_draws_and_saves_with_our_entry(media, capfd, fixture, size, expected):
    factory = GnomeDesktop.DesktopThumbnailFactory.new(size)
    uri, mime, mtime = facts(media(fixture))
    assert factory.can_thumbnail(uri, mime, mtime)
    picture = factory.generate_thumbnail(uri, mime, None)
    # The helper's output goes to the file manager's log: nothing when all went well.
    assert capfd.readouterr() == ("", "")
    factory.save_thumbnail(picture, uri, mtime, None)
    saved = GdkPixbuf.Pixbuf.new_from_file(factory.lookup(uri, mtime))
    assert (saved.get_width(), saved.get_height()) == expected


def test_an_undrawable_file_ends_in_the_factorys_fail_folder(media, capfd, monkeypatch):
    factory = GnomeDesktop.DesktopThumbnailFactory.new(Size.NORMAL)
    uri, mime, mtime = facts(media("undecodable.mkv"))
    assert factory.can_thumbnail(uri, mime, mtime)
    monkeypatch.setenv("G_MESSAGES_DEBUG", "GnomeDesktop")  # where the factory logs the helper's standard error
    capfd.readouterr()
    with pytest.raises(GLib.Error):
        factory.generate_thumbnail(uri, mime, None)
    # One line says which file and why (in the sandbox, under the sandbox's name for it).
    log = "".join(capfd.readouterr())  # GLib writes debug messages to standard output
    said = log.split("Failed to launch script: ", 1)[1].split("\n\n", 1)[0].strip()
    assert re.fullmatch(r"mediameta: \S+\.mkv: no picture at 0:00:00(: .+)?", said), log
    factory.create_failed_thumbnail(uri, mtime, None)  # as the file manager does next
    assert factory.has_valid_failed_thumbnail(uri, mtime)
    assert list((CACHE / "fail" / "gnome-thumbnail-factory").glob("*.png"))
    assert not factory.lookup(uri, mtime)


def test_the_factory_finds_what_the_cache_command_wrote(media, tmp_path):
    videos = [media("tagged.mkv", "a.mkv"), media("cif.mp4", "b.mp4"), media("portrait.mp4", "c.mp4")]
    fill = [str(COMMAND), "--cache", "--flavor", "normal", "--flavor", "large", "--jobs", "3", *map(str, videos)]
    assert subprocess.run(fill, capture_output=True).returncode == 0
    for size in (Size.NORMAL, Size.LARGE):
        factory = GnomeDesktop.DesktopThumbnailFactory.new(size)
        for video in videos:
            uri, _, mtime = facts(video)
            assert factory.lookup(uri, mtime), f"{video.name} not found in {size}"

    touched = videos[1]
    os.utime(touched, (1_000_000_000, 1_000_000_000))
    factory = GnomeDesktop.DesktopThumbnailFactory.new(Size.NORMAL)
    uri, _, mtime = facts(touched)
    assert not factory.lookup(uri, mtime)
    result = subprocess.run(fill, capture_output=True, text=True)
    assert "3 files: 1 made, 2 up to date, 0 failed" in result.stderr
    assert factory.lookup(uri, mtime)
