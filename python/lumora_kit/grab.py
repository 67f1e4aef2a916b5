"""`lumora grab`: frames saved to a folder (the ImageFiles output, read by
the pump), with a progress bar on a terminal."""

from __future__ import annotations

import contextlib
import threading
from collections.abc import Iterator
from pathlib import Path

from .camera import Camera
from .formats import Format
from .outputs.image_files import ImageFiles, Written, frame_file_name
from .pump import Pump, run_pumps
from .stop_signals import handled

__all__ = ["Written", "frame_file_name", "grab_frames"]


def grab_frames(
    cam: Camera, out: Path, count: int, *, raw: bool, timeout: float, force: bool = False,
    expected: Format | None = None, reconnect: bool | None = None,
) -> tuple[list[Written], bool]:  # fmt: skip
    """Writes `count` frames into `out`; returns what was written and whether
    Ctrl-C (or SIGTERM, SIGHUP) stopped it. A file is complete or absent,
    and every file written is in the list. Without `force` a file already
    there is refused (FileExistsError): before the first frame for every
    file of the `expected` format, else as each file comes. A camera that
    sends nothing for `timeout` raises FrameTimeoutError, one that goes away
    CameraDisconnectedError (unless `reconnect`)."""
    files = ImageFiles(out, raw=raw, force=force)
    if expected is not None:
        files.check_free(expected, count)
    (result,), interrupted = run_pumps(
        [Pump(cam, [files], count=count, timeout=timeout, reconnect=reconnect)], progress=None, desc="grab", total=count
    )
    if not result.ok and result.exception is not None:
        raise result.exception
    return files.files, interrupted


@contextlib.contextmanager
def _ctrl_c_deferred() -> Iterator[threading.Event]:
    """Within the block, Ctrl-C (SIGTERM, SIGHUP) sets the event instead of
    raising KeyboardInterrupt. Only the main thread handles signals;
    elsewhere they behave as usual."""
    interrupted = threading.Event()
    with handled(lambda _signum: interrupted.set()):
        yield interrupted
