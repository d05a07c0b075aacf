"""tumbler (Xfce's thumbnailer service) over D-Bus, with our entry raised above its video plug-ins
by `mediameta --desktop enable`."""
import os
import subprocess
import time

import gi
import pytest

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

from conftest import CACHE, COMMAND, DESKTOP  # noqa: E402
from test_cache import entry  # noqa: E402

TUMBLERD = "/usr/lib/x86_64-linux-gnu/tumbler-1/tumblerd"
NAME = "org.freedesktop.thumbnails.Thumbnailer1"

@pytest.fixture(scope="module")
def tumbler():
    processes = []
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:  # run outside dbus-run-session
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                               stdout=subprocess.PIPE, text=True)
        processes.append(bus)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    subprocess.run([str(COMMAND), "--desktop", "enable"], check=True, capture_output=True)
    processes.append(subprocess.Popen([TUMBLERD], stdout=subprocess.DEVNULL, stderr=open(DESKTOP / "tumblerd.log", "w")))
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    deadline = time.monotonic() + 20
    while not _owned(connection) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert _owned(connection), "tumblerd did not take its bus name"
    yield Gio.DBusProxy.new_sync(connection, Gio.DBusProxyFlags.NONE, None, NAME,
                                 "/org/freedesktop/thumbnails/Thumbnailer1", NAME, None)
    for process in reversed(processes):
        process.terminate()
        process.wait(timeout=10)
    subprocess.run([str(COMMAND), "--desktop", "disable"], check=True, capture_output=True)


def _owned(connection):
    reply = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "NameHasOwner", GLib.Variant("(s)", (NAME,)), None, 0, -1, None)
    return reply.unpack()[0]


def queue(proxy, uri, mime, flavor="normal"):
    """Queues one file; answers the signals tumbler sent for the request, up to Finished."""
    loop, heard, handle = GLib.MainLoop(), [], []

    def on_signal(_proxy, _sender, signal, parameters):
        values = parameters.unpack()
        if handle and values[0] == handle[0]:
            heard.append((signal, values[1:]))
            if signal == "Finished":
                loop.quit()

    subscription = proxy.connect("g-signal", on_signal)
    handle.append(proxy.call_sync("Queue", GLib.Variant("(asasssu)", ([uri], [mime], flavor, "default", 0)),
                                  0, -1, None).unpack()[0])
    GLib.timeout_add_seconds(30, loop.quit)
    loop.run()
    proxy.disconnect(subscription)
    return heard


def test_queue_of_a_video_gives_ready_and_our_picture(tumbler, media, tmp_path):
    video = media("tagged.mkv", "queued.mkv")
    uri = Gio.File.new_for_path(str(video)).get_uri()
    heard = queue(tumbler, uri, "video/x-matroska")
    assert ("Ready", ([uri],)) in heard, heard
    made = GdkPixbuf.Pixbuf.new_from_file(str(entry("normal", video)))
    assert made.get_option("tEXt::Thumb::URI") == uri
    # Our picture, pixel for pixel: not one of tumbler's own video plug-ins'.
    ours = tmp_path / "ours.png"
    subprocess.run([str(COMMAND), "--quiet", "--size", "128", "--thumbnail", str(ours), str(video)], check=True,
                   stdout=subprocess.DEVNULL)
    reference = GdkPixbuf.Pixbuf.new_from_file(str(ours))
    assert (made.get_width(), made.get_height()) == (reference.get_width(), reference.get_height()) == (128, 72)
    # tumbler stores every entry with alpha; ours is opaque.
    assert made.get_pixels() == reference.add_alpha(False, 0, 0, 0).get_pixels()


def test_queue_of_an_undrawable_video_gives_error(tumbler, media):
    video = media("undecodable.mkv", "queued-bad.mkv")
    uri = Gio.File.new_for_path(str(video)).get_uri()
    heard = queue(tumbler, uri, "video/x-matroska")
    assert [signal for signal, _ in heard if signal in ("Ready", "Error")] == ["Error"], heard
    assert not entry("normal", video).exists()
