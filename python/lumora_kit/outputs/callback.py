"""A program's own function as an output."""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

from ..frame import Frame
from .base import BaseOutput


class CallbackOutput(BaseOutput):
    """Calls `function(frame)` for every frame (on the pump's thread for the
    camera). An exception it raises ends this output, and is its report's
    `error`."""

    def __init__(self, function: Callable[[Frame], Any]) -> None:
        super().__init__()
        self._function = function

    def write(self, frame: Frame) -> None:
        self._function(frame)
        self.written += 1
