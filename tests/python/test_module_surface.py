"""The lumora module as Python sees it: names, methods, docstrings, argument
conversion, UVCProp, and the shapes of the results before any camera is open."""

import ast
import os
import subprocess
import sys
import textwrap

import pytest

import lumora

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1
UINT32_LIMIT = 2**32

METHODS = {
    lumora.DeviceManager: [
        ("getDeviceCount", "Get the device count"),
        ("getDeviceInfo", "Get device information"),
    ],
    lumora.Cam: [
        ("OpenDevice", "Open a device"),
        ("setFormat", "Set the device format"),
        ("getFormat", "Get the format information"),
        ("getCameraProperties", "Get camera properties"),
        ("closeDevice", "Close the device"),
        ("getframe", "Get the current frame"),
        ("getUVCControl", "Get UVC control"),
        ("setUVCControl", "Set UVC control"),
    ],
}
# Added for Python users after the original names of each class.
ADDED = {
    lumora.DeviceManager: ["virtualCamerasProblem"],
    lumora.Cam: ["Frame", "UnpluggedError", "readFrame", "setConsoleTrace", "controlTable", "getControl",
                 "setControl", "PixelFormat", "pixelFormat", "pixelFormats", "ConversionError", "NativeFormat",
                 "nativeFormats", "currentFormat", "selectFormat", "DeviceIdentity", "deviceIdentities",
                 "BandwidthError", "Session"],
}
UVCPROP_FIELDS = ["id", "min", "max", "cur", "step", "default_val", "automan"]


def added_names(module):
    return [name for name in vars(module) if not (name.startswith("__") and name.endswith("__"))]


def test_module_adds_only_its_four_names_in_registration_order():
    assert added_names(lumora) == ["DeviceManager", "Cam", "UVCProp", "Result"]
    assert lumora.__doc__ is None
    assert not hasattr(lumora, "Ok")
    assert lumora.Result.Ok == 1


@pytest.mark.parametrize("cls", [lumora.DeviceManager, lumora.Cam, lumora.UVCProp])
def test_classes_have_no_docstring_and_construct_without_arguments(cls):
    assert cls.__doc__ is None
    cls()
    with pytest.raises(TypeError):
        cls(0)


@pytest.mark.parametrize("cls", list(METHODS), ids=lambda c: c.__name__)
def test_methods_in_registration_order_with_their_docstrings(cls):
    defined = [name for name in vars(cls) if not name.startswith("_")]
    assert defined == [name for name, _ in METHODS[cls]] + ADDED[cls]
    for name, doc in METHODS[cls]:
        assert getattr(cls, name).__doc__.endswith(f"\n\n{doc}\n"), name


def test_uvcprop_has_exactly_its_seven_attributes():
    assert [name for name in vars(lumora.UVCProp) if not name.startswith("_")] == UVCPROP_FIELDS


# Calls whose arguments the binding layer refuses: the method body must not
# run, so nothing reaches either trace channel.
CAM = lumora.Cam()
DM = lumora.DeviceManager()
PROP = lumora.UVCProp()
REFUSED_CALLS = {
    "OpenDevice negative": lambda: CAM.OpenDevice(-1),
    "OpenDevice too large": lambda: CAM.OpenDevice(UINT32_LIMIT),
    "OpenDevice float": lambda: CAM.OpenDevice(0.0),
    "OpenDevice str": lambda: CAM.OpenDevice("0"),
    "OpenDevice None": lambda: CAM.OpenDevice(None),
    "OpenDevice keyword": lambda: CAM.OpenDevice(deviceIndex=0),
    "OpenDevice missing": lambda: CAM.OpenDevice(),
    "setFormat negative width": lambda: CAM.setFormat(-640, 480, "UYVY"),
    "setFormat too large height": lambda: CAM.setFormat(640, UINT32_LIMIT, "UYVY"),
    "setFormat float width": lambda: CAM.setFormat(640.0, 480, "UYVY"),
    "setFormat bytes format": lambda: CAM.setFormat(640, 480, b"UYVY"),
    "setFormat None format": lambda: CAM.setFormat(640, 480, None),
    "setFormat int format": lambda: CAM.setFormat(640, 480, 0x59565955),
    "setFormat too few": lambda: CAM.setFormat(640, 480),
    "getCameraProperties negative": lambda: CAM.getCameraProperties(-1),
    "getCameraProperties too large": lambda: CAM.getCameraProperties(UINT32_LIMIT),
    "getCameraProperties float": lambda: CAM.getCameraProperties(1.5),
    "getUVCControl negative id": lambda: CAM.getUVCControl(-1, PROP),
    "getUVCControl too large id": lambda: CAM.getUVCControl(UINT32_LIMIT, PROP),
    "getUVCControl None prop": lambda: CAM.getUVCControl(0, None),
    "getUVCControl int prop": lambda: CAM.getUVCControl(0, 5),
    "getUVCControl other object": lambda: CAM.getUVCControl(0, lumora.Cam()),
    "getUVCControl keyword prop": lambda: CAM.getUVCControl(0, prop=PROP),
    "setUVCControl negative id": lambda: CAM.setUVCControl(-1, 0, True),
    "setUVCControl value too large": lambda: CAM.setUVCControl(0, INT32_MAX + 1, True),
    "setUVCControl value too small": lambda: CAM.setUVCControl(0, INT32_MIN - 1, False),
    "setUVCControl float value": lambda: CAM.setUVCControl(0, 0.5, True),
    "setUVCControl str switch": lambda: CAM.setUVCControl(0, 0, "yes"),
    "setUVCControl keyword switch": lambda: CAM.setUVCControl(0, 0, modeSwitch=True),
    "getframe argument": lambda: CAM.getframe(0),
    "getDeviceInfo negative": lambda: DM.getDeviceInfo(-1),
    "getDeviceInfo too large": lambda: DM.getDeviceInfo(deviceIndex=UINT32_LIMIT),
    "getDeviceInfo float": lambda: DM.getDeviceInfo(1.0),
    "getDeviceInfo bytes": lambda: DM.getDeviceInfo(b"\0"),
    "getDeviceInfo wrong keyword": lambda: DM.getDeviceInfo(index=0),
    "getDeviceCount argument": lambda: DM.getDeviceCount(0),
    "unbound with another class": lambda: lumora.Cam.getFormat(DM),
}


@pytest.mark.parametrize("call", REFUSED_CALLS.values(), ids=REFUSED_CALLS.keys())
def test_unconvertible_arguments_fail_before_the_body_runs(call, console, debug_channel):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call()
    assert console.read() == ""
    assert debug_channel.messages() == []


def test_device_index_is_accepted_by_keyword():
    assert DM.getDeviceInfo(deviceIndex=UINT32_LIMIT - 1) == (False,)


class _UVCPropSubclass(lumora.UVCProp):
    pass


UVCPROP_MAKERS = {
    "constructed": lumora.UVCProp,
    "__new__ without __init__": lambda: lumora.UVCProp.__new__(lumora.UVCProp),
    "subclass __new__ without __init__": lambda: _UVCPropSubclass.__new__(_UVCPropSubclass),
}


@pytest.mark.parametrize("make", UVCPROP_MAKERS.values(), ids=UVCPROP_MAKERS.keys())
def test_uvcprop_starts_at_zero(make):
    # Records full of other values freed just before: a record that is not
    # zeroed would show them.
    for _ in range(100):
        used = lumora.UVCProp()
        for name in UVCPROP_FIELDS:
            setattr(used, name, -1)
        del used
    props = [make() for _ in range(100)]
    assert {tuple(getattr(prop, name) for name in UVCPROP_FIELDS) for prop in props} == {(0,) * 7}



@pytest.mark.parametrize("field", UVCPROP_FIELDS)
def test_uvcprop_attributes_are_signed_32_bit(field):
    prop = lumora.UVCProp()
    for value in (-5, INT32_MIN, INT32_MAX):
        setattr(prop, field, value)
        assert getattr(prop, field) == value
    others = [getattr(prop, name) for name in UVCPROP_FIELDS if name != field]
    assert others == [0] * 6  # each attribute is its own field


@pytest.mark.parametrize("bad", [INT32_MAX + 1, INT32_MIN - 1, 1.0, "1", None])
@pytest.mark.parametrize("field", UVCPROP_FIELDS)
def test_uvcprop_refuses_values_outside_the_range_and_keeps_the_old_one(field, bad):
    prop = lumora.UVCProp()
    setattr(prop, field, -5)
    with pytest.raises(TypeError):
        setattr(prop, field, bad)
    assert getattr(prop, field) == -5


# Results of every method that needs no device, in a process where nothing has
# been opened yet.
_FRESH_STATE_SCRIPT = textwrap.dedent(
    """
    import lumora
    cam = lumora.Cam()
    prop = lumora.UVCProp()
    prop.cur = 1234

    def run(call):
        result = call()
        return [(type(item).__name__, item if not isinstance(item, lumora.Result) else int(item))
                for item in result]

    print(repr({
        "getframe": run(cam.getframe),
        "getFormat": run(cam.getFormat),
        "getCameraProperties": run(lambda: cam.getCameraProperties(0)),
        "getUVCControl": run(lambda: cam.getUVCControl(2, prop)),
        "prop after getUVCControl": prop.cur,
        "setUVCControl": run(lambda: cam.setUVCControl(2, 10, False)),
        "closeDevice": run(cam.closeDevice),
    }))
    """
)


@pytest.fixture(scope="module")
def fresh_state_results():
    env = {k: v for k, v in os.environ.items() if k != "LUMORA_VIRTUAL_CAMERAS"}
    out = subprocess.run(
        [sys.executable, "-c", _FRESH_STATE_SCRIPT],
        env=env,
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    return ast.literal_eval(out.splitlines()[-1])


NONE = ("NoneType", None)
FRESH_STATE_EXPECTED = {
    "getframe": [NONE, NONE, NONE, NONE, ("int", -17)],
    "getFormat": [NONE, NONE],
    "getCameraProperties": [NONE] * 4,
    "getUVCControl": [("str", "Others")] + [NONE] * 7,
    "prop after getUVCControl": 1234,
    "setUVCControl": [("Result", -11)],
    "closeDevice": [("bool", True)],
}


@pytest.mark.parametrize("method", FRESH_STATE_EXPECTED)
def test_result_shapes_before_any_open(fresh_state_results, method):
    assert fresh_state_results[method] == FRESH_STATE_EXPECTED[method]


# Generous: frames come unpaced, so one arrives within a few waits.
FRAME_ATTEMPTS = 50


@pytest.fixture
def open_camera(describe, camera):
    describe(
        camera(
            "Caf\u00e9 Cam",
            [
                {"pixelFormat": "UYVY", "width": 640, "height": 480, "frameRate": 30},
                {"pixelFormat": "Y8", "width": 320, "height": 240, "frameRate": 15},
            ],
            controls=[
                {"name": "brightness", "min": -64, "max": 64, "step": 2, "default": 0, "value": 6}
            ],
            pacing="unpaced",
        )
    )
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    try:
        yield cam
    finally:
        cam.closeDevice()
        cam.closeDevice()  # the second close finds the camera closed


def test_result_shapes_of_an_open_camera(open_camera):
    cam = open_camera
    devices = lumora.DeviceManager()
    assert devices.getDeviceCount() == (True, 1)
    ok, name, vid, pid, path, spare = devices.getDeviceInfo(0)
    assert (ok, name, vid, pid, spare) == (True, "Caf\u00e9 Cam", "046D", "0825", "")
    assert path == path.upper() and "VID_046D" in path
    assert devices.getDeviceInfo(deviceIndex=1) == (False,)

    assert cam.OpenDevice(1) == (2**32 + int(lumora.Result.InvalidDeviceIndex),)
    assert cam.getFormat() == (True, 640, 480)
    assert cam.getCameraProperties(0) == ("UYVY\0", 640, 480, 30)
    assert cam.getCameraProperties(1) == ("Y8\0\0\0", 320, 240, 15)
    assert cam.getCameraProperties(2) == (None, None, None, None)

    for _ in range(FRAME_ATTEMPTS):
        frame = cam.getframe()
        if frame[4] == 1:
            break
    assert frame == (640, 480, "UYVY\0", 640 * 480 * 2, 1)
    assert type(frame[4]) is int

    prop = lumora.UVCProp()
    result = cam.getUVCControl(0, prop)
    assert result == ("Ok", 0, -64, 64, 6, 2, 0, 2)
    fields = tuple(getattr(prop, name) for name in UVCPROP_FIELDS)
    assert fields == result[1:]  # filled in place

    written = cam.setUVCControl(0, 10, False)
    assert written == (lumora.Result.Ok,) and type(written[0]) is lumora.Result
    assert cam.getUVCControl(0, prop)[4] == 10
    assert cam.setFormat(320, 240, "Y8") == (True,)
    assert cam.getFormat() == (True, 320, 240)
    assert cam.closeDevice() == (True,)
