"""Seek-bar previews: pictures at regular times tiled into sprite sheets, and the WebVTT track
that names each picture's region (``sheet.jpg#xywh=X,Y,W,H``), as web players and media servers
read them. The same files as ``mediameta --previews``."""
import builtins
import html
import io
import os
import re
import urllib.parse

PLAYER_FOLDER = "plyr"
_PAGE_TEMPLATE = os.path.join(os.path.dirname(__file__), "preview_page.html")


class Cue:
    """One picture of the track: the span of the seek bar it covers (``start``, ``end`` in
    milliseconds), the second it was drawn at, and its region (``sheet`` index, ``x``, ``y``,
    ``width``, ``height``). ``repeated``: it shows the picture before (the library drew none there,
    or drew the same key frame again)."""

    __slots__ = ("start", "end", "seconds", "sheet", "x", "y", "width", "height", "repeated")

    def __init__(self, start, end, seconds):
        self.start, self.end, self.seconds = start, end, seconds
        self.sheet = self.x = self.y = self.width = self.height = 0
        self.repeated = False

    def __repr__(self):
        return "<mediameta.Cue %s --> %s sheet %d #xywh=%d,%d,%d,%d%s>" % (
            vtt_time(self.start), vtt_time(self.end), self.sheet, self.x, self.y, self.width, self.height,
            " repeated" if self.repeated else "")


def _last_to_the_end(cues, length):
    """The library cuts the length to whole seconds: the last cue ends at the next one, where the
    video may still go on."""
    if cues:
        cues[-1].end = (length + 1) * 1000
    return cues


def cues_every(length, every):
    """A cue every `every` seconds from 0 over the length in whole seconds, as the library gives it."""
    return _last_to_the_end([Cue(start * 1000, min(start + every, length) * 1000, start)
                             for start in range(0, length, every)], length)


def cues_by_count(length, count):
    """`count` equal spans of the length, never more than one a second."""
    count = min(count, length)
    total = length * 1000
    return _last_to_the_end([Cue(total * i // count, total * (i + 1) // count, total * i // count // 1000)
                             for i in range(count)], length)


def vtt_time(milliseconds):
    """HH:MM:SS.mmm."""
    return "%02d:%02d:%02d.%03d" % (milliseconds // 3600000, milliseconds // 60000 % 60, milliseconds // 1000 % 60,
                                    milliseconds % 1000)


def url_segment(name):
    """A file name as one URL path segment: every byte but A-Z a-z 0-9 - . _ ~ as %XX."""
    return urllib.parse.quote(name if isinstance(name, bytes) else os.fsencode(name), safe="")


def _url_path(path):
    return "/".join(url_segment(part) for part in path.split(os.sep))


def _page_text(value):
    """HTML text: & < > " ' escaped, control characters as U+FFFD."""
    value = os.fsdecode(value) if isinstance(value, bytes) else value
    value = value.encode("utf-8", "surrogateescape").decode("utf-8", "replace")
    return "".join("\ufffd" if ord(c) < 0x20 or c == "\x7f" else c for c in html.escape(value, quote=True))


_ABSOLUTE = re.compile(r"(?:([A-Za-z][A-Za-z0-9+.-]*):)?//(?:[^/?#]*@)?([A-Za-z0-9.-]+(?::[0-9]{1,5})?)(?:[/?#].*)?",
                       re.DOTALL)
_SCHEME = re.compile(r"[A-Za-z][A-Za-z0-9+.-]*:", re.DOTALL)


def sheet_origin(base_url):
    """The origin the page's policy admits the sheets of `base_url` from: "https://host:port",
    "host:port" for "//host/...", "" for a path on the page's own server; None when the policy
    cannot name it (another form, an IP v6 address, a host of other characters, a backslash,
    which browsers read as a slash)."""
    if "\\" in base_url:
        return None
    match = _ABSOLUTE.fullmatch(base_url)
    if match:
        return match.group(1).lower() + "://" + match.group(2) if match.group(1) else match.group(2)
    if base_url.startswith("//") or _SCHEME.match(base_url):
        return None
    return ""


def _picture_area(canvas, width, height):
    """(left, top, right, bottom) of the pixels that are not zero bytes: the picture without its bands."""
    stride = width * 4
    rows = [y for y in range(height) if canvas[y * stride:(y + 1) * stride].strip(b"\0")]
    if not rows:
        return 0, 0, width, height
    left, right = width, -1
    for y in rows:
        row = canvas[y * stride:(y + 1) * stride]
        start = len(row) - len(row.lstrip(b"\0"))
        end = len(row.rstrip(b"\0"))
        left, right = min(left, start // 4), max(right, (end - 1) // 4)
    return left, rows[0], right + 1, rows[-1] + 1


class Previews:
    """The sprite sheets (``sheets``: Thumbnail objects, opaque) and ``cues`` of one file."""

    def __init__(self, sheets, cues, tile_size):
        self.sheets, self.cues, self.tile_size = sheets, cues, tile_size

    def __repr__(self):
        return "<mediameta.Previews %d pictures of %dx%d on %d sheets, %d repeats>" % (
            len(self.cues), self.tile_size[0], self.tile_size[1], len(self.sheets), len(self.repeats))

    @property
    def repeats(self):
        """The seconds the library drew no picture at, whose cue shows the one before."""
        return [cue.seconds for cue in self.cues if cue.repeated]

    def webvtt(self, sheet_urls, note=None):
        """The track's text, each cue naming ``sheet_urls[cue.sheet]#xywh=...``."""
        text = "WEBVTT\n\n" + ("NOTE %s\n\n" % note if note else "")
        for cue in self.cues:
            text += "%s --> %s\n%s#xywh=%d,%d,%d,%d\n\n" % (vtt_time(cue.start), vtt_time(cue.end),
                                                           sheet_urls[cue.sheet], cue.x, cue.y, cue.width,
                                                           cue.height)
        return text


def draw(media, every=10, size=160, grid=(10, 10), count=None):
    """The previews of an open MediaFile, or None without video; ValueError when its length is unknown."""
    from . import Thumbnail
    columns, rows = (int(side) for side in grid)
    if columns < 1 or rows < 1 or int(size) < 1 or int(every) < 1 or (count is not None and int(count) < 1):
        raise ValueError("every, size, count and the grid's sides must be at least 1")
    if not media.has_video:
        return None
    length = media.length
    if length <= 0:
        raise ValueError("%r: length unknown, no times to place previews at" % (media.filename,))
    cues = cues_by_count(length, int(count)) if count else cues_every(length, int(every))
    side = min(int(size), max(media.video_size))
    per_sheet = columns * rows
    area = tile = None
    tiles = []
    for cue in cues:
        picture = media.thumbnail(at=cue.seconds, size=(side, side))
        if picture is None:
            cue.repeated = True
            tiles.append(tile)
            continue
        if area is None:
            area = _picture_area(picture.bgra, side, side)
        left, top, right, bottom = area
        cut = bytearray(b"".join(picture.bgra[(y * side + left) * 4:(y * side + right) * 4] for y in range(top, bottom)))
        cut[3::4] = b"\xff" * (len(cut) // 4)  # sheets are opaque
        # The same key frame drawn again for a later time repeats it too, as the command counts.
        cue.repeated = tile is not None and bytes(cut) == tile
        tile = bytes(cut)
        tiles.append(tile)
    if area is None:
        return Previews([], cues, (0, 0))
    width, height = area[2] - area[0], area[3] - area[1]
    # Missing ones before the first picture drawn show that first one.
    first = next(t for t in tiles if t is not None)
    tiles = [first if t is None else t for t in tiles]
    sheets = []
    for start in range(0, len(cues), per_sheet):
        held = tiles[start:start + per_sheet]
        sheet_columns, sheet_rows = min(len(held), columns), -(-len(held) // columns)
        stride = sheet_columns * width * 4
        pixels = bytearray(stride * sheet_rows * height)
        for index, picture in enumerate(held):
            x, y = index % columns * width, index // columns * height
            cue = cues[start + index]
            cue.sheet, cue.x, cue.y, cue.width, cue.height = len(sheets), x, y, width, height
            for row in range(height):
                at = (y + row) * stride + x * 4
                pixels[at:at + width * 4] = picture[row * width * 4:(row + 1) * width * 4]
        sheets.append(Thumbnail(sheet_columns * width, sheet_rows * height, bytes(pixels)))
    return Previews(sheets, cues, (width, height))


def _installed_player(library_path):
    """The web player's files: beside a build tree's library, or where the command's install puts
    them (PREFIX/share/mediameta/plyr) for the library's or the package's prefix; None when absent."""
    here = os.path.dirname(os.path.abspath(__file__))
    library = os.path.dirname(os.path.abspath(library_path)) if os.sep in library_path else None
    share = os.path.join("share", "mediameta", PLAYER_FOLDER)
    candidates = [os.path.join(here, "..", "..", "..", "..", share)]  # PREFIX/lib/python3*/dist-packages/mediameta
    if library:
        candidates[:0] = [os.path.join(library, PLAYER_FOLDER), os.path.join(library, "..", share),
                          os.path.join(library, "..", "..", share)]  # PREFIX/lib or PREFIX/lib/MULTIARCH
    for candidate in candidates:
        if os.path.isfile(os.path.join(candidate, "plyr.min.js")):
            return os.path.normpath(candidate)
    return None


def _mode_from(video):
    """Whoever may not read the video may not see its previews: its read bits, within 0o644."""
    try:
        return 0o644 & (os.stat(video).st_mode | 0o200)
    except OSError:
        return 0o600


def _write_atomically(path, data, mode=0o666):
    """A fresh temporary file beside `path` (never through a link, `mode` within the umask), renamed
    over it."""
    folder, name = os.path.split(path)
    for attempt in range(100):
        partial = os.path.join(folder, ".%s.%06x.part" % (name[:200], int.from_bytes(os.urandom(3), "big")))
        try:
            fd = os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, mode)
            break
        except FileExistsError:
            continue
    else:
        raise FileExistsError("no free temporary name beside %r" % (path,))
    try:
        with builtins.open(fd, "wb") as out:
            out.write(data)
        os.replace(partial, path)
    except BaseException:
        try:
            os.unlink(partial)
        except OSError:
            pass
        raise


def write(media, previews, directory, format="jpg", quality=90, base_url="", note=None, player=True):
    """Writes NAME-K.FORMAT, NAME.vtt and NAME.html into `directory` (NAME: the video's file name),
    and the web player into directory/plyr/ when it is installed. Answers the track's path."""
    format = {"jpeg": "jpg"}.get(format.lower(), format.lower())
    if format not in ("jpg", "png", "webp"):
        raise ValueError("format is jpg, png or webp, not %r" % (format,))
    origin = sheet_origin(base_url)
    if origin is None:
        raise ValueError("base_url is http(s)://HOST[:PORT]/..., //HOST/... or a path, not %r" % (base_url,))
    pil_format = {"jpg": "JPEG", "png": "PNG", "webp": "WEBP"}[format]
    directory = os.fsdecode(directory)
    os.makedirs(directory, exist_ok=True)
    video = os.fsdecode(media.filename)
    name = os.path.basename(video)
    stem = os.path.join(directory, name)
    mode = _mode_from(video)
    urls = []
    for index, sheet in enumerate(previews.sheets):
        path = "%s-%d.%s" % (stem, index, format)
        buffer = io.BytesIO()
        image = sheet.to_pil().convert("RGB")
        if pil_format == "PNG":
            image.save(buffer, format="PNG")
        else:
            image.save(buffer, format=pil_format, quality=int(quality))
        _write_atomically(path, buffer.getvalue(), mode)
        urls.append(base_url + url_segment(os.path.basename(path)))
    if player:
        source = _installed_player(media._call["path"])
        if source is not None:
            target = os.path.join(directory, PLAYER_FOLDER)
            os.makedirs(target, exist_ok=True)
            for entry in sorted(os.listdir(source)):
                with builtins.open(os.path.join(source, entry), "rb") as read:
                    data = read.read()
                _write_atomically(os.path.join(target, entry), data)

    def relative(path):
        return _url_path(os.path.relpath(os.path.abspath(path), os.path.abspath(directory)))

    with builtins.open(_PAGE_TEMPLATE, encoding="utf-8") as template:
        page = template.read()
    # The title, any name, goes in last: no replacement can make another.
    for key, value in (("{{video}}", _page_text(relative(video))),
                       ("{{track}}", _page_text(url_segment(name + ".vtt"))),
                       ("{{player}}", _page_text(PLAYER_FOLDER + "/")),
                       ("{{sheets}}", " " + _page_text(origin) if origin else ""), ("{{title}}", _page_text(name))):
        page = page.replace(key, value)
    _write_atomically(stem + ".html", page.encode("utf-8", "surrogateescape"), mode)
    _write_atomically(stem + ".vtt", previews.webvtt(urls, note).encode("utf-8", "surrogateescape"), mode)
    return stem + ".vtt"
