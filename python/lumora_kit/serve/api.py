"""The panel's JSON API on the camera: controls and formats, read and
changed. Plain functions on an open Camera, run on the panel's camera thread;
a request that is wrong in any item raises BadRequest before anything is
written."""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

from ..camera import Camera
from ..controls import EXPOSURE_NAMES, Control, parse_seconds
from ..errors import ControlError, FormatError
from ..formats import Format

# A control's value in a POST: a whole number (or a menu control's label),
# this word, or {"auto": bool}.
RESET_WORD = "default"
_FORMAT_FIELDS = {"pixel_format": str, "width": int, "height": int}
_OPTIONAL_FORMAT_FIELDS: dict[str, type | tuple[type, ...]] = {"fps": (int, float)}


_KIND_NAMES = {"pixel_format": "a text", "width": "a whole number", "height": "a whole number", "fps": "a number"}


class BadRequest(ValueError):
    """The request is malformed or asks for a value the camera does not take
    (answered with `status`, 400 unless said otherwise)."""

    def __init__(self, reason: str, status: int = 400) -> None:
        super().__init__(reason)
        self.status = status


def control_json(control: Control) -> dict[str, Any]:
    menu = getattr(control, "menu", None)
    if menu:
        kind = "menu"
    elif (control.min, control.max, max(control.step, 1)) == (0, 1, 1):
        kind = "switch"
    else:
        kind = "slider"
    return {
        **control.to_dict(),
        "writable": control.writable,
        "has_auto_mode": control.has_auto_mode,
        "kind": kind,
        "menu": {str(k): v for k, v in dict(menu).items()} if menu else None,
        # What the value means where the kit knows ("-5 (1/32 s)", "1 (50 Hz)").
        "text": str(getattr(control, "value_text", control.value)),
    }


class ControlsRefused(ControlError):
    """The camera offers controls and refused to let any be read."""


def controls_json(camera: Camera) -> dict[str, Any]:
    """{"controls": [...], "refused": {name: reason}}: the controls read, and
    the reads the camera refused. Raises ControlsRefused when it refused
    every one: that is not a camera without controls."""
    survey = camera.controls.survey()
    if survey.refused and not survey.controls:
        reasons = "; ".join(f"{name}: {reason}" for name, reason in survey.refused.items())
        raise ControlsRefused(f"the camera refused to read its controls ({reasons})")
    return {"controls": [control_json(c) for c in survey.controls], "refused": dict(survey.refused)}


def apply_controls(camera: Camera, body: Any) -> dict[str, Any]:
    """Writes what `body` asks, {name: value | "default" | {"auto": bool}},
    the exposure also a time ("1/100", "0.01s"), after checking every item;
    returns every control read back."""
    if not isinstance(body, dict) or not body:
        raise BadRequest('send an object of controls, e.g. {"brightness": 140, "exposure": {"auto": true}}')
    changes: list[tuple[Control, int | bool, bool]] = []  # as it was, value or automatic, is a mode switch
    for name, wanted in body.items():
        try:
            control = camera.controls[name]
            # The exposure as a time ("1/100", "0.01s"): exposure_time's 100 us.
            seconds = parse_seconds(wanted) if name in EXPOSURE_NAMES and isinstance(wanted, str) else None
            if seconds is not None:
                changes.append((*camera.controls.exposure_value(name, seconds), False))
                continue
        except ControlError as error:
            raise BadRequest(str(error)) from None
        changes.append((control, *_checked_change(control, wanted)))
    written: list[Control] = []
    for control, value, is_mode in changes:
        try:
            if is_mode:
                camera.controls.set_auto(control.name, bool(value))
            else:
                camera.controls.set(control.name, int(value))
        except ControlError as error:
            # The camera refused one write after others went through: those
            # are put back, so a request changes all it asks or nothing.
            raise BadRequest(f"{error}{_put_back(camera, written)}") from None
        written.append(control)
    return controls_json(camera)


def _put_back(camera: Camera, controls: list[Control]) -> str:
    """Writes back each control's value and mode as read before the request;
    says what could not be put back."""
    lost = []
    for control in reversed(controls):
        try:
            camera.controls.set(control.name, control.value)
            if control.automatic:
                camera.controls.set_auto(control.name, True)
        except ControlError as error:
            lost.append(f"{control.name} ({error})")
    if not controls:
        return ""
    if lost:
        return f"; could not put back {', '.join(lost)}"
    return "; the controls written before it were put back"


def _checked_change(control: Control, wanted: Any) -> tuple[int | bool, bool]:
    """(value or automatic, whether it is a mode switch), or BadRequest."""
    if isinstance(wanted, dict):
        if set(wanted) != {"auto"} or not isinstance(wanted["auto"], bool):
            raise BadRequest(f'{control.name}: a mode switch is {{"auto": true}} or {{"auto": false}}, not {wanted!r}')
        if not control.has_auto_mode:
            raise BadRequest(f"{control.name} has no automatic mode lumora can switch")
        return wanted["auto"], True
    if wanted == RESET_WORD:
        wanted = control.default
    elif isinstance(wanted, str) and control.menu:
        try:
            wanted = control.menu_value(wanted)  # "50 Hz", "50Hz", "50 hz"
        except ControlError as error:
            raise BadRequest(str(error)) from None
    elif isinstance(wanted, bool) or not isinstance(wanted, int):
        raise BadRequest(f'{control.name}: send a whole number, "{RESET_WORD}" or {{"auto": true|false}}, not {wanted!r}')
    if not control.writable:
        raise BadRequest(f"lumora cannot write {control.name}")
    try:
        control.check(wanted)
    except ControlError as error:
        raise BadRequest(str(error)) from None
    return wanted, False


def formats_json(camera: Camera) -> dict[str, Any]:
    return {"current": camera.format.to_dict(), "formats": [f.to_dict() for f in camera.formats]}


def apply_format(camera: Camera, body: Any, applied: Callable[[Format], None] = lambda mode: None) -> dict[str, Any]:
    """Switches to {"pixel_format", "width", "height"[, "fps"]}, tells
    `applied` the mode the camera took; returns the formats."""
    if not isinstance(body, dict):
        raise BadRequest('send an object, e.g. {"pixel_format": "UYVY", "width": 640, "height": 480}')
    known = {**_FORMAT_FIELDS, **_OPTIONAL_FORMAT_FIELDS}
    unknown = sorted(set(body) - set(known))
    if unknown:
        raise BadRequest(f"unknown field {unknown[0]!r}; a format has {', '.join(known)}")
    for field, kind in known.items():
        if field not in body:
            if field in _FORMAT_FIELDS:
                raise BadRequest(f"the format needs {field!r}")
            continue
        value = body[field]
        if isinstance(value, bool) or not isinstance(value, kind):
            raise BadRequest(f"{field} is {_KIND_NAMES[field]}, not {value!r}")
    fps = body.get("fps")
    try:
        rate = None if fps is None else float(fps)
    except OverflowError:  # an integer past any float
        raise BadRequest(f"fps is a number of frames a second, not one of {len(str(fps))} digits") from None
    try:
        mode = camera.set_format(body["width"], body["height"], body["pixel_format"], fps=rate)
    except (FormatError, ValueError) as error:
        raise BadRequest(str(error)) from None
    applied(mode)
    return formats_json(camera)
