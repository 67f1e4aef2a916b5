"""Prints what the lumora module writes to its debugger channel.

The module sends each debugger message as one datagram to a Unix socket in a
directory that only its user can enter: ``$XDG_RUNTIME_DIR/lumora`` when
``XDG_RUNTIME_DIR`` is set, else ``/tmp/lumora-<uid>``. It sends first to the
socket of its own process, ``debug.<pid>``, and, only when nobody listens
there, to the user's ``debug``. A message that finds no listener, or a
listener that is behind, is dropped, so start the monitor before the program.

    lumora-monitor            # messages of every process of yours without a listener of its own
    lumora-monitor --pid 1234 # messages of process 1234 only

`lumora monitor` runs the same.
"""

from __future__ import annotations

import argparse
import errno
import os
import socket
import stat
import sys

USER_NAME = "debug"
# Larger than the longest message: 2046 characters of at most 4 UTF-8 bytes.
MAX_DATAGRAM = 65536
_PRIVATE_MODE = 0o700


def directory() -> str:
    """The channel's directory for this user, as the module computes it."""
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    if runtime.startswith("/"):
        return os.path.join(runtime, "lumora")
    return f"/tmp/lumora-{os.geteuid()}"


def address_name(pid: int | None = None) -> str:
    """The socket's name inside the channel's directory."""
    return USER_NAME if pid is None else f"{USER_NAME}.{pid}"


def address(pid: int | None = None) -> str:
    """The path a listener binds to hear process `pid`, or every process of the user."""
    return os.path.join(directory(), address_name(pid))


def is_private_directory(path: str) -> bool:
    """Whether `path` is a directory of this user that nobody else can enter
    or swap out (the module sends nothing into any other)."""
    try:
        info = os.lstat(path)
        above = os.stat(os.path.dirname(path) or "/")
    except OSError:
        return False
    if not stat.S_ISDIR(info.st_mode) or info.st_uid != os.geteuid() or info.st_mode & 0o077:
        return False
    if above.st_uid not in (os.geteuid(), 0):
        return False
    return not above.st_mode & (stat.S_IWGRP | stat.S_IWOTH) or bool(above.st_mode & stat.S_ISVTX)


def make_private_directory() -> str:
    """Creates the channel's directory when it is missing; raises OSError when
    it is not private to this user."""
    path = directory()
    try:
        os.mkdir(path, _PRIVATE_MODE)
    except FileExistsError:
        pass
    if not is_private_directory(path):
        raise OSError(errno.EPERM, f"{path} is not a directory only you can enter")
    return path


def _is_stale(path: str) -> bool:
    """Whether the socket file at `path` has nobody behind it."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as probe:
        try:
            probe.connect(path)
        except ConnectionRefusedError:
            return True
        except OSError:
            return False
    return False


def open_listener(pid: int | None = None) -> socket.socket:
    """A datagram socket bound to the channel of `pid`, or the user's one.
    Raises OSError (EADDRINUSE) when another listener holds the address. The
    caller removes the socket file when done (close_listener)."""
    make_private_directory()
    path = address(pid)
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    try:
        try:
            sock.bind(path)
        except OSError as error:
            # A listener that ended without removing its socket leaves the
            # file behind; replace it, but never a live listener's.
            if error.errno != errno.EADDRINUSE or not _is_stale(path):
                raise
            os.unlink(path)
            sock.bind(path)
    except BaseException:
        sock.close()
        raise
    return sock


def close_listener(sock: socket.socket, pid: int | None = None) -> None:
    """Closes a listener from open_listener and removes its socket file."""
    sock.close()
    try:
        os.unlink(address(pid))
    except FileNotFoundError:
        pass


def _parse_arguments(argv: list[str] | None, prog: str) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog=prog,
        description="Print the debugger messages of programs that use lumora, as they arrive.",
    )
    parser.add_argument(
        "--pid",
        type=int,
        help="listen to this process only (default: the channel of your user, which carries "
        "the messages of every process of yours that has no listener of its own)",
    )
    return parser.parse_args(argv)


def main(argv: list[str] | None = None, prog: str = "lumora-monitor") -> int:
    args = _parse_arguments(argv, prog)
    path = address(args.pid)
    try:
        sock = open_listener(args.pid)
    except OSError as error:
        print(f"lumora-monitor: cannot listen on {path}: {error.strerror}", file=sys.stderr)
        return 1
    print(f"lumora-monitor: listening on {path}", file=sys.stderr, flush=True)
    # The messages carry their own line ends; they are written byte for byte.
    out = sys.stdout.buffer
    try:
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
    finally:
        close_listener(sock, args.pid)


def run() -> None:
    """Console entry point of `lumora-monitor`."""
    sys.exit(main())


if __name__ == "__main__":
    run()
