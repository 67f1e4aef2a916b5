"""Types of the lumora extension module (installed as the stub-only package
lumora-stubs). Every original method returns a tuple whose shape is fixed per
method; their parameters are positional only, except `deviceIndex`. The
methods added for Python users (readFrame, setConsoleTrace, controlTable,
getControl, setControl, pixelFormat, ...) take keywords."""

from typing import ClassVar, Literal, SupportsIndex, SupportsInt, TypedDict

import numpy as np
import numpy.typing as npt
from typing_extensions import Buffer

_Int = SupportsInt | SupportsIndex
_Pixels = npt.NDArray[np.uint8]

class _ControlRow(TypedDict):
    id: int
    name: str
    interface: Literal["VideoProcAmp", "CameraControl"]
    property: int
    v4l2Control: int | None
    v4l2AutoControl: int | None
    setUVCControl: bool
    modeSwitch: Literal["nonZeroIsAuto", "nonZeroIsManual"] | None
    unit: Literal["device", "log2 seconds"]
    menu: tuple[str, ...]

class _ControlReading(TypedDict):
    id: int
    name: str
    value: int
    min: int
    max: int
    step: int
    default: int
    automatic: bool
    autoSupported: bool

class DeviceManager:
    def __init__(self) -> None: ...
    def getDeviceCount(self) -> tuple[bool, int] | tuple[bool]: ...
    def getDeviceInfo(self, deviceIndex: _Int) -> tuple[bool, str, str, str, str, str] | tuple[bool]: ...
    @staticmethod
    def virtualCamerasProblem() -> str | None:
        """Why the virtual-camera description was ignored, as
        '<file>: <member>: <reason>', or None when it was taken."""

class Cam:
    def __init__(self) -> None: ...
    def OpenDevice(self, index: _Int, /) -> tuple[int]: ...
    def setFormat(self, width: _Int, height: _Int, pixelFormat: str, /) -> tuple[bool]: ...
    def getFormat(self) -> tuple[bool, int, int] | tuple[None, None]: ...
    def getCameraProperties(self, index: _Int, /) -> tuple[str, int, int, int] | tuple[None, None, None, None]: ...
    def closeDevice(self) -> tuple[bool]: ...
    def getframe(self) -> tuple[int, int, str, int, int] | tuple[None, None, None, None, int]: ...
    def getUVCControl(
        self, id: _Int, prop: UVCProp, /
    ) -> tuple[str, int, int, int, int, int, int, int] | tuple[str, None, None, None, None, None, None, None]: ...
    def setUVCControl(self, id: _Int, value: _Int, modeSwitch: bool, /) -> tuple[Result]: ...

    class Frame:
        """One captured frame, read-only; exports the buffer protocol
        (numpy.asarray(frame), memoryview(frame)) without copying."""

        # No constructor: frames come from readFrame only.
        @property
        def width(self) -> int: ...
        @property
        def height(self) -> int: ...
        @property
        def pixelFormat(self) -> str: ...
        @property
        def size(self) -> int: ...
        @property
        def sequence(self) -> int: ...
        @property
        def timestamp(self) -> float: ...
        def toRGB(self, out: _Pixels | None = None, *, scale: _Int = 1) -> _Pixels: ...
        def toBGR(self, out: _Pixels | None = None, *, scale: _Int = 1) -> _Pixels: ...
        def toGrey(self, out: _Pixels | None = None, *, scale: _Int = 1) -> _Pixels: ...
        def toJPEG(self, *, quality: _Int = 85, scale: _Int = 1) -> bytes: ...

    class UnpluggedError(ConnectionError):
        """The open camera is gone: readFrame raises it instead of waiting."""

    def readFrame(self, timeoutMs: _Int = 100, *, out: Buffer | None = None) -> Cam.Frame | None: ...
    @staticmethod
    def setConsoleTrace(enabled: bool) -> None: ...
    @staticmethod
    def controlTable() -> list[_ControlRow]: ...
    def getControl(self, controlId: _Int) -> _ControlReading | None: ...
    def setControl(
        self, controlId: _Int, value: _Int | None = None, *, automatic: bool | None = None
    ) -> _ControlReading: ...

    class PixelFormat:
        """One row of the pixel-format table, read-only."""

        # No constructor: rows come from pixelFormat() and pixelFormats() only.
        @property
        def fourcc(self) -> str: ...
        @property
        def subtype(self) -> int: ...
        @property
        def v4l2Code(self) -> int: ...
        @property
        def layout(self) -> Literal[
            "packed422", "grey8", "grey16", "packed444a", "semiplanar420", "planar420", "compressed"
        ]: ...
        @property
        def planes(self) -> int: ...
        @property
        def bitsPerPixel(self) -> int: ...
        @property
        def dtype(self) -> Literal["uint8", "uint16"]: ...
        @property
        def compressed(self) -> bool: ...
        @property
        def originalSetFormat(self) -> bool: ...
        def frameBytes(self, width: _Int, height: _Int) -> int: ...
        def shape(self, width: _Int, height: _Int) -> tuple[int, ...] | None: ...

    @staticmethod
    def pixelFormat(fourcc: str) -> Cam.PixelFormat: ...
    @staticmethod
    def pixelFormats() -> list[Cam.PixelFormat]: ...

    class ConversionError(ValueError):
        """A frame cannot be converted; the message names the reason."""

class UVCProp:
    id: int
    min: int
    max: int
    cur: int
    step: int
    default_val: int
    automan: int
    def __init__(self) -> None: ...

class Result:
    Ok: ClassVar[Result]  # 1
    NotInitialized: ClassVar[Result]  # -1
    NotDeInitialized: ClassVar[Result]  # -2
    InvalidFrameType: ClassVar[Result]  # -3
    NoStreaming: ClassVar[Result]  # -4
    AlreadyStreaming: ClassVar[Result]  # -5
    InvalidNode: ClassVar[Result]  # -6
    CameraNotOpened: ClassVar[Result]  # -7
    InvalidDeviceIndex: ClassVar[Result]  # -8
    NoDeviceConnected: ClassVar[Result]  # -9
    NoPropertyValueGet: ClassVar[Result]  # -10
    NoPropertyValueSet: ClassVar[Result]  # -11
    SysCallFail: ClassVar[Result]  # -12
    InvalidValue: ClassVar[Result]  # -13
    HidWriteFail: ClassVar[Result]  # -14
    HidReadFail: ClassVar[Result]  # -15
    UVCOpenFail: ClassVar[Result]  # -16
    TimeoutError: ClassVar[Result]  # -17
    InvalidBuffer: ClassVar[Result]  # -18
    InvalidHidHandle: ClassVar[Result]  # -19
    Others: ClassVar[Result]  # -255
    __members__: ClassVar[dict[str, Result]]
    def __init__(self, value: _Int) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...
