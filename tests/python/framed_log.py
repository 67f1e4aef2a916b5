"""A trace channel as a test reads it: a drain process of its own appends
each message to a file as one length-prefixed frame, and the reader picks the
frames up from there. A marker sent through the same channel tells the reader
when everything sent before it has been read."""

from __future__ import annotations

import struct
import time

# Generous: how long a test waits for a message that must come.
MESSAGE_DEADLINE_S = 10.0
POLL_INTERVAL_S = 0.01
FRAME_HEADER = struct.Struct("<I")


class FramedLogChannel:
    """The reading side shared by the trace channels. A subclass sets
    `_log` (the drain's file), `_marker_prefix`, `_markers`, `_offset` and
    `_messages`, and sends a marker with `_send_marker`."""

    # What _sync reports when its marker does not come back.
    _STOPPED = "the drain process stopped reading"

    def _send_marker(self, marker: str) -> None:
        raise NotImplementedError

    def _read_frames(self) -> list[str]:
        with open(self._log.name, "rb") as log:
            log.seek(self._offset)
            data = log.read()
        frames = []
        position = 0
        while position + FRAME_HEADER.size <= len(data):
            (size,) = FRAME_HEADER.unpack_from(data, position)
            end = position + FRAME_HEADER.size + size
            if end > len(data):
                break  # the rest of this frame is still being written
            frames.append(data[position + FRAME_HEADER.size : end].decode("utf-8"))
            position = end
        self._offset += position
        return frames

    def _sync(self) -> None:
        """Returns once every message sent before the call has been read: the
        channel is one queue, so a marker sent now arrives after them."""
        self._markers += 1
        marker = f"{self._marker_prefix}{self._markers}"
        self._send_marker(marker)
        deadline = time.monotonic() + MESSAGE_DEADLINE_S
        while True:
            for frame in self._read_frames():
                if frame == marker:
                    return
                if not frame.startswith(self._marker_prefix):
                    self._messages.append(frame)
            if time.monotonic() > deadline:
                raise AssertionError(self._STOPPED)
            time.sleep(POLL_INTERVAL_S)

    def messages(self) -> list[str]:
        """Every message received so far, one per message, in arrival order."""
        self._sync()
        return list(self._messages)

    def text(self) -> str:
        return "".join(self.messages())

    def clear(self) -> None:
        """Forgets the messages received so far."""
        self._sync()
        self._messages.clear()

    def wait_for(self, message: str, timeout: float = MESSAGE_DEADLINE_S) -> list[str]:
        """Waits until `message` has arrived (for messages that other threads
        write later); returns the messages so far."""
        deadline = time.monotonic() + timeout
        while message not in self.messages():
            if time.monotonic() > deadline:
                raise AssertionError(f"{message!r} did not arrive; got {self._messages!r}")
            time.sleep(POLL_INTERVAL_S)
        return list(self._messages)
