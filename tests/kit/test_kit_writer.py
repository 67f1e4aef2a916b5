"""VideoWriter: a program's own frames into a file, read back by OpenCV and
PyAV as a player would."""

from __future__ import annotations

from fractions import Fraction

import av
import cv2
import numpy as np
import pytest

from lumora_kit import LumoraError, VideoWriter


def drawn(index: int, width: int = 64, height: int = 48) -> np.ndarray:
    picture = np.zeros((height, width, 3), np.uint8)
    cv2.rectangle(picture, (index % width, 4), (index % width + 10, 20), (0, 0, 255), -1)
    cv2.putText(picture, str(index), (2, height - 4), cv2.FONT_HERSHEY_PLAIN, 1, (255, 255, 255))
    return picture


def test_drawn_frames_come_back_as_drawn_at_the_declared_rate(tmp_path):
    path = tmp_path / "drawn.mkv"
    with VideoWriter(path, fps=15) as writer:
        for index in range(30):
            writer.write(drawn(index))
    capture = cv2.VideoCapture(str(path))
    assert capture.get(cv2.CAP_PROP_FPS) == 15
    read = []
    while True:
        ok, picture = capture.read()
        if not ok:
            break
        read.append(picture)
    assert len(read) == 30
    for index, picture in enumerate(read):
        np.testing.assert_array_equal(picture, drawn(index))  # FFV1 is lossless


@pytest.mark.parametrize("fps, declared", [(29.97, Fraction(30000, 1001)), ((24000, 1001), Fraction(24000, 1001)),
                                           (12.5, Fraction(25, 2))])  # fmt: skip
def test_the_file_declares_the_exact_rate(tmp_path, fps, declared):
    path = tmp_path / "rate.mkv"
    with VideoWriter(path, fps=fps, codec="h264") as writer:
        for index in range(20):
            writer.write(drawn(index))
    with av.open(str(path)) as container:
        stream = container.streams.video[0]
        assert stream.average_rate == declared
        assert sum(1 for _ in container.decode(stream)) == 20


def test_the_frames_times_are_the_ones_given(tmp_path):
    path = tmp_path / "timed.mkv"
    times = [100.0, 100.05, 100.2, 100.25]
    with VideoWriter(path, fps=20) as writer:
        for index, when in enumerate(times):
            writer.write(drawn(index), timestamp=when)
    with av.open(str(path)) as container:
        read = [float(frame.time) for frame in container.decode(video=0)]
    assert read == pytest.approx([t - times[0] for t in times], abs=0.001)


@pytest.mark.parametrize(
    "pixel_format, image",
    [("GREY", np.full((48, 64), 77, np.uint8)), ("RGB", np.full((48, 64, 3), 9, np.uint8)),
     ("YUY2", np.full((48, 64, 2), 128, np.uint8)), ("NV12", np.full((72, 64), 128, np.uint8))],
)  # fmt: skip
def test_every_layout_is_written(tmp_path, pixel_format, image):
    path = tmp_path / "layout.mkv"
    with VideoWriter(path, pixel_format=pixel_format) as writer:
        for _ in range(3):
            writer.write(image)
    with av.open(str(path)) as container:
        frames = list(container.decode(video=0))
    assert len(frames) == 3 and (frames[0].width, frames[0].height) == (64, 48)
    if pixel_format == "GREY":
        np.testing.assert_array_equal(frames[0].to_ndarray(format="gray"), image)


@pytest.mark.parametrize(
    "first, then, message",
    [(np.zeros((48, 64, 3), np.uint8), np.zeros((48, 64), np.uint8), r"is a \(height, width, 3\) uint8 array"),
     (np.zeros((48, 64, 3), np.uint8), np.zeros((24, 32, 3), np.uint8), "a 32x24 frame in a 64x48 file"),
     (np.zeros((48, 64, 3), np.uint16), None, "uint8 array"),
     (np.zeros((48, 64, 3), np.uint8), "same time", "is not after the last frame's")],
)  # fmt: skip
def test_a_frame_that_does_not_fit_is_refused_and_the_file_stays(tmp_path, first, then, message):
    path = tmp_path / "refused.mkv"
    with VideoWriter(path) as writer:
        if then is None:
            with pytest.raises(ValueError, match=message):
                writer.write(first)
            return
        writer.write(first, timestamp=1.0)
        with pytest.raises(ValueError, match=message):
            writer.write(first if isinstance(then, str) else then, timestamp=1.0 if isinstance(then, str) else 2.0)
        writer.write(first, timestamp=3.0)
    with av.open(str(path)) as container:
        assert sum(1 for _ in container.decode(video=0)) == 2


def test_an_existing_file_is_kept_unless_forced(tmp_path):
    path = tmp_path / "kept.mkv"
    path.write_bytes(b"precious")
    with pytest.raises(FileExistsError):
        VideoWriter(path)
    assert path.read_bytes() == b"precious"
    with VideoWriter(path, force=True) as writer:
        writer.write(drawn(0))
    assert path.read_bytes() != b"precious"


@pytest.mark.parametrize("arguments", [{"codec": "mpeg2"}, {"pixel_format": "CMYK"}, {"fps": 0}, {"fps": float("nan")}])
def test_bad_settings_are_refused_before_a_file_is_made(tmp_path, arguments):
    with pytest.raises(ValueError):
        VideoWriter(tmp_path / "never.mkv", **arguments)
    assert not (tmp_path / "never.mkv").exists()


def test_a_closed_writer_refuses_frames(tmp_path):
    writer = VideoWriter(tmp_path / "closed.mkv")
    writer.close()
    with pytest.raises(LumoraError):
        writer.write(drawn(0))
