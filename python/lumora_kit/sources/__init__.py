"""What gives frames: the one contract every camera of the kit meets, and
the cameras a `Camera`, a group or a list of them stands for.

A `Camera`, a camera of a `CameraGroup` and anything of a program's own
with `info`, `format` and `read(timeout)` are frame sources; a
`CameraGroup` gives one per camera. The pump (pump.py) reads sources, the
outputs (outputs/) take their frames.
"""

from __future__ import annotations

from collections.abc import Iterable
from typing import Any, Protocol

from ..devices import CameraInfo
from ..formats import Format
from ..frame import Frame

__all__ = ["FrameSource", "frame_sources"]


class FrameSource(Protocol):
    """One camera's stream of frames.

    `read(timeout)` gives the next frame or raises FrameTimeoutError when
    none came within `timeout` seconds, CameraDisconnectedError when the
    camera is gone (with `reconnecting` set while it is waited for), another
    LumoraError when it failed. A source that can follow its camera through
    an unplug also has `reconnect` (settable) and `reconnects` (how many
    times it came back)."""

    @property
    def info(self) -> CameraInfo: ...

    @property
    def format(self) -> Format: ...

    def read(self, timeout: float) -> Frame: ...


def frame_sources(given: Any) -> list[FrameSource]:
    """The frame sources `given` stands for: a source itself, each camera of
    a group (anything with `cameras`), or each of an iterable of those."""
    kind = type(given)
    # Looked up on the type: a camera's properties ask the camera.
    if isinstance(getattr(kind, "cameras", None), property):
        return list(given.cameras)
    if all(callable(getattr(kind, name, None)) or isinstance(getattr(kind, name, None), property)
           for name in ("info", "format", "read")):  # fmt: skip
        return [given]
    if isinstance(given, Iterable) and not isinstance(given, (str, bytes)):
        found: list[FrameSource] = []
        for item in given:
            found.extend(frame_sources(item))
        return found
    raise TypeError(f"{given!r} gives no frames: a Camera, a CameraGroup, a group's camera, or a list of them")
