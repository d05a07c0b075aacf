"""Run by the wheel's venv (scripts/test-package.sh): the package and its library come from the
venv, read a file's tags and draw a thumbnail. Usage: python wheel_probe.py MEDIA OUT.png"""
import os
import sys

import mediameta

media_path, picture_path = sys.argv[1:]
with mediameta.open(media_path) as media:
    tags = media.tags("container")
    media.thumbnail(at=1, size=(160, 90)).save(picture_path)
library = mediameta._functions["path"]
assert mediameta.__file__.startswith(sys.prefix + os.sep), mediameta.__file__
assert library.startswith(sys.prefix + os.sep), library
with open(picture_path, "rb") as picture:
    assert picture.read(8) == b"\x89PNG\r\n\x1a\n"
print("%s, %d container tags, a thumbnail, the library from the wheel" % (mediameta.ffmpeg_series(), len(tags)))
