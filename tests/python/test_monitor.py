"""lumora-monitor prints what arrives on the debugger channel, byte for byte."""

import os
import select
import socket
import subprocess
import sys
import time

import pytest

from lumora_kit import monitor as lumora_monitor

DEADLINE_S = 10.0  # generous: only bounds a wait for output that must come


def read_until(stream, expected: bytes) -> bytes:
    data = b""
    deadline = time.monotonic() + DEADLINE_S
    while not data.endswith(expected) and len(data) < len(expected):
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([stream], [], [], remaining)[0]:
            break
        chunk = os.read(stream.fileno(), 65536)
        if not chunk:
            break
        data += chunk
    return data


@pytest.fixture
def monitor():
    # The monitor listens on this test's own process address, where nobody
    # else writes.
    process = subprocess.Popen(
        [sys.executable, "-m", "lumora_kit.monitor", "--pid", str(os.getpid())],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    try:
        expected = f"lumora-monitor: listening on @lumora-debug.{os.getpid()}\n".encode()
        assert read_until(process.stderr, expected) == expected
        yield process
    finally:
        process.terminate()
        process.wait()


def test_prints_each_message_as_it_arrives(monitor):
    messages = ["CloseDevice ++ \n", "isOpened ++\n", "caf\u00e9 \u20ac\r\n", "no line end"]
    with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as sender:
        for message in messages:
            sender.sendto(message.encode(), lumora_monitor.address(os.getpid()))
    expected = "".join(messages).encode()
    assert read_until(monitor.stdout, expected) == expected


def test_refuses_an_address_that_is_already_listened_on():
    with lumora_monitor.open_listener(os.getpid()):
        result = subprocess.run(
            [sys.executable, "-m", "lumora_kit.monitor", "--pid", str(os.getpid())],
            capture_output=True,
            text=True,
            timeout=60,
        )
    assert result.returncode == 1
    assert result.stderr.startswith(f"lumora-monitor: cannot listen on @lumora-debug.{os.getpid()}")


def test_addresses():
    assert lumora_monitor.address() == b"\0lumora-debug"
    assert lumora_monitor.address(42) == b"\0lumora-debug.42"
