"""GStreamer's Python bindings (PyGObject), loaded on first use.

They come from the system's packages, not from the package index (PyPI's
PyGObject builds from source against the system's GLib): on Debian,
INSTALL_HINT's packages. An interpreter outside Debian's own (a virtual
environment, pyenv) of the same Python version does not see them, so only
the `gi` package is then loaded from Debian's folder, nothing else of it.
"""

from __future__ import annotations

import importlib.util
import sys
import threading
from pathlib import Path
from types import SimpleNamespace
from typing import Any

from ..errors import LumoraError

INSTALL_HINT = (
    "apt install python3-gi python3-gst-1.0 gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-base "
    "gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly"
)
# Where Debian installs the bindings for its own python3.
_SYSTEM_PACKAGES = Path("/usr/lib/python3/dist-packages")
# The elements the streams are built from, and the package that has each.
_ELEMENTS = {
    "appsrc": "gstreamer1.0-plugins-base",
    "videoconvert": "gstreamer1.0-plugins-base",
    "rtpjpegpay": "gstreamer1.0-plugins-good",
    "rtph264pay": "gstreamer1.0-plugins-good",
    "x264enc": "gstreamer1.0-plugins-ugly",
}

_lock = threading.Lock()
_loaded: SimpleNamespace | None = None


class GStreamerMissingError(LumoraError, ImportError):
    """GStreamer, its RTSP server or one of its plugins is not installed."""


def load() -> SimpleNamespace:
    """Gst, GstRtsp, GstRtspServer and GLib, initialised once; raises
    GStreamerMissingError saying what to install."""
    global _loaded
    with _lock:
        if _loaded is None:
            _loaded = _load()
        return _loaded


def _load() -> SimpleNamespace:
    gi = _import_gi()
    try:
        gi.require_version("Gst", "1.0")
        gi.require_version("GstRtsp", "1.0")
        gi.require_version("GstRtspServer", "1.0")
        from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # type: ignore[import-not-found]
    except (ImportError, ValueError) as error:
        raise GStreamerMissingError(f"GStreamer's RTSP server is not installed ({error}); {INSTALL_HINT}") from None
    Gst.init(None)
    missing = sorted({package for name, package in _ELEMENTS.items() if Gst.ElementFactory.find(name) is None})
    if missing:
        absent = ", ".join(name for name in _ELEMENTS if Gst.ElementFactory.find(name) is None)
        raise GStreamerMissingError(f"GStreamer lacks {absent}; apt install {' '.join(missing)}")
    return SimpleNamespace(Gst=Gst, GstRtsp=GstRtsp, GstRtspServer=GstRtspServer, GLib=GLib)


def _import_gi() -> Any:
    try:
        import gi  # type: ignore[import-not-found]

        return gi
    except ImportError:
        pass
    init = _SYSTEM_PACKAGES / "gi" / "__init__.py"
    tag = f"cpython-{sys.version_info.major}{sys.version_info.minor}"
    if not init.is_file() or not any(_SYSTEM_PACKAGES.glob(f"gi/_gi.{tag}-*.so")):
        raise GStreamerMissingError(f"GStreamer's Python bindings (gi) are not installed; {INSTALL_HINT}") from None
    found = importlib.util.spec_from_file_location("gi", init, submodule_search_locations=[str(init.parent)])
    assert found is not None and found.loader is not None
    module = importlib.util.module_from_spec(found)
    sys.modules["gi"] = module
    try:
        found.loader.exec_module(module)
    except ImportError as error:
        del sys.modules["gi"]
        raise GStreamerMissingError(f"GStreamer's Python bindings do not load here ({error}); {INSTALL_HINT}") from None
    return module
