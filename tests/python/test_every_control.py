"""Cam.controlTable, Cam.getControl and Cam.setControl on virtual cameras:
the table agrees with what the original setUVCControl writes, every control
of the table is written and switched between automatic and manual, and every
refusal raises with its reason and changes nothing."""

import json

import pytest

import lumora

TABLE = lumora.Cam.controlTable()
AUTO, MANUAL = 1, 2
# 0..200 in steps of 5, able to run automatically, manual at 100.
EVERY_CONTROL = [{"name": row["name"], "min": 0, "max": 200, "step": 5, "default": 100, "autoCapable": True}
                 for row in TABLE]  # fmt: skip
FOCUS, IRIS, ZOOM = 20, 19, 17


@pytest.fixture
def cam(monkeypatch, camera):
    """A camera offering every control of the table but iris; zoom has no
    automatic mode."""
    controls = [dict(c) for c in EVERY_CONTROL if c["name"] != "iris"]
    next(c for c in controls if c["name"] == "zoom")["autoCapable"] = False
    described = camera("Every Control", controls=controls, own_path=True)
    monkeypatch.setenv("LUMORA_VIRTUAL_CAMERAS", json.dumps({"cameras": [described]}))
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    try:
        yield cam
    finally:
        cam.closeDevice()


def test_table_has_one_row_per_control_of_the_interfaces():
    # The interfaces' 21 controls, and any added after them, one id each.
    assert len(TABLE) >= 21 and [row["id"] for row in TABLE] == list(range(len(TABLE)))
    assert len({row["name"] for row in TABLE}) == len(TABLE)
    for row in TABLE:
        image = row["id"] <= 13
        assert (row["interface"], row["property"]) == (
            ("VideoProcAmp", row["id"]) if image else ("CameraControl", row["id"] - 14))
    by_name = {row["name"]: row for row in TABLE}
    assert by_name["power_line_frequency"]["menu"] == ("disabled", "50 Hz", "60 Hz", "auto")
    assert by_name["exposure"]["unit"] == "log2 seconds"
    assert by_name["focus"]["v4l2Control"] == 0x009A090A and by_name["focus"]["v4l2AutoControl"] == 0x009A090C
    assert by_name["roll"]["v4l2Control"] is None


@pytest.mark.parametrize("row", TABLE, ids=[row["name"] for row in TABLE])
def test_original_write_covers_exactly_the_tables_rows(cam, row):
    """The table's setUVCControl and modeSwitch columns are what the original
    write does."""
    cam.getUVCControl(0, lumora.UVCProp())  # the original write needs a read first
    if row["name"] == "iris":
        pytest.skip("the camera lacks iris")
    expected = lumora.Result.Ok if row["setUVCControl"] else lumora.Result.NoPropertyValueSet
    assert cam.setUVCControl(row["id"], 40, False) == (expected,)
    switch = lumora.Result.Ok if row["modeSwitch"] else lumora.Result.NoPropertyValueSet
    assert cam.setUVCControl(row["id"], 1, True) == (switch,)


@pytest.mark.parametrize("row", [r for r in TABLE if r["name"] not in ("iris", "zoom")],
                         ids=lambda r: r["name"])  # fmt: skip
def test_writes_every_control_and_switches_its_mode(cam, console, row):
    control_id = row["id"]
    written = cam.setControl(control_id, 40)
    assert (written["value"], written["automatic"], written["autoSupported"]) == (40, False, True)
    prop = lumora.UVCProp()
    assert cam.getUVCControl(control_id, prop)[0] == "Ok" and (prop.cur, prop.automan) == (40, MANUAL)
    console.read()
    assert cam.setControl(control_id, automatic=True)["automatic"]
    after = cam.setControl(controlId=control_id, automatic=False)
    assert (after["value"], after["automatic"]) == (40, False)
    assert cam.getControl(control_id) == after
    assert console.read() == ""  # the added methods write no trace lines


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((len(TABLE), 5), {}, ValueError,
         f"setControl: no control has id {len(TABLE)}; ids run from 0 to {len(TABLE) - 1}"),
        ((IRIS, 5), {}, ValueError, "setControl: the camera has no control iris (id 19)"),
        ((FOCUS, 300), {}, ValueError, "setControl: focus 300 is off its range 0..200 step 5; nothing was written"),
        ((FOCUS, 42), {}, ValueError, "setControl: focus 42 is off its range 0..200 step 5"),
        ((FOCUS,), {}, ValueError, "setControl: give focus a value, or automatic=True or automatic=False"),
        ((FOCUS, 40), {"automatic": True}, ValueError, "setControl: a value is written in manual mode"),
        ((ZOOM,), {"automatic": True}, ValueError, "setControl: the camera cannot run zoom automatically"),
        ((FOCUS, 2**31), {}, TypeError, ""),
        ((FOCUS, 40, True), {}, TypeError, ""),  # automatic is keyword-only
    ],
)  # fmt: skip
def test_refusals_raise_with_the_reason_and_change_nothing(cam, args, kwargs, error, message):
    before = [cam.getControl(row["id"]) for row in TABLE]
    with pytest.raises(error) as raised:
        cam.setControl(*args, **kwargs)
    assert str(raised.value).startswith(message)
    assert [cam.getControl(row["id"]) for row in TABLE] == before


def test_reads_what_the_camera_offers(cam):
    assert cam.getControl(IRIS) is None
    assert cam.getControl(FOCUS) == {
        "id": FOCUS, "name": "focus", "value": 100, "min": 0, "max": 200, "step": 5, "default": 100,
        "automatic": False, "autoSupported": True,
    }  # fmt: skip
    assert cam.getControl(ZOOM)["autoSupported"] is False
    with pytest.raises(ValueError, match="getControl: no control has id 99"):
        cam.getControl(99)


def test_need_an_open_camera(cam):
    cam.closeDevice()
    with pytest.raises(RuntimeError, match="getControl: no camera is open; call OpenDevice first"):
        cam.getControl(FOCUS)
    with pytest.raises(RuntimeError, match="setControl: no camera is open; call OpenDevice first"):
        cam.setControl(FOCUS, 40)
