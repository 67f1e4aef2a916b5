"""`lumora serve`: a web panel for one camera, on this machine by default.

    with Camera(0) as cam:
        serve(cam, host="127.0.0.1", port=8080)   # until Ctrl-C
"""

from .app import create_app
from .server import DEFAULT_HOST, DEFAULT_PORT, RunningPanel, non_local_warning, serve

__all__ = ["DEFAULT_HOST", "DEFAULT_PORT", "RunningPanel", "create_app", "non_local_warning", "serve"]
