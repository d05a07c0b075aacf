"""`mediameta --desktop enable|disable|status` against GNOME's thumbnail factory with the system's
own entries (ffmpegthumbnailer's, totem's) read before ours, as on a stock desktop."""
import os
import shutil
import subprocess

import gi
import pytest

gi.require_version("GnomeDesktop", "4.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib, GnomeDesktop  # noqa: E402

from conftest import COMMAND, DESKTOP, SANDBOXED, SYSTEM  # noqa: E402

Size = GnomeDesktop.DesktopThumbnailSize
USER_FOLDER = DESKTOP / "data" / "thumbnailers"
USER_ENTRY = USER_FOLDER / "mediameta.thumbnailer"
TUMBLER_RC = DESKTOP / "config" / "tumbler" / "tumbler.rc"


def desktop(action, status=0):
    result = subprocess.run([str(COMMAND), "--desktop", action], capture_output=True, text=True)
    assert result.returncode == status, result.stdout + result.stderr
    return result


def drawers():
    """{MIME type: program} as `--desktop status` tells it."""
    lines = desktop("status").stdout.splitlines()
    return {line.split()[0]: line.split()[1] for line in lines if line.startswith("  ")}


def facts(path):
    file = Gio.File.new_for_path(str(path))
    info = file.query_info("standard::content-type,time::modified", 0, None)
    return file.get_uri(), info.get_content_type(), info.get_attribute_uint64("time::modified")


def factory_picture(path):
    """What a new factory (as a file manager starting) draws for `path`; None when it fails."""
    factory = GnomeDesktop.DesktopThumbnailFactory.new(Size.NORMAL)
    uri, mime, _ = facts(path)
    try:
        return factory.generate_thumbnail(uri, mime, None)
    except GLib.Error:
        return None


def ours(path, tmp_path):
    """Our own picture of `path` at the factory's normal size."""
    made = tmp_path / "ours.png"
    subprocess.run([str(COMMAND), "--quiet", "--size", "128", "--thumbnail", str(made), str(path)], check=True,
                   capture_output=True)
    return GdkPixbuf.Pixbuf.new_from_file(str(made))


def same(picture, reference):
    return picture is not None and (picture.get_width(), picture.get_height(), picture.get_pixels()) == (
        reference.get_width(), reference.get_height(), reference.get_pixels())


def luminance_variance(picture):
    pixels, stride, channels = picture.get_pixels(), picture.get_rowstride(), picture.get_n_channels()
    values = [0.299 * pixels[row * stride + x * channels] + 0.587 * pixels[row * stride + x * channels + 1] +
              0.114 * pixels[row * stride + x * channels + 2]
              for row in range(picture.get_height()) for x in range(picture.get_width())]
    mean = sum(values) / len(values)
    return sum((value - mean) ** 2 for value in values) / len(values)


def test_enable_makes_the_factory_draw_with_mediameta_and_disable_gives_it_back(stock_thumbnailers, media,
                                                                                 tmp_path):
    video = media("blackopen.mp4", "opens-black.mp4")  # four seconds of black, then a pattern
    reference = ours(video, tmp_path)
    assert luminance_variance(reference) > 150  # our pick shows the content, not the black opening

    before = drawers()
    assert before["video/mp4"] in ("ffmpegthumbnailer", "totem-video-thumbnailer")
    assert not same(factory_picture(video), reference)  # theirs: black with film holes, or nothing

    enabled = desktop("enable").stdout
    assert str(USER_ENTRY) in enabled and "mediameta --cache --force --recursive DIR" in enabled
    assert set(drawers().values()) == {"mediameta"}
    assert same(factory_picture(video), reference)

    desktop("disable")
    assert not USER_ENTRY.exists()
    assert drawers() == before
    assert not same(factory_picture(video), reference)


def test_status_follows_the_factory_within_one_folder(stock_thumbnailers, media, tmp_path):
    # Ours and ffmpegthumbnailer's side by side in one folder: directory order decides.
    for name in os.listdir(SYSTEM / "thumbnailers"):
        if name != "ffmpegthumbnailer.thumbnailer":
            (SYSTEM / "thumbnailers" / name).unlink()
    (SYSTEM / "thumbnailers" / "mediameta.thumbnailer").write_text((DESKTOP / "share/thumbnailers/mediameta.thumbnailer")
                                                                   .read_text())
    first = next(name for name in os.listdir(SYSTEM / "thumbnailers"))  # readdir order, as the factory reads
    expected = "mediameta" if first == "mediameta.thumbnailer" else "ffmpegthumbnailer"
    assert drawers()["video/mp4"] == expected
    video = media("blackopen.mp4", "side-by-side.mp4")
    assert same(factory_picture(video), ours(video, tmp_path)) == (expected == "mediameta")


def test_status_names_folders_typed_with_a_slash_at_their_end_with_single_slashes(stock_thumbnailers, monkeypatch):
    monkeypatch.setenv("XDG_DATA_HOME", str(DESKTOP / "data") + "/")
    monkeypatch.setenv("XDG_DATA_DIRS", f"{SYSTEM}//:{DESKTOP / 'share'}/")
    said = desktop("status").stdout
    assert f"{SYSTEM}/thumbnailers" in said and "//" not in said, said


# Whether a failure record of the factory's is cleared: video and audio by the name's MIME type.
FAILURES = [
    ("file:///videos/clip.mp4", True),
    ("file:///videos/Film%20Night.MKV", True),
    ("file:///music/song.mp3", True),
    ("file:///music/track.flac", True),
    ("sftp://host/share/remote.webm", True),
    ("file:///pictures/photo.jpg", False),
    ("file:///documents/notes.txt", False),
    ("file:///documents/no-extension", False),
]


def test_enable_and_disable_clear_the_factorys_failures_of_video_and_audio_only(stock_thumbnailers):
    factory = GnomeDesktop.DesktopThumbnailFactory.new(Size.NORMAL)
    for uri, _ in FAILURES:
        factory.create_failed_thumbnail(uri, 1_000_000_000, None)
    assert "Cleared 5 failure records" in desktop("enable").stdout
    assert [(uri, not factory.has_valid_failed_thumbnail(uri, 1_000_000_000)) for uri, _ in FAILURES] == FAILURES
    factory.create_failed_thumbnail("file:///videos/failed-while-enabled.mp4", 1_000_000_000, None)
    desktop("disable")  # theirs get to try what ours failed on
    assert not factory.has_valid_failed_thumbnail("file:///videos/failed-while-enabled.mp4", 1_000_000_000)
    assert factory.has_valid_failed_thumbnail("file:///pictures/photo.jpg", 1_000_000_000)


@pytest.mark.parametrize("plant", ["own entry", "link"])
def test_a_users_own_entry_of_that_name_is_left_alone(stock_thumbnailers, plant):
    USER_FOLDER.mkdir(parents=True, exist_ok=True)
    neighbour = USER_FOLDER / "my-videos.thumbnailer"
    neighbour.write_text("[Thumbnailer Entry]\nExec=my-thumbnailer %i %o\nMimeType=video/x-my-own;\n")
    if plant == "link":
        USER_ENTRY.symlink_to(DESKTOP / "share/thumbnailers/mediameta.thumbnailer")
    else:
        USER_ENTRY.write_text("[Thumbnailer Entry]\nExec=mediameta --size %s --thumbnail %o -- %i\nMimeType=video/mp4;\n")
    planted = os.readlink(USER_ENTRY) if plant == "link" else USER_ENTRY.read_text()
    assert "left alone" in desktop("enable", status=1).stderr
    assert "left alone" in desktop("disable").stdout
    assert (os.readlink(USER_ENTRY) if plant == "link" else USER_ENTRY.read_text()) == planted
    assert not TUMBLER_RC.exists()  # a refused enable changes nothing
    assert neighbour.exists()
    USER_ENTRY.unlink()
    desktop("enable")
    desktop("disable")
    assert neighbour.exists() and not USER_ENTRY.exists()


def tumbler_priority():
    """DesktopThumbnailer's Priority as tumbler reads its rc (a GLib key file: later keys win)."""
    rc = GLib.KeyFile()
    rc.load_from_file(str(TUMBLER_RC), GLib.KeyFileFlags.NONE)
    try:
        return rc.get_integer("DesktopThumbnailer", "Priority")
    except GLib.Error:
        return None


@pytest.mark.parametrize("before, priority_before", [
    (None, None),
    ("[FfmpegThumbnailer]\nDisabled=true\n", None),
    ("# mine\n[GstThumbnailer]\nPriority=1", None),  # no newline at the end
    ("[DesktopThumbnailer]\nPriority=1\nLocations=~/Videos\n\n[OdfThumbnailer]\nDisabled=true\n", 1),
])
def test_tumbler_rc_gets_our_block_and_loses_only_it(stock_thumbnailers, before, priority_before):
    TUMBLER_RC.parent.mkdir(parents=True, exist_ok=True)
    if before is not None:
        TUMBLER_RC.write_text(before)
    desktop("enable")
    desktop("enable")  # once is enough: the block is replaced, not repeated
    after = TUMBLER_RC.read_text()
    assert after.startswith(before or "") and after.count("[DesktopThumbnailer]") == 1 + (priority_before is not None)
    assert tumbler_priority() == 3
    assert "ranks mediameta's entry above" in desktop("status").stdout
    desktop("disable")
    if before is None:
        assert not TUMBLER_RC.exists()
    else:
        assert TUMBLER_RC.read_text() == before + ("" if before.endswith("\n") else "\n")
        assert tumbler_priority() == priority_before
    TUMBLER_RC.unlink(missing_ok=True)


def test_a_linked_tumbler_rc_is_not_followed(stock_thumbnailers, tmp_path):
    TUMBLER_RC.parent.mkdir(parents=True, exist_ok=True)
    elsewhere = tmp_path / "dotfiles-tumbler.rc"
    elsewhere.write_text("[FfmpegThumbnailer]\nDisabled=true\n")
    TUMBLER_RC.symlink_to(elsewhere)
    result = desktop("enable", status=1)
    assert "not changed" in result.stderr and "Priority=3" in result.stderr  # the block to add by hand
    assert USER_ENTRY.exists()  # the factory's part is done all the same
    assert TUMBLER_RC.is_symlink() and elsewhere.read_text() == "[FfmpegThumbnailer]\nDisabled=true\n"
    TUMBLER_RC.unlink()


def exec_word(entry):
    """The first word of Exec in the key file at `entry`, as the factory splits it."""
    keys = GLib.KeyFile()
    keys.load_from_file(str(entry), GLib.KeyFileFlags.NONE)
    return GLib.shell_parse_argv(keys.get_string("Thumbnailer Entry", "Exec"))[1][0]


def copy_of_the_build(folder):
    """The command with its library and plug-ins, as a build tree holds them, in `folder`."""
    build = COMMAND.resolve().parent
    if not (build / "libmediameta.so.0").exists():
        pytest.skip("an installed command: its library is not beside it")
    folder.mkdir()
    for name in ["mediameta", "libmediameta.so.0", *(path.name for path in build.glob("mediameta-*.so"))]:
        shutil.copy2(build / name, folder / name)
    return folder / "mediameta"


@pytest.mark.parametrize("path_holds", ["no mediameta", "another mediameta first", "this mediameta through a link",
                                        "no mediameta, run from a folder with a space"])
def test_enable_names_this_command_unless_path_finds_it(path_holds, media, tmp_path, monkeypatch):
    if SANDBOXED and path_holds in ("no mediameta", "this mediameta through a link"):
        pytest.skip("the sandboxed factory finds bwrap in /usr/bin, beside the installed command: PATH cannot leave it out")
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    this = COMMAND.resolve()
    if path_holds.endswith("with a space"):
        this = copy_of_the_build(tmp_path / "my build $HOME")
    if path_holds == "another mediameta first":
        (bin_dir / "mediameta").write_text("#!/bin/sh\nexit 1\n")
        (bin_dir / "mediameta").chmod(0o755)
    elif path_holds == "this mediameta through a link":
        (bin_dir / "mediameta").symlink_to(this)
    monkeypatch.setenv("PATH", f"{bin_dir}:{this.parent}" if path_holds == "another mediameta first" else str(bin_dir))
    try:
        enabled = subprocess.run([str(this), "--desktop", "enable"], capture_output=True, text=True, check=True).stdout
        expected = "mediameta" if path_holds == "this mediameta through a link" else str(this)
        assert exec_word(USER_ENTRY) == expected
        assert (f"It runs {this}" in enabled) == (expected != "mediameta")
        assert "mediameta draws 28 of these 28 types." in desktop("status").stdout
        video = media("blackopen.mp4", f"{path_holds.replace(' ', '-')}.mp4")
        assert same(factory_picture(video), ours(video, tmp_path))
    finally:
        desktop("disable")


@pytest.mark.parametrize("folder", ["it's mine", "100% done"])
def test_enable_refuses_a_path_an_entry_cannot_hold(folder, tmp_path, monkeypatch):
    copy = copy_of_the_build(tmp_path / folder)
    monkeypatch.setenv("PATH", str(tmp_path))
    result = subprocess.run([str(copy), "--desktop", "enable"], capture_output=True, text=True)
    assert result.returncode == 1 and "an entry cannot name this path" in result.stderr
    assert not USER_ENTRY.exists()


@pytest.mark.parametrize("command", ["missing", "not executable", "a folder", "a name PATH lacks"])
def test_status_says_when_the_winning_entrys_command_cannot_run(command, tmp_path):
    target = {"missing": tmp_path / "gone" / "mediameta", "not executable": tmp_path / "mediameta",
              "a folder": tmp_path / "folder" / "mediameta", "a name PATH lacks": "mediameta"}[command]
    if command == "not executable":
        target.write_text("#!/bin/sh\n")
    elif command == "a folder":
        target.mkdir(parents=True)
    USER_FOLDER.mkdir(parents=True, exist_ok=True)
    env = dict(os.environ, PATH=str(tmp_path)) if command == "a name PATH lacks" else None
    try:
        desktop("enable")
        lines = USER_ENTRY.read_text().splitlines()
        USER_ENTRY.write_text("\n".join(line.replace("Exec=mediameta ", f"Exec={target} ") for line in lines
                                        if not line.startswith("TryExec=")) + "\n")
        result = subprocess.run([str(COMMAND), "--desktop", "status"], capture_output=True, text=True, env=env)
        assert result.returncode == 1, result.stdout + result.stderr
        assert f"video/mp4{' ' * 23}mediameta" in result.stdout
        assert f"its command {target} cannot run" in result.stdout
        assert "mediameta draws 0 of these 28 types; its entry wins 28 more, but their command cannot run" in result.stdout
    finally:
        desktop("disable")
