"""Camera controls by name: the mapping, range and step checks, modes."""

from __future__ import annotations

from collections.abc import Mapping

import lumora
import lumora_kit
import pytest
from kit_support import camera

from lumora_kit import CONTROL_NAMES, Camera, Control, ControlError


@pytest.fixture
def cam(two_cameras):
    with Camera(0) as cam:
        yield cam


def test_offers_the_described_controls_by_name(cam):
    assert list(cam.controls) == ["brightness", "hue", "gamma", "white_balance", "exposure", "exposure_time"]
    assert len(cam.controls) == 6  # exposure brings exposure_time
    assert "brightness" in cam.controls and "focus" not in cam.controls and 3 not in cam.controls
    assert cam.controls["gamma"] == Control("gamma", 5, 150, 100, 300, 10, 150, False)
    assert cam.controls["White-Balance"] == Control("white_balance", 7, 4600, 2800, 6500, 10, 4600, True,
                                                    auto_supported=True)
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


@pytest.mark.parametrize("name", ["white_balance", "exposure", "exposure_time"])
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


# Every control of the module's table on one virtual camera: 0..200 in steps
# of 5, able to run automatically.
EVERY_CONTROL = [{"name": row["name"], "min": 0, "max": 200, "step": 5, "default": 100, "autoCapable": True}
                 for row in lumora.Cam.controlTable()]  # fmt: skip


@pytest.fixture
def full_cam(describe):
    describe(camera("Kit Full Camera", controls=EVERY_CONTROL))
    with Camera(0) as cam:
        yield cam


@pytest.mark.parametrize("name", CONTROL_NAMES)
def test_every_control_writes_and_switches_its_mode(full_cam, name):
    full_cam.controls[name] = 40
    written = full_cam.controls[name]
    assert (written.value, written.automatic, written.auto_supported) == (40, False, True)
    assert full_cam.controls.set_auto(name, True).automatic
    manual = full_cam.controls.set_auto(name, False)
    assert (manual.value, manual.automatic) == (40, False)


def test_focus_by_hand_after_autofocus(full_cam):
    assert full_cam.controls.set_auto("focus", True).automatic
    full_cam.controls.set_auto("focus", False)
    full_cam.controls["focus"] = 45
    assert (full_cam.controls["focus"].value, full_cam.controls["focus"].automatic) == (45, False)
    with pytest.raises(ControlError, match="focus 42 is off its step of 5 from 0 \\(nearest: 40\\)"):
        full_cam.controls["focus"] = 42


def test_follows_the_mapping_contract(cam):
    controls = cam.controls
    assert isinstance(controls, Mapping)
    assert controls.get("hue") == controls["hue"] and controls.get("focus") is None
    assert controls.get("focus", "none") == "none" and controls.get(3) is None
    assert "hue" in controls and "focus" not in controls and None not in controls
    assert list(controls.keys()) == list(controls) == ["brightness", "hue", "gamma", "white_balance", "exposure", "exposure_time"]
    assert dict(controls.items()) == {c.name: c for c in controls.values()} == dict(controls)
    assert len(controls) == 6
    with pytest.raises(KeyError):
        controls["focus"]


def test_exposure_carries_its_time_in_seconds(cam):
    cam.controls["exposure"] = -5
    exposure = cam.controls["exposure"]
    assert (exposure.seconds, exposure.value_text) == (1 / 32, "-5 (1/32 s)")
    assert cam.controls["gamma"].seconds is None and cam.controls["gamma"].value_text == "150"


def test_menu_controls_carry_their_labels(describe):
    describe(camera("Kit Menu Camera", controls=[
        {"name": "power_line_frequency", "min": 0, "max": 2, "default": 1}]))  # fmt: skip
    with Camera(0) as cam:
        plf = cam.controls["power_line_frequency"]
        assert plf.menu == {0: "disabled", 1: "50 Hz", 2: "60 Hz"}
        assert (plf.label, plf.value_text) == ("50 Hz", "1 (50 Hz)")
        cam.controls["power_line_frequency"] = "60hz"
        assert cam.controls["power_line_frequency"].value == 2
        with pytest.raises(ControlError, match="power_line_frequency has no choice 'auto'; choices: 0 \\(disabled\\)"):
            cam.controls["power_line_frequency"] = "auto"


def test_a_camera_without_an_automatic_mode_says_which_have_one(cam):
    with pytest.raises(ControlError, match="hue has no automatic mode lumora can switch on this camera; "
                                          "these have one: white_balance, exposure"):  # fmt: skip
        cam.controls.set_auto("hue")


def test_a_refused_read_names_its_reason_and_the_listing_leaves_it_out(describe):
    describe(camera("Kit Refusing Camera"), faults=[{"call": "ControlGet", "result": "0x80004005", "nth": 0}])
    with Camera(0) as cam:
        assert cam.controls.all() == [] and len(cam.controls) == 0
        with pytest.raises(ControlError, match=r"the camera refused to read brightness \(id 0\) \(0x80004005\)"):
            cam.controls["brightness"]
        # A refusal is not an absence: `in` and get() say it too.
        for ask in (lambda: "brightness" in cam.controls, lambda: cam.controls.get("brightness")):
            with pytest.raises(ControlError, match=r"the camera refused to read brightness"):
                ask()
        controls, refused = cam.controls.survey()
        assert controls == [] and list(refused) == list(CONTROL_NAMES)
        assert refused["brightness"] == "the camera refused to read brightness (id 0) (0x80004005)"


def test_the_survey_keeps_what_was_read_and_says_what_was_refused(describe):
    describe(camera("Kit Refusing Camera"), faults=[{"call": "ControlGet", "result": "0x80004005", "nth": 1}])
    with Camera(0) as cam:
        controls, refused = cam.controls.survey()
        assert [c.name for c in controls] == ["hue", "gamma", "white_balance", "exposure", "exposure_time"]
        assert refused == {"brightness": "the camera refused to read brightness (id 0) (0x80004005)"}


@pytest.mark.parametrize("call", [lambda cam: cam.controls["brightness"], lambda cam: cam.controls.set("brightness", 3),
                                  lambda cam: cam.controls.all()], ids=["read", "write", "list"])  # fmt: skip
def test_controls_of_an_unplugged_camera_raise_the_disconnect(describe, call):
    describe(camera("Unplugged"))
    with Camera(0) as cam:
        cam.read(2.0)
        describe()
        lumora_kit.list_cameras()  # the listing notices the camera is gone
        with pytest.raises(lumora_kit.CameraDisconnectedError, match="camera 0 .Unplugged. is gone"):
            call(cam)


def test_reset_writes_the_default(cam):
    cam.controls["gamma"] = 200
    cam.controls.set_auto("white_balance", False)
    cam.controls["white_balance"] = 3000
    assert cam.controls.reset("gamma").value == 150
    reset = cam.controls.reset("White-Balance")
    assert (reset.value, reset.automatic) == (4600, False)
    with pytest.raises(lumora_kit.NoSuchControlError):
        cam.controls.reset("focus")


def test_a_missing_control_is_a_no_such_control_error(cam):
    assert issubclass(lumora_kit.NoSuchControlError, ControlError) and issubclass(lumora_kit.NoSuchControlError, KeyError)
    assert "NoSuchControlError" in lumora_kit.__all__
    with pytest.raises(lumora_kit.NoSuchControlError, match="^the camera has no control 'focus'; it offers: brightness"):
        cam.controls["focus"]


class _CountingSession:
    """The camera's session, counting the control calls the kit makes."""

    def __init__(self, session):
        self._session = session
        self.calls: list[str] = []

    def getControl(self, *args, **kwargs):
        self.calls.append("get")
        return self._session.getControl(*args, **kwargs)

    def setControl(self, *args, **kwargs):
        self.calls.append("set")
        return self._session.setControl(*args, **kwargs)

    def __getattr__(self, name):
        return getattr(self._session, name)


# What each way costs the camera: a read one read, a write one write (the
# module checks range and step against what the camera said of the control);
# only a refused write is looked into, with a read.
@pytest.mark.parametrize(
    "way, calls",
    [
        (lambda c: c["brightness"], ["get"]),
        (lambda c: c.__setitem__("brightness", 140), ["set"]),
        (lambda c: c.set("gamma", 300), ["set"]),
        (lambda c: c.set_auto("white_balance", True), ["set"]),
        (lambda c: c.set_auto("white_balance", False), ["set"]),
        (lambda c: c.set_seconds("exposure_time", 0.01), ["get", "set"]),
        (lambda c: c.reset("brightness"), ["get", "set"]),
    ],
    ids=["read", "write", "set", "auto_on", "auto_off", "seconds", "reset"],
)  # fmt: skip
def test_each_way_asks_the_camera_once_for_each_thing_it_needs(cam, monkeypatch, way, calls):
    counting = _CountingSession(cam._native)
    monkeypatch.setattr(cam, "_cam", counting)
    way(cam.controls)
    assert counting.calls == calls


def test_a_refused_write_reads_once_to_say_why(cam, monkeypatch):
    counting = _CountingSession(cam._native)
    monkeypatch.setattr(cam, "_cam", counting)
    with pytest.raises(ControlError, match="gamma 155 is off its step of 10 from 100"):
        cam.controls["gamma"] = 155
    assert counting.calls == ["set", "get"]
