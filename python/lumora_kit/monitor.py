"""Prints what the lumora module writes to its debugger channel.

The module sends each debugger message as one datagram to an abstract Unix
socket: first to the address of its own process, ``lumora-debug.<pid>``, and,
only when nobody listens there, to the system-wide ``lumora-debug``. A message
that finds no listener is dropped, so start the monitor before the program.

    lumora-monitor            # messages of every process without a listener of its own
    lumora-monitor --pid 1234 # messages of process 1234 only

`lumora monitor` runs the same.
"""

from __future__ import annotations

import argparse
import os
import socket
import sys

SYSTEM_WIDE_NAME = "lumora-debug"
# Larger than the longest message: 2046 characters of at most 4 UTF-8 bytes.
MAX_DATAGRAM = 65536


def address_name(pid: int | None = None) -> str:
    """The socket name (without its leading zero byte) of the channel."""
    return SYSTEM_WIDE_NAME if pid is None else f"{SYSTEM_WIDE_NAME}.{pid}"


def address(pid: int | None = None) -> bytes:
    """The abstract-namespace address to bind to hear the channel."""
    return b"\0" + address_name(pid).encode("ascii")


def open_listener(pid: int | None = None) -> socket.socket:
    """A datagram socket bound to the channel of `pid`, or the system-wide one."""
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    try:
        sock.bind(address(pid))
    except BaseException:
        sock.close()
        raise
    return sock


def _parse_arguments(argv: list[str] | None, prog: str) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog=prog,
        description="Print the debugger messages of programs that use lumora, as they arrive.",
    )
    parser.add_argument(
        "--pid",
        type=int,
        help="listen to this process only (default: the system-wide channel, which carries "
        "the messages of every process that has no listener of its own)",
    )
    return parser.parse_args(argv)


def main(argv: list[str] | None = None, prog: str = "lumora-monitor") -> int:
    args = _parse_arguments(argv, prog)
    name = address_name(args.pid)
    try:
        sock = open_listener(args.pid)
    except OSError as error:
        print(f"lumora-monitor: cannot listen on @{name}: {error.strerror}", file=sys.stderr)
        return 1
    print(f"lumora-monitor: listening on @{name}", file=sys.stderr, flush=True)
    # The messages carry their own line ends; they are written byte for byte.
    out = sys.stdout.buffer
    try:
        with sock:
            while True:
                out.write(sock.recv(MAX_DATAGRAM))
                out.flush()
    except KeyboardInterrupt:
        return 0
    except BrokenPipeError:
        # The reader went away (for example `| head`); keep the interpreter's
        # final flush from failing on the closed pipe.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 0


def run() -> None:
    """Console entry point of `lumora-monitor`."""
    sys.exit(main())


if __name__ == "__main__":
    run()
