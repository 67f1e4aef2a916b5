"""Camera controls by name: reading, range-checked writing, automatic mode."""

from __future__ import annotations

from collections.abc import Iterator, Mapping
from dataclasses import asdict, dataclass
from typing import TYPE_CHECKING, Any

import lumora

from .errors import ControlError

if TYPE_CHECKING:
    from .camera import Camera

# Control names in the module's id order (id = position).
CONTROL_NAMES = (
    "brightness", "contrast", "hue", "saturation", "sharpness", "gamma",
    "color_enable", "white_balance", "backlight_compensation", "gain",
    "digital_multiplier", "digital_multiplier_limit", "white_balance_component",
    "power_line_frequency", "pan", "tilt", "roll", "zoom", "exposure", "iris", "focus",
)  # fmt: skip
CONTROL_IDS = {name: control_id for control_id, name in enumerate(CONTROL_NAMES)}

# The controls the module writes (the others are read-only through it).
WRITABLE = frozenset(
    {"brightness", "contrast", "saturation", "sharpness", "gamma", "white_balance",
     "gain", "power_line_frequency", "exposure"}
)  # fmt: skip

# Controls with an automatic mode, and the value that asks the module's mode
# switch for automatic: white balance reads non-zero as automatic, exposure
# reads non-zero as manual.
_AUTO_SWITCH_VALUE = {"white_balance": (1, 0), "exposure": (0, 1)}  # name: (auto, manual)

_FLAGS_AUTO = 1


def control_name(text: str) -> str:
    """A user's spelling of a control ("White-Balance") as its name."""
    return text.strip().lower().replace("-", "_").replace(" ", "_")


@dataclass(frozen=True)
class Control:
    """One control's reading. Values are in the device's units (exposure in
    log2 seconds: -6 is 1/64 s)."""

    name: str
    id: int
    value: int
    min: int
    max: int
    step: int
    default: int
    automatic: bool

    @property
    def writable(self) -> bool:
        return self.name in WRITABLE

    @property
    def has_auto_mode(self) -> bool:
        """Whether the module can switch this control between automatic and manual."""
        return self.name in _AUTO_SWITCH_VALUE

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

    def to_dict(self) -> dict[str, Any]:
        return asdict(self)


class Controls(Mapping[str, Control]):
    """The open camera's controls by name. Reading an item asks the camera
    afresh; assigning one writes it after checking range and step:

        cam.controls["brightness"].value
        cam.controls["brightness"] = 140
        cam.controls.set_auto("exposure", True)
    """

    def __init__(self, camera: Camera) -> None:
        self._camera = camera

    def _read(self, name: str) -> Control | None:
        prop = lumora.UVCProp()
        result = self._camera._native.getUVCControl(CONTROL_IDS[name], prop)
        if result[0] != "Ok":
            return None
        # The read filled `prop` with the values of the tuple.
        p = prop
        return Control(name, p.id, p.cur, p.min, p.max, p.step, p.default_val, p.automan == _FLAGS_AUTO)

    def _lookup(self, name: str) -> Control:
        key = control_name(name)
        control = self._read(key) if key in CONTROL_IDS else None
        if control is None:
            offered = ", ".join(self) or "none"
            raise ControlError(f"the camera has no control {name!r}; it offers: {offered}")
        return control

    def __getitem__(self, name: str) -> Control:
        return self._lookup(name)

    def __contains__(self, name: object) -> bool:
        return isinstance(name, str) and control_name(name) in CONTROL_IDS and self._read(control_name(name)) is not None

    def __iter__(self) -> Iterator[str]:
        return (name for name in CONTROL_NAMES if self._read(name) is not None)

    def __len__(self) -> int:
        return sum(1 for _ in self)

    def __setitem__(self, name: str, value: int) -> None:
        self.set(name, value)

    def all(self) -> list[Control]:
        """Every control the camera offers, in id order, read once each."""
        return [c for c in (self._read(name) for name in CONTROL_NAMES) if c is not None]

    def set(self, name: str, value: int) -> Control:
        """Writes `value` (in manual mode) and returns the control read back."""
        control = self._lookup(name)
        if not control.writable:
            raise ControlError(f"lumora cannot write {control.name}; writable: {', '.join(sorted(WRITABLE))}")
        control.check(value)
        (result,) = self._camera._native.setUVCControl(control.id, value, False)
        if result != lumora.Result.Ok:
            raise ControlError(f"the camera refused {control.name} = {value}")
        return self._lookup(control.name)

    def set_auto(self, name: str, automatic: bool = True) -> Control:
        """Switches a control between automatic and manual mode, keeping its
        value; returns the control read back."""
        control = self._lookup(name)
        if not control.has_auto_mode:
            raise ControlError(
                f"{control.name} has no automatic mode lumora can switch; these do: "
                f"{', '.join(_AUTO_SWITCH_VALUE)}"
            )
        auto_value, manual_value = _AUTO_SWITCH_VALUE[control.name]
        switch = auto_value if automatic else manual_value
        (result,) = self._camera._native.setUVCControl(control.id, switch, True)
        if result != lumora.Result.Ok:
            mode = "automatic" if automatic else "manual"
            raise ControlError(f"the camera refused to put {control.name} in {mode} mode")
        return self._lookup(control.name)
