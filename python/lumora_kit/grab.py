"""`lumora grab`: frames saved to a folder (the ImageFiles output, read by
the pump), with a progress bar on a terminal."""

from __future__ import annotations

from pathlib import Path

from .camera import Camera
from .formats import Format
from .outputs.image_files import ImageFiles, ImageKind, Written, frame_file_name
from .pump import Pump, run_pumps

__all__ = ["Written", "frame_file_name", "grab_frames"]


def grab_frames(
    cam: Camera, out: Path, count: int, *, raw: bool, timeout: float, force: bool = False,
    expected: Format | None = None, reconnect: bool | None = None, image: ImageKind = "png",
    quality: int | None = None,
) -> tuple[list[Written], bool]:  # fmt: skip
    """Writes `count` frames into `out`; returns what was written and whether
    Ctrl-C (or SIGTERM, SIGHUP) stopped it. A file is complete or absent,
    and every file written is in the list. Without `force` a file already
    there is refused (FileExistsError): before the first frame for every
    file of the `expected` format, else as each file comes. A camera that
    sends nothing for `timeout` raises FrameTimeoutError, one that goes away
    CameraDisconnectedError (unless `reconnect`). `image` and `quality`:
    PNG or JPEG files, as ImageFiles takes them."""
    files = ImageFiles(out, raw=raw, force=force, image=image, quality=quality)
    if expected is not None:
        files.check_free(expected, count)
    (result,), interrupted = run_pumps(
        [Pump(cam, [files], count=count, timeout=timeout, reconnect=reconnect)], progress=None, desc="grab", total=count
    )
    if not result.ok and result.exception is not None:
        raise result.exception
    return files.files, interrupted
