"""One emulated camera: endpoint 0, the bulk stream, plug and unplug.

Runs on the emulator's single thread: the main loop hands it socket data and
clock ticks. Frame contents are built when the camera is made, so a commit
streams at once.
"""

from __future__ import annotations

import collections
import socket
import struct
import sys
import time
import zlib

from . import controls as ctl
from . import descriptors, pictures, streaming, usbip
from .description import UNCOMPRESSED, Camera

# Standard requests.
GET_STATUS, CLEAR_FEATURE, SET_FEATURE = 0x00, 0x01, 0x03
GET_DESCRIPTOR, GET_CONFIGURATION, SET_CONFIGURATION = 0x06, 0x08, 0x09
GET_INTERFACE, SET_INTERFACE = 0x0A, 0x0B
DESC_DEVICE, DESC_CONFIGURATION, DESC_STRING = 1, 2, 3
VC_INTERFACE, VS_INTERFACE = 0, 1

# Payload header: bHeaderLength, bmHeaderInfo.
HEADER_FID, HEADER_EOF, HEADER_EOH = 0x01, 0x02, 0x80
HEADER_LENGTH = 2
# Frames the log of sent frames keeps: a minute at 30 fps.
SENT_LOG_FRAMES = 1800

# What a misbehaving camera can do, once per command (stall-control and
# fixed-interval, which answers every probe at the frame's default interval
# whatever was asked, last until "calm").
CASES = ("stall-control", "short-frame", "long-frame", "bad-header", "vanish-mid-frame",
         "fixed-interval")


class EmulatedCamera:
    def __init__(self, camera: Camera, number: int, verbose: bool = False):
        self.camera = camera
        self.number = number
        self.verbose = verbose
        self.controls = ctl.ControlSet(camera.controls)
        self.pictures: dict[tuple[int, int], list[tuple[bytes, int]]] = {}
        self.frame_sizes: dict[tuple[int, int], int] = {}
        self._prepare_pictures()
        self.device_descriptor = descriptors.device(camera)
        self.configuration = descriptors.configuration(camera, self.controls, self.frame_sizes)
        self.probe = streaming.default(camera, self.frame_sizes)
        self.committed: streaming.Setting | None = None
        self.sock: socket.socket | None = None
        self.port: int | None = None
        self._inbox = bytearray()
        self._urbs: collections.deque[tuple[int, int]] = collections.deque()
        # vhci may send an unlink before the submit it takes back (both are
        # queued for its sending thread at once); such submits are dropped.
        self._last_submit = 0
        self._unlinked_early: set[int] = set()
        self.streaming = False
        self._due = 0.0
        self._fid = 0
        self._frame: memoryview | None = None
        self._offset = 0
        self._payloads_in_frame = 0
        self._zlp = False
        self.frames_sent = 0
        self.frames_skipped = 0
        # (counter, picture index, monotonic time its first payload was due)
        # of the latest frames, for a reader that times its latency.
        self.sent_log: collections.deque[tuple[int, int, float]] = collections.deque(maxlen=SENT_LOG_FRAMES)
        self._frame_case: str | None = None
        self.case: str | None = None
        self.cases_done: list[dict] = []
        self.fixed_interval = False

    # --- set-up -----------------------------------------------------------
    def _prepare_pictures(self) -> None:
        for fmt in self.camera.formats:
            for frame in fmt.frames:
                key = (fmt.index, frame.index)
                if fmt.name in UNCOMPRESSED:
                    made = [pictures.raw_picture(frame.width, frame.height,
                                                 UNCOMPRESSED[fmt.name], i)
                            for i in range(self.camera.pictures)]
                    self.pictures[key] = [(p, zlib.crc32(memoryview(p)[pictures.STAMP.size:]))
                                          for p in made]
                elif fmt.name == "MJPEG":
                    made = pictures.jpeg_pictures(frame.width, frame.height, self.camera.pictures,
                                                   self.camera.noise)
                    self.pictures[key] = [(p, 0) for p in made]
                else:
                    # Listed only: a start code and filler, enough for a
                    # reader to see frames arrive.
                    self.pictures[key] = [(b"\x00\x00\x00\x01" + bytes(1020), 0)]
                self.frame_sizes[key] = fmt.frame_size(
                    frame, [pictures.jpeg_frame(p, 0, 0) for p, _ in self.pictures[key]]
                    if fmt.name == "MJPEG" else None)

    def log(self, text: str) -> None:
        if self.verbose:
            print(f"uvcemu[{self.number}]: {text}", file=sys.stderr, flush=True)

    # --- plug -------------------------------------------------------------
    def plug(self, port: int) -> None:
        self.sock = usbip.attach(port, devid=(1 << 16) | (port + 2))
        self.port = port
        self._inbox.clear()
        self._urbs.clear()
        self._last_submit = 0
        self._unlinked_early.clear()
        self._stop_stream()
        self.log(f"plugged into port {port}")

    def unplug(self) -> None:
        if self.sock is not None:
            self.sock.close()
            self.sock = None
        self._stop_stream()
        self._urbs.clear()
        self.log("unplugged")

    def fileno(self) -> int:
        assert self.sock is not None
        return self.sock.fileno()

    # --- USB/IP messages --------------------------------------------------
    def on_readable(self) -> None:
        try:
            chunk = self.sock.recv(1 << 16)
        except OSError as error:
            self.log(f"receiving failed: {error}")
            chunk = b""
        if not chunk:
            self.log("the host closed the connection")
            self.unplug()
            return
        self._inbox += chunk
        while len(self._inbox) >= usbip.HEADER_SIZE:
            command, message = usbip.parse_header(self._inbox)
            needed = usbip.HEADER_SIZE
            if (command == usbip.CMD_SUBMIT and message.direction == usbip.DIR_OUT
                    and message.length > 0):
                needed += message.length
            if len(self._inbox) < needed:
                break
            if command == usbip.CMD_SUBMIT:
                message.data = bytes(self._inbox[usbip.HEADER_SIZE:needed])
            del self._inbox[:needed]
            if command == usbip.CMD_SUBMIT:
                self._submit(message)
            else:
                self._unlink(message)
            if self.sock is None:
                return
        self._pump()

    def _send(self, *parts) -> None:
        """Sends one message whole: a stream socket may take part of it."""
        if self.sock is None:
            return
        pending = [memoryview(part) for part in parts if len(part)]
        try:
            while pending:
                sent = self.sock.sendmsg(pending)
                while sent:
                    if sent >= len(pending[0]):
                        sent -= len(pending.pop(0))
                    else:
                        pending[0] = pending[0][sent:]
                        sent = 0
        except OSError as error:
            self.log(f"the host side went away: {error}")
            self.unplug()

    def _submit(self, urb: usbip.Submit) -> None:
        self._last_submit = max(self._last_submit, urb.seqnum)
        if urb.seqnum in self._unlinked_early:
            self._unlinked_early.discard(urb.seqnum)
            return
        if urb.ep == 0:
            ok, answer = self._control(urb)
            if ok:
                answer = answer[: struct.unpack_from("<H", urb.setup, 6)[0]]
                self._send(usbip.ret_submit(urb.seqnum, 0, len(answer)
                                            if urb.direction == usbip.DIR_IN else len(urb.data)),
                           answer if urb.direction == usbip.DIR_IN else b"")
            else:
                self._send(usbip.ret_submit(urb.seqnum, usbip.EPIPE, 0))
        elif urb.ep == descriptors.STREAM_ENDPOINT & 0x0F and urb.direction == usbip.DIR_IN:
            self._urbs.append((urb.seqnum, urb.length))
        else:
            self._send(usbip.ret_submit(urb.seqnum, usbip.EPIPE, 0))

    def _unlink(self, unlink: usbip.Unlink) -> None:
        for entry in self._urbs:
            if entry[0] == unlink.victim:
                self._urbs.remove(entry)
                self._send(usbip.ret_unlink(unlink.seqnum, usbip.ECONNRESET))
                return
        if unlink.victim > self._last_submit:
            # Not submitted yet: taken back before it arrives.
            self._unlinked_early.add(unlink.victim)
            self._send(usbip.ret_unlink(unlink.seqnum, usbip.ECONNRESET))
            return
        # Already answered: nothing left to take back.
        self._send(usbip.ret_unlink(unlink.seqnum, 0))

    # --- endpoint 0 -------------------------------------------------------
    def _control(self, urb: usbip.Submit) -> tuple[bool, bytes]:
        request_type, request, value, index, _length = struct.unpack("<BBHHH", urb.setup)
        kind = request_type & 0x60
        if kind == 0x00:
            return self._standard(request_type, request, value, index)
        if kind == 0x20 and request_type & 0x1F == 0x01:
            return self._class(request, value >> 8, index & 0xFF, index >> 8, urb.data)
        return False, b""

    def _standard(self, request_type: int, request: int, value: int,
                  index: int) -> tuple[bool, bytes]:
        if request == GET_DESCRIPTOR:
            kind, number = value >> 8, value & 0xFF
            if kind == DESC_DEVICE:
                return True, self.device_descriptor
            if kind == DESC_CONFIGURATION and number == 0:
                return True, self.configuration
            if kind == DESC_STRING:
                text = descriptors.string(self.camera, number)
                return (text is not None), text or b""
            return False, b""
        if request == GET_STATUS:
            return True, b"\0\0"
        if request == GET_CONFIGURATION:
            return True, b"\x01"
        if request == GET_INTERFACE:
            return True, b"\x00"
        if request == SET_CONFIGURATION:
            return True, b""
        if request == SET_INTERFACE:
            if index == VS_INTERFACE:
                self._stop_stream()
            return value == 0, b""
        if request == CLEAR_FEATURE:
            # uvcvideo stops a bulk camera with CLEAR_FEATURE(ENDPOINT_HALT).
            if request_type & 0x1F == 0x02 and index == descriptors.STREAM_ENDPOINT:
                self.log("stream stopped")
                self._stop_stream()
            return True, b""
        if request == SET_FEATURE:
            return True, b""
        return False, b""

    def _class(self, request: int, selector: int, interface: int, entity: int,
               data: bytes) -> tuple[bool, bytes]:
        if interface == VC_INTERFACE:
            return self.controls.request(entity, selector, request, data)
        if interface != VS_INTERFACE or selector not in (streaming.VS_PROBE_CONTROL,
                                                         streaming.VS_COMMIT_CONTROL):
            return False, b""
        if request == ctl.SET_CUR:
            setting = streaming.negotiate(self.camera, streaming.Setting.unpack(data),
                                          self.frame_sizes, self.fixed_interval)
            if selector == streaming.VS_PROBE_CONTROL:
                self.probe = setting
            else:
                self.committed = setting
                self._start_stream(setting)
            return True, b""
        if request == ctl.GET_DEF:
            return True, streaming.default(self.camera, self.frame_sizes).pack()
        if request in (ctl.GET_CUR, ctl.GET_MIN, ctl.GET_MAX):
            current = self.probe if selector == streaming.VS_PROBE_CONTROL else (
                self.committed or self.probe)
            return True, current.pack()
        if request == ctl.GET_INFO:
            return True, bytes([ctl.INFO_GET_SET])
        if request == ctl.GET_LEN:
            return True, streaming.CONTROL.size.to_bytes(2, "little")
        return False, b""

    # --- the stream -------------------------------------------------------
    def _start_stream(self, setting: streaming.Setting) -> None:
        self.streaming = True
        self._frame = None
        self._zlp = False
        self._due = time.monotonic()
        self.log(f"stream started: format {setting.format_index} frame {setting.frame_index} "
                 f"interval {setting.interval}")

    def _stop_stream(self) -> None:
        self.streaming = False
        self._frame = None
        self._zlp = False

    def due(self) -> float | None:
        """When the next frame is due, while streaming."""
        return self._due if self.streaming and self.sock is not None else None

    def tick(self, now: float) -> None:
        if not self.streaming or now < self._due:
            return
        period = self.committed.interval / 1e7
        if self._frame is None:
            self._next_frame(now)
        else:
            self.frames_skipped += 1
        self._due += period
        if self._due < now:
            self._due = now + period
        self._pump()

    def _next_frame(self, now: float) -> None:
        setting = self.committed
        key = (setting.format_index, setting.frame_index)
        made = self.pictures[key]
        index = self.frames_sent % len(made)
        self.sent_log.append((self.frames_sent, index, now))
        picture, crc = made[index]
        name = self.camera.formats[setting.format_index - 1].name
        if name in UNCOMPRESSED:
            data = b"".join((pictures.raw_stamp(picture, self.frames_sent, index, crc),
                             memoryview(picture)[pictures.STAMP.size:]))
        elif name == "MJPEG":
            data = pictures.jpeg_frame(picture, self.frames_sent, index)
        else:
            data = picture
        case = self.case if self.case in CASES[1:] else None
        if case == "short-frame":
            data = data[: len(data) // 2]
        elif case == "long-frame":
            # Half a frame past what the commit announced.
            announced = setting.max_frame_size
            data = (data * (announced // len(data) + 2))[: announced + len(data) // 2]
        self._frame_case = case
        if case:
            self.case = None
            self.cases_done.append({"case": case, "frame": self.frames_sent})
            self.log(f"misbehaving: {case}")
        self._frame = memoryview(data)
        self._offset = 0
        self._payloads_in_frame = 0
        self._fid ^= HEADER_FID
        self.frames_sent += 1

    def _pump(self) -> None:
        while self._urbs and self.sock is not None and (self._zlp or self._frame is not None):
            seqnum, length = self._urbs.popleft()
            if self._zlp:
                self._zlp = False
                self._send(usbip.ret_submit(seqnum, 0, 0))
                continue
            frame = self._frame
            room = min(length, streaming.MAX_PAYLOAD) - HEADER_LENGTH
            chunk = frame[self._offset:self._offset + room]
            self._offset += len(chunk)
            last = self._offset >= len(frame)
            info = HEADER_EOH | self._fid | (HEADER_EOF if last else 0)
            header_length = HEADER_LENGTH
            if self._frame_case == "bad-header" and self._payloads_in_frame == 0:
                header_length = 1  # below the two bytes every header has
            header = bytes((header_length, info))
            self._payloads_in_frame += 1
            size = HEADER_LENGTH + len(chunk)
            self._send(usbip.ret_submit(seqnum, 0, size), header, chunk)
            # A payload that fills its URB exactly, below the payload limit,
            # ends only with a zero-length packet.
            if size == length and size < streaming.MAX_PAYLOAD:
                self._zlp = True
            if last:
                self._frame = None
            elif (self._frame_case == "vanish-mid-frame"
                    and self._offset >= len(frame) // 2):
                self.log("vanishing mid-frame")
                self.unplug()
                return

    # --- commands from the tests -----------------------------------------
    def misbehave(self, case: str, control: str | None = None) -> None:
        if case not in CASES:
            raise ValueError(f"unknown case {case!r}; known: {', '.join(CASES)}")
        if case == "stall-control":
            if control not in self.controls.by_name:
                raise ValueError(f"no control {control!r} to stall")
            self.controls.stalled.add(control)
            self.cases_done.append({"case": case, "control": control})
        elif case == "fixed-interval":
            self.fixed_interval = True
            self.cases_done.append({"case": case})
        else:
            self.case = case

    def calm(self) -> None:
        self.controls.stalled.clear()
        self.fixed_interval = False
        self.case = None

    def state(self) -> dict:
        setting = self.committed
        return {
            "plugged": self.sock is not None,
            "port": self.port,
            "streaming": self.streaming,
            "committed": None if setting is None else {
                "format": setting.format_index, "frame": setting.frame_index,
                "interval": setting.interval},
            "framesSent": self.frames_sent,
            "framesSkipped": self.frames_skipped,
            "controls": self.controls.values(),
            "pending": self.case,
            "casesDone": list(self.cases_done),
        }
