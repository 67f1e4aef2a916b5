"""The `lumora` command, run as a user runs it: through a subprocess, and in
a terminal (a pty) for the progress bar."""

from __future__ import annotations

import importlib.metadata
import json
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import time
import urllib.request
from pathlib import Path

import cv2
import numpy as np
import pytest

from kit_support import camera
import lumora_kit
from lumora_kit import Camera, cli
from lumora_kit.stop_signals import STOP_SIGNALS

DEADLINE_S = 60.0  # generous: bounds waits for output that must come
EXIT_BAD_INPUT, EXIT_FAILED, EXIT_INTERRUPTED = 2, 1, 130


def command() -> list[str]:
    """The installed `lumora` script next to this Python, else the package's __main__."""
    script = Path(sys.executable).parent / "lumora"
    return [str(script)] if script.exists() else [sys.executable, "-m", "lumora_kit"]


def lumora(*args: str, check: bool = True) -> subprocess.CompletedProcess[str]:
    result = subprocess.run([*command(), *args], capture_output=True, text=True, timeout=DEADLINE_S)
    if check:
        assert result.returncode == 0, result.stderr
    return result


def test_help_names_every_command():
    result = lumora("--help")
    assert result.stdout.startswith("usage: lumora [-h] "), result.stdout
    listed = set(re.findall(r"^    (\w+) ", result.stdout, re.MULTILINE))
    assert {"list", "formats", "controls", "set", "grab", "record", "serve", "monitor"} <= listed
    assert result.stderr == ""


@pytest.mark.parametrize("as_json", [False, True])
def test_a_name_outside_the_output_code_page_is_escaped_not_fatal(describe, monkeypatch, as_json):
    # Windows writes a pipe or file in the ANSI code page (cp1252 in the west),
    # which has no Japanese; the encoding is forced here to show it anywhere.
    describe(camera("Kamera \u30ab\u30e1\u30e9"))
    monkeypatch.setenv("PYTHONIOENCODING", "cp1252")
    if as_json:
        assert json.loads(lumora("--json", "list").stdout)[0]["name"] == "Kamera \u30ab\u30e1\u30e9"
    else:
        assert "Kamera \\u30ab\\u30e1\\u30e9" in lumora("list").stdout


def test_list(two_cameras):
    out = lumora("list").stdout.splitlines()
    assert [re.split(r"\s{2,}", line.strip()) for line in out] == [
        ["0", "Kit Colour Camera", "046D:0825", "virtual:0", two_cameras[0]["devicePath"].upper()],
        ["1", "Kit Mono Camera", "046D:0825", "virtual:1", two_cameras[1]["devicePath"].upper()],
    ]
    assert json.loads(lumora("list", "--json").stdout)[1] == {
        "index": 1, "name": "Kit Mono Camera", "vid": "046D", "pid": "0825",
        "path": two_cameras[1]["devicePath"].upper(),
        "node": "virtual:1", "by_id": [], "by_path": [], "serial": "", "port": "",
    }  # fmt: skip


def test_list_without_cameras_is_empty_not_an_error(describe):
    describe()
    assert json.loads(lumora("--json", "list").stdout) == []
    assert lumora("list").stderr == "no camera found\n"


def test_list_says_why_a_description_was_ignored(describe):
    path = describe(camera("Typo", [{"pixelFormat": "YUYV", "width": 64, "height": 48}]))
    for args in (["list"], ["list", "--json"], ["formats", "0"]):
        result = lumora(*args, check=False)
        warning = f'lumora: warning: virtual cameras ignored: {path}: cameras[0].formats[0].pixelFormat: unknown pixel format "YUYV"'
        assert result.stderr.startswith(warning), result.stderr
        assert result.stderr.count("warning:") == 1
    assert "no camera found" in lumora("list").stderr
    describe(camera("Fixed"))
    assert "warning" not in lumora("list").stderr


@pytest.mark.virtual_cameras
def test_list_says_why_a_description_given_as_text_was_ignored(monkeypatch):
    typo = camera("Typo", controls=[{"name": "brigthness", "min": 0, "max": 10}])
    monkeypatch.setenv("LUMORA_VIRTUAL_CAMERAS", json.dumps({"cameras": [typo]}))
    result = lumora("list")
    assert result.stderr.startswith(
        'lumora: warning: virtual cameras ignored: LUMORA_VIRTUAL_CAMERAS: cameras[0].controls[0].name: '
        'unknown control "brigthness" (known: brightness, contrast, hue,'
    ), result.stderr
    assert result.stderr.endswith(", focus, exposure_time)\nno camera found\n")


def test_formats(two_cameras):
    result = lumora("formats", "1")
    assert result.stdout.splitlines() == [
        "Kit Mono Camera (camera 1), now Y8 40x30 at 30 fps",
        "   0  Y8       40x30     30.000 fps",
        "   1  Y16      40x30     15.000 fps",
    ]
    data = json.loads(lumora("formats", "Kit Mono Camera", "--json").stdout)
    assert data["formats"] == [
        {"pixel_format": "Y8", "width": 40, "height": 30, "fps": 30, "rate": [30, 1]},
        {"pixel_format": "Y16", "width": 40, "height": 30, "fps": 15, "rate": [15, 1]},
    ]
    assert data["current"] == data["formats"][0] and data["camera"]["index"] == 1


def test_controls(two_cameras):
    lines = lumora("controls", "0").stdout.splitlines()
    assert lines[0] == "Kit Colour Camera (camera 0)"
    assert lines[2].split() == ["brightness", "128", "0", "255", "1", "128", "no", "manual", "rw"]
    assert lines[3].split() == ["hue", "0", "-180", "180", "1", "0", "no", "manual", "rw"]
    assert lines[6].startswith("  exposure -6 (1/64 s) ")
    data = json.loads(lumora("--json", "controls", "0").stdout)["controls"]
    assert [c["name"] for c in data] == ["brightness", "hue", "gamma", "white_balance", "exposure", "exposure_time"]
    assert data[3] == {
        "name": "white_balance", "id": 7, "value": 4600, "min": 2800, "max": 6500, "step": 10,
        "default": 4600, "automatic": True, "auto_supported": True, "menu": {}, "seconds": None,
        "writable": True, "has_auto_mode": True,
    }  # fmt: skip


def test_controls_says_which_reads_the_camera_refused(describe):
    describe(camera("Kit Refusing Camera"), faults=[{"call": "ControlGet", "result": "0x80004005", "nth": 1}])
    for args in (["controls", "0"], ["--json", "controls", "0"]):
        result = lumora(*args, check=False)
        assert (result.returncode, result.stderr) == (
            EXIT_FAILED, "lumora: error: the camera refused to read brightness (id 0) (0x80004005)\n"
        )  # fmt: skip
    data = json.loads(result.stdout)
    assert [c["name"] for c in data["controls"]] == ["hue", "gamma", "white_balance", "exposure", "exposure_time"]
    assert data["refused"] == {"brightness": "the camera refused to read brightness (id 0) (0x80004005)"}
    lines = lumora("controls", "0", check=False).stdout.splitlines()
    assert [line.split()[0] for line in lines[2:]] == ["hue", "gamma", "white_balance", "exposure", "exposure_time"]


def test_set_writes_values_and_modes(two_cameras):
    data = json.loads(lumora("set", "0", "brightness=200", "gamma=0x78", "--json").stdout)["controls"]
    assert [(c["name"], c["value"]) for c in data] == [("brightness", 200), ("gamma", 120)]
    assert lumora("set", "0", "exposure", "--auto").stdout.split()[-2:] == ["auto", "rw"]
    assert lumora("set", "0", "exposure", "--manual").stdout.split()[-2:] == ["manual", "rw"]


def test_set_writes_any_control_and_menu_labels(describe):
    describe(camera("Kit Lens Camera", controls=[
        {"name": "focus", "min": 0, "max": 250, "step": 5, "default": 50, "autoCapable": True, "mode": "auto"},
        {"name": "zoom", "min": 100, "max": 500, "default": 100},
        {"name": "power_line_frequency", "min": 0, "max": 3, "default": 1},
    ]))  # fmt: skip
    lines = lumora("set", "0", "focus=40", "zoom=300", "power_line_frequency=60Hz").stdout.splitlines()
    assert [line.split()[:2] for line in lines] == [["focus", "40"], ["zoom", "300"], ["power_line_frequency", "2"]]
    assert "power_line_frequency 2 (60 Hz)" in lines[2] and lines[0].split()[-2] == "manual"
    assert lumora("set", "0", "focus", "--auto").stdout.split()[-2] == "auto"
    refused = lumora("set", "0", "power_line_frequency=70Hz", check=False)
    assert refused.returncode == 2
    assert "power_line_frequency has no choice '70Hz'; choices: 0 (disabled), 1 (50 Hz), 2 (60 Hz), 3 (auto)" in refused.stderr


@pytest.mark.parametrize(
    "args, message",
    [
        (["formats", "7"], "no camera with index 7; cameras present: 0: Kit Colour Camera, 1: Kit Mono Camera"),
        (["controls", "Webcam"], "no camera named 'Webcam'; cameras present:"),
        (["formats", "²"], "no camera named '²'; cameras present:"),
        (["set", "0", "brightnes=3"], "unknown control 'brightnes'; known: brightness, contrast,"),
        (["set", "0", "focus=3"], "the camera has no control 'focus'; it offers: brightness, hue,"),
        (["set", "0", "brightness=300"], "brightness 300 is out of range 0..255"),
        (["set", "0", "brightness=1", "gamma=105"], "gamma 105 is off its step of 10 from 100 (nearest: 100)"),
        (["set", "0", "brightness=high"], "'brightness=high': 'high' is not a whole number"),
        (["set", "0", "brightness"], "'brightness' is not NAME=VALUE (or add --auto / --manual to switch the mode)"),
        (["set", "0", "hue", "--auto"], "hue has no automatic mode lumora can switch on this camera; these have one: "
                                        "white_balance, exposure"),
        (["grab", "0", "--size", "640by480"], "size '640by480' is not WIDTHxHEIGHT, for example 640x480"),
        (["grab", "0", "--size", "0x480"], "size '0x480' must be positive in both directions"),
        (["grab", "0", "--size", "64x48", "--format", "NV12"], "the camera does not offer NV12 64x48; it offers"),
        (["grab", "0", "--count", "0"], "argument --count: '0' must be at least 1 (see lumora grab --help)"),
        (["grab", "9"], "no camera with index 9;"),
        (["frobnicate"], "argument COMMAND: invalid choice: 'frobnicate'"),
        (["serve", "0", "--port", "70000"], "argument --port: '70000' is not a port number (0 to 65535)"),
        (["serve", "0", "--port", "http"], "argument --port: 'http' is not a port number"),
        (["serve", "9"], "no camera with index 9;"),
        ([], "the following arguments are required: COMMAND (see lumora --help)"),
    ],
)  # fmt: skip
def test_bad_input_is_one_line_on_stderr_and_exit_2(two_cameras, tmp_path, args, message):
    result = lumora(*args, check=False)
    assert result.returncode == EXIT_BAD_INPUT
    assert result.stdout == ""
    lines = result.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("lumora"), result.stderr
    assert message in lines[0]


@pytest.fixture
def read_only_folder(tmp_path):
    """A read-only file system (root writes anywhere else)."""
    folder = tmp_path / "read-only"
    folder.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=64k", "tmpfs", str(folder)], capture_output=True)
    if mounted.returncode != 0:
        pytest.skip("cannot mount a read-only file system here")
    try:
        yield folder
    finally:
        subprocess.run(["umount", "-l", str(folder)], check=True)


@pytest.mark.parametrize("command_name", ["grab", "record"])
@pytest.mark.parametrize(
    "where, reason",
    [("/proc/lumora-takes/x", "cannot write to /proc/lumora-takes"),
     ("READ-ONLY/takes", "Read-only file system")],
)  # fmt: skip
def test_an_output_folder_that_cannot_be_made_is_one_line(two_cameras, tmp_path, command_name, where, reason,
                                                          request):  # fmt: skip
    if where.startswith("READ-ONLY"):
        where = where.replace("READ-ONLY", str(request.getfixturevalue("read_only_folder")))
    extra = ["--count", "2"] if command_name == "record" else []
    result = lumora(command_name, "0", *extra, "--out", where, check=False)
    assert result.returncode == EXIT_FAILED
    assert len(result.stderr.splitlines()) == 1 and result.stderr.startswith("lumora: error: "), result.stderr
    assert reason in result.stderr


@pytest.mark.parametrize(
    "args, folder",
    [(["record", "0", "--count", "2"], "camera-0.mkv"), (["record", "0", "--count", "2"], "camera-0.jsonl"),
     (["grab", "0"], "frame-00000.png")],
)  # fmt: skip
def test_force_never_replaces_a_folder_named_like_an_output_file(two_cameras, tmp_path, args, folder):
    (tmp_path / folder).mkdir()
    (tmp_path / folder / "kept").write_text("mine")
    result = lumora(*args, "--out", str(tmp_path), "--force", check=False)
    assert result.returncode == EXIT_BAD_INPUT
    assert result.stderr == f"lumora: error: {tmp_path / folder} is a folder; lumora writes a file of that name and " \
                            "replaces files only\n"  # fmt: skip
    assert (tmp_path / folder / "kept").read_text() == "mine"


@pytest.mark.parametrize("raw, names", [(False, ["frame-00000.png", "frame-00001.png"]),
                                        (True, ["frame-00000-UYVY-64x48.raw", "frame-00001-UYVY-64x48.raw"])])
def test_grab_refuses_to_overwrite_an_earlier_run_without_force(two_cameras, tmp_path, raw, names):
    out = tmp_path / "frames"
    args = ["grab", "0", "--size", "64x48", "--format", "UYVY", "--count", "2", "--out", str(out),
            *(["--raw"] if raw else [])]  # fmt: skip
    lumora(*args)
    assert sorted(p.name for p in out.iterdir()) == names
    (out / names[1]).write_bytes(b"an earlier run")
    result = lumora(*args, "--count", "5", check=False)
    assert result.returncode == EXIT_BAD_INPUT
    assert result.stderr == f"lumora: error: {out / names[0]} exists; use --force to overwrite it\n"
    assert (out / names[1]).read_bytes() == b"an earlier run"
    assert len(list(out.iterdir())) == 2  # nothing written
    lumora(*args, "--force")
    assert (out / names[1]).read_bytes() != b"an earlier run"


def test_set_checks_every_item_before_writing_any(two_cameras, capsys):
    # In this process, where the virtual camera keeps its values between opens.
    assert cli.main(["set", "0", "brightness=10", "gamma=105"]) == EXIT_BAD_INPUT
    with Camera(0) as cam:
        assert cam.controls["brightness"].value == 128


def test_camera_that_does_not_open_exits_1(describe):
    describe(camera("Broken"), faults=[{"call": "ActivateObject", "nth": 0}])
    result = lumora("formats", "0", check=False)
    assert (result.returncode, result.stderr) == (
        EXIT_FAILED, "lumora: error: camera 0 (Broken) did not open: it could not be activated, or it is no longer listed under its path\n"
    )


def test_module_progress_lines_stay_off_the_output(two_cameras):
    for args in (["formats", "0"], ["controls", "0"], ["set", "0", "brightness=3"]):
        assert "Ostra" not in lumora(*args).stdout


@pytest.mark.parametrize("kind", [[], ["--jpeg"], ["--jpeg", "--quality", "40"], ["--raw"]])
def test_grab_writes_frames(two_cameras, tmp_path, kind):
    out = tmp_path / "frames"
    args = ["grab", "0", "--size", "64x48", "--format", "UYVY", "--count", "3", "--out", str(out), "--json"]
    data = json.loads(lumora(*args, *kind).stdout)
    assert data["format"] == {"pixel_format": "UYVY", "width": 64, "height": 48, "fps": 30, "rate": [30, 1]}
    assert not data["interrupted"]
    paths = [Path(f["path"]) for f in data["frames"]]
    assert sorted(p.name for p in out.iterdir()) == [p.name for p in paths]
    for path in paths:
        if kind == ["--raw"]:
            assert path.name.endswith("-UYVY-64x48.raw") and path.stat().st_size == 64 * 48 * 2
        else:
            assert path.suffix == (".jpg" if "--jpeg" in kind else ".png")
            assert cv2.imread(str(path)).shape == (48, 64, 3)


@pytest.mark.parametrize("folder", ["Aufnahmen \u00fc", "\u9332\u753b \u65e5\u672c"])
def test_grab_writes_into_a_folder_with_any_name(two_cameras, tmp_path, folder):
    # On Windows the path is written with backslashes, and its name is outside
    # the ANSI code page that narrow file names use there.
    out = tmp_path / folder / "frames"
    data = json.loads(lumora("grab", "0", "--size", "64x48", "--format", "UYVY", "--count", "2",
                             "--out", str(out), "--json").stdout)  # fmt: skip
    paths = [Path(f["path"]) for f in data["frames"]]
    assert sorted(p.name for p in out.iterdir()) == sorted(p.name for p in paths)
    for path in paths:  # OpenCV's imread takes narrow names only
        assert cv2.imdecode(np.fromfile(path, np.uint8), cv2.IMREAD_COLOR).shape == (48, 64, 3)


@pytest.mark.parametrize("kind, suffix", [([], ".png"), (["--jpeg"], ".jpg"), (["--raw"], ".jpg")])
def test_grab_of_an_mjpg_camera_writes_pictures(describe, tmp_path, kind, suffix):
    # A virtual camera's MJPG frames are real JPEGs: --raw and --jpeg write them as they came.
    describe(camera("Kit MJPG Camera", [{"pixelFormat": "MJPG", "width": 64, "height": 48}]))
    out = tmp_path / "frames"
    args = ["grab", "0", "--count", "2", "--out", str(out), "--json"]
    data = json.loads(lumora(*args, *kind).stdout)
    for written in data["frames"]:
        path = Path(written["path"])
        assert path.suffix == suffix
        assert path.read_bytes().startswith(b"\xff\xd8") == (suffix == ".jpg")
        assert cv2.imread(str(path)).shape == (48, 64, 3)


@pytest.mark.parametrize(
    "args, said",
    [(["--quality", "50"], "--quality is for --jpeg"), (["--jpeg", "--quality", "101"], "must be at most 100"),
     (["--jpeg", "--raw"], "not allowed with argument")],
)  # fmt: skip
def test_grab_refuses_a_bad_image_choice(two_cameras, tmp_path, args, said):
    result = lumora("grab", "0", "--out", str(tmp_path / "frames"), *args, check=False)
    assert result.returncode != 0 and said in result.stderr
    assert not (tmp_path / "frames").exists()


def test_grab_shows_a_progress_bar_in_a_terminal(two_cameras, tmp_path):
    import fcntl  # POSIX terminals only
    import pty
    import termios

    pid, fd = pty.fork()
    if pid == 0:  # the child runs the command with the pty as its terminal, 24x80
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        args = [*command(), "grab", "1", "--count", "20", "--out", str(tmp_path)]
        os.execv(args[0], args)
    screen = b""
    deadline = time.monotonic() + DEADLINE_S
    while time.monotonic() < deadline:
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # the child closed the terminal
            break
        if not chunk:
            break
        screen += chunk
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    assert os.waitstatus_to_exitcode(status) == 0, screen
    text = screen.decode(errors="replace")
    assert "grab: 100%" in text and "20/20" in text and "\r" in text
    assert len(list(tmp_path.glob("frame-*.png"))) == 20


@pytest.mark.parametrize("stop", STOP_SIGNALS, ids=lambda s: s.name)
def test_ctrl_c_during_grab_closes_the_camera_and_keeps_whole_frames(describe, tmp_path, stop):
    # SIGTERM (kill, timeout, systemd) and SIGHUP (a closed terminal) stop it as Ctrl-C does.
    describe(camera("Slow", [{"pixelFormat": "UYVY", "width": 64, "height": 48, "frameRate": 20}], pacing="frameRate"))
    out = tmp_path / "frames"
    process = subprocess.Popen(
        [*command(), "grab", "0", "--count", "100000", "--out", str(out)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
    )  # fmt: skip
    deadline = time.monotonic() + DEADLINE_S
    while len(list(out.glob("frame-*.png"))) < 3 and time.monotonic() < deadline:
        time.sleep(0.05)
    process.send_signal(stop)
    _, stderr = process.communicate(timeout=DEADLINE_S)
    assert process.returncode == EXIT_INTERRUPTED, stderr
    written = sorted(out.iterdir())
    assert len(written) >= 3 and all(p.suffix == ".png" for p in written)
    assert stderr.splitlines()[-1] == f"lumora: error: interrupted; {len(written)} frames written to {out}"
    for path in written:
        assert cv2.imread(str(path)).shape == (48, 64, 3)


@pytest.mark.parametrize("kept", [False, True], ids=["removed", "kept"])
def test_grab_sees_its_camera_removed_from_the_description(describe, tmp_path, kept):
    # Another process rewrites the description while grab streams; nothing
    # lists the cameras in grab's process.
    streamed = camera("Streamed", [{"pixelFormat": "UYVY", "width": 64, "height": 48, "frameRate": 30}],
                      pacing="frameRate")
    other = camera("Other")
    describe(streamed)
    out = tmp_path / "frames"
    process = subprocess.Popen(
        [*command(), "grab", "0", "--count", "100000", "--raw", "--out", str(out)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
    )  # fmt: skip
    try:
        deadline = time.monotonic() + DEADLINE_S
        while len(list(out.glob("frame-*"))) < 3 and time.monotonic() < deadline:
            time.sleep(0.05)
        describe(*([streamed, other] if kept else [other]))
        if kept:
            wanted = len(list(out.glob("frame-*"))) + 10
            deadline = time.monotonic() + DEADLINE_S
            while len(list(out.glob("frame-*"))) < wanted and process.poll() is None:
                assert time.monotonic() < deadline, "grab stopped writing frames"
                time.sleep(0.05)
            assert process.poll() is None, process.communicate()[1]
            return
        _, stderr = process.communicate(timeout=DEADLINE_S)
    finally:
        if process.poll() is None:
            process.kill()
            process.communicate()
    assert process.returncode == EXIT_FAILED
    assert "camera 0 (Streamed) is gone" in stderr.splitlines()[-1], stderr


def test_a_stop_signal_while_frames_are_written_only_sets_the_stop():
    # The commands' pumps write on their own threads while the main thread
    # takes the signal: a KeyboardInterrupt between a file's rename and its
    # record would leave a file the summary does not count.
    import threading

    from lumora_kit.stop_signals import handled

    escaped: list[int] = []
    # raise_signal, not os.kill, which on Windows ends the process.
    for stop in STOP_SIGNALS:
        # Outside the block the signal only notes that it got past it (rather than ending the test run).
        before = signal.signal(stop, lambda signum, _frame: escaped.append(signum)) if stop != signal.SIGINT else None
        try:
            outside = signal.getsignal(stop)
            interrupted = threading.Event()
            with handled(lambda _signum: interrupted.set()):
                signal.raise_signal(stop)
                time.sleep(0.01)  # the handler runs at the next bytecode boundary
                recorded = True
            assert recorded and interrupted.is_set() and escaped == [], stop
            assert signal.getsignal(stop) is outside
        finally:
            if before is not None:
                signal.signal(stop, before)


# `lumora` where the event loop takes no signal handlers, as on Windows.
NO_SIGNAL_HANDLERS = [sys.executable, "-c", """
import asyncio, sys
def refuse(*args): raise NotImplementedError
asyncio.unix_events._UnixSelectorEventLoop.add_signal_handler = refuse
from lumora_kit.cli import main
sys.exit(main(sys.argv[1:]))
"""]


def start_serving(*args: str, lumora: list[str] | None = None) -> tuple[subprocess.Popen[str], list[str]]:
    """`lumora serve` running, and the lines of standard error up to the one
    that says where it serves."""
    process = subprocess.Popen([*(lumora or command()), "serve", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert process.stderr is not None
    lines = []
    while not lines or not lines[-1].startswith("serving"):
        line = process.stderr.readline()  # the server says where it serves, or exits
        assert line, f"lumora serve ended: {lines}"
        lines.append(line)
    return process, lines


@pytest.mark.parametrize(
    "host, shown, warns",
    [(None, "127.0.0.1", False), ("127.0.0.1", "127.0.0.1", False), ("localhost", "localhost", False),
     ("0.0.0.0", "127.0.0.1", True)],  # a browser opens no http://0.0.0.0/
)  # fmt: skip
def test_serve_listens_on_this_machine_unless_told(two_cameras, host, shown, warns):
    process, lines = start_serving("1", "--port", "0", *(["--host", host] if host else []))
    try:
        url = re.search(r"at (http://\S+/) ", lines[-1])
        assert url and lines[-1].startswith("serving Kit Mono Camera (camera 1) at http://")
        assert url.group(1).startswith(f"http://{shown}:")
        warning = [line for line in lines if "warning" in line]
        assert bool(warning) == warns
        if warns:
            assert warning[0].startswith("lumora serve: warning: listening on 0.0.0.0: anyone who can reach")
        port = int(url.group(1).rsplit(":", 1)[1].rstrip("/"))
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/formats", timeout=DEADLINE_S) as reply:
            assert json.load(reply)["current"]["pixel_format"] == "Y8"
    finally:
        process.send_signal(signal.SIGINT)
        _, stderr = process.communicate(timeout=DEADLINE_S)
    assert process.returncode == EXIT_INTERRUPTED, stderr  # as grab and record on Ctrl-C
    assert stderr.endswith("lumora: error: interrupted\n")


def test_ctrl_c_stops_serving_where_the_loop_takes_no_signal_handlers(two_cameras):
    process, _ = start_serving("1", "--port", "0", lumora=NO_SIGNAL_HANDLERS)
    process.send_signal(signal.SIGINT)
    _, stderr = process.communicate(timeout=DEADLINE_S)
    assert (process.returncode, stderr) == (EXIT_INTERRUPTED, "lumora: error: interrupted\n")


def test_serve_on_a_port_in_use_exits_1(two_cameras):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        result = lumora("serve", "0", "--port", str(taken.getsockname()[1]), check=False)
    assert result.returncode == EXIT_FAILED
    assert re.fullmatch(r"lumora: error: cannot listen on 127.0.0.1 port \d+: Address already in use\n", result.stderr)


def test_version_of_the_command_and_the_kit():
    expected = importlib.metadata.version("lumora")
    assert lumora_kit.__version__ == expected
    assert lumora("--version").stdout == f"lumora {expected}\n"


def test_set_resets_to_the_default(two_cameras):
    data = json.loads(lumora("set", "0", "brightness=default", "gamma=DEFAULT", "hue=5", "--json").stdout)["controls"]
    assert [(c["name"], c["value"]) for c in data] == [("brightness", 128), ("gamma", 150), ("hue", 5)]


def test_controls_says_which_can_run_automatically(two_cameras):
    lines = lumora("controls", "0").stdout.splitlines()
    assert lines[1].split()[-4:] == ["can", "auto", "mode", "access"]
    rows = {line.split()[0]: line.split()[-3:] for line in lines[2:]}
    assert rows["brightness"] == ["no", "manual", "rw"]
    assert rows["white_balance"] == ["yes", "auto", "rw"]
    assert rows["exposure"] == ["yes", "manual", "rw"]


@pytest.mark.parametrize("count, said", [(1, "1 frame of"), (2, "2 frames of")])
def test_grab_counts_frames_in_words(two_cameras, tmp_path, count, said):
    result = lumora("grab", "0", "--count", str(count), "--out", str(tmp_path))
    assert result.stderr.splitlines()[-1].startswith(said), result.stderr
