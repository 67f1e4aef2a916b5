"""Cameras served to other machines over RTSP (GStreamer's RTSP server)."""

from .credentials import Credentials, CredentialsError
from .gstreamer import GStreamerMissingError
from .rtsp_server import DEFAULT_PORT, RtspServer, StreamError, pipeline_description

__all__ = [
    "DEFAULT_PORT",
    "Credentials",
    "CredentialsError",
    "GStreamerMissingError",
    "RtspServer",
    "StreamError",
    "pipeline_description",
]
