"""lumora-monitor prints what arrives on the debugger channel, byte for byte."""

import os
import select
import socket
import subprocess
import sys
import time

import pytest

pytestmark = pytest.mark.skipif(
    sys.platform == "win32", reason="the Unix-socket debugger channel is Linux's"
)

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
        expected = f"lumora-monitor: listening on {lumora_monitor.address(os.getpid())}\n".encode()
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
    listener = lumora_monitor.open_listener(os.getpid())
    try:
        result = subprocess.run(
            [sys.executable, "-m", "lumora_kit.monitor", "--pid", str(os.getpid())],
            capture_output=True,
            text=True,
            timeout=60,
        )
    finally:
        lumora_monitor.close_listener(listener, os.getpid())
    assert result.returncode == 1
    expected = f"lumora-monitor: cannot listen on {lumora_monitor.address(os.getpid())}"
    assert result.stderr.startswith(expected)


def test_replaces_a_socket_file_nobody_holds():
    # A listener that was killed leaves its socket file behind.
    lumora_monitor.open_listener(os.getpid()).close()
    assert os.path.exists(lumora_monitor.address(os.getpid()))
    lumora_monitor.close_listener(lumora_monitor.open_listener(os.getpid()), os.getpid())


@pytest.mark.parametrize("runtime", [None, "/run/user/1234"])
def test_addresses_lie_in_the_users_directory(monkeypatch, runtime):
    if runtime is None:
        monkeypatch.delenv("XDG_RUNTIME_DIR", raising=False)
        directory = f"/tmp/lumora-{os.geteuid()}"
    else:
        monkeypatch.setenv("XDG_RUNTIME_DIR", runtime)
        directory = f"{runtime}/lumora"
    assert lumora_monitor.address() == f"{directory}/debug"
    assert lumora_monitor.address(42) == f"{directory}/debug.42"


def test_the_directory_is_private():
    path = lumora_monitor.make_private_directory()
    info = os.lstat(path)
    assert info.st_uid == os.geteuid()
    assert info.st_mode & 0o777 == 0o700


def test_refuses_a_directory_others_can_enter(monkeypatch, tmp_path):
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(tmp_path))
    (tmp_path / "lumora").mkdir(mode=0o755)
    os.chmod(tmp_path / "lumora", 0o755)
    result = subprocess.run(
        [sys.executable, "-m", "lumora_kit.monitor"], capture_output=True, text=True, timeout=60
    )
    assert result.returncode == 1
    assert "is not a directory only you can enter" in result.stderr
