"""A ring of frame slots in shared memory, written by a camera's worker
process and read in place by the parent.

Layout: one state byte per slot (padded to a cache line), then the slots.
A slot's state is FREE or HELD. Only the worker turns a slot HELD (when it
claims it for a frame), only the parent turns it FREE (when the last view of
that frame goes), so neither side ever waits for the other: a worker that
finds no free slot skips the frame.

The worker makes the block and the parent, once it has attached, unlinks its
name: the memory then lives exactly as long as a process maps it. Until
then the name is in the hands of the parent's resource tracker, told of it
before the block exists, which unlinks whatever name is left once the
group's processes are gone: nothing is left behind in /dev/shm whichever
process dies first, at whatever moment (a name is
"lumora_<parent's pid>_<random>").
"""

from __future__ import annotations

import os
import secrets
from multiprocessing import resource_tracker, shared_memory
from typing import Any

import numpy as np
import numpy.typing as npt

FREE, HELD = 0, 1
_LINE = 64
_PAGE = 4096


def _header_size(slots: int) -> int:
    return -(-slots // _LINE) * _LINE


def slot_size_for(nbytes: int, compressed: bool) -> int:
    """Slot size for frames of `nbytes`: room to grow for compressed frames,
    whose length changes from frame to frame."""
    wanted = max(nbytes * 2, 1 << 16) if compressed else nbytes
    return -(-wanted // _PAGE) * _PAGE


class RingWriter:
    """The worker's side: claims free slots and fills them."""

    def __init__(self, slots: int, slot_size: int) -> None:
        self.slots = slots
        self.slot_size = slot_size
        self._header = _header_size(slots)
        self._shm = _new_block(self._header + slots * slot_size)
        self._bytes: npt.NDArray[np.uint8] | None = np.ndarray((self._shm.size,), np.uint8, buffer=self._shm.buf)
        self._next = 0

    @property
    def name(self) -> str:
        return self._shm.name

    def claim(self) -> int | None:
        """A free slot, now HELD, or None when the parent holds them all."""
        assert self._bytes is not None
        for step in range(self.slots):
            index = (self._next + step) % self.slots
            if self._bytes[index] == FREE:
                self._bytes[index] = HELD
                self._next = index + 1
                return index
        return None

    def release(self, index: int) -> None:
        """Gives back a claimed slot that was not filled."""
        assert self._bytes is not None
        self._bytes[index] = FREE

    def all_free(self) -> bool:
        assert self._bytes is not None
        return not self._bytes[: self.slots].any()

    def slot(self, index: int) -> npt.NDArray[np.uint8]:
        assert self._bytes is not None
        start = self._header + index * self.slot_size
        return self._bytes[start : start + self.slot_size]

    def close(self) -> None:
        self._bytes = None
        self._shm.close()


def _new_block(size: int) -> shared_memory.SharedMemory:
    """A new block of shared memory whose name the resource tracker knows
    before the block exists (SharedMemory itself tells it only after
    creating, sizing and mapping it: a kill in between left the block)."""
    while True:
        name = f"lumora_{os.getppid()}_{secrets.token_hex(4)}"
        # POSIX names; Windows frees a named mapping with its last handle.
        tracked = "/" + name if os.name == "posix" else None
        if tracked is not None:
            resource_tracker.register(tracked, "shared_memory")
        try:
            return shared_memory.SharedMemory(name=name, create=True, size=size)
        except BaseException as error:
            if tracked is not None:
                # SharedMemory forgets a block it made and could not size or
                # map; registering again first keeps the tracker's books
                # straight either way.
                resource_tracker.register(tracked, "shared_memory")
                resource_tracker.unregister(tracked, "shared_memory")
            if not isinstance(error, FileExistsError):
                raise


class RingReader:
    """The parent's side: hands out read-only views of HELD slots; a slot
    turns FREE when the last view of it is gone."""

    def __init__(self, name: str, slots: int, slot_size: int) -> None:
        self.slots = slots
        self.slot_size = slot_size
        self._header = _header_size(slots)
        self._shm = shared_memory.SharedMemory(name=name)
        # The worker has it mapped too; from here on no name is needed.
        self._shm.unlink()
        self._bytes: npt.NDArray[np.uint8] | None = np.ndarray((self._shm.size,), np.uint8, buffer=self._shm.buf)
        self._address = int(self._bytes.ctypes.data)

    def view(self, index: int, shape: tuple[int, ...], typestr: str) -> npt.NDArray[Any]:
        """A read-only array on slot `index`; the slot is freed when the
        array and every array made from it are gone."""
        if not 0 <= index < self.slots:
            raise ValueError(f"slot {index} is not in a ring of {self.slots}")
        nbytes = int(np.prod(shape)) * np.dtype(typestr).itemsize
        if nbytes > self.slot_size:
            raise ValueError(f"{nbytes} bytes do not fit a slot of {self.slot_size}")
        return np.asarray(_SlotLease(self, index, shape, typestr))

    def free(self, index: int) -> None:
        if self._bytes is not None:
            self._bytes[index] = FREE

    def __del__(self) -> None:
        # The array holds an export of the mapping, which must go before it closes.
        self._bytes = None
        self._shm.close()


class _SlotLease:
    """The base object of a slot's arrays: numpy keeps it alive as long as
    any view lives, and its end frees the slot. It exports no writable
    buffer, so the arrays cannot be made writeable."""

    __slots__ = ("__array_interface__", "_ring", "_index")

    def __init__(self, ring: RingReader, index: int, shape: tuple[int, ...], typestr: str) -> None:
        self._ring = ring
        self._index = index
        start = ring._address + ring._header + index * ring.slot_size
        self.__array_interface__ = {"shape": shape, "typestr": typestr, "data": (start, True), "version": 3}

    def __del__(self) -> None:
        self._ring.free(self._index)
