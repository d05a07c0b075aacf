"""The preview page in a real browser: Debian's Chromium, headless, driven by Selenium through
chromium-driver, the page served from 127.0.0.1 by the server README names (Python's http.server
with Debian's python3-rangehttpserver, which answers range requests). Hovering the seek bar at 25,
50 and 75 % must show, in Plyr's preview element, the sprite and region the track names for the
time under the pointer, also when --base-url puts the sheets on another server; the video seeks;
a video the browser cannot play is said so in words. A screenshot of each hover, and of the page
that cannot play, is kept in MEDIAMETA_ARTEFACTS.

Run by ctest with Debian's /usr/bin/python3 (python3-selenium, python3-webvtt,
python3-rangehttpserver, chromium, chromium-driver: scripts/install-deps.sh)."""
import contextlib
import os
import re
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

import pytest
import webvtt
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

COMMAND = os.environ["MEDIAMETA_COMMAND"]
FIXTURES = os.environ["MEDIAMETA_FIXTURES"]
ARTEFACTS = os.environ["MEDIAMETA_ARTEFACTS"]
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def readme_server(port):
    """README's command that serves the current folder, as arguments, on `port` instead of 8000."""
    with open(README, encoding="utf-8") as text:
        line = next(line for line in text if line.startswith("cd ~/Videos && python3 "))
    arguments = shlex.split(line.split("&&", 1)[1].split("#", 1)[0])
    assert arguments[0] == "python3" and "port=8000" in arguments[-1], line
    return [sys.executable] + arguments[1:-1] + [arguments[-1].replace("port=8000", "port=%d" % port)]


@contextlib.contextmanager
def served(root, port=None):
    """http://127.0.0.1:PORT/ serving `root` as README says, stopped on the way out."""
    port = port or free_port()
    server = subprocess.Popen(readme_server(port), cwd=str(root), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        base = "http://127.0.0.1:%d/" % port
        for _ in range(100):
            try:
                urllib.request.urlopen(base, timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        yield base
    finally:
        server.terminate()
        server.wait(timeout=10)


@contextlib.contextmanager
def chromium():
    profile = tempfile.mkdtemp(prefix="mediameta-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                     "--window-size=1000,760", "--autoplay-policy=no-user-gesture-required"):
        options.add_argument(argument)
    if os.geteuid() == 0:  # Chromium's sandbox will not start as root
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def make_previews(previews, video, *options):
    result = subprocess.run([COMMAND, "--quiet", "--previews", str(previews), *options, str(video)],
                            capture_output=True, timeout=120)
    assert result.returncode == 0, result.stderr.decode()


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    """The WebM clip (twenty seconds) beside its previews: a picture every 4 s, three per sheet,
    so that the three hovers land inside cues 1, 2 and 3, and the last on the second sheet."""
    root = tmp_path_factory.mktemp("site")
    shutil.copy(os.path.join(FIXTURES, "clip.webm"), root / "clip.webm")
    make_previews(root / "previews", root / "clip.webm", "--every", "4", "--grid", "3x1")
    return root


def open_page(driver, url):
    driver.get(url)
    WebDriverWait(driver, 30).until(lambda d: d.execute_script(
        "return window.player && player.duration > 0 && player.previewThumbnails"
        " && player.previewThumbnails.loaded"))
    return driver.execute_script("return player.duration")


def hover(driver, share, duration):
    """Points at `share` of the seek bar; answers the second shown and the preview's picture once
    Plyr shows the one of that second, loaded."""
    bar = driver.find_element(By.CSS_SELECTOR, ".plyr__progress input[type=range]")
    # Selenium's offsets count from the element's centre.
    ActionChains(driver).move_to_element_with_offset(bar, int((share - 0.5) * bar.size["width"]), 0).perform()
    seconds = WebDriverWait(driver, 30).until(lambda d: d.execute_script(
        "const p = player.previewThumbnails;"
        "return Math.abs(p.seekTime - arguments[0]) < 1 && p.currentImageElement"
        " && p.currentImageElement.complete && p.currentImageElement.style.left !== ''"
        " && p.elements.thumb.container.classList.contains('plyr__preview-thumb--is-shown')"
        " && Number(p.currentImageElement.dataset.index) === p.showingThumb ? p.seekTime : null",
        share * duration))
    image = driver.execute_script(
        "const p = player.previewThumbnails, i = p.currentImageElement;"
        "return {src: i.src, left: i.style.left, top: i.style.top, height: i.style.height,"
        " natural: i.naturalHeight, box: p.elements.thumb.imageContainer.clientHeight}")
    return seconds, image


def test_seek_bar_shows_the_region_the_track_names(site):
    os.makedirs(ARTEFACTS, exist_ok=True)
    cues = webvtt.read(str(site / "previews" / "clip.webm.vtt"))
    with served(site) as base, chromium() as driver:
        duration = open_page(driver, base + "previews/clip.webm.html")
        assert duration == pytest.approx(20, abs=0.1)
        shown = []
        for share in (0.25, 0.5, 0.75):
            seconds, image = hover(driver, share, duration)
            cue = next(c for c in cues if c.start_in_seconds <= seconds <= c.end_in_seconds)
            sheet, box = cue.text.split("#xywh=")
            x, y, w, h = map(int, box.split(","))
            assert urllib.parse.urljoin(base + "previews/", sheet) == image["src"]
            scale = image["box"] / h  # Plyr scales the sheet so that one region fills its box
            assert float(image["height"][:-2]) == pytest.approx(image["natural"] * scale, abs=0.5)
            assert float(image["left"][:-2]) == pytest.approx(-x * scale, abs=0.5)
            assert float(image["top"][:-2]) == pytest.approx(-y * scale, abs=0.5)
            driver.save_screenshot(os.path.join(ARTEFACTS, "preview-page-%d.png" % int(share * 100)))
            shown.append((sheet, x))
        assert shown == [("clip.webm-0.jpg", 160), ("clip.webm-0.jpg", 320), ("clip.webm-1.jpg", 0)]
        # Everything came from the page's own server: the player, its icons, the track, the sheets.
        fetched = driver.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
        assert fetched and all(url.startswith(base) for url in fetched), fetched
        assert any("/plyr/plyr.svg#" in url for url in fetched)  # the controls' icons
        assert driver.execute_script("return document.querySelector('video').readyState") >= 1
        assert driver.execute_script("return document.getElementById('unplayable').hidden")
        # The server answers range requests, so the browser can seek where it has read nothing yet.
        driver.execute_script("player.currentTime = 13.5")
        WebDriverWait(driver, 30).until(lambda d: d.execute_script(
            "const v = document.querySelector('video'); return !v.seeking && v.readyState >= 2"))
        assert driver.execute_script("return player.currentTime") == pytest.approx(13.5, abs=0.5)


def test_sheets_on_another_server_show(site):
    """--base-url naming a second server: the page's policy lets its sheets in, and only them."""
    os.makedirs(ARTEFACTS, exist_ok=True)
    sheets_port = free_port()
    sheets_base = "http://127.0.0.1:%d/elsewhere/" % sheets_port
    make_previews(site / "elsewhere", site / "clip.webm", "--every", "4", "--grid", "3x1", "--base-url", sheets_base)
    with served(site) as base, served(site, sheets_port), chromium() as driver:
        duration = open_page(driver, base + "elsewhere/clip.webm.html")
        seconds, image = hover(driver, 0.5, duration)
        assert image["src"] == sheets_base + "clip.webm-0.jpg"
        assert image["natural"] > 0  # loaded, not refused
        fetched = driver.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
        assert any(url.startswith(sheets_base) for url in fetched), fetched
        assert all(url.startswith(base) or url.startswith(sheets_base) for url in fetched), fetched
        driver.save_screenshot(os.path.join(ARTEFACTS, "preview-page-base-url.png"))
        policy = driver.execute_script(
            "return document.querySelector('meta[http-equiv=Content-Security-Policy]').content")
        assert re.search(r"img-src 'self' http://127\.0\.0\.1:%d data: blob:;" % sheets_port, policy), policy


def test_a_video_the_browser_cannot_play_is_said_so(tmp_path):
    """Chromium plays no MPEG-TS: the page says so instead of showing a player that does nothing."""
    os.makedirs(ARTEFACTS, exist_ok=True)
    shutil.copy(os.path.join(FIXTURES, "clip.ts"), tmp_path / "clip.ts")
    make_previews(tmp_path / "previews", tmp_path / "clip.ts", "--every", "1")
    with served(tmp_path) as base, chromium() as driver:
        driver.get(base + "previews/clip.ts.html")
        message = WebDriverWait(driver, 30).until(lambda d: d.execute_script(
            "const m = document.getElementById('unplayable'); return m.hidden ? null : m.textContent"))
        assert message.startswith("This browser cannot play this video")
        assert driver.find_element(By.ID, "unplayable").is_displayed()
        assert driver.execute_script("return document.querySelector('video').error.code") == 4
        driver.save_screenshot(os.path.join(ARTEFACTS, "preview-page-unplayable.png"))
