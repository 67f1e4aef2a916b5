"""Cam.getUVCControl and Cam.setUVCControl end to end on virtual cameras:
values, ranges and modes, the progress lines, refused reads and writes, mode
switches, and controls that follow the open camera through close and reopen."""

import json

import pytest

import lumora

Result = lumora.Result
FIELDS = ["id", "min", "max", "cur", "step", "default_val", "automan"]
AUTO, MANUAL = 1, 2

QUERY_LINE = "Before FAILED(queryUvcInterface())/n"
IMAGE_GET_LINE = "Before 1. FAILED(hr)/n"
IMAGE_LINES = IMAGE_GET_LINE + "Before 2. FAILED(hr)/n"
CAMERA_GET_LINE = "Before 3.FAILED(hr)/n"
CAMERA_LINES = CAMERA_GET_LINE + "Before 4. FAILED(hr)/n"
RESULT_LINES = " before result == Result::Ok/nresult value: "
OK_LINES = RESULT_LINES + "Ok\nInside A GetUVCresult == Result::Ok/n"
OTHERS = ("Others",) + (None,) * 7

CAMERA_A_CONTROLS = [
    {"name": "brightness", "min": -64, "max": 64, "step": 2, "default": 0, "value": 6},
    {"name": "hue", "min": -180, "max": 180, "default": 0},
    {"name": "white_balance", "min": 2800, "max": 6500, "step": 10, "default": 4600,
     "value": 4000, "mode": "auto", "autoCapable": True},
    {"name": "pan", "min": -36000, "max": 36000, "step": 3600, "default": 0},
    {"name": "exposure", "min": -13, "max": -1, "default": -6, "value": -5,
     "mode": "manual", "autoCapable": True},
]
CAMERA_B_CONTROLS = [{"name": "brightness", "min": 0, "max": 255, "default": 128, "value": 200}]


@pytest.fixture
def cam(monkeypatch, camera):
    """Camera A (index 0) open; camera B (index 1) plugged too, each with a
    path of its own so that every test starts with the described values."""
    cameras = [
        camera("Cam A", controls=CAMERA_A_CONTROLS, own_path=True),
        camera("Cam B", controls=CAMERA_B_CONTROLS, own_path=True),
    ]
    monkeypatch.setenv("LUMORA_VIRTUAL_CAMERAS", json.dumps({"cameras": cameras}))
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    try:
        yield cam
    finally:
        cam.closeDevice()
        cam.closeDevice()  # the second close finds the camera closed


def read(cam, control_id, prop=None):
    prop = prop if prop is not None else lumora.UVCProp()
    return cam.getUVCControl(control_id, prop), prop


def fields(prop):
    return tuple(getattr(prop, name) for name in FIELDS)


@pytest.mark.parametrize(
    "control_id, values, lines",
    [
        (0, (0, -64, 64, 6, 2, 0, MANUAL), IMAGE_LINES),
        (7, (7, 2800, 6500, 4000, 10, 4600, AUTO), IMAGE_LINES),
        (14, (14, -36000, 36000, 0, 3600, 0, MANUAL), CAMERA_LINES),
        (18, (18, -13, -1, -5, 1, -6, MANUAL), CAMERA_LINES),
    ],
    ids=["brightness", "white_balance", "pan", "exposure"],
)
def test_read_reports_the_control_and_fills_prop(cam, console, control_id, values, lines):
    read(cam, 0)  # obtains the control interfaces
    console.read()

    result, prop = read(cam, control_id)
    assert result == ("Ok",) + values
    assert fields(prop) == values
    assert console.read() == lines + OK_LINES


@pytest.mark.parametrize(
    "control_id, lines",
    [(200, CAMERA_GET_LINE), (1, IMAGE_GET_LINE)],
    ids=["beyond_the_camera_controls", "not_offered"],
)
def test_refused_read_sets_only_the_id(cam, console, control_id, lines):
    console.read()
    prop = lumora.UVCProp()
    prop.cur, prop.automan = -5, 9

    result, _ = read(cam, control_id, prop)
    assert result == OTHERS
    assert fields(prop) == (control_id, 0, 0, -5, 0, 0, 9)
    assert console.read() == QUERY_LINE + lines + RESULT_LINES + "NoPropertyValueGet\n"


def test_write_reaches_the_camera_only_after_a_read(cam, console):
    result = cam.setUVCControl(0, 10, False)
    assert result == (Result.NoPropertyValueSet,)
    assert type(result[0]) is Result

    assert read(cam, 200)[0] == OTHERS  # even a refused read obtains the interfaces
    console.read()
    assert cam.setUVCControl(0, 10, False) == (Result.Ok,)
    assert console.read() == ""
    assert read(cam, 0)[1].cur == 10


@pytest.mark.parametrize(
    "control_id, value, mode, lines",
    [
        (7, 1, AUTO, IMAGE_LINES),
        (7, 0, MANUAL, IMAGE_LINES),
        (18, 1, MANUAL, CAMERA_LINES),
        (18, 0, AUTO, CAMERA_LINES),
    ],
    ids=["white_balance_auto", "white_balance_manual", "exposure_manual", "exposure_auto"],
)
def test_mode_switch_changes_the_mode_and_keeps_the_value(
    cam, console, control_id, value, mode, lines
):
    before = read(cam, control_id)[1]
    console.read()

    assert cam.setUVCControl(control_id, value, True) == (Result.Ok,)
    assert console.read() == lines  # the read-back of the current value
    after = read(cam, control_id)[1]
    assert (after.cur, after.automan) == (before.cur, mode)


@pytest.mark.parametrize(
    "control_id, value, mode_switch",
    [
        (2, 10, False),  # hue is offered, but not writable
        (14, 3600, False),  # pan likewise
        (0, 1, True),  # brightness has no mode to switch
        (0, 66, False),  # beyond the range
        (0, 3, False),  # off the step
        (1, 10, False),  # contrast is not offered
    ],
    ids=["hue", "pan", "mode_switch_of_brightness", "out_of_range", "off_step", "not_offered"],
)
def test_refused_write_changes_nothing(cam, control_id, value, mode_switch):
    before = [fields(read(cam, i)[1]) for i in (0, 2, 14)]
    assert cam.setUVCControl(control_id, value, mode_switch) == (Result.NoPropertyValueSet,)
    assert [fields(read(cam, i)[1]) for i in (0, 2, 14)] == before


def test_controls_follow_the_open_camera(cam, console):
    assert read(cam, 0)[1].cur == 6
    cam.closeDevice()
    console.read()

    assert read(cam, 0)[0] == OTHERS
    assert console.read() == QUERY_LINE + RESULT_LINES + "NoPropertyValueGet\n"
    assert cam.setUVCControl(0, 8, False) == (Result.NoPropertyValueSet,)

    assert cam.OpenDevice(1) == (1,)
    assert read(cam, 0)[1].cur == 200
    assert cam.setUVCControl(0, 100, False) == (Result.Ok,)
    cam.closeDevice()

    assert cam.OpenDevice(0) == (1,)
    assert read(cam, 0)[1].cur == 6
