"""Fixtures of the suite that runs inside the test VM against vivid.

The suite needs the kernel's vivid driver, so it only runs through
``tests/vm/run-in-vm`` (which sets LUMORA_VM). Elsewhere it is skipped with a
reason; inside the VM a missing vivid node fails the tests.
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


def pytest_collection_modifyitems(config, items):
    if IN_VM:
        return
    skip = pytest.mark.skip(reason="needs vivid: run tests/vm/run-in-vm python3 -m pytest tests/vm")
    for item in items:
        if Path(str(item.fspath)).parent == Path(__file__).parent:
            item.add_marker(skip)


def v4l2_ctl(*args: str) -> str:
    return subprocess.run(
        ["v4l2-ctl", "-d", NODE, *args], check=True, capture_output=True, text=True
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
def vivid_at_test_rate():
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
