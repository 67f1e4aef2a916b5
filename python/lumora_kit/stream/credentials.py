"""Who may watch a stream: one user name and password, from the user's own
setting (an environment variable or a file only they can read), never from
the command line, where every process could read it, and never built in."""

from __future__ import annotations

import os
import stat
from dataclasses import dataclass, field
from pathlib import Path

from ..errors import LumoraError

ENVIRONMENT_VARIABLE = "LUMORA_RTSP_CREDENTIALS"


class CredentialsError(LumoraError, ValueError):
    """Credentials that cannot be used: malformed, or in a file others can read."""


@dataclass(frozen=True)
class Credentials:
    """A user name and its password; the password never shows in a repr."""

    user: str
    password: str = field(repr=False)

    @classmethod
    def parse(cls, text: str, source: str) -> Credentials:
        """"USER:PASSWORD" (the password may hold colons); `source` names
        where the text came from, for the error."""
        user, colon, password = text.strip("\r\n").partition(":")
        if not colon or not user or not password:
            raise CredentialsError(f"{source}: expected USER:PASSWORD, both non-empty")
        if any(ord(c) < 0x20 for c in text.strip("\r\n")):
            raise CredentialsError(f"{source}: control characters in the user name or password")
        return cls(user, password)


def from_environment(name: str = ENVIRONMENT_VARIABLE) -> Credentials | None:
    """The credentials in the environment variable `name`, or None when it
    is not set."""
    text = os.environ.get(name)
    return None if not text else Credentials.parse(text, name)


def from_file(path: str | os.PathLike[str]) -> Credentials:
    """The first line of a file that only its owner can read or write, as
    ssh requires of a private key."""
    path = Path(path)
    try:
        with path.open(encoding="utf-8") as file:
            mode = os.fstat(file.fileno()).st_mode
            if mode & (stat.S_IRWXG | stat.S_IRWXO):
                raise CredentialsError(f"{path}: others can read or write it; chmod 600 {path}")
            line = file.readline()
    except OSError as error:
        raise CredentialsError(f"{path}: {error.strerror or error}") from None
    return Credentials.parse(line, str(path))
