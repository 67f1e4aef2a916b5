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
import subprocess
import sys
import tempfile
import time
import uuid

from framed_log import MESSAGE_DEADLINE_S, POLL_INTERVAL_S, FramedLogChannel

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


class DebugBufferChannel(FramedLogChannel):
    """What process `pid` (this one unless given) writes to the debugger
    channel, read as the system's debug monitor; the interface of the Linux
    DebugChannel."""

    _STOPPED = "the debug monitor stopped reading"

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
            time.sleep(POLL_INTERVAL_S)

    def close(self) -> None:
        self._drain.kill()
        self._drain.wait()
        os.unlink(self._log.name)

    def _send_marker(self, marker: str) -> None:
        ctypes.windll.kernel32.OutputDebugStringW(marker)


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
