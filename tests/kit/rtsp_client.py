"""Reads an RTSP stream with PyAV (FFmpeg) in a process of its own, as
another machine would, and prints one JSON line per frame: the packet's RTP
time (90 kHz), its size, and for JPEG the SHA-256 of its entropy-coded scan
(the part RTP/JPEG carries untouched; the receiver rebuilds the headers).
The last line is {"end": reason}.

    python rtsp_client.py URL COUNT [--decode] [--user U --password P] [--timeout S]

--timeout: how long to wait for the stream to open and for each packet
(default 10 s; a camera being replugged pauses its stream longer).
"""

from __future__ import annotations

import argparse
import hashlib
import json
import sys
import warnings

import av

warnings.simplefilter("ignore")  # PyAV's deprecation notes


def scan_of(jpeg: bytes) -> bytes:
    """From the start-of-scan marker's payload to the end-of-image marker
    (which no scan holds: a 0xFF there is followed by 0x00), without the
    zero bytes either side may pad it with."""
    start = jpeg.find(b"\xff\xda")
    length = int.from_bytes(jpeg[start + 2 : start + 4], "big")
    scan = jpeg[start + 2 + length :]
    end = scan.find(b"\xff\xd9")
    return (scan if end < 0 else scan[:end]).rstrip(b"\x00")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("count", type=int)
    parser.add_argument("--decode", action="store_true")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--timeout", type=float, default=10.0)
    args = parser.parse_args()
    url = args.url
    if args.user:
        url = url.replace("rtsp://", f"rtsp://{args.user}:{args.password}@", 1)
    try:
        container = av.open(url, options={"rtsp_transport": "tcp"}, timeout=args.timeout)
    except av.FFmpegError as error:
        print(json.dumps({"end": f"open: {error}"}), flush=True)
        return
    stream = container.streams.video[0]
    print(json.dumps({"codec": stream.codec_context.name}), flush=True)
    taken = 0
    reason = "count"
    try:
        for packet in container.demux(stream):
            if packet.size == 0:
                continue
            line = {"pts": packet.pts, "size": packet.size}
            if stream.codec_context.name == "mjpeg":
                line["scan"] = hashlib.sha256(scan_of(bytes(packet))).hexdigest()
            if args.decode:
                frames = packet.decode()
                if not frames:
                    continue
                line["width"], line["height"] = frames[0].width, frames[0].height
            print(json.dumps(line), flush=True)
            taken += 1
            if taken >= args.count:
                break
        else:
            reason = "eof"
    except av.FFmpegError as error:
        reason = f"error: {error}"
    print(json.dumps({"end": reason}), flush=True)
    container.close()


if __name__ == "__main__":
    sys.exit(main())
