"""Handing a frame over as `Camera.read` does: as it is, copied into the
caller's `out`, or converted (into `out` when given)."""

from __future__ import annotations

from typing import Any

import numpy as np

from .frame import Frame

# What `convert` may name (any case), and the pixel format of the result.
_CONVERTED = {"RGB": "RGB", "BGR": "BGR", "GREY": "Y8"}


def check_convert(convert: str | None) -> str | None:
    """The conversion `convert` names, upper case; ValueError for any other."""
    if convert is None:
        return None
    if isinstance(convert, str) and convert.upper() in _CONVERTED:
        return convert.upper()
    raise ValueError(f'convert must be "RGB", "BGR" or "GREY" (any case) or None, not {convert!r}')


def fits(frame: Frame, out: Any) -> bool:
    """Whether `out` takes the frame's copy: its shape and type, or a flat
    uint8 buffer of at least its bytes."""
    target = np.asarray(out)
    if target.shape == frame.image.shape and target.dtype == frame.image.dtype:
        return True
    return target.ndim == 1 and target.dtype == np.uint8 and target.nbytes >= frame.image.nbytes


def deliver(frame: Frame, out: Any, convert: str | None) -> Frame:
    """`frame` as the caller asked for it. A conversion that fails raises
    ConversionError (the frame is gone, as with `Camera.read`); an `out`
    that does not take a copy raises ValueError (check with `fits` first)."""
    if convert is not None:
        method = {"RGB": frame.to_rgb, "BGR": frame.to_bgr, "GREY": frame.to_grey}[convert]
        image = method(out)
        return Frame(
            image=image, width=frame.width, height=frame.height, pixel_format=_CONVERTED[convert],
            size=image.nbytes, sequence=frame.sequence, timestamp=frame.timestamp, arrival=frame.arrival,
            time_source=frame.time_source,
        )  # fmt: skip
    if out is None:
        return frame
    target = np.asarray(out)
    if target.shape == frame.image.shape and target.dtype == frame.image.dtype:
        np.copyto(target, frame.image)
        image = target
    else:
        flat = target[: frame.image.nbytes]
        np.copyto(flat, frame.image.reshape(-1).view(np.uint8))
        image = flat.view(frame.image.dtype).reshape(frame.image.shape)
    return Frame(
        image=image, width=frame.width, height=frame.height, pixel_format=frame.pixel_format, size=frame.size,
        sequence=frame.sequence, timestamp=frame.timestamp, arrival=frame.arrival, time_source=frame.time_source,
    )  # fmt: skip
