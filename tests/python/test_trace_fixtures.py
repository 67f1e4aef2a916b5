"""The fixtures that read the module's trace channels read them whole."""

import ctypes
import os
import socket
import sys

import pytest

from lumora_kit import monitor as lumora_monitor

from conftest import flush_c_stdout, long_socket_queue_available

BURST = 200


@pytest.mark.skipif(sys.platform == "win32", reason="the Unix-socket debugger channel is Linux's")
@pytest.mark.skipif(
    not long_socket_queue_available(), reason="net.unix.max_dgram_qlen is short and read-only"
)
def test_debug_channel_keeps_a_burst_sent_without_waiting(debug_channel):
    # As the module sends: never blocking, so a short queue would lose messages.
    messages = [f"message {i}\r\n" for i in range(BURST)]
    with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as sender:
        for message in messages:
            sender.sendto(message.encode(), socket.MSG_DONTWAIT, lumora_monitor.address(os.getpid()))
    assert debug_channel.messages() == messages
    debug_channel.clear()
    assert debug_channel.messages() == []


def test_console_reads_unflushed_c_output(console):
    # The C runtime the module writes through: msvcrt on Windows.
    libc = ctypes.cdll.msvcrt if sys.platform == "win32" else ctypes.CDLL(None)
    libc.printf(b"Open Devices")
    libc.printf(b"Ostra-next\n")
    assert console.read() == "Open DevicesOstra-next\n"
    flush_c_stdout()
    assert console.read() == ""
