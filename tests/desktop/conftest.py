"""The desktop's own clients of our .thumbnailer entry and of `mediameta --cache`.

Run by /usr/bin/python3 (Debian's GObject introspection). GLib reads the XDG
folders once per process, so the whole session shares one private desktop:
HOME and every XDG folder point into a temporary folder. Its system data
folders are SYSTEM, empty unless a test puts the system's own entries there
(fixture `stock_thumbnailers`), then "share", which holds only our
.thumbnailer entry: by default no other thumbnailer can answer.

MEDIAMETA_COMMAND: the command to test, default the `mediameta` first on PATH.
MEDIAMETA_FIXTURES: the generated test media.
MEDIAMETA_THUMBNAILER: the .thumbnailer entry, default the source tree's.
"""
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2]
DESKTOP = Path(tempfile.mkdtemp(prefix="mediameta-desktop-"))
COMMAND = Path(os.environ.get("MEDIAMETA_COMMAND") or shutil.which("mediameta") or "mediameta")
FIXTURES = Path(os.environ.get("MEDIAMETA_FIXTURES", SOURCE / "build" / "fixtures"))
ENTRY = Path(os.environ.get("MEDIAMETA_THUMBNAILER", SOURCE / "share" / "thumbnailers" / "mediameta.thumbnailer"))


def bubblewrap_works():
    """GNOME's factory sandboxes the helper with bwrap, which needs user namespaces or root."""
    bwrap = shutil.which("bwrap")
    if not bwrap:
        return False
    probe = [bwrap, "--ro-bind", "/usr", "/usr", "--symlink", "usr/lib", "/lib", "--symlink", "usr/lib64", "/lib64",
             "--symlink", "usr/bin", "/bin", "--unshare-all", "--die-with-parent", "/usr/bin/true"]
    return subprocess.run(probe, capture_output=True).returncode == 0


# The sandbox mounts /usr alone, so a command elsewhere (a build tree) can only
# run unsandboxed; the factory leaves the sandbox out when SNAP_NAME is set.
SANDBOXED = str(COMMAND.resolve()).startswith("/usr/") and bubblewrap_works()


# A system data folder read before ours, as a stock desktop's /usr/share/thumbnailers
# holds other entries that the factory may read first.
SYSTEM = DESKTOP / "system"


def _set_up_desktop():
    for name in ("home", "data", "config", "cache", "share/thumbnailers", "system/thumbnailers", "runtime"):
        (DESKTOP / name).mkdir(parents=True, exist_ok=True)
    (DESKTOP / "runtime").chmod(0o700)
    (DESKTOP / "share" / "thumbnailers" / "mediameta.thumbnailer").write_text(ENTRY.read_text())
    # The MIME database (how gdk-pixbuf knows a PNG) and the settings schemas (which
    # thumbnailers the factory may use) of the system, without its thumbnailers.
    for shared in ("mime", "glib-2.0"):
        (DESKTOP / "share" / shared).symlink_to(f"/usr/share/{shared}")
    os.environ.update({
        "HOME": str(DESKTOP / "home"),
        "XDG_DATA_HOME": str(DESKTOP / "data"),
        "XDG_DATA_DIRS": f"{SYSTEM}:{DESKTOP / 'share'}",
        "XDG_CONFIG_HOME": str(DESKTOP / "config"),
        "XDG_CACHE_HOME": str(DESKTOP / "cache"),
        "XDG_RUNTIME_DIR": str(DESKTOP / "runtime"),
        "GIO_USE_VFS": "local",
        "PATH": f"{COMMAND.resolve().parent}:{os.environ['PATH']}",
    })
    if not SANDBOXED:
        os.environ["SNAP_NAME"] = "mediameta-test"


_set_up_desktop()


def pytest_terminal_summary(terminalreporter):
    mode = "in its bubblewrap sandbox" if SANDBOXED else "without its sandbox (SNAP_NAME set)"
    terminalreporter.write_line(f"GNOME's factory ran {COMMAND.resolve()} {mode}")


def pytest_sessionfinish(session, exitstatus):
    shutil.rmtree(DESKTOP, ignore_errors=True)


@pytest.fixture
def media(tmp_path):
    """Copies a fixture to a name of the caller's choosing (each test its own cache keys)."""
    def copy(fixture, name=None):
        target = tmp_path / (name or fixture)
        shutil.copyfile(FIXTURES / fixture, target)
        return target
    return copy


@pytest.fixture
def stock_thumbnailers():
    """The system's .thumbnailer entries (ffmpegthumbnailer's and totem's among them) in a
    system folder read before ours, for the test's length; this user's desktop set back after."""
    # Ours, when the package is installed, stays where the session put it.
    stock = sorted(path for path in Path("/usr/share/thumbnailers").glob("*.thumbnailer")
                   if path.name != "mediameta.thumbnailer")
    names = {path.name for path in stock}
    assert {"ffmpegthumbnailer.thumbnailer", "totem.thumbnailer"} <= names, "scripts/install-deps.sh installs both"
    for path in stock:
        shutil.copyfile(path, SYSTEM / "thumbnailers" / path.name)
    yield stock
    subprocess.run([str(COMMAND), "--desktop", "disable"], capture_output=True)
    for path in (SYSTEM / "thumbnailers").iterdir():
        path.unlink()


@pytest.fixture
def run_cache():
    def run(*arguments, check_status=None):
        result = subprocess.run([str(COMMAND), "--cache", "--json", *map(str, arguments)],
                                capture_output=True, text=True)
        if check_status is not None:
            assert result.returncode == check_status, result.stderr
        return result
    return run


CACHE = DESKTOP / "cache" / "thumbnails"
