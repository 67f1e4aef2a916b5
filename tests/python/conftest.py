"""Fixtures shared by the Python tests: virtual cameras described for one test,
and what the module writes on its two trace channels, the debugger channel (a
datagram socket per process; on Windows the system's debug monitor, see
windows_channels.py) and the C standard output stream.

On Windows (the official interpreter under Wine in scripts/windows-test.sh)
the virtual cameras are the same, behind a media source of our own; what
cannot be shown there is skipped with its reason (windows_limits.py)."""

from __future__ import annotations

import contextlib
import ctypes
import json
import os
import socket
import subprocess
import sys
import tempfile
import uuid
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

import lumora
import windows_channels
from windows_limits import (
    end_at_once_under_wine,
    mark_windows_limits,
    note_exit_status,
    skip_faults_windows_cannot_inject,
)
from framed_log import FramedLogChannel
from lumora_kit import monitor as lumora_monitor

WINDOWS = sys.platform == "win32"
# The fixtures that describe or plug in a virtual camera.

VARIABLE = "LUMORA_VIRTUAL_CAMERAS"
# The formats of a camera described without any.
FORMATS = [{"pixelFormat": "YUY2", "width": 64, "height": 48}]

# The queue of a datagram socket holds net.unix.max_dgram_qlen messages (10 on
# a bare kernel, 512 where systemd sets it); a burst beyond that can be dropped by
# the sender, which waits only briefly. The length is taken when a socket is made.
_QUEUE_LENGTH_SETTING = "/proc/sys/net/unix/max_dgram_qlen"
_WANTED_QUEUE_LENGTH = 512

# Drains the socket it inherits into a file, one length-prefixed frame per
# datagram. A process of its own keeps draining while a module call holds the
# interpreter lock of the test process.
_DRAIN_SCRIPT = r"""
import socket, struct, sys
sock = socket.socket(fileno=int(sys.argv[1]))
with open(sys.argv[2], "ab", buffering=0) as out:
    while True:
        data = sock.recv(1 << 16)
        out.write(struct.pack("<I", len(data)) + data)
"""


def flush_c_stdout() -> None:
    """Flushes the C runtime's standard output, which the module writes without flushing."""
    (ctypes.cdll.msvcrt if WINDOWS else ctypes.CDLL(None)).fflush(None)


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers", "virtual_cameras: reads a virtual camera description"
    )

def pytest_sessionfinish(session: pytest.Session, exitstatus: int) -> None:
    note_exit_status(exitstatus)


@pytest.hookimpl(tryfirst=True)
def pytest_unconfigure(config: pytest.Config) -> None:
    end_at_once_under_wine(config)


def pytest_collection_modifyitems(items: list[pytest.Item]) -> None:
    mark_windows_limits(items)


@contextlib.contextmanager
def _long_socket_queue():
    """Raises the datagram queue length while a socket is made, where allowed."""
    try:
        with open(_QUEUE_LENGTH_SETTING) as setting:
            old = int(setting.read())
    except OSError:
        yield
        return
    if old >= _WANTED_QUEUE_LENGTH or not os.access(_QUEUE_LENGTH_SETTING, os.W_OK):
        yield
        return
    with open(_QUEUE_LENGTH_SETTING, "w") as setting:
        setting.write(str(_WANTED_QUEUE_LENGTH))
    try:
        yield
    finally:
        with open(_QUEUE_LENGTH_SETTING, "w") as setting:
            setting.write(str(old))


def long_socket_queue_available() -> bool:
    """Whether a listener can hold a burst of _WANTED_QUEUE_LENGTH messages."""
    try:
        with open(_QUEUE_LENGTH_SETTING) as setting:
            length = int(setting.read())
    except OSError:
        return False
    return length >= _WANTED_QUEUE_LENGTH or os.access(_QUEUE_LENGTH_SETTING, os.W_OK)


class DebugChannel(FramedLogChannel):
    """Listens on the debugger-channel address of this process, so it reads
    exactly what the module (loaded in this process) writes there."""

    _STOPPED = "the debug channel listener stopped reading"

    def __init__(self) -> None:
        self._log = tempfile.NamedTemporaryFile(prefix="lumora-debug-", delete=False)
        self._log.close()
        with _long_socket_queue():
            sock = lumora_monitor.open_listener(os.getpid())
        self._address = lumora_monitor.address(os.getpid())
        try:
            self._drain = subprocess.Popen(
                [sys.executable, "-c", _DRAIN_SCRIPT, str(sock.fileno()), self._log.name],
                pass_fds=[sock.fileno()],
            )
        finally:
            sock.close()  # the drain process holds the bound socket now
        self._offset = 0
        self._messages: list[str] = []
        self._marker_prefix = f"\0lumora-test-sync {uuid.uuid4()} "
        self._markers = 0

    def close(self) -> None:
        self._drain.terminate()
        self._drain.wait()
        os.unlink(self._log.name)
        with contextlib.suppress(FileNotFoundError):
            os.unlink(self._address)

    def _send_marker(self, marker: str) -> None:
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as sender:
            sender.sendto(marker.encode(), self._address)  # blocks while the queue is full


class Console:
    """What the module writes to the C standard output stream."""

    def __init__(self, capfd: pytest.CaptureFixture[str]) -> None:
        self._capfd = capfd
        self._crt = windows_channels.CrtStdout() if WINDOWS else None
        self.read()  # output of earlier tests still in the C buffer is not ours

    def read(self) -> str:
        """Everything written to standard output since the last read."""
        flush_c_stdout()
        sys.stdout.flush()
        python_out = self._capfd.readouterr().out
        return python_out if self._crt is None else self._crt.read() + python_out

    def close(self) -> None:
        if self._crt is not None:
            self._crt.close()


@pytest.fixture
def debug_channel():
    channel = windows_channels.DebugBufferChannel() if WINDOWS else DebugChannel()
    try:
        yield channel
    finally:
        channel.close()


@pytest.fixture
def console(capfd):
    reader = Console(capfd)
    yield reader
    reader.close()


def _camera(
    name: str,
    formats: list[dict[str, Any]] | None = None,
    *,
    vendor: str = "046d",
    product: str = "0825",
    own_path: bool = False,
    **more: Any,
) -> dict[str, Any]:
    """One virtual camera: `formats` (FORMATS when not given), the USB ids, and
    the further members in `more`. With `own_path` it gets a device path no
    other camera had: the controls of a described camera keep their values as
    long as it stays plugged, and such a camera starts afresh."""
    described = {
        "name": name,
        "vendorId": vendor,
        "productId": product,
        "formats": formats if formats is not None else FORMATS,
    }
    if own_path:
        serial = uuid.uuid4().hex
        described["devicePath"] = (
            f"\\\\?\\usb#vid_{vendor}&pid_{product}&mi_00#{serial}"
            "#{65e8773d-8f56-11d0-a3b9-00a0c9223196}"
        )
    return {**described, **more}


def _format(
    pixel_format: str, width: int, height: int, num: int = 30, den: int = 1
) -> dict[str, Any]:
    """One format of a virtual camera, at num/den frames a second."""
    return {"pixelFormat": pixel_format, "width": width, "height": height, "frameRate": [num, den]}


@pytest.fixture
def fmt() -> Callable[..., dict[str, Any]]:
    """Builds one format of a virtual camera (see _format)."""
    return _format


@pytest.fixture
def camera() -> Callable[..., dict[str, Any]]:
    """Builds one virtual camera's description (see _camera)."""
    return _camera


@pytest.fixture
def describe(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Callable[..., Path]:
    """Plugs the cameras given (replacing earlier ones, the file replaced whole
    as plugging a camera in would) for this test; with `faults`, arms those.
    Returns the description file. The camera is closed when the test ends."""
    path = tmp_path / "cameras.json"

    def write(*cameras: dict[str, Any], faults: list[dict[str, Any]] | None = None) -> Path:
        skip_faults_windows_cannot_inject(faults)
        description: dict[str, Any] = {"cameras": list(cameras)}
        if faults is not None:
            description["faults"] = faults
        staging = path.with_suffix(".new")
        staging.write_text(json.dumps(description), encoding="utf-8")
        os.replace(staging, path)
        monkeypatch.setenv(VARIABLE, str(path))
        return path

    yield write
    lumora.Cam().closeDevice()
    lumora.Cam().closeDevice()
