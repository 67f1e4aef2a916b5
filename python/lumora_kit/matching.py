"""Matching frames of several cameras by capture time."""

from __future__ import annotations

import statistics
from collections.abc import Sequence


def match_newest(stamps: Sequence[Sequence[float]], tolerance: float) -> list[int] | None:
    """The newest set of frames, one per camera, matched to one of them:
    for each camera the index into its `stamps` (oldest first) of its frame
    nearest the reference frame, none further from it than `tolerance`
    seconds. None when the frames at hand form no such set.

    Each frame is tried as the reference, newest first. With the tolerance
    at half a frame interval, each camera has at most one frame that fits,
    and free-running cameras always have one."""
    if not stamps or any(not s for s in stamps):
        return None
    pivots = sorted((t for s in stamps for t in s), reverse=True)
    for pivot in pivots:
        choice = [_nearest(s, pivot) for s in stamps]
        if all(abs(s[i] - pivot) <= tolerance for s, i in zip(stamps, choice)):
            return choice
    return None


def _nearest(values: Sequence[float], target: float) -> int:
    return min(range(len(values)), key=lambda i: abs(values[i] - target))


def frame_interval(stamps: Sequence[float]) -> float | None:
    """The typical time between frames: the median of the gaps, or None
    with fewer than two frames."""
    if len(stamps) < 2:
        return None
    return statistics.median(b - a for a, b in zip(stamps, stamps[1:]))
