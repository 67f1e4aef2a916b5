"""The USB/IP wire format (device side) and the attach through vhci-hcd.

Every message starts with a 48-byte header in network byte order: five
32-bit words common to all commands, then 28 bytes that depend on the
command. Only what a bulk/control device needs is here: no isochronous
packet descriptors.
"""

from __future__ import annotations

import os
import socket
import struct
from dataclasses import dataclass
from pathlib import Path

CMD_SUBMIT = 1
CMD_UNLINK = 2
RET_SUBMIT = 3
RET_UNLINK = 4

DIR_OUT = 0
DIR_IN = 1

HEADER_SIZE = 48
_BASIC = struct.Struct(">IIIII")
_SUBMIT = struct.Struct(">Iiiii8s")
_RET_SUBMIT = struct.Struct(">iiiii")
_UNLINK = struct.Struct(">I")

# Kernel status codes a device side answers with.
EPIPE = -32  # stall
ECONNRESET = -104  # an URB taken back by an unlink

VHCI = Path("/sys/devices/platform/vhci_hcd.0")
# USB_SPEED_HIGH: the streaming endpoint uses 512-byte bulk packets.
SPEED_HIGH = 3
# A port's state in vhci's status file when nothing is attached.
PORT_FREE = 4


@dataclass
class Submit:
    seqnum: int
    direction: int
    ep: int
    length: int
    setup: bytes
    data: bytes = b""


@dataclass
class Unlink:
    seqnum: int
    victim: int


def parse_header(header: bytes) -> tuple[int, Submit | Unlink]:
    """(command, message) of one header; OUT data is read by the caller."""
    command, seqnum, _devid, direction, ep = _BASIC.unpack_from(header)
    if command == CMD_SUBMIT:
        _flags, length, _start, _packets, _interval, setup = _SUBMIT.unpack_from(header, 20)
        return command, Submit(seqnum, direction, ep, length, setup)
    if command == CMD_UNLINK:
        (victim,) = _UNLINK.unpack_from(header, 20)
        return command, Unlink(seqnum, victim)
    raise ValueError(f"unknown USB/IP command {command}")


def ret_submit(seqnum: int, status: int, actual_length: int) -> bytes:
    return (_BASIC.pack(RET_SUBMIT, seqnum, 0, 0, 0)
            + _RET_SUBMIT.pack(status, actual_length, 0, 0, 0) + bytes(8))


def ret_unlink(seqnum: int, status: int) -> bytes:
    return _BASIC.pack(RET_UNLINK, seqnum, 0, 0, 0) + struct.pack(">i", status) + bytes(24)


def free_high_speed_ports() -> list[int]:
    """vhci's high-speed ports with nothing attached, in port order."""
    ports = []
    for line in (VHCI / "status").read_text().splitlines()[1:]:
        fields = line.split()
        if len(fields) >= 3 and fields[0] == "hs" and int(fields[2]) == PORT_FREE:
            ports.append(int(fields[1]))
    return ports


def port_is_free(port: int) -> bool:
    return port in free_high_speed_ports()


def attach(port: int, devid: int) -> socket.socket:
    """Plugs a device into `port`: vhci-hcd takes one end of a socket pair,
    the other end (returned) is the device."""
    ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        (VHCI / "attach").write_text(f"{port} {theirs.fileno()} {devid} {SPEED_HIGH}")
    except OSError:
        ours.close()
        raise
    finally:
        # vhci holds its own reference to the socket now.
        theirs.close()
    return ours


def ensure_modules() -> None:
    """Loads vhci-hcd and uvcvideo (nothing loads them on demand in the VM)."""
    for module, present in (("vhci-hcd", VHCI), ("uvcvideo", Path("/sys/module/uvcvideo"))):
        if not present.exists():
            status = os.system(f"modprobe {module}")
            if status != 0:
                raise RuntimeError(f"modprobe {module} failed ({status})")
