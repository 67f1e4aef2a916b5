"""The panel in a real browser: Debian's headless Chromium driven by
Selenium through Debian's chromedriver (nothing downloads a browser), on a
virtual camera served from this process."""

from __future__ import annotations

import json
import os
import time
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any, TypeVar

import pytest

import lumora
from kit_support import camera
from lumora_kit import Camera
from panel_support import PanelThread, png_size, stalling_reads

webdriver = pytest.importorskip("selenium.webdriver")
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
DEADLINE_S = 30.0  # generous: bounds waits for what must happen

pytestmark = pytest.mark.skipif(
    not (os.path.exists(CHROMIUM) and os.path.exists(CHROMEDRIVER)),
    reason="needs Debian's chromium and chromium-driver (scripts/setup.sh installs them)",
)

T = TypeVar("T")


def chromium(downloads: Path) -> Any:
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1400,1000"):
        options.add_argument(argument)
    options.add_experimental_option("prefs", {"download.default_directory": str(downloads)})
    return webdriver.Chrome(options=options, service=webdriver.ChromeService(CHROMEDRIVER))


@pytest.fixture(scope="module")
def downloads(tmp_path_factory: pytest.TempPathFactory) -> Path:
    return tmp_path_factory.mktemp("downloads")


@pytest.fixture(scope="module")
def browser(downloads: Path) -> Iterator[Any]:
    driver = chromium(downloads)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(downloads)})
    try:
        yield driver
    finally:
        driver.quit()


@pytest.fixture
def page(panel: Any, browser: Any) -> Any:
    browser.get(panel.url)
    until(lambda: browser.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "true")
    until(lambda: preview(browser)["sequence"])
    return browser


def until(check: Callable[[], T], what: str = "") -> T:
    deadline = time.monotonic() + DEADLINE_S
    while True:
        result = check()
        if result:
            return result
        assert time.monotonic() < deadline, what or getattr(check, "__name__", "condition")
        time.sleep(0.05)


def preview(browser: Any) -> dict[str, Any]:
    return browser.execute_script(
        "const canvas = document.getElementById('preview');"
        "return {sequence: canvas.dataset.sequence, width: canvas.width, height: canvas.height};"
    )


def module_control(control_id: int) -> tuple[int, bool]:
    """(value, automatic) of a control read through a session of the module's
    own on the panel's camera (a virtual camera's controls are the camera's,
    whoever opened it)."""
    with lumora.Cam.Session(0) as session:
        reading = session.getControl(control_id)
    return reading["value"], reading["automatic"]


def brightness() -> int:
    return module_control(0)[0]


def test_the_preview_is_live_with_rate_age_and_histogram(page):
    first = preview(page)
    assert (first["width"], first["height"]) == (64, 48)
    later = until(lambda: (p := preview(page))["sequence"] != first["sequence"] and p, "the preview did not change")
    assert int(later["sequence"]) > int(first["sequence"])
    until(lambda: page.find_element(By.ID, "rate").text.endswith(" fps") and page.find_element(By.ID, "rate").text != "0 fps")
    until(lambda: page.find_element(By.ID, "age").text.endswith(" ms"))
    until(lambda: page.find_element(By.ID, "histogram-note").text == "luminance")


def test_the_brightness_slider_sets_the_camera(page):
    slider = page.find_element(By.CSS_SELECTOR, "input[name=brightness]")
    assert (slider.get_attribute("min"), slider.get_attribute("max"), slider.get_attribute("value")) == ("0", "255", "128")
    slider.send_keys(*[Keys.ARROW_RIGHT] * 5)
    until(lambda: brightness() == 133, "the camera's brightness did not follow the slider")
    page.find_element(By.CSS_SELECTOR, "[data-name=brightness] button").click()  # reset
    until(lambda: brightness() == 128, "reset did not bring back the default")
    until(lambda: slider.get_attribute("value") == "128")


def test_the_auto_box_switches_the_cameras_mode(page):
    white_balance = 7
    box = page.find_element(By.CSS_SELECTOR, "input[name=white_balance-auto]")
    assert box.is_selected() and module_control(white_balance)[1]
    box.click()
    until(lambda: not module_control(white_balance)[1], "white balance stayed automatic")
    box.click()
    until(lambda: module_control(white_balance)[1], "white balance stayed manual")


def test_the_mode_picker_changes_the_preview_size(page):
    Select(page.find_element(By.ID, "mode")).select_by_visible_text("UYVY 32×24 · 30 fps")
    until(lambda: (preview(page)["width"], preview(page)["height"]) == (32, 24), "the preview kept its size")


def test_snapshot_downloads_a_png(page, downloads):
    page.find_element(By.ID, "snapshot").click()

    def saved() -> list[Path]:
        files = list(downloads.glob("lumora-*.png"))
        return files if files and not list(downloads.glob("*.crdownload")) else []

    (png,) = until(saved, "no PNG was downloaded")
    assert png_size(png.read_bytes()) == (64, 48)


def test_the_page_picks_a_replugged_camera_up_again(page, describe, tmp_path):
    Select(page.find_element(By.ID, "mode")).select_by_visible_text("UYVY 32×24 · 30 fps")
    until(lambda: (preview(page)["width"], preview(page)["height"]) == (32, 24), "the preview kept its size")
    plugged = json.loads((tmp_path / "cameras.json").read_text())["cameras"]
    describe()  # unplugged
    until(lambda: "is gone" in page.find_element(By.ID, "message").text, "the page did not say the camera is gone")
    gone_at = preview(page)["sequence"]
    describe(*plugged)
    until(lambda: preview(page)["sequence"] != gone_at, "the preview did not come back")
    until(lambda: page.find_element(By.ID, "message").text == "", "the page still says the camera is gone")
    shown = Select(page.find_element(By.ID, "mode")).first_selected_option.text
    assert (shown, preview(page)["width"], preview(page)["height"]) == ("UYVY 32×24 · 30 fps", 32, 24)


@pytest.mark.parametrize(
    "described, element, says",
    [(camera("Bare Camera", controls=[], pacing="frameRate"), "controls-note", "this camera has no controls"),
     (camera("H264 Camera", [{"pixelFormat": "H264", "width": 64, "height": 48}], pacing="frameRate"), "message",
      "the preview cannot show H264 frames")],
    ids=["no controls", "a format the preview cannot show"],
)  # fmt: skip
def test_the_page_says_what_it_cannot_show(browser, describe, described, element, says):
    describe(described)
    with Camera(0) as cam, PanelThread(cam) as running:
        browser.get(running.url)
        until(lambda: says in browser.find_element(By.ID, element).text, f"the page does not say {says!r}")


def test_the_page_shows_a_stalled_camera_as_stalled(browser, describe, monkeypatch):
    describe(camera("Stalling Camera", pacing="frameRate"))
    stall = stalling_reads(monkeypatch)
    with Camera(0) as cam, PanelThread(cam) as running:
        browser.get(running.url)
        until(lambda: preview(browser)["sequence"], "no frame was shown")
        stall.set()
        until(lambda: "the camera is stalled: no frame from the camera for" in browser.find_element(By.ID, "message").text,
              "the page does not say the camera is stalled")  # fmt: skip
        age = browser.find_element(By.ID, "age").text
        until(lambda: browser.find_element(By.ID, "age").text != age, "the frame age stands still")
        stall.clear()
        until(lambda: browser.find_element(By.ID, "message").text == "", "the page still says the camera is stalled")
