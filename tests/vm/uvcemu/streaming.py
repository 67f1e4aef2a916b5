"""The VideoStreaming probe and commit control (UVC 1.1, 34 bytes)."""

from __future__ import annotations

import struct
from dataclasses import dataclass

from .descriptors import CLOCK_HZ
from .description import Camera

CONTROL = struct.Struct("<HBBIHHHHHIIIBBBB")
VS_PROBE_CONTROL = 0x01
VS_COMMIT_CONTROL = 0x02
# Payloads up to this size (header included); uvcvideo's bulk URBs are at
# most 32 packets of 512 bytes, so a payload fits one URB.
MAX_PAYLOAD = 16384
# bmFramingInfo: the FID bit toggles per frame and EOF marks its end.
FRAMING_FID_EOF = 0x03


@dataclass
class Setting:
    format_index: int
    frame_index: int
    interval: int  # 100 ns units
    max_frame_size: int = 0

    def pack(self) -> bytes:
        return CONTROL.pack(1, self.format_index, self.frame_index, self.interval, 0, 0, 0, 0, 0,
                            self.max_frame_size, MAX_PAYLOAD, CLOCK_HZ, FRAMING_FID_EOF, 0, 0, 0)

    @classmethod
    def unpack(cls, data: bytes) -> "Setting":
        fields = CONTROL.unpack(bytes(data[: CONTROL.size]).ljust(CONTROL.size, b"\0"))
        return cls(fields[1], fields[2], fields[3])


def negotiate(camera: Camera, asked: Setting, frame_sizes: dict[tuple[int, int], int],
              fixed_interval: bool = False) -> Setting:
    """What the camera makes of a probe: unknown indices fall back to the
    default format or the format's first frame, the interval to the nearest
    one the frame offers (to its default one when the interval is fixed)."""
    formats = {f.index: f for f in camera.formats}
    fmt = formats.get(asked.format_index, camera.formats[camera.default_format])
    frames = {f.index: f for f in fmt.frames}
    frame = frames.get(asked.frame_index, fmt.frames[0])
    interval = (frame.intervals[0] if fixed_interval
                else min(frame.intervals, key=lambda i: abs(i - asked.interval)))
    return Setting(fmt.index, frame.index, interval, frame_sizes[(fmt.index, frame.index)])


def default(camera: Camera, frame_sizes: dict[tuple[int, int], int]) -> Setting:
    fmt = camera.formats[camera.default_format]
    frame = fmt.frames[camera.default_frame]
    return Setting(fmt.index, frame.index, frame.intervals[0], frame_sizes[(fmt.index, frame.index)])
