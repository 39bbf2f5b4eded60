"""A compressed source, decompressed by a thread of its own a block ahead of the reading."""

import bz2
import contextlib
import gzip
import io
import lzma
import os
import queue
import threading
import zlib
from typing import IO, Any, Final, cast

from . import _native

type PathArg = str | bytes | os.PathLike[str] | os.PathLike[bytes]


def open_compressed(target: PathArg | IO[bytes], compression: str) -> IO[bytes]:
    """The decompressed bytes of a binary file object (or a file by name)."""
    opener: Any = {"gzip": gzip.GzipFile, "bz2": bz2.BZ2File}.get(compression, lzma.LZMAFile)
    if compression == "gzip" and not isinstance(target, (str, bytes, os.PathLike)):
        return cast(IO[bytes], opener(fileobj=target, mode="rb"))
    return cast(IO[bytes], opener(target, mode="rb"))


# What the decompressors raise for damaged or truncated data: the package's read error in its place.
DECOMPRESSION_ERRORS: Final = (zlib.error, lzma.LZMAError, EOFError, gzip.BadGzipFile)

# How often a wait for the read-ahead thread looks up, so that a signal handler (Ctrl-C) runs.
_WAIT_STEP: Final = 0.05


def _read_ahead(
    stream: IO[bytes], blocks: "queue.Queue[bytes | BaseException]", stopping: threading.Event, size: int
) -> None:
    """The read-ahead thread: blocks of stream into blocks, then b"" at the end or the error that ended
    it, until stopping is set. It holds no reference to its Prefetched, so that dropping that stops it."""

    def put(item: bytes | BaseException) -> bool:
        while not stopping.is_set():
            with contextlib.suppress(queue.Full):
                blocks.put(item, timeout=_WAIT_STEP)
                return True
        return False

    try:
        while True:
            block = stream.read(size)
            if not put(block) or not block:
                return
    except BaseException as error:  # handed to the reader, which raises it
        put(error)
    finally:
        if stopping.is_set():
            with contextlib.suppress(Exception):
                stream.close()


class Prefetched(io.RawIOBase):
    """A stream read ahead, a block at a time, by a thread of its own.

    The decompressors release the GIL while they work, and so does the scanner: with the next block
    decompressed while this one is scanned, a compressed file reads in about the time that
    decompressing it takes. Closing it (or dropping it) stops the thread and closes the stream; when
    no thread can be started, the stream is read on the caller's thread.
    """

    BLOCK: Final = 1 << 20
    DEPTH: Final = 4  # blocks read ahead at most

    def __init__(self, stream: IO[bytes], underneath: IO[bytes] | None = None) -> None:
        super().__init__()
        self._stream = stream
        self._underneath = underneath  # the compressed file, when this one opened it
        self._blocks: queue.Queue[bytes | BaseException] = queue.Queue(self.DEPTH)
        self._pending = memoryview(b"")
        self._ended = False
        self._stopping = threading.Event()
        self._thread: threading.Thread | None = threading.Thread(
            target=_read_ahead,
            args=(stream, self._blocks, self._stopping, self.BLOCK),
            name="brelvan read-ahead",
            daemon=True,
        )
        try:
            self._thread.start()
        except RuntimeError:  # no thread to be had: read on this one
            self._thread = None

    def readable(self) -> bool:
        return True

    def _next_block(self) -> bytes:
        if self._stopping.is_set():
            raise ValueError("I/O operation on closed reader")
        if self._thread is None:
            return self._stream.read(self.BLOCK)
        while True:
            try:
                block = self._blocks.get(timeout=_WAIT_STEP)
            except queue.Empty:
                if self._stopping.is_set():  # closed from another thread meanwhile
                    raise ValueError("I/O operation on closed reader") from None
                continue
            if isinstance(block, BaseException):
                raise block
            return block

    def readinto(self, buffer: Any) -> int:
        if not self._pending and not self._ended:
            try:
                block = self._next_block()
            except BaseException:
                self._ended = True
                raise
            self._ended = not block
            self._pending = memoryview(block)
        count = min(len(buffer), len(self._pending))
        buffer[:count] = self._pending[:count]
        self._pending = self._pending[count:]
        return count

    def drain(self) -> None:
        """Reads the rest of the stream and drops it, so that its end is checked: a compressed
        stream's checksum and length. Raises what reading it raises."""
        self._pending = memoryview(b"")
        while not self._ended:
            try:
                self._ended = not self._next_block()
            except BaseException:
                self._ended = True
                raise

    def forsake(self) -> None:
        """In a child made by fork(): the read-ahead thread is the parent's alone, and the streams it
        was reading may stay locked by it for ever. They are let go of, never closed nor freed (at
        exit, a locked stream's finalizer would abort the interpreter)."""
        self._stopping.set()
        self._thread = None
        _native.keep_for_good(self._stream)
        if self._underneath is not None:
            _native.keep_for_good(self._underneath)
        self._forsaken = True

    def close(self) -> None:
        if getattr(self, "_forsaken", False):
            super().close()
            return
        if not self.closed:
            self._stopping.set()
            if self._thread is not None:
                with contextlib.suppress(queue.Empty):  # room for a put the thread is waiting on
                    self._blocks.get_nowait()
                self._thread.join(timeout=_WAIT_STEP)
            if self._thread is None or not self._thread.is_alive():
                self._stream.close()  # else the thread closes it when its read returns
                if self._underneath is not None:
                    self._underneath.close()
        super().close()
