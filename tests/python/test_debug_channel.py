"""The debugger channel as another process sees it: private to the user, and
never held up by a listener that stops reading."""

import os
import socket
import subprocess
import sys

import pytest

pytestmark = pytest.mark.skipif(
    sys.platform == "win32", reason="the Unix-socket debugger channel is Linux's"
)

import lumora
from lumora_kit import monitor as lumora_monitor

# Far more messages than a listener's queue holds.
BURST = 3000
CLOSE_LINE = "CloseDevice ++ \n"


def receive_all(sock):
    messages = []
    while True:
        try:
            messages.append(sock.recv(lumora_monitor.MAX_DATAGRAM).decode())
        except BlockingIOError:
            return messages


def test_a_listener_that_stops_reading_loses_messages_not_time():
    listener = lumora_monitor.open_listener(os.getpid())
    listener.setblocking(False)
    try:
        cam = lumora.Cam()
        cam.closeDevice()  # reports whatever earlier tests left unreported
        receive_all(listener)
        for _ in range(BURST):
            assert cam.closeDevice() == (True,)
        queued = receive_all(listener)
        assert 0 < len(queued) < BURST
        assert set(queued) == {CLOSE_LINE}

        cam.closeDevice()
        listener.setblocking(True)
        assert listener.recv(lumora_monitor.MAX_DATAGRAM).decode() == CLOSE_LINE
        dropped = BURST - len(queued)
        note = f"Debugger channel: {dropped} messages dropped\r\n"
        assert listener.recv(lumora_monitor.MAX_DATAGRAM).decode() == note
    finally:
        lumora_monitor.close_listener(listener, os.getpid())


_CLOSE_SCRIPT = "import lumora; lumora.Cam().closeDevice()"


@pytest.mark.parametrize("mode, heard", [(0o700, True), (0o750, False), (0o755, False)])
def test_nothing_is_sent_into_a_directory_others_can_enter(tmp_path, mode, heard):
    # A directory that someone else could enter (or made for us) may hold a
    # listener of theirs.
    directory = tmp_path / "lumora"
    directory.mkdir()
    os.chmod(directory, mode)
    with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as listener:
        listener.bind(str(directory / "debug"))
        listener.setblocking(False)
        env = dict(os.environ, XDG_RUNTIME_DIR=str(tmp_path))
        subprocess.run([sys.executable, "-c", _CLOSE_SCRIPT], env=env, check=True, timeout=60)
        assert receive_all(listener) == ([CLOSE_LINE] if heard else [])


def test_abstract_names_hear_nothing(debug_channel):
    # Any user can bind an abstract name; the channel never sends to one.
    squatters = []
    for name in (b"\0lumora-debug", f"\0lumora-debug.{os.getpid()}".encode()):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        try:
            sock.bind(name)
        except OSError:
            sock.close()
            continue
        sock.setblocking(False)
        squatters.append(sock)
    assert squatters
    lumora.Cam().closeDevice()
    assert debug_channel.messages() == [CLOSE_LINE]
    for sock in squatters:
        with sock:
            assert receive_all(sock) == []
