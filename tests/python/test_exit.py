"""The interpreter's exit while a daemon thread waits inside the module (the
usual background reader): the process neither aborts nor hangs, and ends
with the exit code the program chose."""

from __future__ import annotations

import json
import os
import signal
import subprocess
import sys

import pytest

# Generous: an exit that hangs is killed after this long.
EXIT_DEADLINE_S = 60
EXIT_CODE = 7

_SCRIPT = """
import sys, threading, time
import lumora

cam = lumora.Cam()
assert cam.OpenDevice(0) == (1,)
{prepare}
started = threading.Event()

def read():
    started.set()
    while True:
        {call}

threading.Thread(target=read, daemon=True).start()
started.wait()
time.sleep(0.3)
sys.exit({code})
"""

# What the daemon thread does, and how the camera is set up first: streaming,
# or idle (its format refused) so that every wait runs to its end.
CALLS = {
    "getframe streaming": ("", "cam.getframe()"),
    "readFrame streaming": ("", "cam.readFrame(100)"),
    "getframe idle": ("assert cam.setFormat(1280, 720, 'UYVY') == (False,)", "cam.getframe()"),
    "readFrame idle, long wait": (
        "assert cam.setFormat(1280, 720, 'UYVY') == (False,)",
        "cam.readFrame(10000)",
    ),
    "controls and formats": (
        "",
        "cam.getUVCControl(0, lumora.UVCProp()); cam.getFormat(); cam.getCameraProperties(0)",
    ),
    "modes, open and close, listing": (
        "",
        "cam.setFormat(160, 120, 'Y8'); cam.nativeFormats(); cam.selectFormat(0); "
        "cam.currentFormat(); cam.getControl(0); cam.setUVCControl(0, 100, False); "
        "cam.closeDevice(); cam.OpenDevice(0); lumora.DeviceManager().getDeviceCount(); "
        "lumora.DeviceManager().getDeviceInfo(0); lumora.DeviceManager.virtualCamerasProblem()",
    ),
    # A frame's conversions let other threads run too.
    "frame conversions": (
        "frame = cam.readFrame(2000); assert frame is not None",
        "frame.toRGB(); frame.toBGR(); frame.toGrey(); frame.toJPEG()",
    ),
    "converted reads": ("", "cam.readFrame(100, convert='RGB')"),
    # The call holds the caller's buffer while it waits.
    "reads into a buffer": ("out = bytearray(160 * 120 * 2)", "cam.readFrame(100, out=out)"),
}


@pytest.fixture
def cameras(camera, fmt) -> str:
    described = camera(
        "Exit",
        [fmt("UYVY", 160, 120), fmt("Y8", 160, 120)],
        controls=[{"name": "brightness", "min": 0, "max": 255, "default": 128}],
    )
    return json.dumps({"cameras": [described]})


@pytest.mark.parametrize("prepare, call", CALLS.values(), ids=CALLS.keys())
def test_exit_while_a_daemon_thread_waits_in_the_module(cameras, prepare, call):
    script = _SCRIPT.format(prepare=prepare, call=call, code=EXIT_CODE)
    env = dict(os.environ, LUMORA_VIRTUAL_CAMERAS=cameras)
    process = subprocess.Popen(
        [sys.executable, "-c", script], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        text=True,
    )
    try:
        _, errors = process.communicate(timeout=EXIT_DEADLINE_S)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        pytest.fail("the process hung at exit")
    assert process.returncode != -signal.SIGABRT, errors
    assert "terminate called" not in errors
    assert process.returncode == EXIT_CODE, errors
