"""A server that takes one pushed stream, with FFmpeg (PyAV) listening as
MediaMTX or an RTMP server would, in a process of its own. Prints
{"codec": name} when the stream starts and {"frames": n, "size": [w, h]}
once `count` frames are decoded.

    python push_receiver.py URL COUNT
"""

from __future__ import annotations

import json
import sys
import warnings

import av

warnings.simplefilter("ignore")  # PyAV's deprecation notes
LISTEN_S = "30"


def main() -> None:
    url, count = sys.argv[1], int(sys.argv[2])
    scheme = url.split(":", 1)[0]
    options = {"rtsp": {"rtsp_flags": "listen", "listen_timeout": LISTEN_S},
               "rtmp": {"listen": "1", "timeout": LISTEN_S}}.get(scheme, {})  # fmt: skip
    container = av.open(url, format="mpegts" if scheme == "udp" else None, options=options,
                        timeout=None if scheme == "rtsp" else float(LISTEN_S))  # fmt: skip
    stream = container.streams.video[0]
    print(json.dumps({"codec": stream.codec_context.name}), flush=True)
    decoded = 0
    for packet in container.demux(stream):
        for picture in packet.decode():
            decoded += 1
            if decoded == count:
                print(json.dumps({"frames": decoded, "size": [picture.width, picture.height]}), flush=True)
                return


if __name__ == "__main__":
    main()
