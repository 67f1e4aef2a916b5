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
# The status a camera answers once it is gone (unplugged), as the module words it.
_GONE = "(0xC00D3EA2)"


def control_name(text: str) -> str:
    """A user's spelling of a control ("White-Balance") as its name."""
    return text.strip().lower().replace("-", "_").replace(" ", "_")


def exposure_text(seconds: float) -> str:
    """An exposure time as people write it: "1/32 s", "2 s"."""
    if seconds >= 1:
        return f"{seconds:g} s"
    return f"1/{Fraction(1 / seconds).limit_denominator(1 << 20)} s"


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
    (None where a float cannot hold it; `value_text` then says "2^2047 s").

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


def _control(reading: Mapping[str, Any]) -> Control:
    """A camera's reading as a Control, whatever the camera says: a range
    of any width, an exposure no float holds."""
    row = _TABLE[reading["id"]]
    labels = row["menu"]
    low, high, step = reading["min"], reading["max"], max(reading["step"], 1)
    menu = {v: label for v, label in enumerate(labels) if low <= v <= high and (v - low) % step == 0}
    seconds = _seconds_of_log2(reading["value"]) if row["unit"] == _LOG2_SECONDS else None
    return Control(
        reading["name"], reading["id"], reading["value"], reading["min"], reading["max"],
        reading["step"], reading["default"], reading["automatic"], reading["autoSupported"],
        menu, seconds,
    )  # fmt: skip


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
        key = control_name(name) if isinstance(name, str) else ""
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
        """Writes `value` in manual mode and returns the control read back. A
        menu control also takes its label ("50 Hz")."""
        control = self._lookup(name)
        if isinstance(value, str) and control.menu:
            value = control.menu_value(value)
        control.check(value)  # type: ignore[arg-type]
        return self._write(control, value=value)

    def reset(self, name: str) -> Control:
        """Writes the control's default value (in manual mode) and returns
        the control read back."""
        control = self._lookup(name)
        return self._write(control, value=control.default)

    def set_auto(self, name: str, automatic: bool = True) -> Control:
        """Switches a control between automatic and manual mode, keeping its
        value; returns the control read back."""
        control = self._lookup(name)
        if automatic and not control.auto_supported:
            able = [c.name for c in self.all() if c.auto_supported]
            raise ControlError(
                f"{control.name} has no automatic mode lumora can switch on this camera; "
                f"these have one: {', '.join(able) or 'none'}"
            )
        return self._write(control, automatic=bool(automatic))

    def _write(self, control: Control, **change: Any) -> Control:
        camera = self._camera
        try:
            written = _control(camera._native.setControl(control.id, **change))
        except ValueError as error:
            raise ControlError(_reason(error)) from None
        except RuntimeError as error:
            raise _failure(camera, error) from None
        # Kept for a camera that reconnects, to write them again.
        remember = getattr(camera, "_control_written", None)
        if remember is not None:
            remember(control.id, change)
        return written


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
