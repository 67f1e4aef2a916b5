"""Whatever values a camera reports for its controls, the listings, the
`lumora` command and the panel show them, as text where no number holds
them; a virtual camera described with an impossible control is refused."""

from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path

import pytest

import lumora_kit
from kit_support import camera
from lumora_kit import Camera
from lumora_kit.controls import CONTROL_IDS, _control
from panel_support import PanelThread, request

INT32 = (-(2**31), 2**31 - 1)


def _reading(name: str, value: int, low: int, high: int, step: int = 1) -> dict[str, object]:
    return {"id": CONTROL_IDS[name], "name": name, "value": value, "min": low, "max": high, "step": step,
            "default": low, "automatic": False, "autoSupported": False}  # fmt: skip


@pytest.mark.parametrize("value, low, high, seconds, text", [
    (-5, -11, -2, 2.0**-5, "-5 (1/32 s)"),
    (3, -11, 3, 8.0, "3 (8 s)"),
    (2047, 3, 2047, None, "2047 (2^2047 s)"),        # V4L2's units taken for log2 seconds
    (1023, 3, 2047, 2.0**1023, "1023 (2^1023 s)"),   # a float holds it, nobody reads it
    (-1074, -2000, 0, 2.0**-1074, "-1074 (2^-1074 s)"),
    (-2000, -2000, 0, None, "-2000 (2^-2000 s)"),    # below the smallest float
    (INT32[1], *INT32, None, f"{INT32[1]} (2^{INT32[1]} s)"),
])  # fmt: skip
def test_any_exposure_reads_with_its_time_or_as_a_power_of_two(value, low, high, seconds, text):
    control = _control(_reading("exposure", value, low, high))
    assert (control.seconds, control.value_text) == (seconds, text)
    json.dumps(control.to_dict(), allow_nan=False)  # the panel's JSON holds it


def test_a_menu_control_of_any_range_lists_the_labels_inside_it():
    assert _control(_reading("power_line_frequency", 1, *INT32)).menu == {0: "disabled", 1: "50 Hz", 2: "60 Hz", 3: "auto"}
    assert _control(_reading("power_line_frequency", 0, 0, 3, step=2)).menu == {0: "disabled", 2: "60 Hz"}


EXTREMES = [
    {"name": "brightness", "min": INT32[0], "max": INT32[1], "default": 0},
    {"name": "power_line_frequency", "min": INT32[0], "max": INT32[1], "default": 1},
    {"name": "exposure", "min": -1074, "max": 1023, "default": 1023},
]


def test_extreme_controls_list_everywhere(describe):
    describe(camera("Extremes", controls=EXTREMES))
    with Camera(0) as cam:
        assert list(cam.controls) == ["brightness", "power_line_frequency", "exposure", "exposure_time"]
        assert cam.controls["exposure"].value_text == "1023 (2^1023 s)"
        assert cam.controls.set("exposure", -1074).value_text == "-1074 (2^-1074 s)"
        with PanelThread(cam) as panel:
            reply = request(panel, "GET", "/api/controls")
    assert reply.status == 200
    shown = {c["name"]: c["text"] for c in reply.json()["controls"]}
    assert shown == {"brightness": "0", "power_line_frequency": "1 (50 Hz)", "exposure": "-1074 (2^-1074 s)",
                     "exposure_time": "1 (1/10000 s)"}  # at least one unit of 100 us


def _lumora(*args: str) -> subprocess.CompletedProcess[str]:
    script = Path(sys.executable).parent / "lumora"
    run = [str(script)] if script.exists() else [sys.executable, "-m", "lumora_kit"]
    return subprocess.run([*run, *args], capture_output=True, text=True, timeout=60)


def test_extreme_controls_in_the_lumora_command(describe):
    describe(camera("Extremes", controls=EXTREMES))
    listed = _lumora("controls", "0")
    assert listed.returncode == 0, listed.stderr
    assert "exposure 1023 (2^1023 s)" in listed.stdout and "power_line_frequency 1 (50 Hz)" in listed.stdout
    written = _lumora("set", "0", f"brightness={INT32[0]}", "exposure=-1074")
    assert written.returncode == 0, written.stderr
    assert written.stdout.splitlines()[1].startswith("exposure -1074 (2^-1074 s)")


def test_an_exposure_in_v4l2_units_is_refused_with_the_reason(describe):
    path = describe(camera("Units", controls=[{"name": "exposure", "min": 3, "max": 2047, "default": 156}]))
    with pytest.warns(lumora_kit.VirtualCameraWarning) as caught:
        assert lumora_kit.list_cameras() == []
    assert str(caught[0].message).startswith(
        f"virtual cameras ignored: {path}: cameras[0].controls[0].max: exposure counts log2 seconds "
        "(-6 is 1/64 s, 3 is 8 s); 2047 would be 2^2047 s, beyond any time (-1074 to 1023)"
    )
