"""Camera controls by name: the mapping, range and step checks, modes."""

from __future__ import annotations

import pytest

from lumora_kit import Camera, Control, ControlError


@pytest.fixture
def cam(two_cameras):
    with Camera(0) as cam:
        yield cam


def test_offers_the_described_controls_by_name(cam):
    assert list(cam.controls) == ["brightness", "hue", "gamma", "white_balance", "exposure"]
    assert len(cam.controls) == 5
    assert "brightness" in cam.controls and "focus" not in cam.controls and 3 not in cam.controls
    assert cam.controls["gamma"] == Control("gamma", 5, 150, 100, 300, 10, 150, False)
    assert cam.controls["White-Balance"] == Control("white_balance", 7, 4600, 2800, 6500, 10, 4600, True)
    assert cam.controls.all() == [cam.controls[name] for name in cam.controls]


def test_sets_a_value_and_reads_it_back(cam):
    cam.controls["brightness"] = 140
    assert cam.controls["brightness"].value == 140
    assert cam.controls.set("gamma", 300).value == 300


@pytest.mark.parametrize(
    "name, value, message",
    [
        ("brightness", 256, "brightness 256 is out of range 0..255"),
        ("brightness", -1, "brightness -1 is out of range 0..255"),
        ("gamma", 155, "gamma 155 is off its step of 10 from 100 (nearest: 150)"),
        ("gamma", 157, "gamma 157 is off its step of 10 from 100 (nearest: 160)"),
        ("brightness", 1.5, "brightness takes a whole number, not 1.5"),
        ("brightness", True, "brightness takes a whole number, not True"),
        ("hue", 10, "lumora cannot write hue; writable: brightness, contrast, exposure, gain, gamma, "
                    "power_line_frequency, saturation, sharpness, white_balance"),
        ("focus", 10, "the camera has no control 'focus'; it offers: brightness, hue, gamma, white_balance, exposure"),
        ("zoomm", 10, "the camera has no control 'zoomm'; it offers:"),
    ],
)  # fmt: skip
def test_refused_values_change_nothing(cam, name, value, message):
    before = cam.controls.all()
    with pytest.raises(ControlError) as raised:
        cam.controls[name] = value
    assert str(raised.value).startswith(message)
    assert cam.controls.all() == before


def test_unknown_control_lookup_is_a_control_error(cam):
    with pytest.raises(ControlError, match="no control 'iris'"):
        cam.controls["iris"]


@pytest.mark.parametrize("name", ["white_balance", "exposure"])
def test_switches_between_automatic_and_manual_keeping_the_value(cam, name):
    value = cam.controls[name].value
    assert cam.controls.set_auto(name, True).automatic
    manual = cam.controls.set_auto(name, False)
    assert (manual.automatic, manual.value) == (False, value)
    assert cam.controls.set_auto(name).automatic


def test_control_without_automatic_mode_is_refused(cam):
    with pytest.raises(ControlError, match="brightness has no automatic mode lumora can switch"):
        cam.controls.set_auto("brightness")


def test_writing_a_value_makes_the_control_manual(cam):
    assert cam.controls["white_balance"].automatic
    assert not cam.controls.set("white_balance", 5000).automatic


def test_controls_need_an_open_camera(two_cameras):
    cam = Camera(0)
    with pytest.raises(Exception, match="not open"):
        cam.controls["brightness"]
