"""Run in a Debian chroot after `mediameta --desktop enable` (scripts/test-package.sh): GNOME's
thumbnail factory draws VIDEO through the entry, the only thumbnailer there.
Usage: /usr/bin/python3 factory_probe.py VIDEO"""
import sys

import gi

gi.require_version("GnomeDesktop", "4.0")
from gi.repository import Gio, GnomeDesktop  # noqa: E402

video = Gio.File.new_for_path(sys.argv[1])
mime = video.query_info("standard::content-type", 0, None).get_content_type()
factory = GnomeDesktop.DesktopThumbnailFactory.new(GnomeDesktop.DesktopThumbnailSize.NORMAL)
assert factory.can_thumbnail(video.get_uri(), mime, 0), mime
picture = factory.generate_thumbnail(video.get_uri(), mime, None)
assert max(picture.get_width(), picture.get_height()) == 128, (picture.get_width(), picture.get_height())
print("GNOME's factory drew %s (%s) as %dx%d" % (video.get_basename(), mime, picture.get_width(), picture.get_height()))
