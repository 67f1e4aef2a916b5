"""One camera's frames into a Matroska file through PyAV (FFmpeg's libraries).

MJPG frames go in as they came (each JPEG is a packet); raw frames are
encoded, losslessly with FFV1 or with H.264 (encoding.py). Each frame's capture time,
relative to the file's first frame, is its packet time; Matroska counts
milliseconds, so two frames within the same millisecond get consecutive
ones to keep the times strictly increasing (the sidecar has the exact time).
The stream declares the camera's exact rate (30000/1001 stays that), which
players and OpenCV take for the file's rate and, with its length, its
frame count.

The muxer holds a cluster in memory until it is complete; clusters of about
a second bound both that memory and what a full disk or a kill can cost.
"""

from __future__ import annotations

import os
from fractions import Fraction
from pathlib import Path
from typing import Any

from .encoding import CODECS, FrameEncoder, encodable, h264_encoder
from .errors import LumoraError
from .frame import Frame

__all__ = ["CODECS", "TIME_BASE", "VideoFile", "create_exclusive", "frames_in_file", "h264_encoder", "recordable"]

TIME_BASE = Fraction(1, 1000)
# Matroska's muxer closes a cluster at the first key frame past this many
# milliseconds (5000 by default); a key frame a second keeps to it.
_MUXER_OPTIONS = {"cluster_time_limit": "1000"}
_KEY_FRAMES_PER_S = 1


def recordable(pixel_format: str) -> bool:
    return encodable(pixel_format)


def create_exclusive(path: Path, force: bool) -> None:
    """Makes `path` as a new empty file; with `force` an old one goes first.
    Without it an existing file is refused (FileExistsError); a folder of
    that name is never replaced (IsADirectoryError)."""
    if path.is_dir():
        raise IsADirectoryError(f"{path} is a folder; lumora writes a file of that name and replaces files only")
    if force:
        try:
            path.unlink()
        except FileNotFoundError:
            pass
    os.close(os.open(path, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o666))


class VideoFile:
    """A Matroska file being written; `close()` finishes it (also after a
    failed write: what was written before stays playable)."""

    def __init__(self, path: Path, first: Frame, *, codec: str, rate: tuple[int, int] | None = None) -> None:
        """`rate`: the camera's exact frame rate (numerator, denominator),
        declared as the stream's; None when the camera gives none (the file
        then declares none, and players go by the frames' times)."""
        import av

        self.path = path
        self.pixel_format = first.pixel_format
        self.width, self.height = first.width, first.height
        self.rate = Fraction(*rate) if rate is not None and rate[0] > 0 and rate[1] > 0 else None
        # The first frame is at 0, so the file's length is the recording's.
        self._start = first.timestamp
        self._last_pts = -1
        self._container: Any = av.open(str(path), "w", format="matroska", options=_MUXER_OPTIONS)
        try:
            self._encoder = FrameEncoder(
                self._container, first, codec=codec, rate=self.rate, time_base=TIME_BASE,
                key_frame_interval_s=1 / _KEY_FRAMES_PER_S,
            )  # fmt: skip
        except BaseException:
            self._container.close()
            raise
        self.frames = 0
        self.closed = False

    def pts(self, frame: Frame) -> int:
        """The frame's time in the file: milliseconds since the first frame,
        strictly after the last one."""
        return max(round((frame.timestamp - self._start) / TIME_BASE), self._last_pts + 1, 0)

    def check(self, frame: Frame) -> None:
        """Raises LumoraError for a frame this file cannot take (another format)."""
        try:
            self._encoder.check(frame)
        except LumoraError as error:
            raise LumoraError(f"{error} during the recording") from None

    def write(self, frame: Frame) -> int:
        """Writes one frame; returns its time in the file (milliseconds)."""
        self.check(frame)
        pts = self.pts(frame)
        self._container.mux(self._encoder.encode(frame, pts))
        self._last_pts = pts
        self.frames += 1
        return pts

    def close(self) -> None:
        """Flushes the encoder and writes the file's index. Raises what the
        disk said when it refused; the file stays playable up to the last
        frame written either way."""
        if self.closed:
            return
        self.closed = True
        try:
            self._container.mux(self._encoder.flush())
        finally:
            self._container.close()


def frames_in_file(path: Path) -> int:
    """How many whole frames a Matroska file holds, as a player reads them
    (0 for a file that does not open): what is left of a file whose writing
    failed."""
    import av

    count = 0
    try:
        with av.open(str(path)) as container:
            for packet in container.demux(video=0):
                if packet.size and not packet.is_corrupt:
                    count += 1
    except (av.error.FFmpegError, OSError, IndexError):
        pass  # the file ends there
    return count
