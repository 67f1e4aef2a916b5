"""Recording cameras to video files, read back with PyAV."""

from __future__ import annotations

import json
import os
import signal
import subprocess
import threading
import time
from fractions import Fraction
from pathlib import Path

import av
import numpy as np
import pytest

import lumora_kit
from kit_support import camera, stamp_counter
from lumora_kit.stop_signals import STOP_SIGNALS
from lumora_kit.video_file import h264_encoder
from test_kit_cli import DEADLINE_S, EXIT_BAD_INPUT, EXIT_FAILED, EXIT_INTERRUPTED, command, lumora

# FFmpeg's name of each raw pixel format as the camera sent it, and its bytes per pixel.
SOURCE = {"YUY2": ("yuyv422", 2), "UYVY": ("uyvy422", 2), "Y8": ("gray", 1), "Y16": ("gray16le", 2)}


def fmt(pixel_format: str, width: int = 32, height: int = 24) -> list[dict]:
    return [{"pixelFormat": pixel_format, "width": width, "height": height}]


def paced(name: str, pixel_format: str = "Y8") -> dict:
    return camera(name, fmt(pixel_format), pacing="frameRate")


def sidecar(path: Path) -> list[dict]:
    return [json.loads(line) for line in path.read_text().splitlines()]


def read_back(path: Path, decode: bool = True) -> tuple[list[av.VideoFrame], list[av.Packet], str]:
    """The decoded frames, the packets as stored, and the codec's name."""
    with av.open(str(path)) as container:
        stream = container.streams.video[0]
        codec = stream.codec_context.name
        packets = [p for p in container.demux(stream) if p.size]
    frames = []
    if decode:
        with av.open(str(path)) as container:
            frames = list(container.decode(video=0))
    return frames, packets, codec


def camera_bytes(frame: av.VideoFrame, pixel_format: str) -> bytes:
    """A decoded frame in the layout the camera sent."""
    name, pixel_bytes = SOURCE[pixel_format]
    plane = frame.reformat(format=name).planes[0]
    rows = np.frombuffer(plane, np.uint8).reshape(-1, plane.line_size)
    return rows[: frame.height, : frame.width * pixel_bytes].tobytes()


def assert_playable(path: Path, lines: list[dict]) -> list[av.VideoFrame]:
    """The file decodes, each frame at the time its sidecar line gives, the
    times strictly increasing."""
    frames, _, _ = read_back(path)
    assert 1 <= len(frames) <= len(lines)
    pts = [f.pts for f in frames]
    assert pts == sorted(set(pts))
    assert pts == [line["pts_ms"] for line in lines[: len(frames)]]
    return frames


def test_raw_formats_are_recorded_losslessly_with_ffv1(describe, tmp_path):
    formats = ["YUY2", "UYVY", "Y8", "Y16"]
    describe(*[camera(f"Raw {f}", fmt(f)) for f in formats])
    summary = lumora_kit.record(range(4), tmp_path, count=12)
    assert summary.ok and not summary.interrupted
    for index, pixel_format in enumerate(formats):
        recording = summary.recordings[index]
        assert (recording.frames, recording.pixel_format, recording.status) == (12, pixel_format, "done")
        lines = sidecar(tmp_path / f"camera-{index}.jsonl")
        assert [line["frame"] for line in lines] == list(range(12))
        assert [line["sequence"] for line in lines] == sorted({line["sequence"] for line in lines})
        frames = assert_playable(tmp_path / f"camera-{index}.mkv", lines)
        assert len(frames) == 12 and (frames[0].width, frames[0].height) == (32, 24)
        assert read_back(tmp_path / f"camera-{index}.mkv")[2] == "ffv1"
        for frame in frames:  # decoded back to the camera's layout, every stamp is whole
            stamp_counter(camera_bytes(frame, pixel_format))


def test_mjpg_is_passed_through_byte_for_byte(describe, tmp_path):
    describe(camera("Jpeg", fmt("MJPG", 64, 48)))
    summary = lumora_kit.record([0], tmp_path, count=20)
    assert summary.recordings[0].frames == 20
    lines = sidecar(tmp_path / "camera-0.jsonl")
    _, packets, codec = read_back(tmp_path / "camera-0.mkv", decode=False)
    assert codec == "mjpeg" and len(packets) == 20
    assert [p.size for p in packets] == [line["size"] for line in lines]
    assert [p.pts for p in packets] == [line["pts_ms"] for line in lines]
    data = [bytes(p) for p in packets]
    if data[0].startswith(b"\xff\xd8"):  # real JPEGs: each decodes
        assert len(read_back(tmp_path / "camera-0.mkv")[0]) == 20
    else:  # the camera's stamped bytes, whole and in order
        counters = [stamp_counter(d) for d in data]
        assert counters == sorted(set(counters))


def test_frames_are_timed_by_the_cameras_capture_times(describe, tmp_path):
    describe(paced("Paced"))  # frames fall due every 1/30 s of the camera's clock
    lumora_kit.record([0], tmp_path, count=8)
    lines = sidecar(tmp_path / "camera-0.jsonl")
    assert {line["time_source"] for line in lines} == {"device"}
    # Whole frame periods apart, as only the camera's own times are; arrival
    # times would carry the delivery's jitter.
    periods = [(line["timestamp"] - lines[0]["timestamp"]) * 30 for line in lines]
    assert all(abs(p - round(p)) < 1e-3 for p in periods), periods


@pytest.mark.skipif(h264_encoder() is None, reason="this FFmpeg build has no H.264 encoder")
def test_h264_on_request(describe, tmp_path):
    describe(camera("Colour", fmt("YUY2", 64, 48)))
    summary = lumora_kit.record([0], tmp_path, count=10, codec="h264")
    assert summary.ok
    frames, _, codec = read_back(tmp_path / "camera-0.mkv")
    assert codec == "h264" and len(frames) == 10 and (frames[0].width, frames[0].height) == (64, 48)


def test_files_are_never_overwritten_without_force(describe, tmp_path):
    describe(camera("Again", fmt("Y8")))
    lumora_kit.record([0], tmp_path, count=3)
    before = (tmp_path / "camera-0.mkv").read_bytes()
    with pytest.raises(FileExistsError, match="camera-0.mkv exists; use --force"):
        lumora_kit.record([0], tmp_path, count=5)
    assert (tmp_path / "camera-0.mkv").read_bytes() == before
    result = lumora("record", "0", "--count", "5", "--out", str(tmp_path), check=False)
    assert result.returncode == EXIT_BAD_INPUT and "exists; use --force" in result.stderr
    assert lumora_kit.record([0], tmp_path, count=5, force=True).recordings[0].frames == 5
    assert len(read_back(tmp_path / "camera-0.mkv")[0]) == 5


@pytest.mark.parametrize(
    "args, message",
    [
        (["record", "0", "--out", "x"], "one of the arguments --seconds --count is required"),
        (["record", "0", "--count", "2", "--seconds", "1", "--out", "x"], "not allowed with argument"),
        (["record", "0", "--seconds", "-1", "--out", "x"], "'-1' must be above 0"),
        (["record", "0", "--count", "2", "--out", "x", "--codec", "vp9"], "invalid choice: 'vp9'"),
        (["record", "5", "--count", "2", "--out", "x"], "no camera with index 5"),
        (["record", "0", "Only", "--count", "2", "--out", "x"], "camera 0 (Only) is named twice: '0' and 'Only'"),
        (["record", "0", "0", "--count", "2", "--out", "x"], "camera 0 (Only) is named twice: '0' and '0'"),
        (["record", "0", "--count", "2", "--out", "x", "--size", "32"], "size '32' is not WIDTHxHEIGHT"),
        (["record", "0", "--count", "2", "--out", "x", "--size", "99x99"],
         "camera 0 (Only): the camera does not offer Y8 99x99; it offers Y8 32x24"),
        (["record", "0", "--count", "2", "--out", "x", "--format", "NV12"],
         "camera 0 (Only): the camera does not offer NV12 32x24; it offers Y8 32x24"),
        (["record", "0", "--count", "2", "--out", "x", "--fps", "7"], "not at 7 fps"),
    ],
)
def test_record_bad_input_exits_2(describe, tmp_path, args, message):
    describe(camera("Only", fmt("Y8")))
    result = subprocess.run([*command(), *args], capture_output=True, text=True, timeout=DEADLINE_S, cwd=tmp_path)
    assert result.returncode == EXIT_BAD_INPUT and message in result.stderr
    assert len(result.stderr.splitlines()) == 1, result.stderr
    assert not (tmp_path / "x").exists()


def test_a_camera_named_twice_is_refused_before_any_file_is_made(describe, tmp_path):
    describe(camera("Twice", fmt("Y8")))
    with pytest.raises(ValueError, match=r"camera 0 \(Twice\) is named twice"):
        lumora_kit.record([0, "Twice"], tmp_path / "takes", count=2)
    assert not (tmp_path / "takes").exists()


def _wait_for_lines(paths: list[Path], lines: int) -> None:
    deadline = time.monotonic() + DEADLINE_S
    while not all(p.exists() and len(p.read_text().splitlines()) >= lines for p in paths):
        assert time.monotonic() < deadline, "the recording did not start"
        time.sleep(0.05)


def _workers(pid: int) -> list[int]:
    """The camera workers among the children of `pid` (not the resource tracker)."""
    children = []
    for task in Path(f"/proc/{pid}/task").iterdir():
        children += [int(c) for c in (task / "children").read_text().split()]
    return [c for c in children if b"lumora_kit.camera_worker" in Path(f"/proc/{c}/cmdline").read_bytes()]


@pytest.mark.parametrize(
    "stop, whom",
    [(signal.SIGINT, "group"),    # a terminal's Ctrl-C: every process of the group
     (signal.SIGTERM, "parent"),  # kill, timeout, docker stop
     (signal.SIGTERM, "group"),   # systemd stopping the unit
     *[(hup, "group") for hup in STOP_SIGNALS if hup.name == "SIGHUP"]],  # the terminal closed
    ids=lambda v: getattr(v, "name", v),
)  # fmt: skip
def test_ctrl_c_and_termination_leave_every_file_finished(describe, tmp_path, stop, whom):
    describe(paced("Left"), paced("Right", "YUY2"))
    recorder = subprocess.Popen(
        [*command(), "record", "0", "1", "--seconds", "600", "--out", str(tmp_path)],
        stderr=subprocess.PIPE, text=True, start_new_session=True,
    )  # fmt: skip
    try:
        _wait_for_lines([tmp_path / "camera-0.jsonl", tmp_path / "camera-1.jsonl"], 5)
        if whom == "group":
            os.killpg(recorder.pid, stop)
        else:
            recorder.send_signal(stop)
        _, stderr = recorder.communicate(timeout=DEADLINE_S)
    finally:
        recorder.kill()
    assert recorder.returncode == EXIT_INTERRUPTED, stderr
    # The summary, a line per camera, then the interruption.
    said = stderr.splitlines()[-3:]
    assert said[-1] == "lumora: error: interrupted; every file is finished up to its last frame", stderr
    for index in (0, 1):
        assert said[index].startswith(f"camera {index} (") and said[index].endswith("; interrupted"), stderr
        lines = sidecar(tmp_path / f"camera-{index}.jsonl")
        assert len(assert_playable(tmp_path / f"camera-{index}.mkv", lines)) == len(lines) >= 5
        assert f": {len(lines)} frames of " in said[index]


@pytest.mark.parametrize("how", ["unplugged", "worker killed"])
def test_a_camera_lost_mid_recording_stops_alone(describe, tmp_path, how):
    cameras = [paced("Stays"), paced("Lost")]
    describe(*cameras)
    result: list[lumora_kit.RecordSummary] = []
    # A worker to kill: the cameras in processes of their own.
    processes = how == "worker killed"
    recording = threading.Thread(
        target=lambda: result.append(lumora_kit.record([0, 1], tmp_path, count=90, processes=processes))
    )
    recording.start()
    _wait_for_lines([tmp_path / "camera-0.jsonl", tmp_path / "camera-1.jsonl"], 5)
    if how == "unplugged":
        describe(cameras[0])
    else:
        workers = _workers(os.getpid())
        assert len(workers) == 2
        os.kill(workers[1], signal.SIGKILL)
    recording.join(DEADLINE_S)
    summary = result[0]
    statuses = sorted(r.status for r in summary.recordings)
    assert statuses == ["disconnected", "done"] and not summary.ok
    if how == "unplugged":
        assert summary.recordings[1].status == "disconnected" and "Lost" in summary.recordings[1].error
    for index, recording in enumerate(summary.recordings):
        lines = sidecar(tmp_path / f"camera-{index}.jsonl")
        assert len(assert_playable(tmp_path / f"camera-{index}.mkv", lines)) == recording.frames == len(lines)
        assert recording.frames == 90 if recording.status == "done" else 5 <= recording.frames < 90


def _small_files() -> None:
    # Files of this process and its workers may not grow past 200 kB, as on a full disk.
    import resource  # POSIX only

    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (200_000, 200_000))


def test_a_full_disk_leaves_a_playable_file_and_says_so(describe, tmp_path):
    describe(camera("Filling", fmt("Y8", 64, 48)))
    result = subprocess.run(
        [*command(), "--json", "record", "0", "--count", "1000000", "--out", str(tmp_path)],
        capture_output=True, text=True, timeout=DEADLINE_S, preexec_fn=_small_files,
    )  # fmt: skip
    assert result.returncode == EXIT_FAILED, result.stderr
    said = json.loads(result.stdout)["recordings"][0]
    assert said["status"] == "write failed" and "File too large" in said["error"]
    lines = sidecar(tmp_path / "camera-0.jsonl")
    frames = assert_playable(tmp_path / "camera-0.mkv", lines)
    assert said["frames"] == len(frames) == len(lines)
    assert np.asarray(frames[0].to_ndarray()).shape == (48, 64)


def test_a_camera_that_does_not_open_leaves_no_files(describe, tmp_path):
    describe(camera("Fine", fmt("Y8")), camera("Broken", fmt("Y8")), faults=[{"call": "ActivateObject", "nth": 0}])
    with pytest.raises(lumora_kit.CameraOpenError):
        lumora_kit.record([0, 1], tmp_path / "takes", count=3)
    assert not (tmp_path / "takes").exists()


@pytest.mark.parametrize(
    "rate, count, pixel_format",
    [([15, 1], 30, "Y8"), ([30000, 1001], 45, "MJPG"), ([120, 1], 240, "YUY2"), ([30, 1], 20, "UYVY")],
)
def test_the_file_declares_the_cameras_exact_rate(describe, tmp_path, rate, count, pixel_format):
    cv2 = pytest.importorskip("cv2")
    mode = {"pixelFormat": pixel_format, "width": 32, "height": 24, "frameRate": rate}
    describe(camera("Rated", [mode], pacing="frameRate"))
    recording = lumora_kit.record([0], tmp_path, count=count).recordings[0]
    assert recording.frames == count
    path = tmp_path / "camera-0.mkv"
    with av.open(str(path)) as container:  # as ffprobe reads it
        stream = container.streams.video[0]
        assert stream.average_rate == Fraction(*rate) and stream.guessed_rate == Fraction(*rate)
        assert len([p for p in container.demux(stream) if p.size]) == count
    capture = cv2.VideoCapture(str(path))
    try:
        assert capture.get(cv2.CAP_PROP_FPS) == pytest.approx(rate[0] / rate[1], rel=1e-6)
        # OpenCV counts the file's length times its rate: frames the camera
        # dropped count as the gaps they leave.
        assert capture.get(cv2.CAP_PROP_FRAME_COUNT) == count + recording.dropped
    finally:
        capture.release()


def _vint(data: bytes, at: int, keep_marker: bool) -> tuple[int, int]:
    """An EBML variable-length number at `at`: (value, next position)."""
    length = 9 - data[at].bit_length()
    value = int.from_bytes(data[at : at + length], "big")
    if not keep_marker:
        value &= (1 << (7 * length)) - 1
    return value, at + length


def cluster_times(path: Path) -> list[int]:
    """The start time (ms) of each Matroska cluster in the file."""
    data = path.read_bytes()
    at = 0
    times = []
    while at < len(data):
        element, at = _vint(data, at, keep_marker=True)
        size, at = _vint(data, at, keep_marker=False)
        if element == 0x18538067:  # the segment: its children follow
            continue
        if element == 0x1F43B675:  # a cluster: its time is among its first children (after a CRC)
            inner = at
            while True:
                child, inner = _vint(data, inner, keep_marker=True)
                length, inner = _vint(data, inner, keep_marker=False)
                if child == 0xE7:
                    times.append(int.from_bytes(data[inner : inner + length], "big"))
                    break
                inner += length
        at += size
    return times


@pytest.mark.parametrize("pixel_format, codec", [("MJPG", "ffv1"), ("Y8", "ffv1"), ("YUY2", "h264")])
def test_the_muxer_holds_about_a_second_at_a_time(describe, tmp_path, pixel_format, codec):
    if codec == "h264" and h264_encoder() is None:
        pytest.skip("this FFmpeg build has no H.264 encoder")
    describe(camera("Clustered", [{"pixelFormat": pixel_format, "width": 32, "height": 24, "frameRate": 30}],
                    pacing="frameRate"))  # fmt: skip
    lumora_kit.record([0], tmp_path, count=120, codec=codec)  # 4 s
    times = cluster_times(tmp_path / "camera-0.mkv")
    assert times[0] == 0 and len(times) >= 4
    assert max(b - a for a, b in zip(times, times[1:])) <= 1100


def _frames_held(path: Path) -> int:
    try:
        with av.open(str(path)) as container:
            return len(list(container.decode(video=0)))
    except av.error.FFmpegError:
        return 0


def assert_says_what_the_file_holds(recording: lumora_kit.CameraRecording) -> None:
    """The summary and the sidecar give exactly the frames a player finds in the file."""
    assert recording.status == "write failed"
    held = _frames_held(Path(recording.path))
    text = Path(recording.sidecar).read_text()
    assert text == "" or text.endswith("\n")  # no line cut in the middle
    assert recording.frames == held == len(sidecar(Path(recording.sidecar)))
    if not recording.finished:
        assert "could not be finished" in recording.error
        assert ("no frame a player can read" if held == 0 else f"holds {held} frames") in recording.error


@pytest.fixture
def small_disk(tmp_path):
    """A 320 kB file system of its own (root only)."""
    mount_point = tmp_path / "disk"
    mount_point.mkdir()
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=320k", "tmpfs", str(mount_point)],
                            capture_output=True, text=True)  # fmt: skip
    if result.returncode != 0:
        pytest.skip(f"cannot mount a small tmpfs here: {result.stderr.strip()}")
    try:
        yield mount_point
    finally:
        subprocess.run(["umount", "-l", str(mount_point)], check=True)


@pytest.mark.parametrize("formats", [["Y8", "Y8"], ["MJPG", "YUY2"]])
def test_a_full_disk_leaves_each_file_and_sidecar_agreeing(describe, small_disk, formats):
    describe(*[camera(f"Filling {f}", fmt(f, 64, 48)) for f in formats])
    summary = lumora_kit.record([0, 1], small_disk, count=100_000)
    assert not summary.ok
    for recording in summary.recordings:
        assert_says_what_the_file_holds(recording)


# -- the mode, and cameras the program has open -----------------------------

# A camera's modes; it starts in the first.
MODES = [
    {"pixelFormat": "YUY2", "width": 64, "height": 48, "frameRate": [30, 1]},
    {"pixelFormat": "Y8", "width": 32, "height": 24, "frameRate": [30, 1]},
    {"pixelFormat": "Y8", "width": 32, "height": 24, "frameRate": [15, 1]},
    {"pixelFormat": "MJPG", "width": 48, "height": 32, "frameRate": [30000, 1001]},
]
# What a file of each pixel format holds: the codec and, for raw formats, FFmpeg's pixel format.
STORED = {"YUY2": ("ffv1", "yuv422p"), "Y8": ("ffv1", "gray"), "MJPG": ("mjpeg", None)}


def assert_file_of(path: Path, pixel_format: str, size: tuple[int, int], rate: tuple[int, int], count: int) -> None:
    """The file holds `count` frames of the mode and declares its exact rate,
    as PyAV (ffprobe) and OpenCV read it."""
    codec, stored = STORED[pixel_format]
    with av.open(str(path)) as container:
        stream = container.streams.video[0]
        context = stream.codec_context
        assert (context.name, context.width, context.height) == (codec, *size)
        if stored is not None:
            assert context.pix_fmt == stored
        assert stream.average_rate == Fraction(*rate)
        assert len([p for p in container.demux(stream) if p.size]) == count
    cv2 = pytest.importorskip("cv2")
    capture = cv2.VideoCapture(str(path))
    try:
        assert capture.get(cv2.CAP_PROP_FPS) == pytest.approx(rate[0] / rate[1], rel=1e-6)
    finally:
        capture.release()


@pytest.mark.parametrize(
    "format, pixel_format, size, rate",
    [
        ((32, 24, "Y8", 15), "Y8", (32, 24), (15, 1)),
        ((32, 24, "GREY"), "Y8", (32, 24), (30, 1)),  # V4L2's name; no rate: the highest
        (lumora_kit.Format("MJPG", 48, 32, 30000 / 1001), "MJPG", (48, 32), (30000, 1001)),
    ],
)
def test_record_in_the_mode_asked_for(describe, tmp_path, format, pixel_format, size, rate):
    describe(camera("Modes", MODES, pacing="frameRate"))
    summary = lumora_kit.record([0], tmp_path, count=10, format=format)
    recording = summary.recordings[0]
    assert summary.ok and (recording.pixel_format, recording.width, recording.height) == (pixel_format, *size)
    assert_file_of(tmp_path / "camera-0.mkv", pixel_format, size, rate, 10)


def test_the_command_records_every_camera_in_the_mode_asked_for(describe, tmp_path):
    # The cameras start in other modes: Y8 32x24 at 30 fps and MJPG 48x32.
    describe(camera("Left", MODES[1:], pacing="frameRate"), camera("Right", MODES[::-1], pacing="frameRate"))
    lumora("record", "0", "1", "--size", "32x24", "--format", "Y8", "--fps", "15", "--count", "8",
           "--out", str(tmp_path))  # fmt: skip
    for index in (0, 1):
        assert_file_of(tmp_path / f"camera-{index}.mkv", "Y8", (32, 24), (15, 1), 8)
    # Only the rate asked for: the camera's size and format.
    lumora("record", "0", "--fps", "15", "--count", "6", "--out", str(tmp_path / "rate"))
    assert_file_of(tmp_path / "rate" / "camera-0.mkv", "Y8", (32, 24), (15, 1), 6)


def test_a_mode_one_camera_lacks_is_refused_before_any_file_is_made(describe, tmp_path):
    describe(camera("Modes", MODES), camera("Other", fmt("YUY2", 64, 48)))
    with pytest.raises(lumora_kit.FormatError,
                       match=r"^camera 1 \(Other\): the camera does not offer Y8 32x24; it offers YUY2 64x48"):  # fmt: skip
        lumora_kit.record([0, 1], tmp_path / "takes", count=2, format=(32, 24, "Y8", 15))
    assert not (tmp_path / "takes").exists()


def test_a_camera_the_program_has_open_is_recorded_as_it_is_and_left_open(describe, tmp_path):
    describe(camera("Mine", MODES, pacing="frameRate"))
    with lumora_kit.Camera(0, format=(32, 24, "Y8", 15)) as cam:
        before = cam.format
        summary = lumora_kit.record(cam, tmp_path, count=10)
        assert cam.is_open and cam.format == before and cam.format.rate == (15, 1)
        assert cam.read().pixel_format == "Y8"  # and still streaming
    assert summary.ok and summary.recordings[0].frames == 10
    assert_file_of(tmp_path / "camera-0.mkv", "Y8", (32, 24), (15, 1), 10)


@pytest.mark.parametrize("processes", [False, True], ids=["threads", "processes"])
def test_a_group_the_program_has_open_is_recorded_as_it_is_and_left_open(describe, tmp_path, processes):
    describe(camera("Left", MODES, pacing="frameRate"), camera("Right", MODES, pacing="frameRate"))
    with lumora_kit.CameraGroup([0, 1], processes=processes) as group:
        group[1].set_format(32, 24, "Y8", 15)
        before = [member.format for member in group]
        window = group._window
        summary = lumora_kit.record(group, tmp_path, count=10)
        assert group.is_open and [member.format for member in group] == before and group._window == window
        assert [member.read().pixel_format for member in group] == ["YUY2", "Y8"]  # still streaming
    assert summary.ok and [r.frames for r in summary.recordings] == [10, 10]
    assert_file_of(tmp_path / "camera-0.mkv", "YUY2", (64, 48), (30, 1), 10)
    assert_file_of(tmp_path / "camera-1.mkv", "Y8", (32, 24), (15, 1), 10)


@pytest.mark.parametrize(
    "given, options, error, message",
    [
        ("camera", {"format": (32, 24, "Y8")}, ValueError, "in the mode it is in"),
        ("group", {"format": (32, 24, "Y8")}, ValueError, "in the mode it is in"),
        ("group", {"processes": True}, ValueError, "runs as it was made"),
        ("closed camera", {}, lumora_kit.CameraClosedError, "is not open"),
        ("closed group", {}, lumora_kit.CameraClosedError, "is not open"),
    ],
)
def test_what_record_refuses_of_a_camera_the_program_gave(describe, tmp_path, given, options, error, message):
    describe(camera("Mine", MODES))
    source = lumora_kit.Camera(0) if "camera" in given else lumora_kit.CameraGroup([0])
    if "closed" not in given:
        source.open()
    try:
        before = source.format if isinstance(source, lumora_kit.Camera) and source.is_open else None
        with pytest.raises(error, match=message):
            lumora_kit.record(source, tmp_path / "takes", count=2, **options)
        assert source.is_open == ("closed" not in given)
        if before is not None:
            assert source.format == before
    finally:
        source.close()
    assert not (tmp_path / "takes").exists()


def test_a_camera_closed_under_the_recording_fails_it(describe, tmp_path):
    describe(camera("Mine", MODES, pacing="frameRate"))
    result: list[lumora_kit.RecordSummary] = []
    with lumora_kit.Camera(0) as cam:
        recording = threading.Thread(target=lambda: result.append(lumora_kit.record(cam, tmp_path, seconds=600)))
        recording.start()
        _wait_for_lines([tmp_path / "camera-0.jsonl"], 3)
    recording.join(DEADLINE_S)
    assert not recording.is_alive()
    said = result[0].recordings[0]
    assert said.status == "failed" and not result[0].ok, said
    lines = sidecar(tmp_path / "camera-0.jsonl")
    assert len(assert_playable(tmp_path / "camera-0.mkv", lines)) == said.frames == len(lines)
