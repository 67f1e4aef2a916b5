"""Listing the cameras and finding one by index, node, serial number, USB
port, udev link, device path or name."""

from __future__ import annotations

import os
import warnings
from dataclasses import asdict, dataclass
from typing import Any

import lumora

from .errors import CameraNotFoundError, VirtualCameraWarning


@dataclass(frozen=True)
class CameraInfo:
    """One camera as the system lists it. `index` is what `Camera` and
    `lumora.Cam.OpenDevice` take, and shifts when a camera before it is
    unplugged; the names after `path` survive a replug (and a reboot):

    - `node`: the V4L2 node ("/dev/video0"); a virtual camera's is
      "virtual:<serial>" ("virtual:<position>" without a serial); on Windows
      the Media Foundation symbolic link.
    - `by_id`, `by_path`: udev's links to the node (/dev/v4l/by-id/...,
      /dev/v4l/by-path/...), empty where udev makes none.
    - `serial`: the USB serial number, empty when the device has none.
    - `port`: the USB port path, bus and port chain ("1-2.3").

    `vid` and `pid` are hex text, empty when the device has no USB ids."""

    index: int
    name: str
    vid: str
    pid: str
    path: str
    node: str = ""
    by_id: tuple[str, ...] = ()
    by_path: tuple[str, ...] = ()
    serial: str = ""
    port: str = ""

    def to_dict(self) -> dict[str, Any]:
        return asdict(self)

    def is_same_camera(self, other: CameraInfo) -> bool:
        """Whether `other` (listed later, maybe at another index) is this
        camera: by serial number (with the USB ids), else the USB port (with
        the USB ids: two cameras of one model without serial numbers share
        their by-id names, not their ports), else udev's by-id name, else the
        device path; never by index or name."""
        same_ids = (self.vid, self.pid) == (other.vid, other.pid)
        if self.serial:
            return same_ids and other.serial == self.serial
        if self.port:
            return same_ids and other.port == self.port
        if self.by_id:
            return bool(set(self.by_id) & set(other.by_id))
        return _path_key(self.path) == _path_key(other.path)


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
    listed = []
    for index in range(count):
        match manager.getDeviceInfo(index):
            case (True, str() as name, str() as vid, str() as pid, str() as path, _):
                listed.append((index, name, vid, pid, path))
            case _:
                break  # a camera went away between the two calls
    # Listed apart from the records above, so matched by path, not position.
    identities = {_path_key(i.devicePath): i for i in lumora.Cam.deviceIdentities()}
    cameras = []
    for index, name, vid, pid, path in listed:
        found = identities.get(_path_key(path))
        if found is None:
            cameras.append(CameraInfo(index, name, vid, pid, path))
            continue
        cameras.append(
            CameraInfo(
                index,
                name,
                vid,
                pid,
                path,
                node=found.node or found.symbolicLink,
                by_id=tuple(found.byId),
                by_path=tuple(found.byPath),
                serial=found.serial,
                port=found.port,
            )
        )
    return cameras


def _path_key(path: str) -> str:
    """What tells device paths apart: the text before the first '{', any case."""
    return path.split("{", 1)[0].upper()


def _warn_of_ignored_description() -> None:
    problem = lumora.DeviceManager.virtualCamerasProblem()
    if problem is not None:
        # Raised from the caller of list_cameras (or of find_camera, Camera.open).
        warnings.warn(f"virtual cameras ignored: {problem}", VirtualCameraWarning, stacklevel=3)


CameraSpec = int | str | CameraInfo

# Prefixes a camera argument may carry to say what it names.
_SERIAL_PREFIX = "serial="
_PORT_PREFIX = "port="


def find_camera(which: CameraSpec | None = None, *, serial: str | None = None, port: str | None = None) -> CameraInfo:
    """The camera `which` names: a `CameraInfo` (found again by its serial
    number, port, by-id name or path), an index (an int, or a str of
    digits), "serial=...", "port=...", a node ("/dev/video0", "virtual:..."),
    one of udev's /dev/v4l links, a device path (any case) or a friendly
    name; or the camera with the given `serial` or USB `port`. Raises
    `CameraNotFoundError` naming the cameras there are, and naming the
    candidates when more than one camera fits."""
    if (serial is not None or port is not None) and which is not None:
        raise TypeError("name a camera either by `which` or by serial=/port=, not both")
    cameras = list_cameras()
    if serial is not None:
        return _one(cameras, [c for c in cameras if c.serial == serial], f"with serial number {serial!r}")
    if port is not None:
        return _one(cameras, [c for c in cameras if c.port == port], f"on USB port {port!r}")
    if which is None:
        which = 0
    if isinstance(which, CameraInfo):
        wanted = which
        return _one(cameras, [c for c in cameras if wanted.is_same_camera(c)], f"like {wanted.name!r} ({_names(wanted)})")
    if isinstance(which, bool) or not isinstance(which, (int, str)):
        raise TypeError(f"a camera is named by index, node, serial=, port=, device path or name, not {type(which).__name__}")
    if isinstance(which, str) and which.isascii() and which.isdigit():  # not "²", which int() refuses
        which = int(which)
    if isinstance(which, int):
        for camera in cameras:
            if camera.index == which:
                return camera
        raise CameraNotFoundError(f"no camera with index {which}; {_present(cameras)}")
    if which.startswith(_SERIAL_PREFIX):
        return find_camera(serial=which[len(_SERIAL_PREFIX) :])
    if which.startswith(_PORT_PREFIX):
        return find_camera(port=which[len(_PORT_PREFIX) :])
    by_node = [c for c in cameras if which == c.node or which in c.by_id or which in c.by_path]
    if not by_node and which.startswith("/"):
        # Any other link to a node (a rule of the user's own, a relative hop).
        real = os.path.realpath(which)
        by_node = [c for c in cameras if c.node.startswith("/") and os.path.realpath(c.node) == real]
    if by_node:
        return _one(cameras, by_node, f"at {which!r}")
    by_path = [c for c in cameras if c.path.upper() == which.upper()]
    if by_path:
        return by_path[0]
    by_name = [c for c in cameras if c.name == which] or [
        c for c in cameras if c.name.casefold() == which.casefold()
    ]
    return _one(cameras, by_name, f"named {which!r}")


def _one(cameras: list[CameraInfo], found: list[CameraInfo], what: str) -> CameraInfo:
    if len(found) == 1:
        return found[0]
    if not found:
        raise CameraNotFoundError(f"no camera {what}; {_present(cameras)}")
    indices = ", ".join(str(c.index) for c in found)
    candidates = "; ".join(f"{c.index} is {_names(c)}" for c in found)
    raise CameraNotFoundError(
        f"{len(found)} cameras are {what} (indices {indices}): {candidates}; name one by serial=, port=, node or index"
    )


def _names(camera: CameraInfo) -> str:
    """How to tell a camera apart from others of its name."""
    parts = [camera.node or camera.path]
    if camera.serial:
        parts.append(f"serial={camera.serial}")
    if camera.port:
        parts.append(f"port={camera.port}")
    return " ".join(parts)


def _present(cameras: list[CameraInfo]) -> str:
    if not cameras:
        return "no camera is connected"
    listed = ", ".join(f"{c.index}: {c.name}" for c in cameras)
    return f"cameras present: {listed}"
