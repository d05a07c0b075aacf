"""--gallery DIR over a small tree: the page's cards, sections, links and modes read back
from DIR/index.html, and a second run that keeps the set.

Run by ctest with Debian's /usr/bin/python3; MEDIAMETA_COMMAND and MEDIAMETA_FIXTURES come from there."""
import html.parser
import os
import shutil
import stat
import subprocess
import urllib.parse

import pytest

COMMAND = os.environ["MEDIAMETA_COMMAND"]
FIXTURES = os.environ["MEDIAMETA_FIXTURES"]

# Below the root: name, fixture, mode. The audio file gets no card; the names need escaping
# in the page and percent-encoding in its links.
TREE = [
    ("clip.webm", "clip.webm", 0o640),
    ("song.m4a", "audio.m4a", 0o644),
    ("sub/a b#1.webm", "clip.webm", 0o644),
    ("sub/<i>&'x'.mp4", "faststart.mp4", 0o604),
]
VIDEOS = [name for name, fixture, _ in TREE if fixture != "audio.m4a"]


class Page(html.parser.HTMLParser):
    """The sections (their heading, None for DIR's own) with their cards' links, picture and text."""

    def __init__(self):
        super().__init__()
        self.sections, self.policy, self.in_heading, self.card = [], None, False, None

    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        if tag == "meta" and attributes.get("http-equiv") == "Content-Security-Policy":
            self.policy = attributes["content"]
        elif tag == "section":
            self.sections.append([None, []])
        elif tag == "h2":
            self.in_heading = True
        elif tag == "a" and "card" in attributes.get("class", ""):
            self.card = {"href": attributes["href"], "text": ""}
            self.sections[-1][1].append(self.card)
        elif tag == "img" and self.card is not None:
            self.card["img"] = attributes

    def handle_endtag(self, tag):
        if tag == "h2":
            self.in_heading = False
        elif tag == "a":
            self.card = None

    def handle_data(self, data):
        if self.in_heading:
            self.sections[-1][0] = data
        elif self.card is not None:
            self.card["text"] += data + "|"


def read_page(gallery):
    page = Page()
    with open(gallery / "index.html", encoding="utf-8") as text:
        page.feed(text.read())
    return page


def run_gallery(tmp_path, *options):
    result = subprocess.run([COMMAND, "--quiet", "--no-report", "--gallery", "g", "--recursive", "root",
                             "--jobs", "2", *options], cwd=tmp_path, capture_output=True, timeout=120)
    assert result.returncode == 0, result.stderr.decode()
    return tmp_path / "g"


@pytest.fixture
def tree(tmp_path):
    for name, fixture, mode in TREE:
        path = tmp_path / "root" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(os.path.join(FIXTURES, fixture), path)
        path.chmod(mode)
    return tmp_path


def test_cards_sections_links_and_modes(tree):
    old_umask = os.umask(0o022)
    try:
        gallery = run_gallery(tree)
    finally:
        os.umask(old_umask)
    page = read_page(gallery)
    assert page.policy.startswith("default-src 'self';") and "img-src 'self';" in page.policy
    with open(gallery / "index.html", encoding="utf-8") as text:
        assert "://" not in text.read(), "the page names nothing on the network"
    assert [heading for heading, _ in page.sections] == [None, "sub"]
    cards = {}
    for heading, section in page.sections:
        for card in section:
            name = card["text"].split("|")[0]
            cards[(heading + "/" if heading else "") + name] = card
    assert sorted(cards) == sorted(VIDEOS)
    for name, card in cards.items():
        # Each link is relative, percent-encoded, and lands on the file the run wrote for the video.
        for url, suffix in ((card["href"], ".html"), (card["img"]["src"], ".png"),
                            (card["img"]["data-animated"], ".webp")):
            assert url == urllib.parse.quote(name + suffix, safe="/"), url
            assert (gallery / urllib.parse.unquote(url)).is_file(), url
        assert card["img"]["loading"] == "lazy"
    assert cards["clip.webm"]["text"].split("|")[1] == "0:00:20 · 706 kB"
    # Each video's files keep at most its read bits; the page at most those every video allows.
    for name, _, mode in TREE:
        if name in VIDEOS:
            for suffix in (".png", ".webp", ".html", ".vtt", "-0.jpg"):
                assert stat.S_IMODE((gallery / (name + suffix)).stat().st_mode) == mode & 0o644, name + suffix
    assert stat.S_IMODE((gallery / "index.html").stat().st_mode) == 0o600
    assert not list(gallery.glob("song.m4a*"))


def test_second_run_keeps_the_set(tree):
    gallery = run_gallery(tree)
    files = sorted(path for path in gallery.rglob("*") if path.is_file() and "plyr" not in path.parts)
    before = {path: (path.stat().st_ino, path.stat().st_mtime_ns) for path in files}
    page = (gallery / "index.html").read_bytes()
    second = subprocess.run([COMMAND, "--gallery", "g", "--recursive", "root"], cwd=tree, capture_output=True,
                            timeout=120)
    assert second.returncode == 0, second.stderr.decode()
    assert b"0 pictures written" in second.stderr and b"(9 existing kept)" in second.stderr
    kept = {path: (path.stat().st_ino, path.stat().st_mtime_ns) for path in files if path.name != "index.html"}
    assert kept == {path: when for path, when in before.items() if path.name != "index.html"}
    assert (gallery / "index.html").read_bytes() == page, "the same page from the kept files' records"
