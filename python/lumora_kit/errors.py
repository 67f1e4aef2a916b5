"""The exceptions the kit raises. Each one's message is a single line that
says what was wrong and, where it helps, what would have been accepted."""

from __future__ import annotations


class LumoraError(Exception):
    """Base of every error the kit raises."""


class CameraNotFoundError(LumoraError, LookupError):
    """No camera matches the index, path or name asked for."""


class CameraOpenError(LumoraError, OSError):
    """The camera was found but did not open."""


class CameraClosedError(LumoraError):
    """A call needs an open camera; open it with `with Camera(...)` or `open()`."""


class CameraDisconnectedError(LumoraError, ConnectionError):
    """The camera went away (unplugged) while it was open. `reconnecting`
    is True when it is being waited for (`reconnect=True`): the gap, not
    the end, and a later read may bring frames again."""

    reconnecting: bool = False


class UsbBandwidthError(LumoraError, OSError):
    """The camera's stream could not start: its USB controller has no
    bandwidth left for it (the system said ENOSPC). Typical of two
    uncompressed cameras on one controller; a compressed mode such as MJPG,
    a lower rate or frame size, or another USB port or controller helps.
    Reads raise it again until a mode is set (`set_format`) or the camera
    is opened again."""


class FormatError(LumoraError, ValueError):
    """The camera does not offer, or refused, the frame format asked for."""


class FrameTimeoutError(LumoraError, TimeoutError):
    """No frame arrived within the time allowed."""


class ControlError(LumoraError, ValueError):
    """A control name the camera does not offer, a value off its range or
    step, or a write the camera refused."""


class VirtualCameraWarning(UserWarning):
    """The virtual-camera description that LUMORA_VIRTUAL_CAMERAS names was
    ignored; the message names the file, the member and the reason."""


class ConversionError(LumoraError, ValueError):
    """A frame cannot be converted (unknown pixel format, wrong shape, or no
    JPEG decoder installed for MJPG)."""
