"""lumora_kit: the Python side of lumora.

The `lumora` module speaks in tuples and result codes, as it always has;
this package gives Python users what they expect around it:

    import lumora_kit

    for info in lumora_kit.list_cameras():
        print(info.index, info.name, info.path)

    with lumora_kit.Camera(0) as cam:
        print(cam.formats)
        cam.set_format(640, 480, "UYVY")
        frame = cam.read()            # .image: numpy array sharing the frame's memory
        rgb = frame.to_rgb()          # (480, 640, 3) uint8
        cam.controls["brightness"] = 140

    with lumora_kit.Camera(0) as left, lumora_kit.Camera(1) as right:
        pair = left.read(), right.read()            # any number open at once

    with lumora_kit.CameraGroup([0, 1]) as group:   # a reader thread per camera
        left, right = group.read()                  # frames matched by capture time

    lumora_kit.record([0, 1], "takes", seconds=10)  # one video file per camera

It also holds the `lumora` and `lumora-monitor` commands.
"""

from importlib.metadata import PackageNotFoundError, version
from typing import TYPE_CHECKING, Any

from .camera import Camera
from .controls import CONTROL_NAMES, Control, Controls, ControlSurvey, NoSuchControlError
from .convert import frame_array, known_formats, to_bgr, to_grey, to_jpeg, to_rgb
from .devices import CameraInfo, find_camera, list_cameras
from .errors import (
    CameraClosedError,
    CameraDisconnectedError,
    CameraNotFoundError,
    CameraOpenError,
    ControlError,
    ConversionError,
    FormatError,
    FrameTimeoutError,
    LumoraError,
    UsbBandwidthError,
    VirtualCameraWarning,
)
from .formats import Format
from .frame import Frame, frame_clock
from .group import CameraGroup, GroupCamera, GroupControls
from .watch import CameraEvent, watch_cameras

if TYPE_CHECKING:
    from .recording import CameraRecording, RecordSummary, record
    from .writer import VideoWriter

try:
    __version__ = version("lumora")  # the distribution the kit ships in, with the module
except PackageNotFoundError:  # run from a checkout that was never installed
    __version__ = "0+unknown"

# Recording loads tqdm and PyAV: only when asked for, so that a group's
# workers, which import this package, start faster.
_RECORDING = frozenset({"CameraRecording", "RecordSummary", "record"})


def __getattr__(name: str) -> Any:
    if name in _RECORDING:
        from . import recording

        return getattr(recording, name)
    if name == "VideoWriter":
        from .writer import VideoWriter

        return VideoWriter
    raise AttributeError(f"module 'lumora_kit' has no attribute {name!r}")


__all__ = [
    "CONTROL_NAMES",
    "Camera",
    "CameraGroup",
    "CameraClosedError",
    "CameraDisconnectedError",
    "CameraInfo",
    "CameraNotFoundError",
    "CameraOpenError",
    "CameraRecording",
    "Control",
    "ControlError",
    "ControlSurvey",
    "Controls",
    "ConversionError",
    "Format",
    "CameraEvent",
    "FormatError",
    "Frame",
    "FrameTimeoutError",
    "GroupCamera",
    "GroupControls",
    "LumoraError",
    "NoSuchControlError",
    "RecordSummary",
    "UsbBandwidthError",
    "VideoWriter",
    "VirtualCameraWarning",
    "find_camera",
    "frame_array",
    "frame_clock",
    "known_formats",
    "list_cameras",
    "record",
    "to_bgr",
    "to_grey",
    "to_jpeg",
    "to_rgb",
    "watch_cameras",
]
