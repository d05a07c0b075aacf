"""The preview page in a real browser: Debian's Chromium, headless, driven by Selenium through
chromium-driver, the page served from 127.0.0.1 by Python's http.server. Hovering the seek bar at
25, 50 and 75 % must show, in Plyr's preview element, the sprite and region the track names for
the time under the pointer; a screenshot of each hover is kept in MEDIAMETA_ARTEFACTS.

Run by ctest with Debian's /usr/bin/python3 (python3-selenium, python3-webvtt, chromium,
chromium-driver: scripts/install-deps.sh)."""
import contextlib
import os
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


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@contextlib.contextmanager
def served(root):
    """http://127.0.0.1:PORT/ serving `root`, stopped on the way out."""
    port = free_port()
    server = subprocess.Popen([sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1",
                               "--directory", str(root)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    """The WebM clip (twenty seconds) beside its previews: a picture every 4 s, three per sheet,
    so that the three hovers land inside cues 1, 2 and 3, and the last on the second sheet."""
    root = tmp_path_factory.mktemp("site")
    shutil.copy(os.path.join(FIXTURES, "clip.webm"), root / "clip.webm")
    result = subprocess.run([COMMAND, "--quiet", "--previews", str(root / "previews"), "--every", "4",
                             "--grid", "3x1", str(root / "clip.webm")], capture_output=True, timeout=120)
    assert result.returncode == 0, result.stderr.decode()
    return root


def test_seek_bar_shows_the_region_the_track_names(site):
    os.makedirs(ARTEFACTS, exist_ok=True)
    cues = webvtt.read(str(site / "previews" / "clip.webm.vtt"))
    with served(site) as base, chromium() as driver:
        driver.get(base + "previews/clip.webm.html")
        wait = WebDriverWait(driver, 30)
        wait.until(lambda d: d.execute_script(
            "return window.player && player.duration > 0 && player.previewThumbnails"
            " && player.previewThumbnails.loaded"))
        duration = driver.execute_script("return player.duration")
        assert duration == pytest.approx(20, abs=0.1)
        bar = driver.find_element(By.CSS_SELECTOR, ".plyr__progress input[type=range]")
        width = bar.size["width"]
        shown = []
        for share in (0.25, 0.5, 0.75):
            # Selenium's offsets count from the element's centre.
            ActionChains(driver).move_to_element_with_offset(bar, int((share - 0.5) * width), 0).perform()
            seconds = wait.until(lambda d: d.execute_script(
                "const p = player.previewThumbnails;"
                "return Math.abs(p.seekTime - arguments[0]) < 1 && p.currentImageElement"
                " && p.currentImageElement.complete && p.currentImageElement.style.left !== ''"
                " && p.elements.thumb.container.classList.contains('plyr__preview-thumb--is-shown')"
                " && Number(p.currentImageElement.dataset.index) === p.showingThumb ? p.seekTime : null",
                share * duration))
            cue = next(c for c in cues if c.start_in_seconds <= seconds <= c.end_in_seconds)
            sheet, box = cue.text.split("#xywh=")
            x, y, w, h = map(int, box.split(","))
            image = driver.execute_script(
                "const p = player.previewThumbnails, i = p.currentImageElement;"
                "return {src: i.src, left: i.style.left, top: i.style.top, height: i.style.height,"
                " natural: i.naturalHeight, box: p.elements.thumb.imageContainer.clientHeight}")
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
