from typing import Any

import numpy as np
import numpy.typing as npt

MAX_SIDE: int

def to_array(
    data: Any,
    width: int,
    height: int,
    pixel_format: str,
    target: str,
    out: npt.NDArray[np.uint8] | None = None,
    scale: int = 1,
) -> npt.NDArray[np.uint8]: ...
def to_jpeg(data: Any, width: int, height: int, pixel_format: str, quality: int = 85, scale: int = 1) -> bytes: ...
def known_formats() -> tuple[str, ...]: ...
