"""The partitions brelvan.dask reads: byte ranges of files cut at line starts, and what each one
reads, on whichever worker it lies. The lines of a range are the core's to find, for a local file
and another filesystem's alike: those that start in it, the last read to its end."""

import contextlib
import dataclasses
import functools
import io
import sys
import warnings
from dataclasses import dataclass, field
from typing import Any

import numpy as np
import numpy.typing as npt
from dask.base import tokenize

from ._errors import DataError, IgnoredDataWarning, ReadError, collected, skipped_message
from ._options import Compression, ReadOptions
from ._power import power
from ._reading import fields_frame
from ._sources import Reading, compression_of

# Bytes read at a time when counting the lines before a range.
_COUNT_BLOCK = 1 << 20


@dataclass(frozen=True)
class Range:
    """A partition: the file (as its filesystem names it, and its place in the list) and the byte
    range whose lines it reads: those that start in [start, end); end None: the whole file. size:
    the file's size when it was cut into ranges (None when its filesystem did not say)."""

    path: str
    file: int
    start: int
    end: int | None
    size: int | None = None
    identity: str = ""  # a token of what the filesystem says of the file (its size, its time, ...)

    @property
    def first(self) -> bool:
        return self.start == 0


@dataclass
class Parsed:
    """What a partition read: its records (or their tags and powers), the lines its range holds
    (its line breaks, counted as it was read), the lines it skipped, the warnings given and the
    error that ended it. Lines are counted from the range's first line, unless it was parsed to
    stand alone (then from the file's)."""

    records: npt.NDArray[np.void] | None = None
    tags: npt.NDArray[np.int32] | None = None
    powers: npt.NDArray[np.float64] | None = None
    record_lines: npt.NDArray[np.uint64] | None = None  # each record's, when asked for
    lines: int = 0
    skipped: int = 0
    first_skipped: list[tuple[int, int, str]] = field(default_factory=list)
    warnings: list[tuple[type[Warning], str]] = field(default_factory=list)
    error: BaseException | None = None


def cut_ranges(fs: Any, paths: list[str], block: int, options: ReadOptions) -> list[Range]:
    """The partitions of the files, in file order: a file whose size its filesystem does not know
    (a web server may not say) is read whole, in one. Each carries a token of what the filesystem
    says of its file, by which a task's key tells the file as it was from the file changed."""
    ranges = []
    for number, path in enumerate(paths):
        info = fs.info(path)
        size, identity = info.get("size"), tokenize(info)
        whole = options.layout == "stream" or compression_of(path, options) is not None
        if whole or size is None or size <= block:
            ranges.append(Range(path, number, 0, None, identity=identity))
        else:
            ranges += [
                Range(path, number, start, start + block, int(size), identity)
                for start in range(0, size, block)
            ]
    return ranges


def _protocols(fs: Any) -> tuple[str, ...]:
    return (fs.protocol,) if isinstance(fs.protocol, str) else tuple(fs.protocol)


def is_local(fs: Any) -> bool:
    return "file" in _protocols(fs)


def open_file(fs: Any, path: str) -> Any:
    """The file, open for reading, a file object of its own: a memory filesystem gives every
    opening the one object, whose place concurrent readers would move under each other."""
    if "memory" in _protocols(fs):
        return io.BytesIO(fs.cat_file(path))
    return fs.open(path, "rb")


def _lines_before(fs: Any, path: str, offset: int) -> int:
    """The line breaks in the file's first offset bytes: read only when a range must name a line."""
    count = 0
    with open_file(fs, path) as file:
        while offset > 0:
            block = file.read(min(_COUNT_BLOCK, offset))
            if not block:
                break
            count += block.count(b"\n")
            offset -= len(block)
    return count


def _source_of(fs: Any, part: Range, stack: contextlib.ExitStack[Any]) -> tuple[Any, tuple[int, int] | None]:
    """What a partition's Reading reads, and its part, if any, whose lines the core finds: a local
    file by name, read with the core's own file access; else a file object of the filesystem,
    standing at the byte before the part (the core reads on from there)."""
    span = None if part.end is None else (part.start, part.end)
    if is_local(fs):
        return part.path, span
    file = stack.enter_context(open_file(fs, part.path))
    if span is None:
        return file, None
    size = getattr(file, "size", None)
    if size is None and isinstance(file, io.BytesIO):
        size = len(file.getbuffer())
    if size is not None and size != part.size:
        raise ReadError(part.path, "changed while it was read")
    file.seek(max(part.start - 1, 0))
    return file, span


@functools.lru_cache(maxsize=64)
def _partition_options(options: ReadOptions, compression: Compression, first: bool) -> ReadOptions:
    """How one thread reads a partition: a range uncompressed, the header skipped in the first
    alone; the core skips what it is told to, and the lines skipped are told once, merged, by the
    chain. The few kinds made once, not once a partition."""
    skipping = "skip" if options.on_bad_lines == "warn" else options.on_bad_lines
    skip_lines = options.skip_lines if first else 0
    return dataclasses.replace(
        options, on_bad_lines=skipping, compression=compression, skip_lines=skip_lines, threads=1
    )


def parse_partition(
    fs: Any,
    part: Range,
    options: ReadOptions,
    records: bool,
    after: object = None,
    *,
    alone: bool = False,
    with_lines: bool = False,
) -> Parsed:
    """Reads one partition with one thread: its records, or their tags and powers. Its lines are
    counted from its range's first line, which the chain of partitions renumbers by the lines the
    ranges before it counted; alone, for a partition that stands alone (a frame's), from the file's
    first line, counted by reading the bytes before it. after: a step of the chain that must be done
    first (its value is not used); with_lines: the tags and powers with each record's line, which
    an error of time order names."""
    parsed = Parsed()
    compression = compression_of(part.path, options) if part.end is None else None
    chosen = _partition_options(options, compression, part.first)
    begin = None  # the range's first line start, as the core found it
    with collected() as caught:
        try:
            with contextlib.ExitStack() as stack:
                source, span = _source_of(fs, part, stack)
                with Reading(source, chosen, part=span, size=part.size) as reading:
                    reading.name = part.path
                    begin = reading.first_offset
                    if records:
                        parsed.records = reading.read(sys.maxsize)
                    elif with_lines:
                        parsed.tags, parsed.powers, parsed.record_lines = reading.read_powers_with_lines(
                            sys.maxsize
                        )
                    else:
                        parsed.tags, parsed.powers = reading.read_powers(sys.maxsize)
                    reading.finish(stacklevel=2)
                    parsed.skipped, parsed.first_skipped = reading.skipped_lines
                    parsed.lines = reading.lines_read
        except Exception as error:  # given back as data, raised where the chain comes to it
            parsed.error = error
    parsed.warnings = caught
    if alone and begin and (parsed.skipped or isinstance(parsed.error, DataError)):
        parsed.first_skipped, parsed.error = renumbered(parsed, _lines_before(fs, part.path, begin))
    return parsed


def renumbered(parsed: Parsed, before: int) -> tuple[list[tuple[int, int, str]], BaseException | None]:
    """The lines a partition skipped, and its error, with lines counted from a range's first line
    counted from the file's, the range's first line being line before + 1 (a new error: the
    partition's own is left as it was)."""
    skipped = [(line + before, column, reason) for line, column, reason in parsed.first_skipped]
    error = parsed.error
    if before and isinstance(error, DataError):
        error = DataError(error.filename, error.line + before, error.column, error.reason)
    return skipped, error


def give(told: list[tuple[type[Warning], str]]) -> None:
    """Warnings given where a partition was read: on a distributed worker, also sent to the
    clients, which give them again there."""
    try:
        from distributed import warn
    except ImportError:
        warn = warnings.warn
    for category, text in told:
        warn(category(text), stacklevel=3)


def partition_frame(fs: Any, part: Range, options: ReadOptions) -> Any:
    """A partition of brelvan.dask.read_frame: its records as a frame, its warnings given, its
    error raised."""
    parsed = parse_partition(fs, part, options, True, alone=True)
    told = parsed.warnings
    if parsed.skipped and options.on_bad_lines == "warn":  # told by each partition for its own lines
        message = skipped_message(part.path, parsed.skipped, parsed.first_skipped)
        told = [*told, (IgnoredDataWarning, message)]
    give(told)
    if parsed.error is not None:
        raise parsed.error
    assert parsed.records is not None
    return frame_with_power(parsed.records)


def frame_with_power(records: npt.NDArray[np.void]) -> Any:
    """The records' nine fields, as brelvan.read_frame gives them, and the power of each."""
    frame = fields_frame(records)
    frame["power"] = power(records)
    return frame
