"""The module's two trace channels as a test reads them on Windows.

- The debugger channel is OutputDebugString. With no debugger attached,
  Windows (and Wine) hands each message to the system-wide debug monitor, the
  one that owns the DBWIN_BUFFER mapping and its two events; a drain process
  of our own takes that role, as a debug viewer would, and keeps the messages
  of one process, each as the platform narrowed it (ASCII texts arrive as
  they were written).
- The C standard output stream is the one of the C runtime the module links
  (msvcrt), whose descriptor 1 is its own: pytest's capture of Python's
  descriptor 1 does not reach it, so the console reader points msvcrt's
  descriptor 1 at a file while a test reads it.
"""

from __future__ import annotations

import ctypes
import os
import struct
import subprocess
import sys
import tempfile
import time
import uuid

MESSAGE_DEADLINE_S = 10.0
_POLL_INTERVAL_S = 0.01
_FRAME_HEADER = struct.Struct("<I")

# The monitor's side of the protocol: the buffer holds the sender's process
# id and the message; DBWIN_DATA_READY says it is full, DBWIN_BUFFER_READY
# that it may be filled again.
_DRAIN_SCRIPT = r"""
import ctypes, ctypes.wintypes as w, struct, sys
kernel = ctypes.WinDLL("kernel32", use_last_error=True)
kernel.CreateFileMappingW.restype = w.HANDLE
kernel.CreateFileMappingW.argtypes = [w.HANDLE, ctypes.c_void_p, w.DWORD, w.DWORD, w.DWORD, w.LPCWSTR]
kernel.MapViewOfFile.restype = ctypes.c_void_p
kernel.MapViewOfFile.argtypes = [w.HANDLE, w.DWORD, w.DWORD, w.DWORD, ctypes.c_size_t]
kernel.CreateEventW.restype = w.HANDLE
kernel.CreateEventW.argtypes = [ctypes.c_void_p, w.BOOL, w.BOOL, w.LPCWSTR]
kernel.CreateMutexW.restype = w.HANDLE
kernel.CreateMutexW.argtypes = [ctypes.c_void_p, w.BOOL, w.LPCWSTR]
kernel.WaitForSingleObject.argtypes = [w.HANDLE, w.DWORD]
kernel.SetEvent.argtypes = [w.HANDLE]
PAGE_READWRITE, FILE_MAP_READ, SIZE = 4, 4, 4096
pid = int(sys.argv[1])
mutex = kernel.CreateMutexW(None, False, "DBWinMutex")
buffer_ready = kernel.CreateEventW(None, False, False, "DBWIN_BUFFER_READY")
data_ready = kernel.CreateEventW(None, False, False, "DBWIN_DATA_READY")
mapping = kernel.CreateFileMappingW(w.HANDLE(-1), None, PAGE_READWRITE, 0, SIZE, "DBWIN_BUFFER")
view = kernel.MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, SIZE)
if not (mutex and buffer_ready and data_ready and view):
    sys.exit("the debug monitor's objects could not be made")
with open(sys.argv[2], "ab", buffering=0) as out:
    def write(data):
        out.write(struct.pack("<I", len(data)) + data)
    write(sys.argv[3].encode())
    while True:
        kernel.SetEvent(buffer_ready)
        kernel.WaitForSingleObject(data_ready, 0xFFFFFFFF)
        if ctypes.c_uint32.from_address(view).value == pid:
            text = ctypes.string_at(view + 4).decode("mbcs", "replace")
            write(text.encode("utf-8"))
"""


class DebugBufferChannel:
    """What process `pid` (this one unless given) writes to the debugger
    channel, read as the system's debug monitor; the interface of the Linux
    DebugChannel."""

    def __init__(self, pid: int | None = None) -> None:
        self._log = tempfile.NamedTemporaryFile(prefix="lumora-debug-", delete=False)
        self._log.close()
        ready = f"lumora-debug-monitor-ready {uuid.uuid4()}"
        self._drain = subprocess.Popen(
            [sys.executable, "-c", _DRAIN_SCRIPT, str(pid or os.getpid()), self._log.name, ready]
        )
        self._offset = 0
        self._messages: list[str] = []
        self._marker_prefix = f"lumora-test-sync {uuid.uuid4()} "
        self._markers = 0
        deadline = time.monotonic() + MESSAGE_DEADLINE_S
        while ready not in self._read_frames():
            if self._drain.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("the debug monitor did not start")
            time.sleep(_POLL_INTERVAL_S)

    def close(self) -> None:
        self._drain.kill()
        self._drain.wait()
        os.unlink(self._log.name)

    def _read_frames(self) -> list[str]:
        with open(self._log.name, "rb") as log:
            log.seek(self._offset)
            data = log.read()
        frames = []
        position = 0
        while position + _FRAME_HEADER.size <= len(data):
            (size,) = _FRAME_HEADER.unpack_from(data, position)
            end = position + _FRAME_HEADER.size + size
            if end > len(data):
                break  # the rest of this frame is still being written
            frames.append(data[position + _FRAME_HEADER.size : end].decode("utf-8"))
            position = end
        self._offset += position
        return frames

    def _sync(self) -> None:
        """Returns once every message sent before the call has been read: the
        channel is one queue, so a marker sent now arrives after them."""
        self._markers += 1
        marker = f"{self._marker_prefix}{self._markers}"
        ctypes.windll.kernel32.OutputDebugStringW(marker)
        deadline = time.monotonic() + MESSAGE_DEADLINE_S
        while True:
            for frame in self._read_frames():
                if frame == marker:
                    return
                if not frame.startswith(self._marker_prefix):
                    self._messages.append(frame)
            if time.monotonic() > deadline:
                raise AssertionError("the debug monitor stopped reading")
            time.sleep(_POLL_INTERVAL_S)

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
        """Waits until `message` has arrived; returns the messages so far."""
        deadline = time.monotonic() + timeout
        while message not in self.messages():
            if time.monotonic() > deadline:
                raise AssertionError(f"{message!r} did not arrive; got {self._messages!r}")
            time.sleep(_POLL_INTERVAL_S)
        return list(self._messages)


# msvcrt's _wopen flags and mode.
_O_WRONLY = 0x0001
_O_CREAT = 0x0100
_O_TRUNC = 0x0200
_O_TEXT = 0x4000
_S_IWRITE = 0x0080


class CrtStdout:
    """msvcrt's standard output pointed at a file of our own until close();
    read() returns what was written since the last read. Descriptor 1 keeps
    text mode, as on a console, and the lines are read back with Python's
    universal newlines."""

    def __init__(self) -> None:
        self._crt = ctypes.cdll.msvcrt
        log = tempfile.NamedTemporaryFile(prefix="lumora-stdout-", delete=False)
        log.close()
        self._path = log.name
        self._offset = 0
        self._crt.fflush(None)
        self._saved = self._crt._dup(1)
        descriptor = self._crt._wopen(
            ctypes.c_wchar_p(self._path), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT, _S_IWRITE
        )
        if self._saved < 0 or descriptor < 0 or self._crt._dup2(descriptor, 1) != 0:
            raise OSError("msvcrt's standard output could not be redirected")
        self._crt._close(descriptor)

    def read(self) -> str:
        self._crt.fflush(None)
        with open(self._path, encoding="utf-8", newline=None) as log:
            log.seek(self._offset)
            text = log.read()
            self._offset = log.tell()
        return text

    def close(self) -> None:
        self._crt.fflush(None)
        self._crt._dup2(self._saved, 1)
        self._crt._close(self._saved)
        os.unlink(self._path)
