"""Takes docs/panel.png: `lumora serve` on the example virtual camera, seen
by Debian's headless Chromium.

    LUMORA_VIRTUAL_CAMERAS=examples/virtual-cameras.json python scripts/panel-screenshot.py [out.png]
"""

from __future__ import annotations

import re
import subprocess
import sys
import time
from pathlib import Path

from selenium import webdriver

SETTLE_S = 3.0  # long enough for the rate, the age and the histogram to show
WIDTH = 1280


def main() -> None:
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "docs/panel.png")
    script = Path(sys.executable).parent / "lumora"
    server = subprocess.Popen([str(script), "serve", "0", "--port", "0"], stderr=subprocess.PIPE, text=True)
    try:
        assert server.stderr is not None
        found = re.search(r"(http://\S+/)", server.stderr.readline())
        assert found, "lumora serve did not start"
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", f"--window-size={WIDTH},1200", "--hide-scrollbars"):
            options.add_argument(argument)
        driver = webdriver.Chrome(options=options, service=webdriver.ChromeService("/usr/bin/chromedriver"))
        try:
            driver.get(found.group(1))
            time.sleep(SETTLE_S)
            # Tall enough for every control: the picture shows the whole page.
            height = driver.execute_script("return document.documentElement.scrollHeight")
            driver.set_window_size(WIDTH, height + driver.execute_script("return window.outerHeight - window.innerHeight"))
            time.sleep(0.5)
            driver.save_screenshot(str(out))
        finally:
            driver.quit()
    finally:
        server.terminate()
        server.wait(30)
    print(f"written to {out}")


if __name__ == "__main__":
    main()
