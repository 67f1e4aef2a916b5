"""lumora's controls on an emulated uvcvideo camera: every control read with
the ranges the camera declares, written through real UVC requests (the
emulator records what arrived), automatic and manual modes, and exposure in
log2 seconds and as a time (exposure_time, the camera's own 100 us)."""

from __future__ import annotations

import json
import subprocess

import lumora
import pytest

from uvc_rig import CAMERAS
from uvcemu import controls as emulator

DESK = 0
DECLARED = json.loads((CAMERAS / "desk.json").read_text())["controls"]
AUTO, MANUAL = 1, 2
# Exposure as lumora counts it: log2 seconds. desk.json declares 3..2047
# units of 100 us, default 156 (1/64 s).
EXPOSURE_LOG2 = {"min": -11, "max": -3, "res": 1, "default": -6}

# The emulator's names where V4L2's differ, and the automatic switches
# (off while the values are reset, then on: the camera's defaults).
V4L2_NAME = {"white_balance_temperature_auto": "white_balance_automatic",
             "focus_auto": "focus_automatic_continuous", "hue_auto": "hue_automatic"}
AUTOMATIC = {"white_balance_temperature_auto", "focus_auto", "auto_exposure_mode", "hue_auto"}
AUTOMATIC_OFF = "white_balance_automatic=0,focus_automatic_continuous=0,auto_exposure=1,hue_automatic=0"
AUTOMATIC_ON = "white_balance_automatic=1,focus_automatic_continuous=1,auto_exposure=3"
# Pan and tilt travel in one UVC control; V4L2 shows them as two.
PANTILT = {"pan": "pan_absolute", "tilt": "tilt_absolute"}


def default_settings(name: str, declared: dict) -> list[str]:
    """v4l2-ctl settings that put one emulated control at its default."""
    if name == "pantilt_absolute":
        return [f"{PANTILT[field]}={declared[field]['default']}" for field in PANTILT]
    return [f"{V4L2_NAME.get(name, name)}={declared['default']}"]

# (lumora id, emulated control, automan at the camera's defaults)
READABLE = [
    (0, "brightness", MANUAL), (1, "contrast", MANUAL), (2, "hue", MANUAL),
    (3, "saturation", MANUAL), (4, "sharpness", MANUAL), (5, "gamma", MANUAL),
    (7, "white_balance_temperature", AUTO), (8, "backlight_compensation", MANUAL),
    (9, "gain", MANUAL), (13, "power_line_frequency", MANUAL), (17, "zoom_absolute", MANUAL),
    (18, "exposure_time_absolute", AUTO), (20, "focus_absolute", AUTO),
]
# (lumora id, emulated control, a value inside the declared range)
WRITABLE = [(0, "brightness", -17), (1, "contrast", 50), (3, "saturation", 100),
            (4, "sharpness", 5), (5, "gamma", 220), (9, "gain", 42),
            (13, "power_line_frequency", 2)]


@pytest.fixture
def camera(uvc, desk):
    """The desk camera at its default control values, its write record empty."""
    node = uvc.node(DESK)
    values = ",".join(setting for name, declared in DECLARED.items() if name not in AUTOMATIC
                      for setting in default_settings(name, declared))
    for settings in (AUTOMATIC_OFF, values, AUTOMATIC_ON):
        subprocess.run(["v4l2-ctl", "-d", node, "-c", settings], check=True)
    uvc.writes(DESK)
    return desk


def read(cam, control_id: int) -> lumora.UVCProp:
    prop = lumora.UVCProp()
    assert cam.getUVCControl(control_id, prop)[0] == "Ok", control_id
    return prop


def emulated(uvc, name: str) -> int:
    return uvc.state(DESK)["controls"][name]


@pytest.mark.parametrize("control_id, name, automan", READABLE, ids=[r[1] for r in READABLE])
def test_reads_the_declared_range(uvc, camera, control_id, name, automan):
    declared = EXPOSURE_LOG2 if control_id == 18 else DECLARED[name]
    prop = read(camera, control_id)
    assert (prop.id, prop.min, prop.max, prop.step, prop.default_val, prop.automan) == (
        control_id, declared["min"], declared["max"], declared["res"], declared["default"],
        automan)
    assert prop.cur == declared["default"]


@pytest.mark.parametrize("control_id, name, value", WRITABLE, ids=[w[1] for w in WRITABLE])
def test_writes_reach_the_camera(uvc, camera, control_id, name, value):
    read(camera, control_id)
    assert camera.setUVCControl(control_id, value, False) == (lumora.Result.Ok,)
    assert uvc.writes(DESK) == [{"control": name, "value": value, "accepted": True, "error": 0}]
    assert read(camera, control_id).cur == value


@pytest.mark.parametrize("control_id", [2, 8, 17, 20], ids=["hue", "backlight", "zoom", "focus"])
def test_ids_outside_the_write_table_never_reach_the_camera(uvc, camera, control_id):
    read(camera, control_id)
    assert camera.setUVCControl(control_id, 1, False) == (lumora.Result.NoPropertyValueSet,)
    assert uvc.writes(DESK) == []


def test_values_off_the_range_or_step_are_refused_before_the_camera(uvc, camera):
    read(camera, 0)
    for value in (-65, 65):
        assert camera.setUVCControl(0, value, False) == (lumora.Result.NoPropertyValueSet,)
    assert uvc.writes(DESK) == []


def test_white_balance_manual_value_and_back_to_automatic(uvc, camera):
    assert read(camera, 7).automan == AUTO
    # A value while automatic: the camera refuses it until its automatic
    # switch is off, so that goes first.
    assert camera.setUVCControl(7, 3000, False) == (lumora.Result.Ok,)
    assert [(w["control"], w["value"], w["accepted"]) for w in uvc.writes(DESK)] == [
        ("white_balance_temperature_auto", 0, True), ("white_balance_temperature", 3000, True)]
    prop = read(camera, 7)
    assert (prop.cur, prop.automan) == (3000, MANUAL)
    assert camera.setUVCControl(7, 1, True) == (lumora.Result.Ok,)
    assert emulated(uvc, "white_balance_temperature_auto") == 1
    assert read(camera, 7).automan == AUTO
    # Manual again through the mode switch: the temperature stays.
    assert camera.setUVCControl(7, 0, True) == (lumora.Result.Ok,)
    assert emulated(uvc, "white_balance_temperature_auto") == 0
    prop = read(camera, 7)
    assert (prop.cur, prop.automan) == (3000, MANUAL)


def test_exposure_manual_in_log2_seconds_and_back_to_aperture_priority(uvc, camera):
    prop = read(camera, 18)
    assert (prop.cur, prop.automan) == (-6, AUTO)
    # Manual through the mode switch keeps the camera's own value (156, not
    # the 156.25 that -6 stands for).
    assert camera.setUVCControl(18, 1, True) == (lumora.Result.Ok,)
    assert uvc.writes(DESK) == [{"control": "auto_exposure_mode", "value": 1, "accepted": True,
                                 "error": 0}]
    assert read(camera, 18).automan == MANUAL
    # 2^-8 s is 39.06 units of 100 us.
    assert camera.setUVCControl(18, -8, False) == (lumora.Result.Ok,)
    assert emulated(uvc, "exposure_time_absolute") == 39
    prop = read(camera, 18)
    assert (prop.cur, prop.automan) == (-8, MANUAL)
    for outside in (-12, -2):
        assert camera.setUVCControl(18, outside, False) == (lumora.Result.NoPropertyValueSet,)
    # Automatic is aperture priority, the automatic mode the camera offers.
    assert camera.setUVCControl(18, 0, True) == (lumora.Result.Ok,)
    assert emulated(uvc, "auto_exposure_mode") == 8
    assert read(camera, 18).automan == AUTO


def test_exposure_value_while_automatic_switches_to_manual_first(uvc, camera):
    assert read(camera, 18).automan == AUTO
    assert camera.setUVCControl(18, -4, False) == (lumora.Result.Ok,)
    assert [(w["control"], w["value"]) for w in uvc.writes(DESK)] == [
        ("auto_exposure_mode", 1), ("exposure_time_absolute", 625)]


@pytest.mark.parametrize("units, log2", [(100, -7), (3, -11), (2047, -3), (625, -4)])
def test_exposure_time_is_the_cameras_own_100_us(uvc, camera, units, log2):
    declared = DECLARED["exposure_time_absolute"]
    time = camera.getControl(21)
    assert (time["min"], time["max"], time["step"], time["default"]) == (
        declared["min"], declared["max"], declared["res"], declared["default"])
    written = camera.setControl(21, units)
    assert (written["value"], written["automatic"]) == (units, False)
    assert [(w["control"], w["value"]) for w in uvc.writes(DESK)] == [
        ("auto_exposure_mode", 1), ("exposure_time_absolute", units)]
    assert emulated(uvc, "exposure_time_absolute") == units
    assert read(camera, 18).cur == log2


def test_focus_mode_follows_the_camera(uvc, camera):
    node = uvc.node(DESK)
    assert read(camera, 20).automan == AUTO
    subprocess.run(["v4l2-ctl", "-d", node, "-c", "focus_automatic_continuous=0"], check=True)
    prop = read(camera, 20)
    assert (prop.automan, prop.cur) == (MANUAL, DECLARED["focus_absolute"]["default"])
    subprocess.run(["v4l2-ctl", "-d", node, "-c", "focus_absolute=120"], check=True)
    assert read(camera, 20).cur == 120
    assert emulated(uvc, "focus_absolute") == 120


@pytest.mark.parametrize("switch, partner, control, value", [
    ("focus_automatic_continuous", "focus_auto", 20, 80),
    ("white_balance_automatic", "white_balance_temperature_auto", 7, 3000),
])
def test_a_mode_another_program_switched_is_known_at_the_next_write(uvc, camera, switch, partner,
                                                                   control, value):
    """The module keeps an automatic partner's mode from its events: a switch
    made by another program reaches it, so its next write turns the mode off
    first instead of writing a value the camera refuses."""
    node = uvc.node(DESK)
    subprocess.run(["v4l2-ctl", "-d", node, "-c", f"{switch}=0"], check=True)
    camera.setControl(control, value + 10)  # the mode is known: manual
    subprocess.run(["v4l2-ctl", "-d", node, "-c", f"{switch}=1"], check=True)
    uvc.writes(DESK)
    written = camera.setControl(control, value)
    assert (written["value"], written["automatic"]) == (value, False)
    assert [(w["control"], w["value"], w["accepted"]) for w in uvc.writes(DESK)] == [
        (partner, 0, True), (DECLARED_NAME[control], value, True)]


@pytest.mark.parametrize("control, name", [(0, "brightness"), (20, "focus_absolute")])
def test_a_value_read_before_another_program_changed_it_is_still_written(uvc, camera, control, name):
    """Writing the value a read gave skips nothing once that read may be
    stale: another program changed the control in between."""
    node = uvc.node(DESK)
    if control == 20:
        subprocess.run(["v4l2-ctl", "-d", node, "-c", "focus_automatic_continuous=0"], check=True)
    before = camera.getControl(control)["value"]
    subprocess.run(["v4l2-ctl", "-d", node, "-c", f"{name}={before + 10}"], check=True)
    uvc.writes(DESK)
    camera.setControl(control, before)
    assert emulated(uvc, name) == before
    assert [(w["control"], w["value"]) for w in uvc.writes(DESK)] == [(name, before)]


DECLARED_NAME = {20: "focus_absolute", 7: "white_balance_temperature"}


# Cam.setControl: every control the desk camera has, written through real UVC
# requests; ids from the module's control table.
ID = {row["name"]: row["id"] for row in lumora.Cam.controlTable()}
# (lumora control, emulated control, a value inside the declared range)
EVERY_WRITE = [("brightness", "brightness", -17), ("contrast", "contrast", 50), ("hue", "hue", 10),
               ("saturation", "saturation", 100), ("sharpness", "sharpness", 5), ("gamma", "gamma", 220),
               ("backlight_compensation", "backlight_compensation", 2), ("gain", "gain", 42),
               ("power_line_frequency", "power_line_frequency", 2), ("zoom", "zoom_absolute", 300),
               ("iris", "iris_absolute", 50)]  # fmt: skip


def recorded(uvc) -> list[tuple]:
    return [(w["control"], w["value"], w["accepted"]) for w in uvc.writes(DESK)]


@pytest.mark.parametrize("control, name, value", EVERY_WRITE, ids=[w[0] for w in EVERY_WRITE])
def test_set_control_reaches_the_camera(uvc, camera, control, name, value):
    written = camera.setControl(ID[control], value)
    assert (written["value"], written["automatic"]) == (value, False)
    assert recorded(uvc) == [(name, value, True)]
    assert emulated(uvc, name) == value


def test_pan_and_tilt_travel_in_one_control(uvc, camera):
    pan, tilt = camera.getControl(ID["pan"]), camera.getControl(ID["tilt"])
    assert (pan["min"], pan["max"], pan["step"]) == (-36000, 36000, 3600)
    assert (tilt["min"], tilt["max"], tilt["step"]) == (-18000, 18000, 3600)
    camera.setControl(ID["pan"], 7200)
    camera.setControl(ID["tilt"], -3600)
    assert recorded(uvc) == [("pantilt_absolute", {"pan": 7200, "tilt": 0}, True),
                             ("pantilt_absolute", {"pan": 7200, "tilt": -3600}, True)]
    assert (pan["value"], tilt["value"]) == (0, 0)
    assert (camera.getControl(ID["pan"])["value"], camera.getControl(ID["tilt"])["value"]) == (7200, -3600)
    with pytest.raises(ValueError, match="pan 1000 is off its range -36000..36000 step 3600"):
        camera.setControl(ID["pan"], 1000)
    assert uvc.writes(DESK) == []


def test_focus_by_hand_after_autofocus(uvc, camera):
    focus_id = ID["focus"]
    focus = camera.getControl(focus_id)
    assert (focus["automatic"], focus["autoSupported"]) == (True, True)
    camera.setControl(focus_id, automatic=False)
    assert recorded(uvc) == [("focus_auto", 0, True)]  # the value stays the camera's
    assert camera.setControl(focus_id, 120)["value"] == 120
    assert recorded(uvc) == [("focus_absolute", 120, True)]
    assert camera.setControl(focus_id, automatic=True)["automatic"]
    assert recorded(uvc) == [("focus_auto", 1, True)]
    # A value while automatic: autofocus goes off first, in a request of its own.
    camera.setControl(focus_id, 60)
    assert recorded(uvc) == [("focus_auto", 0, True), ("focus_absolute", 60, True)]


@pytest.mark.parametrize(
    "control, switch, automatic_value",
    [("hue", "hue_auto", 1), ("white_balance", "white_balance_temperature_auto", 1),
     ("exposure", "auto_exposure_mode", 8)],
    ids=["hue", "white_balance", "exposure"],
)
def test_automatic_modes_switch_through_their_partner(uvc, camera, control, switch, automatic_value):
    control_id = ID[control]
    assert camera.setControl(control_id, automatic=False)["automatic"] is False
    assert camera.setControl(control_id, automatic=True)["automatic"] is True
    assert [(c, v) for c, v, _ in recorded(uvc)][-1] == (switch, automatic_value)
    assert emulated(uvc, switch) == automatic_value


def test_set_control_refusals_never_reach_the_camera(uvc, camera):
    for call in [(ID["zoom"], 501), (ID["zoom"],), (ID["color_enable"], 1)]:
        with pytest.raises(ValueError):
            camera.setControl(*call)
    with pytest.raises(ValueError, match="the camera cannot run zoom automatically"):
        camera.setControl(ID["zoom"], automatic=True)
    assert uvc.writes(DESK) == []


# The table's V4L2 controls that no UVC camera has: uvcvideo maps no UVC
# control to automatic gain (vivid has one).
NOT_UVC = {0x00980912}


def test_the_emulator_has_every_v4l2_control_of_the_table():
    """The emulator's controls are held to the module's control table: a row
    with a V4L2 control needs an emulated UVC control (and the desk camera
    one of each), and an automatic partner is the one whose mode owns the
    value."""
    table = lumora.Cam.controlTable()
    by_v4l2 = {cid: name for name, layout in emulator.CONTROLS.items() for cid in layout.v4l2}
    wanted = {row[key] for row in table for key in ("v4l2Control", "v4l2AutoControl") if row[key]}
    assert set(by_v4l2) == wanted - NOT_UVC
    for row in table:
        if row["v4l2AutoControl"] in by_v4l2:
            owner = emulator.CONTROLS[by_v4l2[row["v4l2Control"]]].manual_when
            assert owner is not None and by_v4l2[row["v4l2AutoControl"]] == owner[0], row["name"]
    assert set(DECLARED) == set(emulator.CONTROLS)
