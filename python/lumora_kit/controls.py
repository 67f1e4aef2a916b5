"""Camera controls by name: reading, range-checked writing, automatic mode.

What the controls are (ids, names, menus, units) comes from the module's
control table (`lumora.Cam.controlTable()`); whether a camera can run one
automatically comes from the camera itself.
"""

from __future__ import annotations

import math
import weakref
from collections.abc import ItemsView, Iterator, Mapping, ValuesView
from dataclasses import asdict, dataclass, field
from fractions import Fraction
from typing import Any, NamedTuple, Protocol

import lumora

from .devices import CameraInfo
from .errors import CameraClosedError, CameraDisconnectedError, ControlError, LumoraError


class ControlledCamera(Protocol):
    """What controls need of their camera (a `Camera`): its open session,
    which camera it is, and the error of a close under a call. Named here so
    that this module needs nothing of camera.py, which builds on it."""

    @property
    def _native(self) -> lumora.Cam.Session: ...

    @property
    def info(self) -> CameraInfo: ...

    def _closed_under(self, error: RuntimeError) -> bool: ...

    def _closed_error(self) -> CameraClosedError: ...


_TABLE: tuple[Mapping[str, Any], ...] = tuple(lumora.Cam.controlTable())
_ROWS = {row["name"]: row for row in _TABLE}

# Control names in the module's id order (id = position).
CONTROL_NAMES = tuple(row["name"] for row in _TABLE)
CONTROL_IDS = {row["name"]: row["id"] for row in _TABLE}
# Controls whose values are choices with labels.
MENU_CONTROLS = frozenset(row["name"] for row in _TABLE if row["menu"])

_LOG2_SECONDS = "log2 seconds"
# Controls counted in log2 seconds (exposure), and the times written plainly
# ("1/32 s", "8 s"); others are written as powers of two ("2^-40 s").
LOG2_SECONDS_CONTROLS = frozenset(row["name"] for row in _TABLE if row["unit"] == _LOG2_SECONDS)
_PLAIN_SECONDS = (2.0**-30, 2.0**30)
_TIME_UNIT = "100 us"
# Controls counted in units of 100 us (exposure_time: 100 is 1/100 s).
TIME_CONTROLS = frozenset(row["name"] for row in _TABLE if row["unit"] == _TIME_UNIT)
_UNITS_PER_SECOND = 10_000
# The names of the one exposure: its log2 seconds and its time.
EXPOSURE_NAMES = frozenset({"exposure", "exposure_time"})
# The status a camera answers once it is gone (unplugged), as the module words it.
_GONE = "(0xC00D3EA2)"


def control_name(text: str) -> str:
    """A user's spelling of a control ("White-Balance") as its name."""
    return text.strip().lower().replace("-", "_").replace(" ", "_")


def _key(name: object) -> str:
    """The control name `name` stands for: itself when it is one (the common
    case, looked up without rewriting it), else its normalised spelling; ""
    for what is no text."""
    if not isinstance(name, str):
        return ""
    return name if name in CONTROL_IDS else control_name(name)


def exposure_text(seconds: float) -> str:
    """An exposure time as people write it: "1/32 s", "2 s"."""
    if seconds >= 1:
        return f"{seconds:g} s"
    return f"1/{Fraction(1 / seconds).limit_denominator(1 << 20)} s"


def time_text(seconds: float) -> str:
    """A time on a 100 us grid as people write it: "1/100 s" where that is
    exact, else "0.0313 s"."""
    if 0 < seconds < 1:
        reciprocal = Fraction(1 / seconds).limit_denominator(1 << 20)
        if reciprocal.denominator == 1:
            return f"1/{reciprocal} s"
    return f"{seconds:g} s"


def parse_seconds(text: str) -> Fraction | None:
    """A time as a user writes it: "1/100", "1/100 s", "0.01s", "2 s"; None
    for a plain whole number (exposure's log2 seconds) or anything else that
    is not a time. Raises ControlError for a time that is not positive."""
    body = text.strip().lower()
    unit = body.endswith("s")
    body = body[:-1].strip() if unit else body
    if not unit and "/" not in body:
        return None
    try:
        seconds = Fraction(body)
    except (ValueError, ZeroDivisionError):
        return None
    if seconds <= 0:
        raise ControlError(f"an exposure time must be more than 0 s, not {text.strip()!r}")
    return seconds


def _seconds_of_log2(value: int) -> float | None:
    """2^value seconds, or None where a float cannot hold that time."""
    try:
        seconds = math.ldexp(1.0, value)
    except OverflowError:
        return None
    return seconds or None  # below the smallest float


@dataclass(frozen=True)
class Control:
    """One control's reading. Values are in the device's units, except
    exposure: log2 seconds (-5 is 1/32 s), with the time itself in `seconds`
    (None where a float cannot hold it; `value_text` then says "2^2047 s"),
    and exposure_time: the same exposure in units of 100 us (100 is 1/100 s),
    the time again in `seconds`.

    `auto_supported` says whether the camera can run the control
    automatically (`automatic` whether it does now); `menu` maps the values of
    a menu control (power-line frequency) to their labels."""

    name: str
    id: int
    value: int
    min: int
    max: int
    step: int
    default: int
    automatic: bool
    auto_supported: bool = False
    menu: dict[int, str] = field(default_factory=dict, hash=False)
    seconds: float | None = None

    @property
    def writable(self) -> bool:
        """Every control a camera offers is writable through lumora."""
        return True

    @property
    def has_auto_mode(self) -> bool:
        """The same as `auto_supported`."""
        return self.auto_supported

    @property
    def label(self) -> str | None:
        """The menu label of the current value, or None."""
        return self.menu.get(self.value)

    @property
    def value_text(self) -> str:
        """The value with what it means: "-5 (1/32 s)", "1 (50 Hz)", "140"."""
        if self.name in LOG2_SECONDS_CONTROLS:
            if self.seconds is None or not _PLAIN_SECONDS[0] <= self.seconds <= _PLAIN_SECONDS[1]:
                return f"{self.value} (2^{self.value} s)"
            return f"{self.value} ({exposure_text(self.seconds)})"
        if self.name in TIME_CONTROLS and self.seconds:
            return f"{self.value} ({time_text(self.seconds)})"
        if self.label is not None:
            return f"{self.value} ({self.label})"
        return str(self.value)

    def check(self, value: int) -> None:
        """Raises ControlError unless `value` is on the range and the step."""
        if isinstance(value, bool) or not isinstance(value, int):
            raise ControlError(f"{self.name} takes a whole number, not {value!r}")
        if not self.min <= value <= self.max:
            raise ControlError(f"{self.name} {value} is out of range {self.min}..{self.max}")
        step = max(self.step, 1)
        if (value - self.min) % step:
            raise ControlError(
                f"{self.name} {value} is off its step of {step} from {self.min} "
                f"(nearest: {self.nearest(value)})"
            )

    def nearest(self, value: int) -> int:
        """The value on the range and the step closest to `value`."""
        step = max(self.step, 1)
        clamped = min(max(value, self.min), self.max)
        below = self.min + (clamped - self.min) // step * step
        return below + step if clamped - below > step / 2 and below + step <= self.max else below

    def menu_value(self, label: str) -> int:
        """The value of a menu label ("50 Hz", case and spaces aside)."""
        wanted = label.replace(" ", "").lower()
        for value, text in self.menu.items():
            if text.replace(" ", "").lower() == wanted:
                return value
        choices = ", ".join(f"{v} ({text})" for v, text in self.menu.items()) or "none"
        raise ControlError(f"{self.name} has no choice {label!r}; choices: {choices}")

    def to_dict(self) -> dict[str, Any]:
        return asdict(self)


# Per id: the row's menu labels and unit, looked up once per reading.
_LABELS = tuple(tuple(row["menu"]) for row in _TABLE)
_UNITS = tuple(row["unit"] for row in _TABLE)
_new_object = object.__new__


def _control(reading: Mapping[str, Any]) -> Control:
    """A camera's reading as a Control, whatever the camera says: a range
    of any width, an exposure no float holds."""
    control_id = reading["id"]
    value = reading["value"]
    low, high = reading["min"], reading["max"]
    menu: dict[int, str] = {}
    labels = _LABELS[control_id]
    if labels:
        step = max(reading["step"], 1)
        menu = {v: label for v, label in enumerate(labels) if low <= v <= high and (v - low) % step == 0}
    seconds = None
    unit = _UNITS[control_id]
    if unit == _LOG2_SECONDS:
        seconds = _seconds_of_log2(value)
    elif unit == _TIME_UNIT:
        seconds = value / _UNITS_PER_SECOND
    # Every read and write makes one: filled without the frozen dataclass's
    # field-by-field __init__, which costs more than the camera's answer.
    control = _new_object(Control)
    control.__dict__.update(
        name=reading["name"], id=control_id, value=value, min=low, max=high, step=reading["step"],
        default=reading["default"], automatic=reading["automatic"],
        auto_supported=reading["autoSupported"], menu=menu, seconds=seconds,
    )  # fmt: skip
    return control


class ControlSurvey(NamedTuple):
    """Every control a camera offers, read once each (`controls`, in id
    order), and the controls whose read it refused, with the reason
    (`refused`, by name)."""

    controls: list[Control]
    refused: dict[str, str]


class NoSuchControlError(ControlError, KeyError):
    """A control the camera does not offer: a `ControlError`, and the
    `KeyError` a mapping raises for a missing key."""

    def __str__(self) -> str:
        # KeyError would quote the message.
        return str(self.args[0]) if self.args else ""


class ReadOnceViews:
    """items() and values() from one reading of every control: Mapping's
    own would read each control twice (once to list the names, once per
    item), and a camera answers each read over USB."""

    def all(self) -> list[Control]:
        raise NotImplementedError

    def items(self) -> ItemsView[str, Control]:
        return {c.name: c for c in self.all()}.items()

    def values(self) -> ValuesView[Control]:
        return {c.name: c for c in self.all()}.values()


class Controls(ReadOnceViews, Mapping[str, Control]):
    """The open camera's controls by name, every one readable and writable.
    Reading an item asks the camera afresh; assigning one writes it after
    checking range and step:

        cam.controls["focus"].value
        cam.controls["focus"] = 40           # manual mode, checked first
        cam.controls.set_auto("focus", False)
        cam.controls.reset("focus")          # back to its default
        cam.controls.get("hue")              # None when the camera has no hue
        cam.controls.set_seconds("exposure", 1 / 100)   # the time, at 100 us
        cam.controls.seconds("exposure")     # 0.01
    """

    def __init__(self, camera: ControlledCamera) -> None:
        # Weakly: a Camera lost unclosed is freed at once, and closes its camera.
        self._camera_ref = weakref.ref(camera)

    @property
    def _camera(self) -> ControlledCamera:
        camera = self._camera_ref()
        if camera is None:
            raise CameraClosedError("the camera of these controls is gone (closed when its Camera was lost)")
        return camera

    def _read(self, name: str) -> Control | None:
        """The control, or None when the camera does not offer it."""
        camera = self._camera
        try:
            reading = camera._native.getControl(CONTROL_IDS[name])
        except RuntimeError as error:
            raise _failure(camera, error) from None
        return None if reading is None else _control(reading)

    def _lookup(self, name: object) -> Control:
        key = _key(name)
        control = self._read(key) if key in CONTROL_IDS else None
        if control is None:
            offered = ", ".join(self) or "none"
            raise NoSuchControlError(f"the camera has no control {name!r}; it offers: {offered}")
        return control

    def __getitem__(self, name: str) -> Control:
        return self._lookup(name)

    def __contains__(self, name: object) -> bool:
        if not isinstance(name, str) or control_name(name) not in CONTROL_IDS:
            return False
        return self._read(control_name(name)) is not None

    def __iter__(self) -> Iterator[str]:
        return iter([c.name for c in self.all()])

    def __len__(self) -> int:
        return len(self.all())

    def __setitem__(self, name: str, value: int | str) -> None:
        self.set(name, value)

    def all(self) -> list[Control]:
        """Every control the camera offers and lets be read now, in id order,
        read once each. (A control whose read the camera refuses is left out
        here, as from iterating, `keys()` and `len()`; `survey()` says which
        and why, and looking it up by name, `in` and `get()` raise
        ControlError with the reason.)"""
        return self.survey().controls

    def survey(self) -> ControlSurvey:
        """Every control the camera offers, read once each, and the reason
        of each read the camera refused."""
        controls: list[Control] = []
        refused: dict[str, str] = {}
        for name in CONTROL_NAMES:
            try:
                control = self._read(name)
            except ControlError as error:
                refused[name] = str(error)
                continue
            if control is not None:
                controls.append(control)
        return ControlSurvey(controls, refused)

    def set(self, name: str, value: int | str) -> Control:
        """Writes `value` in manual mode and returns the control as the
        camera took it. A menu control also takes its label ("50 Hz")."""
        key = _key(name)
        if key not in CONTROL_IDS or isinstance(value, bool) or not isinstance(value, int):
            control = self._lookup(name)
            if isinstance(value, str) and control.menu:
                value = control.menu_value(value)
            control.check(value)  # type: ignore[arg-type]
            return self._write(control.id, value=value)  # type: ignore[arg-type]
        # The camera checks range and step against what it knows of the
        # control, so a write costs it one call; only a refusal is looked
        # into, to say why as the kit words it.
        try:
            return self._write_or_refuse(CONTROL_IDS[key], value=value)
        except _Refused as refused:
            self._lookup(name).check(value)
            raise refused.error from None

    def reset(self, name: str) -> Control:
        """Writes the control's default value (in manual mode) and returns
        the control as the camera took it."""
        control = self._lookup(name)
        return self._write(control.id, value=control.default)

    def set_auto(self, name: str, automatic: bool = True) -> Control:
        """Switches a control between automatic and manual mode, keeping its
        value; returns the control as the camera took it."""
        key = _key(name)
        if key not in CONTROL_IDS:
            self._lookup(name)
        try:
            return self._write_or_refuse(CONTROL_IDS[key], automatic=bool(automatic))
        except _Refused as refused:
            control = self._lookup(name)
            if automatic and not control.auto_supported:
                able = [c.name for c in self.all() if c.auto_supported]
                raise ControlError(
                    f"{control.name} has no automatic mode lumora can switch on this camera; "
                    f"these have one: {', '.join(able) or 'none'}"
                ) from None
            raise refused.error from None

    def seconds(self, name: str = "exposure") -> float:
        """The exposure time in seconds: exposure_time's 100 us units where
        the camera offers them, else the time of exposure's log2 step
        (Windows' camera-control interface counts only log2 seconds). Raises
        ControlError for a control that is not the exposure, and
        NoSuchControlError when the camera has no exposure."""
        self._exposure_name(name)
        time = self._read("exposure_time")
        if time is not None:
            return time.value / _UNITS_PER_SECOND
        log2 = self._lookup("exposure")
        if log2.seconds is None:
            raise ControlError(f"exposure {log2.value} is 2^{log2.value} s, beyond any float")
        return log2.seconds

    def set_seconds(self, name: str, seconds: float | Fraction) -> Control:
        """Sets the exposure time in manual mode, on the camera's own grid:
        exposure_time's nearest 100 us unit (and step) where the camera
        offers it, else exposure's nearest log2 step. Returns the control
        written, as the camera took it. Raises ControlError for a time that is not
        positive or lies outside the camera's range (nothing is written
        then)."""
        control, value = self.exposure_value(name, seconds)
        return self._write(control.id, value=value)

    def exposure_value(self, name: str, seconds: float | Fraction) -> tuple[Control, int]:
        """The control that set_seconds would write and the value, checked
        against its range and step, without writing."""
        self._exposure_name(name)
        if isinstance(seconds, bool) or not isinstance(seconds, (int, float, Fraction)):
            raise ControlError(f"an exposure time is a number of seconds, not {seconds!r}")
        if not (math.isfinite(seconds) and seconds > 0):
            raise ControlError(f"an exposure time must be more than 0 s, not {seconds!r}")
        time = self._read("exposure_time")
        if time is not None:
            control = time
            wanted = round(Fraction(seconds) * _UNITS_PER_SECOND)
        else:
            control = self._lookup("exposure")
            wanted = round(math.log2(seconds))
        if not control.min <= wanted <= control.max:
            low, high = _seconds_of(control, control.min), _seconds_of(control, control.max)
            raise ControlError(
                f"exposure {float(seconds):g} s is out of the camera's range "
                f"{time_text(low)} to {time_text(high)}"
            )
        return control, control.nearest(wanted)

    @staticmethod
    def _exposure_name(name: str) -> None:
        if control_name(name) not in EXPOSURE_NAMES:
            raise ControlError(f"{name!r} is not counted in seconds; the exposure is (\"exposure\")")

    def _write(self, control_id: int, *, value: int | None = None, automatic: bool | None = None) -> Control:
        """Writes control `control_id`; raises the kit's error for a failure."""
        try:
            return self._write_or_refuse(control_id, value=value, automatic=automatic)
        except _Refused as refused:
            raise refused.error from None

    def _write_or_refuse(
        self, control_id: int, *, value: int | None = None, automatic: bool | None = None
    ) -> Control:
        """Writes `value`, or switches the mode (`automatic`), of control
        `control_id`; raises _Refused when the module finds the write wrong
        (ValueError), the kit's error for any other failure."""
        camera = self._camera
        try:
            if automatic is None:
                # Positionally: the module parses keywords slower than the camera answers.
                reading = camera._native.setControl(control_id, value)
            else:
                reading = camera._native.setControl(control_id, automatic=automatic)
        except ValueError as error:
            raise _Refused(ControlError(_reason(error))) from None
        except RuntimeError as error:
            raise _failure(camera, error) from None
        # Kept for a camera that reconnects, to write them again.
        remember = getattr(camera, "_control_written", None)
        if remember is not None:
            remember(control_id, {"value": value} if automatic is None else {"automatic": automatic})
        return _control(reading)


class _Refused(Exception):
    """A write the module refused as wrong (off the range, no such control,
    no automatic mode): `error` is its reason as a ControlError, raised once
    the kit has looked for a reason of its own."""

    def __init__(self, error: ControlError) -> None:
        super().__init__(str(error))
        self.error = error


def _seconds_of(control: Control, value: int) -> float:
    """A value of exposure (log2 seconds) or exposure_time (100 us) in seconds."""
    if control.name in TIME_CONTROLS:
        return value / _UNITS_PER_SECOND
    return math.ldexp(1.0, max(min(value, 1000), -1000))


def _failure(camera: ControlledCamera, error: RuntimeError) -> LumoraError:
    """A refused control read or write as the kit's error: the camera gone
    (unplugged, or closed by another thread meanwhile), else a ControlError
    with the camera's reason."""
    if _GONE in str(error):
        return CameraDisconnectedError(f"camera {camera.info.index} ({camera.info.name}) is gone: {_reason(error)}")
    if camera._closed_under(error):
        return camera._closed_error()
    return ControlError(_reason(error))


def _reason(error: Exception) -> str:
    """The module's message without the name of the method that raised it."""
    text = str(error)
    method, colon, rest = text.partition(": ")
    return rest if colon and method in ("getControl", "setControl") else text
