"""USB and UVC 1.1 descriptors of a described camera.

One configuration: an interface association over a VideoControl interface
(camera terminal -> processing unit -> output terminal) and a VideoStreaming
interface with a single alternate setting holding one bulk IN endpoint.
uvcvideo streams bulk cameras without alternate settings, and bulk is what
vhci-hcd carries reliably.
"""

from __future__ import annotations

import struct

from . import controls as ctl
from .description import Camera, Format

STREAM_ENDPOINT = 0x81
BULK_PACKET = 512
# dwClockFrequency of the VideoControl header and the streaming control.
CLOCK_HZ = 48_000_000

# String descriptor indices.
STRING_MANUFACTURER = 1
STRING_PRODUCT = 2
STRING_SERIAL = 3

BITS_PER_PIXEL = {"YUY2": 16, "UYVY": 16, "Y800": 8, "H264": 0}

CS_INTERFACE = 0x24
VC_HEADER, VC_INPUT_TERMINAL, VC_OUTPUT_TERMINAL, VC_PROCESSING_UNIT = 0x01, 0x02, 0x03, 0x05
VS_INPUT_HEADER = 0x01
VS_FORMAT_UNCOMPRESSED, VS_FRAME_UNCOMPRESSED = 0x04, 0x05
VS_FORMAT_MJPEG, VS_FRAME_MJPEG = 0x06, 0x07
VS_FORMAT_FRAME_BASED, VS_FRAME_FRAME_BASED = 0x10, 0x11
CC_VIDEO, SC_VIDEOCONTROL, SC_VIDEOSTREAMING, SC_VIDEO_INTERFACE_COLLECTION = 0x0E, 1, 2, 3


def _guid(fourcc: str) -> bytes:
    return fourcc.encode() + bytes.fromhex("000010008000" "00aa00389b71")


def device(camera: Camera) -> bytes:
    # Miscellaneous class with interface association descriptors.
    return struct.pack("<BBHBBBBHHHBBBB", 18, 1, 0x0200, 0xEF, 0x02, 0x01, 64,
                       camera.vendor_id, camera.product_id, 0x0100,
                       STRING_MANUFACTURER, STRING_PRODUCT, STRING_SERIAL, 1)


def string(camera: Camera, index: int) -> bytes | None:
    if index == 0:
        return struct.pack("<BBH", 4, 3, 0x0409)
    text = {STRING_MANUFACTURER: camera.manufacturer, STRING_PRODUCT: camera.product,
            STRING_SERIAL: camera.serial}.get(index)
    if text is None:
        return None
    encoded = text.encode("utf-16-le")
    return struct.pack("<BB", 2 + len(encoded), 3) + encoded


def _frame_descriptors(fmt: Format, frame_sizes: dict[tuple[int, int], int]) -> list[bytes]:
    out = []
    for frame in fmt.frames:
        intervals = frame.intervals
        size = frame_sizes[(fmt.index, frame.index)]
        max_rate = max(frame.fps)
        if fmt.name == "H264":
            body = struct.pack("<BBBBBHHIIIBI", 0, CS_INTERFACE, VS_FRAME_FRAME_BASED, frame.index,
                               0, frame.width, frame.height, size * 8, size * 8 * max_rate,
                               intervals[0], len(intervals), 0)
        else:
            subtype = VS_FRAME_MJPEG if fmt.compressed else VS_FRAME_UNCOMPRESSED
            body = struct.pack("<BBBBBHHIIIIB", 0, CS_INTERFACE, subtype, frame.index, 0,
                               frame.width, frame.height, size * 8, size * 8 * max_rate, size,
                               intervals[0], len(intervals))
        body += b"".join(struct.pack("<I", i) for i in intervals)
        out.append(bytes([len(body)]) + body[1:])
    return out


def _format_descriptor(fmt: Format) -> bytes:
    count = len(fmt.frames)
    if fmt.name == "MJPEG":
        return struct.pack("<BBBBBBBBBBB", 11, CS_INTERFACE, VS_FORMAT_MJPEG, fmt.index, count,
                           0, 1, 0, 0, 0, 0)
    if fmt.name == "H264":
        return (struct.pack("<BBBBB", 28, CS_INTERFACE, VS_FORMAT_FRAME_BASED, fmt.index, count)
                + _guid("H264") + struct.pack("<BBBBBBB", 0, 1, 0, 0, 0, 0, 1))
    return (struct.pack("<BBBBB", 27, CS_INTERFACE, VS_FORMAT_UNCOMPRESSED, fmt.index, count)
            + _guid(fmt.name) + struct.pack("<BBBBBB", BITS_PER_PIXEL[fmt.name], 1, 0, 0, 0, 0))


def configuration(camera: Camera, controls: ctl.ControlSet,
                  frame_sizes: dict[tuple[int, int], int]) -> bytes:
    """The whole configuration descriptor set (wTotalLength filled in)."""
    ct_bits = controls.bitmap(ctl.CAMERA_TERMINAL)
    pu_bits = controls.bitmap(ctl.PROCESSING_UNIT)
    camera_terminal = (struct.pack("<BBBBHBBHHHB", 15 + len(ct_bits), CS_INTERFACE,
                                   VC_INPUT_TERMINAL, ctl.CAMERA_TERMINAL, 0x0201, 0, 0, 0, 0, 0,
                                   len(ct_bits)) + ct_bits)
    processing_unit = (struct.pack("<BBBBBHB", 9 + len(pu_bits), CS_INTERFACE, VC_PROCESSING_UNIT,
                                   ctl.PROCESSING_UNIT, ctl.CAMERA_TERMINAL, 0, len(pu_bits))
                       + pu_bits + b"\x00")
    output_terminal = struct.pack("<BBBBHBBB", 9, CS_INTERFACE, VC_OUTPUT_TERMINAL,
                                  ctl.OUTPUT_TERMINAL, 0x0101, 0, ctl.PROCESSING_UNIT, 0)
    units = camera_terminal + processing_unit + output_terminal
    vc_header = struct.pack("<BBBHHIBB", 13, CS_INTERFACE, VC_HEADER, 0x0110, 13 + len(units),
                            CLOCK_HZ, 1, 1)

    formats = b""
    for fmt in camera.formats:
        formats += _format_descriptor(fmt) + b"".join(_frame_descriptors(fmt, frame_sizes))
    count = len(camera.formats)
    vs_header_length = 13 + count
    vs_header = (struct.pack("<BBBBHBBBBBBB", vs_header_length, CS_INTERFACE, VS_INPUT_HEADER,
                             count, vs_header_length + len(formats), STREAM_ENDPOINT, 0,
                             ctl.OUTPUT_TERMINAL, 0, 0, 0, 1) + bytes(count))

    body = (
        # No function or interface names: uvcvideo would append them to the
        # product's name in the card name.
        struct.pack("<BBBBBBBB", 8, 0x0B, 0, 2, CC_VIDEO, SC_VIDEO_INTERFACE_COLLECTION, 0, 0)
        + struct.pack("<BBBBBBBBB", 9, 4, 0, 0, 0, CC_VIDEO, SC_VIDEOCONTROL, 0, 0)
        + vc_header + units
        + struct.pack("<BBBBBBBBB", 9, 4, 1, 0, 1, CC_VIDEO, SC_VIDEOSTREAMING, 0, 0)
        + vs_header + formats
        + struct.pack("<BBBBHB", 7, 5, STREAM_ENDPOINT, 0x02, BULK_PACKET, 0)
    )
    total = 9 + len(body)
    # Self-powered is not claimed; 500 mA like a webcam.
    return struct.pack("<BBHBBBBB", 9, 2, total, 2, 1, 0, 0x80, 250) + body
