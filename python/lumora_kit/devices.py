"""Listing the cameras and finding one by index, device path or name."""

from __future__ import annotations

import warnings
from dataclasses import asdict, dataclass
from typing import Any

import lumora

from .errors import CameraNotFoundError, VirtualCameraWarning


@dataclass(frozen=True)
class CameraInfo:
    """One camera as the system lists it. `index` is what `Camera` and
    `lumora.Cam.OpenDevice` take; `vid` and `pid` are hex text, empty when
    the device has no USB ids."""

    index: int
    name: str
    vid: str
    pid: str
    path: str

    def to_dict(self) -> dict[str, Any]:
        return asdict(self)


def list_cameras() -> list[CameraInfo]:
    """Every camera present now, in index order (virtual cameras first).
    Nothing is cached: each call lists afresh. Warns (VirtualCameraWarning)
    when the virtual-camera description was ignored, saying why."""
    manager = lumora.DeviceManager()
    _warn_of_ignored_description()
    match manager.getDeviceCount():
        case (True, int() as count):
            pass
        case _:
            return []
    cameras = []
    for index in range(count):
        match manager.getDeviceInfo(index):
            case (True, str() as name, str() as vid, str() as pid, str() as path, _):
                cameras.append(CameraInfo(index, name, vid, pid, path))
            case _:
                break  # a camera went away between the two calls
    return cameras


def _warn_of_ignored_description() -> None:
    problem = lumora.DeviceManager.virtualCamerasProblem()
    if problem is not None:
        # Raised from the caller of list_cameras (or of find_camera, Camera.open).
        warnings.warn(f"virtual cameras ignored: {problem}", VirtualCameraWarning, stacklevel=3)


CameraSpec = int | str | CameraInfo


def find_camera(which: CameraSpec) -> CameraInfo:
    """The camera `which` names: a `CameraInfo`, an index (an int, or a str of
    digits), a device path (any case) or a friendly name. Raises
    `CameraNotFoundError` naming the cameras there are."""
    cameras = list_cameras()
    if isinstance(which, CameraInfo):
        which = which.index
    if isinstance(which, bool) or not isinstance(which, (int, str)):
        raise TypeError(f"a camera is named by index, device path or name, not {type(which).__name__}")
    if isinstance(which, str) and which.isascii() and which.isdigit():  # not "²", which int() refuses
        which = int(which)
    if isinstance(which, int):
        for camera in cameras:
            if camera.index == which:
                return camera
        raise CameraNotFoundError(f"no camera with index {which}; {_present(cameras)}")
    by_path = [c for c in cameras if c.path.upper() == which.upper()]
    if by_path:
        return by_path[0]
    by_name = [c for c in cameras if c.name == which] or [
        c for c in cameras if c.name.casefold() == which.casefold()
    ]
    if len(by_name) == 1:
        return by_name[0]
    if len(by_name) > 1:
        indices = ", ".join(str(c.index) for c in by_name)
        raise CameraNotFoundError(f"{len(by_name)} cameras are named {which!r} (indices {indices}); name one by index or path")
    raise CameraNotFoundError(f"no camera named {which!r}; {_present(cameras)}")


def _present(cameras: list[CameraInfo]) -> str:
    if not cameras:
        return "no camera is connected"
    listed = ", ".join(f"{c.index}: {c.name}" for c in cameras)
    return f"cameras present: {listed}"
