"""Sweep a control over its range and plot it against the frames' mean
brightness (a PNG made with matplotlib).

Needs matplotlib: pip install "lumora[examples]".

    LUMORA_VIRTUAL_CAMERAS=examples/virtual-cameras.json python examples/control_sweep.py --control brightness

The control is put back to its value from before the sweep at the end.
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

try:
    import matplotlib
except ModuleNotFoundError:
    sys.exit('control_sweep.py needs matplotlib: pip install "lumora[examples]"')

matplotlib.use("Agg")  # files only, no window
import matplotlib.pyplot as plt  # noqa: E402

from lumora_kit import Camera, LumoraError  # noqa: E402

# Frames to let pass after a change, so the camera has applied it.
SETTLE_FRAMES = 2


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--camera", default="0", help="index, device path or name (default 0)")
    parser.add_argument("--control", default="brightness", help="control to sweep (default brightness)")
    parser.add_argument("--steps", type=int, default=8, help="values to try (default 8)")
    parser.add_argument("--out", type=Path, default=Path("control-sweep.png"), help="plot file")
    args = parser.parse_args(argv)

    values: list[int] = []
    means: list[float] = []
    try:
        with Camera(args.camera) as cam:
            control = cam.controls[args.control]
            try:
                for i in range(args.steps):
                    wanted = control.nearest(control.min + (control.max - control.min) * i // max(args.steps - 1, 1))
                    cam.controls[control.name] = wanted
                    frames = list(cam.frames(SETTLE_FRAMES + 1))
                    values.append(wanted)
                    means.append(float(frames[-1].to_grey().mean()))
                    print(f"{control.name} {wanted:>6}: mean brightness {means[-1]:.1f}")
            finally:
                cam.controls[control.name] = control.value
            name = cam.info.name
    except LumoraError as error:
        print(f"control_sweep: {error}", file=sys.stderr)
        return 1

    figure, axes = plt.subplots(figsize=(6, 4))
    axes.plot(values, means, marker="o")
    axes.set_xlabel(f"{control.name} ({control.min}..{control.max})")
    axes.set_ylabel("mean brightness (0..255)")
    axes.set_title(name)
    axes.grid(True)
    figure.tight_layout()
    figure.savefig(args.out)
    print(f"plot written to {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
