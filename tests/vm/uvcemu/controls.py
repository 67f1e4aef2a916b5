"""The camera's controls: the UVC 1.1 camera terminal and processing unit.

Each control answers the class requests uvcvideo sends on endpoint 0
(GET_CUR/MIN/MAX/RES/DEF/INFO/LEN, SET_CUR). A refused request is a stall,
with the reason in the VideoControl interface's request error code control,
which uvcvideo reads after every stall. Every SET_CUR is recorded, accepted
or not, and the control of every GET_CUR, for the tests. A control described
with "autoUpdate": true says in GET_INFO that it changes by itself.
"""

from __future__ import annotations

from dataclasses import dataclass

CAMERA_TERMINAL = 1
PROCESSING_UNIT = 2
OUTPUT_TERMINAL = 3

SET_CUR = 0x01
GET_CUR = 0x81
GET_MIN = 0x82
GET_MAX = 0x83
GET_RES = 0x84
GET_LEN = 0x85
GET_INFO = 0x86
GET_DEF = 0x87

# GET_INFO: the control answers GET and SET; it may change by itself
# (auto-update: uvcvideo then asks the camera at every read, not its cache).
INFO_GET_SET = 0x03
INFO_AUTO_UPDATE = 0x08

# bRequestErrorCode values.
NO_ERROR = 0
WRONG_STATE = 2
OUT_OF_RANGE = 4
INVALID_UNIT = 5
INVALID_CONTROL = 6
INVALID_REQUEST = 7

# The VideoControl interface's own control (entity 0).
VC_REQUEST_ERROR_CODE_CONTROL = 0x02

# Auto-exposure mode bits (the control's value is one of them, GET_RES their
# union).
AE_MODES = {"manual": 1, "auto": 2, "shutter_priority": 4, "aperture_priority": 8}


@dataclass(frozen=True)
class Layout:
    entity: int
    selector: int
    bit: int  # in the entity's bmControls
    size: int
    signed: bool = False
    # The control is writable only while this (partner, allowed values) holds:
    # the UVC rule for values an automatic mode owns.
    manual_when: tuple[str, tuple[int, ...]] | None = None
    # A control of several signed fields packed in order (name, bytes), such
    # as pan and tilt in one request; described and recorded field by field.
    fields: tuple[tuple[str, int], ...] = ()
    # The V4L2 controls uvcvideo presents it as (one per field), checked
    # against lumora's control table by the VM suite.
    v4l2: tuple[int, ...] = ()


# V4L2 control ids (linux/v4l2-controls.h).
_USER, _CAMERA = 0x00980900, 0x009A0900
V4L2_BRIGHTNESS, V4L2_CONTRAST, V4L2_SATURATION, V4L2_HUE = _USER, _USER + 1, _USER + 2, _USER + 3
V4L2_AUTO_WHITE_BALANCE, V4L2_GAMMA, V4L2_GAIN = _USER + 12, _USER + 16, _USER + 19
V4L2_POWER_LINE_FREQUENCY, V4L2_HUE_AUTO, V4L2_WHITE_BALANCE_TEMPERATURE = _USER + 24, _USER + 25, _USER + 26
V4L2_SHARPNESS, V4L2_BACKLIGHT_COMPENSATION = _USER + 27, _USER + 28
V4L2_EXPOSURE_AUTO, V4L2_EXPOSURE_ABSOLUTE = _CAMERA + 1, _CAMERA + 2
V4L2_PAN_ABSOLUTE, V4L2_TILT_ABSOLUTE, V4L2_FOCUS_ABSOLUTE = _CAMERA + 8, _CAMERA + 9, _CAMERA + 10
V4L2_FOCUS_AUTO, V4L2_ZOOM_ABSOLUTE, V4L2_IRIS_ABSOLUTE = _CAMERA + 12, _CAMERA + 13, _CAMERA + 17


CT, PU = CAMERA_TERMINAL, PROCESSING_UNIT
CONTROLS: dict[str, Layout] = {
    "auto_exposure_mode": Layout(CT, 0x02, 1, 1, v4l2=(V4L2_EXPOSURE_AUTO,)),
    "exposure_time_absolute": Layout(CT, 0x04, 3, 4, manual_when=(
        "auto_exposure_mode", (AE_MODES["manual"], AE_MODES["shutter_priority"])), v4l2=(V4L2_EXPOSURE_ABSOLUTE,)),
    "focus_absolute": Layout(CT, 0x06, 5, 2, manual_when=("focus_auto", (0,)), v4l2=(V4L2_FOCUS_ABSOLUTE,)),
    "iris_absolute": Layout(CT, 0x09, 7, 2, v4l2=(V4L2_IRIS_ABSOLUTE,)),
    "zoom_absolute": Layout(CT, 0x0B, 9, 2, v4l2=(V4L2_ZOOM_ABSOLUTE,)),
    "pantilt_absolute": Layout(CT, 0x0D, 11, 8, signed=True, fields=(("pan", 4), ("tilt", 4)),
                               v4l2=(V4L2_PAN_ABSOLUTE, V4L2_TILT_ABSOLUTE)),
    "focus_auto": Layout(CT, 0x08, 17, 1, v4l2=(V4L2_FOCUS_AUTO,)),
    "backlight_compensation": Layout(PU, 0x01, 8, 2, v4l2=(V4L2_BACKLIGHT_COMPENSATION,)),
    "brightness": Layout(PU, 0x02, 0, 2, signed=True, v4l2=(V4L2_BRIGHTNESS,)),
    "contrast": Layout(PU, 0x03, 1, 2, v4l2=(V4L2_CONTRAST,)),
    "gain": Layout(PU, 0x04, 9, 2, v4l2=(V4L2_GAIN,)),
    "power_line_frequency": Layout(PU, 0x05, 10, 1, v4l2=(V4L2_POWER_LINE_FREQUENCY,)),
    "hue": Layout(PU, 0x06, 2, 2, signed=True, manual_when=("hue_auto", (0,)), v4l2=(V4L2_HUE,)),
    "saturation": Layout(PU, 0x07, 3, 2, v4l2=(V4L2_SATURATION,)),
    "sharpness": Layout(PU, 0x08, 4, 2, v4l2=(V4L2_SHARPNESS,)),
    "gamma": Layout(PU, 0x09, 5, 2, v4l2=(V4L2_GAMMA,)),
    "white_balance_temperature": Layout(PU, 0x0A, 6, 2, manual_when=(
        "white_balance_temperature_auto", (0,)), v4l2=(V4L2_WHITE_BALANCE_TEMPERATURE,)),
    "white_balance_temperature_auto": Layout(PU, 0x0B, 12, 1, v4l2=(V4L2_AUTO_WHITE_BALANCE,)),
    "hue_auto": Layout(PU, 0x10, 11, 1, v4l2=(V4L2_HUE_AUTO,)),
}  # fmt: skip
# bControlSize of each entity's descriptor.
CONTROL_SIZE = {CAMERA_TERMINAL: 3, PROCESSING_UNIT: 2}


class Control:
    """One control's range and current value (plain integers)."""

    def __init__(self, name: str, description: dict):
        self.name = name
        self.layout = CONTROLS[name]
        if name == "auto_exposure_mode":
            modes = [AE_MODES[m] for m in description["modes"]]
            self.minimum = min(modes)
            self.maximum = max(modes)
            self.resolution = sum(modes)  # the bitmap of offered modes
            self.default = AE_MODES[description["default"]]
            self.allowed = set(modes)
        else:
            boolean = self.layout.size == 1 and name.endswith("auto")
            self.minimum = description.get("min", 0)
            self.maximum = description.get("max", 1 if boolean else 255)
            self.resolution = description.get("res", 1)
            self.default = description.get("default", self.minimum)
            self.allowed = None
        self.value = self.default
        self.auto_update = bool(description.get("autoUpdate", False))

    def encode(self, value: int) -> bytes:
        return value.to_bytes(self.layout.size, "little", signed=self.layout.signed)

    def decode(self, data: bytes) -> int:
        return int.from_bytes(data[: self.layout.size], "little", signed=self.layout.signed)

    def valid(self, value: int) -> bool:
        if self.allowed is not None:
            return value in self.allowed
        if not self.minimum <= value <= self.maximum:
            return False
        return self.resolution <= 0 or (value - self.minimum) % self.resolution == 0


class CompoundControl(Control):
    """A control of several fields (pan and tilt): each field has its own
    range, and values are dicts by field name."""

    def __init__(self, name: str, description: dict):  # fields' ranges, not one
        self.name = name
        self.layout = CONTROLS[name]
        parts = {field: description.get(field, {}) for field, _ in self.layout.fields}
        self.minimum = {f: p.get("min", 0) for f, p in parts.items()}
        self.maximum = {f: p.get("max", 255) for f, p in parts.items()}
        self.resolution = {f: p.get("res", 1) for f, p in parts.items()}
        self.default = {f: p.get("default", self.minimum[f]) for f, p in parts.items()}
        self.allowed = None
        self.value = dict(self.default)
        self.auto_update = False

    def encode(self, value: dict) -> bytes:  # type: ignore[override]
        return b"".join(value[f].to_bytes(size, "little", signed=True) for f, size in self.layout.fields)

    def decode(self, data: bytes) -> dict:  # type: ignore[override]
        value, offset = {}, 0
        for f, size in self.layout.fields:
            value[f] = int.from_bytes(data[offset:offset + size], "little", signed=True)
            offset += size
        return value

    def valid(self, value: dict) -> bool:  # type: ignore[override]
        for f in value:
            low, high, res = self.minimum[f], self.maximum[f], self.resolution[f]
            if not low <= value[f] <= high or (res > 0 and (value[f] - low) % res):
                return False
        return True


def make_control(name: str, description: dict) -> Control:
    return (CompoundControl if CONTROLS[name].fields else Control)(name, description)


class ControlSet:
    """All controls of one camera, keyed by (entity, selector)."""

    def __init__(self, described: dict[str, dict]):
        self.by_name = {name: make_control(name, description) for name, description in described.items()}
        self.by_address = {(c.layout.entity, c.layout.selector): c for c in self.by_name.values()}
        self.error_code = NO_ERROR
        self.writes: list[dict] = []
        # The name of the control of every GET_CUR, for the tests.
        self.reads: list[str] = []
        # Control names whose every request stalls (a misbehaving camera).
        self.stalled: set[str] = set()

    def power_on(self) -> None:
        """Every control back at its default, as a camera that lost power."""
        for control in self.by_name.values():
            control.value = dict(control.default) if isinstance(control.default, dict) else control.default

    def bitmap(self, entity: int) -> bytes:
        bits = 0
        for control in self.by_name.values():
            if control.layout.entity == entity:
                bits |= 1 << control.layout.bit
        return bits.to_bytes(CONTROL_SIZE[entity], "little")

    def _refuse(self, code: int) -> tuple[bool, bytes]:
        self.error_code = code
        return False, b""

    def request(self, entity: int, selector: int, request: int,
                data: bytes) -> tuple[bool, bytes]:
        """(accepted, answer) of one class request; a refusal is a stall."""
        if entity == 0:
            if selector == VC_REQUEST_ERROR_CODE_CONTROL and request == GET_CUR:
                return True, bytes([self.error_code])
            if selector == VC_REQUEST_ERROR_CODE_CONTROL and request == GET_INFO:
                return True, bytes([0x01])
            return self._refuse(INVALID_CONTROL)
        if entity not in CONTROL_SIZE:
            return self._refuse(INVALID_UNIT)
        control = self.by_address.get((entity, selector))
        if control is None:
            return self._refuse(INVALID_CONTROL)
        if control.name in self.stalled:
            return self._refuse(INVALID_REQUEST)
        self.error_code = NO_ERROR
        if request == SET_CUR:
            return self._set(control, data)
        if request == GET_CUR:
            self.reads.append(control.name)
        answers = {
            GET_CUR: lambda: control.encode(control.value),
            GET_MIN: lambda: control.encode(control.minimum),
            GET_MAX: lambda: control.encode(control.maximum),
            GET_RES: lambda: control.encode(control.resolution),
            GET_DEF: lambda: control.encode(control.default),
            GET_INFO: lambda: bytes([INFO_GET_SET | (INFO_AUTO_UPDATE if control.auto_update else 0)]),
            GET_LEN: lambda: control.layout.size.to_bytes(2, "little"),
        }
        if request not in answers:
            return self._refuse(INVALID_REQUEST)
        return True, answers[request]()

    def _set(self, control: Control, data: bytes) -> tuple[bool, bytes]:
        value = control.decode(data)
        code = NO_ERROR
        if len(data) < control.layout.size:
            code = INVALID_REQUEST
        elif not control.valid(value):
            code = OUT_OF_RANGE
        elif control.layout.manual_when is not None:
            partner, allowed = control.layout.manual_when
            owner = self.by_name.get(partner)
            if owner is not None and owner.value not in allowed:
                code = WRONG_STATE
        self.writes.append({"control": control.name, "value": value, "accepted": code == NO_ERROR,
                            "error": code})
        if code != NO_ERROR:
            return self._refuse(code)
        control.value = value
        return True, b""

    def values(self) -> dict[str, int]:
        return {name: control.value for name, control in self.by_name.items()}
