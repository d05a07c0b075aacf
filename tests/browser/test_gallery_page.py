"""The gallery page in headless Chromium, served from 127.0.0.1 by the server README names (as
test_preview_page.py does): every video has a card; the pointer resting on a card, and the
keyboard's focus, show its animated picture; the card's link opens the seek-bar page with its
player and track; nothing is fetched from elsewhere. A screenshot of the hover is kept in
MEDIAMETA_ARTEFACTS.

Run by ctest with Debian's /usr/bin/python3 (python3-selenium, python3-rangehttpserver, chromium,
chromium-driver: scripts/install-deps.sh)."""
import os
import shutil
import subprocess
import urllib.parse

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from test_preview_page import ARTEFACTS, COMMAND, FIXTURES, chromium, served

VIDEOS = ["clip.webm", "sub/a b#1.webm", "sub/<x>.mp4"]


def current_source(driver, card):
    return driver.execute_script("return arguments[0].querySelector('img').currentSrc", card)


def fetched_from_elsewhere(driver, base):
    names = driver.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
    return [name for name in names if not name.startswith(base)]


def test_cards_animate_on_hover_and_focus_and_open_the_seek_bar_page(tmp_path):
    os.makedirs(ARTEFACTS, exist_ok=True)
    for name, fixture in zip(VIDEOS, ["clip.webm", "clip.webm", "faststart.mp4"]):
        (tmp_path / "root" / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(os.path.join(FIXTURES, fixture), tmp_path / "root" / name)
    shutil.copy(os.path.join(FIXTURES, "audio.m4a"), tmp_path / "root" / "song.m4a")
    result = subprocess.run([COMMAND, "--quiet", "--no-report", "--gallery", "gallery", "--recursive", "root"],
                            cwd=tmp_path, capture_output=True, timeout=120)
    assert result.returncode == 0, result.stderr.decode()
    with served(tmp_path) as base, chromium() as driver:
        driver.get(base + "gallery/index.html")
        cards = driver.find_elements(By.CSS_SELECTOR, "a.card")
        assert sorted(card.find_element(By.CLASS_NAME, "name").text for card in cards) == sorted(
            os.path.basename(name) for name in VIDEOS)
        assert [h.text for h in driver.find_elements(By.TAG_NAME, "h2")] == ["sub"]
        WebDriverWait(driver, 30).until(lambda d: all(d.execute_script(
            "return arguments[0].querySelector('img').complete", card) for card in cards))
        assert all(current_source(driver, card).endswith(".png") for card in cards)

        # The pointer rests on the first card: its animation; off it: the still again.
        ActionChains(driver).move_to_element(cards[0]).perform()
        WebDriverWait(driver, 30).until(lambda d: current_source(d, cards[0]).endswith("/clip.webm.webp"))
        driver.save_screenshot(os.path.join(ARTEFACTS, "gallery-page-hover.png"))
        ActionChains(driver).move_to_element(driver.find_element(By.TAG_NAME, "h1")).perform()
        WebDriverWait(driver, 30).until(lambda d: current_source(d, cards[0]).endswith("/clip.webm.png"))

        # The keyboard: Tab to the second card.
        driver.find_element(By.TAG_NAME, "body").send_keys(Keys.TAB, Keys.TAB)
        assert driver.switch_to.active_element == cards[1]
        WebDriverWait(driver, 30).until(lambda d: current_source(d, cards[1]).endswith(".webp"))
        assert current_source(driver, cards[0]).endswith(".png")
        assert fetched_from_elsewhere(driver, base) == []

        # Its link: the seek-bar page of that video, with its player and track.
        target = cards[1].get_attribute("href")
        name = cards[1].find_element(By.CLASS_NAME, "name").text
        cards[1].send_keys(Keys.ENTER)
        WebDriverWait(driver, 30).until(lambda d: d.current_url == target and d.execute_script(
            "return window.player && player.duration > 0 && player.previewThumbnails"
            " && player.previewThumbnails.loaded"))
        video = driver.execute_script("return document.querySelector('video').currentSrc")
        track = driver.execute_script("return document.querySelector('video').dataset.previews")
        assert video == base + urllib.parse.quote("root/sub/" + name) and track == urllib.parse.quote(name) + ".vtt"
        assert fetched_from_elsewhere(driver, base) == []
