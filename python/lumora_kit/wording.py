"""Counts as people write them: "1 frame", "2 frames"."""

from __future__ import annotations


def counted(count: int, noun: str) -> str:
    """`count` `noun`s, the noun singular for exactly one: "1 frame", "0 frames"."""
    return f"{count} {noun if count == 1 else noun + 's'}"
