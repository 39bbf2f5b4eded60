"""Where records come from: a named file, perhaps compressed, or a binary file object, read by the
core's reader; and what to say when reading stops early."""

import contextlib
import errno
import io
import os
import stat
import weakref
from collections.abc import Callable
from dataclasses import dataclass
from types import TracebackType
from typing import IO, Any, Final, Self

import numpy as np
import numpy.typing as npt

from . import _native
from ._errors import (
    DataError,
    IgnoredDataWarning,
    ReadError,
    likely_cause,
    skipped_message,
    warn,
    with_likely_cause,
)
from ._options import Compression, ReadOptions
from ._read_ahead import DECOMPRESSION_ERRORS, PathArg, Prefetched, open_compressed

type Source = PathArg | IO[bytes]

_SUFFIXES: Final[dict[str, Compression]] = {".gz": "gzip", ".bz2": "bz2", ".xz": "xz"}


def each_source(sources: object) -> list[Any]:
    """A list (or tuple) of sources as given; one source (a name or a file object) as a list of it."""
    if isinstance(sources, (list, tuple)):
        return list(sources)
    return [sources]


def _is_path(source: object) -> bool:
    return isinstance(source, (str, bytes, os.PathLike))


# Records read a step as their tags and powers (read_powers) for work in Python, placing them in
# time or in periods: few enough that each step is worked out while the reading threads parse the
# next (docs/performance.md).
POWERS_STEP: Final = 1 << 15


def compression_of(name: str, options: ReadOptions) -> Compression:
    """How a file by this name is compressed, as the options say or, with "infer", its suffix."""
    if options.compression == "infer":
        return _SUFFIXES.get(os.path.splitext(name)[1].lower())
    return options.compression


# Longer bytes than any file name a system takes are data passed by mistake.
_LONGEST_NAME: Final = 4096


def _type_name(value: object) -> str:
    return type(value).__name__


def _stream_name(stream: object) -> str:
    name = getattr(stream, "name", None)
    return name if isinstance(name, str) else "<stream>"


# Every reading not yet dropped, so that a child process made by fork()
# can let go of their worker threads, which exist in the parent alone:
# waiting for them to end would wait for ever.
_READINGS: "weakref.WeakSet[Reading]" = weakref.WeakSet()


def _forget_threads_in_child() -> None:
    for reading in list(_READINGS):
        reading.forsake()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_threads_in_child)


class Reading:
    """One reading of a source: the native reader over it, and the file it opened, if any.

    Used as a context manager, it closes what it opened (never a file object it was given); so does
    dropping it. Its reads turn a decompressor's errors into ReadError, and refuse to run in a
    process other than the one that opened it (after a fork, its thread and buffers are not there).
    """

    def __init__(
        self,
        source: Source,
        options: ReadOptions,
        *,
        chunk_bytes: int | None = None,
        least_parallel_bytes: int | None = None,
        long_line_bytes: int | None = None,
        part: tuple[int, int] | None = None,
        size: int | None = None,
    ) -> None:
        """chunk_bytes, least_parallel_bytes and long_line_bytes: the size of the chunks that threads
        read, the least a file must hold for more than one thread to read it, and the longest line
        they read (a longer one is read by one thread); None leaves each to the core (256 KiB, 8 MiB,
        the larger of 4 chunks and 1 MiB). part (first, end), of an uncompressed file by name: the
        lines that start at or after first and before end, the last to its end; their lines are
        counted from the first of them. size: the file's size when the part was cut, by which the file is
        known to have changed if it has another when reading begins."""
        self.reader = _native.Reader()
        _READINGS.add(self)
        self.options = options
        self._pid = os.getpid()
        self._opened: Prefetched | None = None
        self._packed: IO[bytes] | None = None  # a compressed file opened by name
        self._state: _FileState | None = None  # a regular file's, when its reading began
        self._cut_size = size
        sizes = {
            "chunk_bytes": chunk_bytes,
            "least_parallel_bytes": least_parallel_bytes,
            "long_line_bytes": long_line_bytes,
        }
        more = {name: size for name, size in sizes.items() if size is not None}
        if part is not None:
            more.update(first_offset=part[0], end_offset=part[1])
        self._core_options = options.core(**more)
        if _is_path(source):
            self._open_path(source)  # type: ignore[arg-type]
        elif hasattr(source, "readinto") or hasattr(source, "read"):
            self._open_stream(source)  # type: ignore[arg-type]
        else:
            raise TypeError(f"source must be a path or a binary file object, not {_type_name(source)}")

    def _open_path(self, path: PathArg) -> None:
        if isinstance(path, bytes) and (b"\n" in path or len(path) > _LONGEST_NAME):
            shown = repr(path[:60]) + ("..." if len(path) > 60 else "")
            raise TypeError(
                f"source looks like data, not a file name ({shown}): pass io.BytesIO(data) to read bytes"
            )
        self.name = os.fsdecode(path)
        encoded = os.fsencode(path)
        if b"\0" in encoded:
            raise ValueError("embedded null byte")
        compression = self.compression = compression_of(self.name, self.options)
        self._path, self._state = path, _file_state(path)
        if compression is None:
            error = self.reader.open(encoded, self._core_options)
            if error:
                raise OSError(error, os.strerror(error), self.name)
            return
        if os.path.isdir(path):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), self.name)
        packed = self._packed = open(path, "rb")  # noqa: SIM115 - closed with the read-ahead
        try:
            self._opened = Prefetched(open_compressed(packed, compression), packed)
        except BaseException:
            packed.close()
            raise
        # A whole file the package opened: worker threads may read ahead of it.
        self.reader.open_stream(
            self._opened, self._core_options, _gzip_size(path) if compression == "gzip" else 0, True
        )

    def _open_stream(self, stream: IO[bytes]) -> None:
        if isinstance(stream, io.TextIOBase):
            raise TypeError("source must be a binary file object: open the file with 'rb', or pass its name")
        self.name = _stream_name(stream)
        compression = self.options.compression
        self.compression = None if compression == "infer" else compression
        if self.compression is not None and not hasattr(stream, "read"):
            raise TypeError(
                f"compression={self.compression!r} needs a file object with read(), which "
                f"{_type_name(stream)} has not"
            )
        if self.compression is not None:
            self._opened = Prefetched(open_compressed(stream, self.compression))
        self.reader.open_stream(self._opened if self._opened is not None else stream, self._core_options)

    def __enter__(self) -> Self:
        return self

    def __exit__(
        self, kind: type[BaseException] | None, error: BaseException | None, trace: TracebackType | None
    ) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()

    def close(self) -> None:
        """Stops reading, from any thread: a read under way in another thread ends with
        ValueError("I/O operation on closed reader"), as every read after it does; the read-ahead
        thread ends and what was opened is closed; nothing more is read, so a compressed source's
        end is not checked."""
        reader = getattr(self, "reader", None)
        if reader is not None:
            reader.request_close()
        opened, self._opened = getattr(self, "_opened", None), None
        if opened is not None:
            opened.close()
        if reader is not None:
            reader.close()

    def forsake(self) -> None:
        """In a child made by fork(): lets go of the worker threads and the read-ahead thread, which
        exist in the parent alone, and of what they may hold locked; reading raises RuntimeError, and
        closing or dropping this reading waits for none of them."""
        self.reader.forget_threads()
        opened = getattr(self, "_opened", None)
        if opened is not None:
            opened.forsake()
        if self._packed is not None:
            _native.keep_for_good(self._packed)
            self._packed = None

    def _check_process(self) -> None:
        if os.getpid() != self._pid:
            raise RuntimeError(
                f"{self.name} was opened for reading in another process (before a fork): open it again "
                "in this one"
            )

    def _call[**P, T](self, call: Callable[P, T], *args: P.args, **kwargs: P.kwargs) -> T:
        self._check_process()
        try:
            return call(*args, **kwargs)
        except ReadError:
            raise
        except DECOMPRESSION_ERRORS as error:
            raise ReadError(self.name, f"damaged or incomplete {self.compression} data: {error}") from error
        except OSError as error:
            if self._opened is None:
                raise  # the file object's own error, as it raised it
            if error.errno is not None:  # the file's own read error, under the decompressor
                raise ReadError(self.name, error.strerror or str(error)) from error
            # bz2 says "Invalid data stream" as an OSError with no errno
            raise ReadError(self.name, f"damaged or incomplete {self.compression} data: {error}") from error

    @property
    def end(self) -> _native.End:
        """Why reading ended: End.reading (false) while more may follow."""
        self._check_process()
        return self.reader.end

    @property
    def first_offset(self) -> int:
        """Where the part read begins: the offset of its first line's first byte (0 for a whole
        source)."""
        return self.reader.first_offset

    @property
    def lines_read(self) -> int:
        """The lines read so far, counted from the first line read."""
        return self.reader.next_line - 1

    @property
    def skipped_lines(self) -> tuple[int, list[tuple[int, int, str]]]:
        """(count, [(line, column, reason), ...]): the lines skipped so far and the first few."""
        return self.reader.skipped_lines

    @property
    def position(self) -> int:
        """Bytes of the source read so far: of the compressed file, when one was opened by name
        (so that it compares with the file's size), else of the text."""
        self._check_process()
        if self._packed is not None and not self._packed.closed:
            with contextlib.suppress(OSError, ValueError):
                return self._packed.tell()
        return self.reader.position

    def read(self, max_records: int) -> "npt.NDArray[np.void]":
        return self._call(self.reader.read, max_records)

    def read_with_lines(self, max_records: int) -> "tuple[npt.NDArray[np.void], npt.NDArray[np.uint64]]":
        return self._call(self.reader.read_with_lines, max_records)

    def read_powers(self, max_records: int) -> "tuple[npt.NDArray[np.int32], npt.NDArray[np.float64]]":
        return self._call(self.reader.read_powers, max_records)

    def read_powers_with_lines(
        self, max_records: int
    ) -> "tuple[npt.NDArray[np.int32], npt.NDArray[np.float64], npt.NDArray[np.uint64]]":
        return self._call(self.reader.read_powers_with_lines, max_records)

    def summarize(self, summary: Any, max_records: int) -> None:
        self._call(self.reader.summarize, summary, max_records)

    def skip_rest_of_line(self) -> None:
        self._call(self.reader.skip_rest_of_line)

    def check_to_end(self) -> None:
        """Reads a compressed source to its end, when reading stopped before it, so that damage
        anywhere in it is a ReadError rather than a prefix passed off as the file."""
        if self._opened is not None:
            self._call(self._opened.drain)

    def check_unchanged(self) -> None:
        """Raises ReadError when the file read by name has changed since its reading began (or since
        its part was cut): its records would be of no one version of it, perhaps ending in half a
        line still being written. Files with no size to compare (pipes, devices, /proc) are exempt."""
        began = self._state
        if began is None:
            return
        cut = self._cut_size is not None and began.size != self._cut_size
        if cut or _file_state(self._path) != began:
            raise ReadError(self.name, "changed while it was read")

    def check_whole(self) -> None:
        """Raises ReadError when what was read may not be the whole source as it stands: a read
        error met by the threads reading ahead, damage anywhere in a compressed source (read to its
        end first), or a file by name that changed while it was read."""
        self._call(self.reader.raise_source_error)
        self.check_to_end()
        self.check_unchanged()

    def finish(self, stacklevel: int) -> None:
        """Raises for a read error or, reading by lines, a line that is not one record; warns for
        content ignored or lines skipped. A compressed source is first checked to its end, so that
        its damage outranks a problem met before it.

        stacklevel counts from this method to the user's code that asked for the records.
        """
        self.check_whole()
        end = self.reader.end
        if end == _native.End.read_error:
            raise ReadError(self.name, "could not read the file to its end")
        problem = self.reader.problem
        if end == _native.End.bad_line and problem is not None:
            line, column, reason = problem
            reason = with_likely_cause(reason, self.reader.stop_text, self.reader.stop_offset, line)
            raise DataError(self.name, line, column or None, reason)
        if end == _native.End.malformed_record:
            warn(IgnoredDataWarning(self._ignored_message()), stacklevel=stacklevel)
        skipped, first = self.reader.skipped_lines
        if skipped and self.options.on_bad_lines == "warn":
            warn(IgnoredDataWarning(skipped_message(self.name, skipped, first)), stacklevel=stacklevel)

    def _ignored_message(self) -> str:
        offset = self.reader.stop_offset
        line, column = self.reader.stop_place
        place = f"{self.name}:{line}" + (f":{column}" if column else "") if line else self.name
        message = (
            f"{place}: read {self.reader.records_read} records, then stopped at byte "
            f"offset {offset}, where an incomplete or malformed record begins; the rest was ignored"
        )
        cause = likely_cause(self.reader.stop_text, offset, line or None)
        return message + (f" ({cause})" if cause else "")


@dataclass(frozen=True)
class _FileState:
    """What tells that a file has changed: its size and its last modification."""

    size: int
    modified: int


def _file_state(path: PathArg) -> _FileState | None:
    """A regular file's size and modification time, None for what gives no size to compare (a
    pipe, a device, an empty or /proc file) or cannot be asked."""
    try:
        status = os.stat(path)
    except (OSError, ValueError):
        return None  # opening it will say why
    if not stat.S_ISREG(status.st_mode) or status.st_size == 0:
        return None
    return _FileState(status.st_size, status.st_mtime_ns)


def _gzip_size(path: PathArg) -> int:
    """The size a gzip file unpacks to, as its last member records it (modulo 4 GiB): enough to
    reserve room for its records; 0 when it cannot be read."""
    try:
        with open(path, "rb") as packed:
            packed.seek(-4, os.SEEK_END)
            return int.from_bytes(packed.read(4), "little")
    except OSError:
        return 0
