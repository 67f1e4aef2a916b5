"""Exposure as a time: exposure_time's 100 us units beside exposure's log2
seconds, in the kit and on the command line."""

from __future__ import annotations

import json
import subprocess
import sys
from fractions import Fraction
from pathlib import Path

import lumora
import pytest

from lumora_kit import Camera, ControlError
from lumora_kit.controls import Controls, parse_seconds

# kit_support's camera: exposure -11..-2 (2^-11 s is 4.9 units of 100 us,
# 2^-2 s 2500), default -6, manual.
RANGE_UNITS = (5, 2500)


@pytest.fixture
def cam(two_cameras):
    with Camera(0) as cam:
        yield cam


@pytest.mark.parametrize(
    "text, seconds",
    [
        ("1/100", Fraction(1, 100)), ("1/100s", Fraction(1, 100)), ("1/100 s", Fraction(1, 100)),
        ("0.01s", Fraction(1, 100)), ("0.01 S", Fraction(1, 100)), ("2s", Fraction(2)),
        (" 1/64 ", Fraction(1, 64)),
        # Not times: a plain whole number keeps exposure's log2 seconds.
        ("-6", None), ("3", None), ("0x10", None), ("0.01", None), ("fast", None), ("1/x", None),
    ],
)  # fmt: skip
def test_parses_times_and_leaves_whole_numbers_alone(text, seconds):
    assert parse_seconds(text) == seconds


@pytest.mark.parametrize("text", ["0s", "-1/100", "0/5", "-0.01s"])
def test_a_time_that_is_not_positive_is_refused(text):
    with pytest.raises(ControlError, match="must be more than 0 s"):
        parse_seconds(text)


@pytest.mark.parametrize(
    "seconds, units, log2",
    [
        (0.01, 100, -7),                  # 1/100 s, between 2^-7 and 2^-6
        (Fraction(1, 64), 156, -6),       # 156.25 units: the nearest 100 us
        (0.01234, 123, -6),
        (0.0005, 5, -11),                 # the range's bottom
        (0.25, 2500, -2),                 # and top
        (0.1, 1000, -3),
    ],
)  # fmt: skip
def test_set_seconds_round_trips_at_100_us(cam, seconds, units, log2):
    written = cam.controls.set_seconds("exposure", seconds)
    assert (written.name, written.value, written.automatic) == ("exposure_time", units, False)
    assert cam.controls.seconds("exposure") == units / 10_000
    assert cam.controls["exposure_time"].seconds == units / 10_000
    assert cam.controls["exposure"].value == log2
    # The module's own control, read by id, says the same.
    assert cam._native.getControl(21)["value"] == units


def test_exposure_time_carries_the_range_and_the_mode(cam):
    time = cam.controls["exposure_time"]
    assert (time.min, time.max, time.step, time.default, time.auto_supported) == (*RANGE_UNITS, 1, 156, True)
    assert cam.controls.set_seconds("exposure_time", 0.01).value_text == "100 (1/100 s)"
    cam.controls.set_auto("exposure", True)
    assert cam.controls["exposure_time"].automatic
    # A time written switches the one exposure to manual.
    cam.controls.set_seconds("exposure", 0.02)
    assert not cam.controls["exposure"].automatic


@pytest.mark.parametrize(
    "name, seconds, message",
    [
        ("exposure", 0.0004, "exposure 0.0004 s is out of the camera's range 1/2000 s to 1/4 s"),
        ("exposure", 1.0, "exposure 1 s is out of the camera's range"),
        ("exposure", 0, "must be more than 0 s"),
        ("exposure", float("nan"), "must be more than 0 s"),
        ("exposure", "0.01", "is a number of seconds"),
        ("brightness", 0.01, "'brightness' is not counted in seconds"),
    ],
)  # fmt: skip
def test_refused_times_change_nothing(cam, name, seconds, message):
    before = cam.controls.all()
    with pytest.raises(ControlError, match=message):
        cam.controls.set_seconds(name, seconds)
    assert cam.controls.all() == before


def test_the_log2_control_is_as_it_was(two_cameras):
    # The original read and write of exposure: log2 seconds over the described
    # range, whatever exposure_time is set to.
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    try:
        prop = lumora.UVCProp()
        assert cam.getUVCControl(18, prop) == ("Ok", 18, -11, -2, -6, 1, -6, 2)
        assert cam.setControl(21, 100)["value"] == 100
        assert cam.getUVCControl(18, prop)[4] == -7
        assert cam.setUVCControl(18, -4, False) == (lumora.Result.Ok,)
        assert cam.getUVCControl(18, prop) == ("Ok", 18, -11, -2, -4, 1, -6, 2)
        assert cam.getControl(21)["value"] == 625
    finally:
        cam.closeDevice()


def test_without_exposure_time_a_time_goes_to_the_nearest_log2_step(cam, monkeypatch):
    # Windows' camera-control interface counts only log2 seconds.
    read = Controls._read
    monkeypatch.setattr(Controls, "_read", lambda self, name: None if name == "exposure_time" else read(self, name))
    written = cam.controls.set_seconds("exposure", 0.01)
    assert (written.name, written.value) == ("exposure", -7)
    assert cam.controls.seconds("exposure") == 2.0**-7
    with pytest.raises(ControlError, match="out of the camera's range 1/2048 s to 1/4 s"):
        cam.controls.set_seconds("exposure", 1.0)


def lumora_command(*args: str) -> subprocess.CompletedProcess[str]:
    script = Path(sys.executable).parent / "lumora"
    head = [str(script)] if script.exists() else [sys.executable, "-m", "lumora_kit"]
    return subprocess.run([*head, *args], capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize(
    "item, name, value",
    [
        ("exposure=1/100", "exposure_time", 100),
        ("exposure=0.01s", "exposure_time", 100),
        ("exposure=1/64 s", "exposure_time", 156),
        ("exposure_time=0.02s", "exposure_time", 200),
        ("exposure_time=300", "exposure_time", 300),   # its own unit, 100 us
        ("exposure=-6", "exposure", -6),               # a whole number: log2 seconds, as ever
        ("exposure=-3", "exposure", -3),
    ],
)  # fmt: skip
def test_lumora_set_takes_times(two_cameras, item, name, value):
    result = lumora_command("set", "0", item, "--json")
    assert result.returncode == 0, result.stderr
    [written] = json.loads(result.stdout)["controls"]
    assert (written["name"], written["value"]) == (name, value)


@pytest.mark.parametrize(
    "item, message",
    [
        ("exposure=0s", "must be more than 0 s"),
        ("exposure=1s", "out of the camera's range"),
        ("exposure=fast", "is not a whole number or a time (1/100, 0.01s)"),
        ("brightness=1/100", "is not a whole number"),
    ],
)  # fmt: skip
def test_lumora_set_refuses_bad_times_before_writing(two_cameras, item, message):
    result = lumora_command("set", "0", "gamma=120", item)
    assert result.returncode != 0 and message in result.stderr, result.stderr
    with Camera(0) as cam:
        assert cam.controls["gamma"].value != 120
