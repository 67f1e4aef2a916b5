"""Times the kit's conversions and the JPEG decoders it could use, on one
1280x720 frame. Prints a Markdown table.

    python bench/kit_conversions.py > bench/results/kit-conversions.md

Decoders that are not installed are listed as such: pip install simplejpeg
pillow PyTurboJPEG opencv-python-headless (PyTurboJPEG also needs the
system's libturbojpeg).
"""

from __future__ import annotations

import io
import platform
import time
from collections.abc import Callable

import numpy as np

from lumora_kit import to_grey, to_rgb

WIDTH, HEIGHT = 1280, 720
REPEATS = 50


def timed(work: Callable[[], object]) -> float:
    work()
    best = float("inf")
    for _ in range(5):
        started = time.perf_counter()
        for _ in range(REPEATS // 5):
            work()
        best = min(best, (time.perf_counter() - started) / (REPEATS // 5))
    return best * 1000


def test_picture() -> np.ndarray:
    yy, xx = np.mgrid[0:HEIGHT, 0:WIDTH]
    rng = np.random.default_rng(1)
    picture = np.stack([xx * 255 // WIDTH, yy * 255 // HEIGHT, (xx + yy) % 256], axis=2).astype(np.uint8)
    return picture // 2 + rng.integers(0, 16, picture.shape, dtype=np.uint8)


def main() -> None:
    rows: list[tuple[str, str]] = []
    rng = np.random.default_rng(2)
    packed = rng.integers(0, 256, (HEIGHT, WIDTH, 2), dtype=np.uint8)
    rows.append(("UYVY to RGB (numpy, BT.601)", f"{timed(lambda: to_rgb(packed, 'UYVY')):.2f} ms"))
    rows.append(("UYVY to grey", f"{timed(lambda: to_grey(packed, 'UYVY')):.2f} ms"))
    try:
        import cv2

        rows.append(("UYVY to RGB (OpenCV, for comparison)",
                     f"{timed(lambda: cv2.cvtColor(packed, cv2.COLOR_YUV2RGB_UYVY)):.2f} ms"))
        ok, encoded = cv2.imencode(".jpg", test_picture(), [cv2.IMWRITE_JPEG_QUALITY, 85])
        jpeg = encoded.tobytes()
    except ImportError:
        from PIL import Image

        buffer = io.BytesIO()
        Image.fromarray(test_picture()).save(buffer, "JPEG", quality=85)
        jpeg = buffer.getvalue()

    decoders: dict[str, Callable[[], Callable[[], object]]] = {}

    def simplejpeg_decoder() -> Callable[[], object]:
        import simplejpeg

        return lambda: simplejpeg.decode_jpeg(jpeg, colorspace="RGB")

    def pillow_decoder() -> Callable[[], object]:
        from PIL import Image

        return lambda: np.asarray(Image.open(io.BytesIO(jpeg)).convert("RGB"))

    def turbojpeg_decoder() -> Callable[[], object]:
        from turbojpeg import TJPF_RGB, TurboJPEG

        decoder = TurboJPEG()
        return lambda: decoder.decode(jpeg, pixel_format=TJPF_RGB)

    def opencv_decoder() -> Callable[[], object]:
        import cv2

        data = np.frombuffer(jpeg, np.uint8)
        return lambda: cv2.imdecode(data, cv2.IMREAD_COLOR)

    decoders = {"simplejpeg": simplejpeg_decoder, "Pillow": pillow_decoder,
                "PyTurboJPEG": turbojpeg_decoder, "OpenCV imdecode": opencv_decoder}  # fmt: skip
    for name, make in decoders.items():
        try:
            rows.append((f"MJPG to RGB: {name}", f"{timed(make()):.2f} ms"))
        except Exception as error:  # noqa: BLE001 - a missing decoder is a result too
            rows.append((f"MJPG to RGB: {name}", f"not available ({type(error).__name__})"))
    rows.append(("kit's MJPG to RGB", f"{timed(lambda: to_rgb(np.frombuffer(jpeg, np.uint8), 'MJPG')):.2f} ms"))

    print(f"# Kit conversions, {WIDTH}x{HEIGHT}, {platform.machine()}, {len(jpeg)} byte JPEG (quality 85)\n")
    print("| conversion | time per frame |\n|---|---|")
    for name, value in rows:
        print(f"| {name} | {value} |")


if __name__ == "__main__":
    main()
