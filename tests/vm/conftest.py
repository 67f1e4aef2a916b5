"""Fixtures of the suite that runs inside the test VM.

The suite needs the kernel's vivid driver and the UVC emulator (uvcemu), so
it only runs through ``tests/vm/run-in-vm`` (which sets LUMORA_VM). Elsewhere
it is skipped with a reason; inside the VM a missing node fails the tests.

vivid and the emulated UVC cameras take turns: the UVC tests unload vivid and
plug two emulated cameras in (once for all of them), the vivid tests pull
them out and load vivid again.
"""

from __future__ import annotations

import os
import subprocess
import time
from pathlib import Path

import pytest

IN_VM = bool(os.environ.get("LUMORA_VM"))
# The harness's vivid options, restored after a test reloads the driver.
VIVID_OPTS_FILE = Path("/run/lumora-vm/vivid.opts")
NODE = "/dev/video0"
# Generous: a loaded host can stall the emulated machine for seconds.
FRAME_DEADLINE_S = 30.0
# vivid starts at 5 fps; tests run at a rate every size they use offers.
TEST_FPS = 25
# The emulated UVC cameras' indices: cameras/desk.json, cameras/mjpeg.json.
DESK, MJPEG = 0, 1


def pytest_collection_modifyitems(config, items):
    if IN_VM:
        return
    skip = pytest.mark.skip(reason="needs the VM: run tests/vm/run-in-vm python3 -m pytest tests/vm")
    for item in items:
        if Path(str(item.fspath)).parent == Path(__file__).parent:
            item.add_marker(skip)


def v4l2_ctl(*args: str, node: str = NODE) -> str:
    return subprocess.run(
        ["v4l2-ctl", "-d", node, *args], check=True, capture_output=True, text=True
    ).stdout


def reload_vivid(options: str) -> None:
    """Unloads and loads vivid with `options`; nothing may hold its nodes."""
    subprocess.run(["modprobe", "-r", "vivid"], check=True)
    subprocess.run(["modprobe", "vivid", *options.split()], check=True)
    deadline = time.monotonic() + FRAME_DEADLINE_S
    while not os.path.exists(NODE):
        assert time.monotonic() < deadline, "vivid came back without a node"
        time.sleep(0.05)


def harness_vivid_options() -> str:
    return VIVID_OPTS_FILE.read_text().strip()


@pytest.fixture
def vivid_loaded(device_set):
    """vivid alone: the emulated UVC cameras go if they had the VM."""
    device_set.vivid()


@pytest.fixture
def vivid_at_test_rate(vivid_loaded):
    """vivid at its first format (640x360 YUYV) and TEST_FPS, before an open."""
    if not os.path.exists(NODE):
        pytest.fail(f"no {NODE}: vivid is not loaded in the VM")
    v4l2_ctl("-v", "width=640,height=360,pixelformat=YUYV", "-p", str(TEST_FPS))
    v4l2_ctl("-c", "gain_automatic=1,brightness=128,contrast=128,saturation=128,hue=0")


@pytest.fixture
def cam(vivid_at_test_rate):
    """An opened camera, closed again after the test."""
    import lumora

    camera = lumora.Cam()
    assert camera.OpenDevice(0) == (1,)
    yield camera
    camera.closeDevice()


def next_frame(camera) -> tuple:
    """The next successful getframe tuple."""
    deadline = time.monotonic() + FRAME_DEADLINE_S
    while time.monotonic() < deadline:
        frame = camera.getframe()
        if frame[4] == 1:
            return frame
    pytest.fail("no frame arrived")


class DeviceSet:
    """Which device set the VM has now: vivid, or the emulated UVC cameras."""

    def __init__(self):
        self.rig = None

    def uvc(self):
        if self.rig is None:
            from uvc_rig import CAMERAS, Rig

            subprocess.run(["modprobe", "-r", "vivid"], check=True)
            self.rig = Rig([CAMERAS / "desk.json", CAMERAS / "mjpeg.json"])
        return self.rig

    def vivid(self):
        if self.rig is not None:
            rig, self.rig = self.rig, None
            rig.close()
            reload_vivid(harness_vivid_options())


@pytest.fixture(scope="session")
def device_set():
    made = DeviceSet()
    yield made
    made.vivid()


@pytest.fixture
def uvc(device_set):
    """The two emulated UVC cameras (vivid unloaded): desk.json, mjpeg.json."""
    if not IN_VM:
        pytest.skip("needs the VM")
    return device_set.uvc()


@pytest.fixture
def both_plugged(uvc):
    """The two emulated UVC cameras, the MJPEG one plugged back in after the test."""
    yield uvc
    if not uvc.state(MJPEG)["plugged"]:
        uvc.plug(MJPEG)


@pytest.fixture
def desk(uvc):
    """The emulated desk camera (cameras/desk.json), opened."""
    import lumora

    camera = lumora.Cam()
    assert camera.OpenDevice(0) == (1,)
    yield camera
    camera.closeDevice()
