"""brelvan on Dask: files cut into partitions at line starts and read where they are, on whatever
scheduler is active (threads, processes or a distributed.Client), with the same figures, to the
bit, as the package gives on one machine.

- read_frame(urlpath, blocksize="64MiB", ...): a dask DataFrame of the nine fields and the power.
- summarize(urlpath, ...) and periods(urlpath, per, ...): the partitions are parsed in parallel,
  each keeping its tags and powers where it was read; then a chain of small tasks, one per
  partition in file order (one per group of them, when there are thousands), carries the running
  summary (or periods) through them, so that every sum is taken in file order, as on one
  machine. Only that running state moves along the chain, and a partition is parsed only once
  the chain has taken the one a window before it (a partition a thread of the scheduler), so that
  the powers held at once stay bounded. A partition whose file no longer has the size it was cut
  by is a ReadError.
- summarize_each(urlpaths, ...): each file's Summary, the files summarised in parallel.

urlpath is a path, a glob (its files in sorted order) or a list of them, on any filesystem fsspec
knows (local, "memory://", "s3://", ...). Read by lines (the default), a file is cut into byte
ranges of about blocksize, each read from its first line start, so that its errors and warnings
name the file's own lines (a local file's range is read by the core's own file access); as a
stream, and compressed, a file is one partition. Errors keep their type (DataError, ReadError);
warnings raised where the data was read are given once here.
"""

import contextlib
import copy
import dataclasses
import glob
import io
import os
import sys
import uuid
import warnings
from dataclasses import dataclass, field
from typing import Any, Unpack

try:
    import dask.config
    import dask.dataframe as dd
    from dask.base import compute, get_scheduler
    from dask.delayed import Delayed, delayed
    from dask.highlevelgraph import HighLevelGraph, MaterializedLayer
    from dask.sizeof import sizeof as _sizeof
    from dask.system import CPU_COUNT
    from dask.utils import parse_bytes
    from fsspec.core import get_fs_token_paths  # type: ignore[import-untyped, unused-ignore]
except ImportError:
    raise ImportError("brelvan.dask needs Dask: pip install 'brelvan[dask]'") from None

import numpy as np
import numpy.typing as npt

from ._calendar import Per
from ._errors import DataError, IgnoredDataWarning, ReadError, skipped_message
from ._options import ReadingOptions, ReadOptions, options_of, takes_reading_options
from ._periods import Periods
from ._power import RECORD_DTYPE, power
from ._reading import fields_frame
from ._sources import Reading, compression_of
from ._summary import Summary

__all__ = ["periods", "read_frame", "summarize", "summarize_each"]

# Lines skipped whose place a warning names, as the core keeps them.
_SKIPPED_NAMED = 5

# Bytes read at a time when counting the lines before a range, and past a range's end to the end
# of its last line.
_COUNT_BLOCK = 1 << 20
_TAIL_BLOCK = 1 << 16


@dataclass(frozen=True)
class _Range:
    """A partition: the file (as its filesystem names it, and its place in the list) and the byte
    range whose lines it reads: those that start in [start, end); end None: the whole file. size:
    the file's size when it was cut into ranges (None when its filesystem did not say)."""

    path: str
    file: int
    start: int
    end: int | None
    size: int | None = None

    @property
    def first(self) -> bool:
        return self.start == 0


@dataclass
class _Parsed:
    """What a partition read: its records (or their tags and powers), the lines it skipped (already
    in the file's numbering), the warnings given and the error that ended it."""

    records: npt.NDArray[np.void] | None = None
    tags: npt.NDArray[np.int32] | None = None
    powers: npt.NDArray[np.float64] | None = None
    skipped: int = 0
    first_skipped: list[tuple[int, int, str]] = field(default_factory=list)
    warnings: list[tuple[type[Warning], str]] = field(default_factory=list)
    error: BaseException | None = None


def _parsed_bytes(parsed: _Parsed) -> int:
    """What a parsed partition holds, for the scheduler: it keeps the chain's steps where the
    partitions they take are, rather than moving them."""
    held = (parsed.records, parsed.tags, parsed.powers)
    return 1024 + sum(array.nbytes for array in held if array is not None)


_sizeof_of: Any = _sizeof  # untyped
_sizeof_of.register(_Parsed)(_parsed_bytes)


# dask's compute, get_scheduler and Delayed, untyped.
_compute: Any = compute
_get_scheduler: Any = get_scheduler
_Delayed: Any = Delayed


def _told(caught: list[warnings.WarningMessage]) -> list[tuple[type[Warning], str]]:
    """Warnings caught, as data that crosses to another process: their category and text."""
    return [(w.category, str(w.message)) for w in caught]


def _given(urlpath: Any) -> str | list[str]:
    """A path, a glob or a list of paths, as strings."""
    if isinstance(urlpath, (list, tuple)):
        return [os.fspath(path) for path in urlpath]
    path: str = os.fspath(urlpath)
    return path


def _is_glob(given: str | list[str]) -> bool:
    return isinstance(given, str) and glob.has_magic(given)


def _files(urlpath: Any) -> tuple[Any, list[str]]:
    """The filesystem and the files of a path, a glob (sorted) or a list (in its order)."""
    given = _given(urlpath)
    fs, _, paths = get_fs_token_paths(given, mode="rb")
    if _is_glob(given):
        paths = sorted(paths)
    if not paths:
        raise FileNotFoundError(f"no file matches {given!r}")
    return fs, list(paths)


def _block_bytes(blocksize: int | str) -> int:
    try:
        block = parse_bytes(blocksize) if isinstance(blocksize, str) else int(blocksize)
    except (TypeError, ValueError):
        block = 0
    if block < 1:
        raise ValueError(
            f"blocksize must be a positive number of bytes, or such as '64MiB', not {blocksize!r}"
        )
    return block


def _ranges(fs: Any, paths: list[str], blocksize: int | str, options: ReadOptions) -> list[_Range]:
    """The partitions of the files, in file order: a file whose size its filesystem does not know
    (a web server may not say) is read whole, in one."""
    block = _block_bytes(blocksize)
    ranges = []
    for number, path in enumerate(paths):
        size = fs.size(path)
        whole = options.layout == "stream" or compression_of(path, options) is not None
        if whole or size is None or size <= block:
            ranges.append(_Range(path, number, 0, None))
        else:
            ranges += [
                _Range(path, number, start, start + block, int(size)) for start in range(0, size, block)
            ]
    return ranges


def _first_line_start(file: Any, start: int) -> int:
    """The offset of the first line start at or after start, where file then stands."""
    if start:
        file.seek(start - 1)
        file.readline()
    position: int = file.tell()
    return position


def _protocols(fs: Any) -> tuple[str, ...]:
    return (fs.protocol,) if isinstance(fs.protocol, str) else tuple(fs.protocol)


def _is_local(fs: Any) -> bool:
    return "file" in _protocols(fs)


class _RangeReader(io.RawIOBase):
    """The lines that start in a range of an open file, read as the core asks for them: from the
    first line start at or after the range's start to the end of the line that holds its last
    byte, without holding them all."""

    def __init__(self, file: Any, part: _Range) -> None:
        assert part.end is not None
        self._file, self._end = file, part.end
        self.begin = self._at = _first_line_start(file, part.start)
        self._last_was_break = True  # nothing delivered yet: a line starts here
        self._done = self.begin >= part.end

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: Any) -> int:
        if self._done:
            return 0
        view = memoryview(buffer).cast("B")
        if self._at < self._end:
            count = self._file.readinto(view[: min(len(view), self._end - self._at)]) or 0
        elif self._last_was_break:
            count = 0
        else:  # the last line goes on past the range's end: up to its line break
            count = self._file.readinto(view[: min(len(view), _TAIL_BLOCK)]) or 0
            cut = bytes(view[:count]).find(b"\n")
            if cut >= 0:
                count = cut + 1
                self._done = True
        if count == 0:
            self._done = True
            return 0
        self._at += count
        self._last_was_break = view[count - 1] == 0x0A
        return count


def _open(fs: Any, path: str) -> Any:
    """The file, open for reading, a file object of its own: a memory filesystem gives every
    opening the one object, whose place concurrent readers would move under each other."""
    if "memory" in _protocols(fs):
        return io.BytesIO(fs.cat_file(path))
    return fs.open(path, "rb")


def _lines_before(fs: Any, path: str, offset: int) -> int:
    """The line breaks in the file's first offset bytes: read only when a range must name a line."""
    count = 0
    with _open(fs, path) as file:
        while offset > 0:
            block = file.read(min(_COUNT_BLOCK, offset))
            if not block:
                break
            count += block.count(b"\n")
            offset -= len(block)
    return count


def _source_of(
    fs: Any, part: _Range, stack: contextlib.ExitStack[Any]
) -> tuple[Any, tuple[int, int] | None, int | None]:
    """What a partition's Reading reads: a local file by name, a range of it as a part whose lines
    the core finds and reads with its own file access; else a file object of the filesystem, a
    range of it streamed by a _RangeReader. With the part, if any, and the offset of the range's
    first line start (0 for a whole file; None where the core found it, to be asked only if a
    line must be named)."""
    if _is_local(fs):
        return part.path, None if part.end is None else (part.start, part.end), None if part.start else 0
    file = stack.enter_context(_open(fs, part.path))
    if part.end is None:
        return file, None, 0
    size = getattr(file, "size", None)
    if size is None and isinstance(file, io.BytesIO):
        size = len(file.getbuffer())
    if size is not None and size != part.size:
        raise ReadError(part.path, "changed while it was read")
    reader = _RangeReader(file, part)
    return reader, None, reader.begin


def _parse(fs: Any, part: _Range, options: ReadOptions, records: bool, after: object = None) -> _Parsed:
    """Reads one partition with one thread: its records, or their tags and powers. after: a step of
    the chain that must be done first (its value is not used)."""
    parsed = _Parsed()
    # The core skips what it is told to; the skipped lines are told once, merged, by the chain.
    skipping = "skip" if options.on_bad_lines == "warn" else options.on_bad_lines
    chosen = dataclasses.replace(
        options,
        on_bad_lines=skipping,
        compression=compression_of(part.path, options) if part.end is None else None,
        skip_lines=options.skip_lines if part.first else 0,
        threads=1,
    )
    begin: int | None = 0  # the range's first line start, once found
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            with contextlib.ExitStack() as stack:
                source, span, begin = _source_of(fs, part, stack)
                with Reading(source, chosen, part=span, size=part.size) as reading:
                    reading.name = part.path
                    if records:
                        parsed.records = reading.read(sys.maxsize)
                    else:
                        parsed.tags, parsed.powers = reading.read_powers(sys.maxsize)
                    reading.finish(stacklevel=2)
                    parsed.skipped, parsed.first_skipped = reading.reader.skipped_lines
        except Exception as error:  # given back as data, raised where the chain comes to it
            parsed.error = error
    parsed.warnings = _told(caught)
    if begin != 0 and (parsed.skipped or isinstance(parsed.error, DataError)):
        if begin is None:  # found by the core, which reads a range a file opening of its own
            with _open(fs, part.path) as file:
                begin = _first_line_start(file, part.start)
        _name_the_files_lines(parsed, _lines_before(fs, part.path, begin))
    return parsed


def _name_the_files_lines(parsed: _Parsed, before: int) -> None:
    """Lines counted from a range's start, counted from the file's."""
    parsed.first_skipped = [(line + before, column, reason) for line, column, reason in parsed.first_skipped]
    error = parsed.error
    if isinstance(error, DataError):
        parsed.error = DataError(error.filename, error.line + before, error.column, error.reason)


@dataclass
class _Chain:
    """The running state carried through the partitions in file order: the summary or periods,
    the file the last partition was of, the lines skipped in it, the warnings and the first error."""

    gathered: Summary | Periods
    file: int = -1
    path: str = ""
    skipped: int = 0
    first_skipped: list[tuple[int, int, str]] = field(default_factory=list)
    warn_skipped: bool = False
    warnings: list[tuple[type[Warning], str]] = field(default_factory=list)
    error: BaseException | None = None
    # Of periods: the rows of those the last step closed, taken out of the state carried on.
    closed: dict[int, list[Any]] = field(default_factory=dict)

    def end_file(self) -> None:
        if self.skipped and self.warn_skipped:
            text = skipped_message(self.path, self.skipped, self.first_skipped)
            self.warnings = [*self.warnings, (IgnoredDataWarning, text)]  # the list given is kept
        self.skipped, self.first_skipped = 0, []


def _carry(given: _Chain, part: _Range, parsed: _Parsed) -> _Chain:
    """The chain after one more partition: _carry_group of a group of one."""
    return _carry_group(given, [part], [parsed])


def _carry_group(given: _Chain, parts: list[_Range], parsed: list[_Parsed]) -> _Chain:
    """The chain after a group of partitions, in order: their records added, the periods they
    closed gathered, the first error kept. The state given is never changed (a new one is
    returned), so that Dask may run a step again, after a worker is lost, from the same state it
    was given and get the same result."""
    if given.error is not None:
        return dataclasses.replace(given, closed={})
    # a step of its own: the one before keeps what it closed, and its summary or periods
    chain = dataclasses.replace(given, closed={}, gathered=copy.deepcopy(given.gathered))
    for part, each in zip(parts, parsed, strict=True):
        _take_partition(chain, part, each)
        if chain.error is not None:
            break
    return chain


def _take_partition(chain: _Chain, part: _Range, parsed: _Parsed) -> None:
    """Adds a partition to a step's own chain (whose lists are replaced, never changed: the step
    before may share them)."""
    if part.file != chain.file:
        chain.end_file()
        chain.file, chain.path = part.file, part.path
        chain.gathered.new_source()
    chain.warnings = [*chain.warnings, *parsed.warnings]
    chain.skipped += parsed.skipped
    chain.first_skipped = (chain.first_skipped + parsed.first_skipped)[:_SKIPPED_NAMED]
    if parsed.error is not None:
        chain.error = parsed.error
        return
    assert parsed.tags is not None and parsed.powers is not None
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if isinstance(chain.gathered, Summary):
            chain.gathered._add_powers(parsed.tags, parsed.powers)
        elif len(parsed.tags):
            chain.gathered._add(parsed.tags, parsed.powers.copy())  # summed in place: the part stays
            chain.closed.update(chain.gathered._take_closed())
    chain.warnings = [*chain.warnings, *_told(caught)]


def _threads() -> int:
    """The threads of the active Dask scheduler: a distributed client's workers' (this machine's
    cores while it has none, as an adaptive cluster starts), or the local pool's."""
    client: Any = getattr(_get_scheduler(), "__self__", None)
    if callable(getattr(client, "nthreads", None)):
        return max(1, int(sum(client.nthreads().values())) or CPU_COUNT)
    return max(1, int(dask.config.get("num_workers", None) or CPU_COUNT))


def _last_with_all_closed(steps: list[_Chain]) -> _Chain:
    """The last step of a chain of periods, holding the periods every step closed (a new state: the
    steps are left as they were)."""
    last = dataclasses.replace(steps[-1], closed={}, gathered=copy.deepcopy(steps[-1].gathered))
    assert isinstance(last.gathered, Periods)
    for step in steps:
        last.gathered._put_closed(step.closed)
    return last


# The most steps of a chain: on a distributed cluster each step waits for the one before it, a
# round trip through the scheduler of about a millisecond, so that many small partitions are
# read a group to a task.
_MOST_STEPS = 2000

# The most bytes a group of partitions spans (partitions larger are a group each).
_GROUP_BYTES = 64 << 20


def _groups(ranges: list[_Range], blocksize: int) -> list[list[_Range]]:
    """The partitions in consecutive groups, a task's each: one a group unless they are too many
    for a chain of at most _MOST_STEPS, then as many a group as keep a group to _GROUP_BYTES."""
    size = max(1, min(-(-len(ranges) // _MOST_STEPS), _GROUP_BYTES // max(1, blocksize)))
    return [ranges[first : first + size] for first in range(0, len(ranges), size)]


def _parse_group(fs: Any, parts: list[_Range], options: ReadOptions, after: object = None) -> list[_Parsed]:
    """Each partition of a group read as _parse reads it, in order."""
    return [_parse(fs, part, options, False) for part in parts]


def _chain_graph(
    fs: Any, groups: list[list[_Range]], gathered: Summary | Periods, options: ReadOptions
) -> tuple[dict[str, Any], dict[str, int], str]:
    """The tasks that parse the groups of partitions and carry the chain through them, by key;
    their priorities; and the key of the chain's end. Written out as one graph, not built up from
    delayed calls, whose every step would hold a graph of all the steps before it (memory and
    time growing with the square of the partitions)."""
    call = uuid.uuid4().hex  # the files may change between calls: no task is taken for another's
    chain: Any = _Chain(gathered, warn_skipped=options.on_bad_lines == "warn")
    # A group is parsed once the chain has taken the one a window before it, a window of one
    # group a thread: every thread parses while the chain follows close behind, and no more than
    # a window of groups' powers are held at once, however long the files. The chain's steps go
    # first, the earlier groups before the later.
    window = _threads()
    graph: dict[str, Any] = {}
    priority: dict[str, int] = {}
    steps: list[str] = []
    for number, parts in enumerate(groups):
        after = steps[number - window] if number >= window else None
        parsed = f"brelvan-parse-{call}-{number}"
        graph[parsed] = (_parse_group, fs, parts, options, after)
        priority[parsed] = -number
        step = f"brelvan-carry-{call}-{number}"
        graph[step] = (_carry_group, chain, parts, parsed)
        priority[step] = len(groups) + 1
        steps.append(step)
        chain = step
    end = chain
    if isinstance(gathered, Periods):
        # Each step gives the periods it closed; the state carried on holds the open one alone.
        end = f"brelvan-periods-{call}"
        graph[end] = (_last_with_all_closed, steps)
        priority[end] = len(groups) + 1
    return graph, priority, end


def _run_chain(urlpath: Any, blocksize: int | str, gathered: Summary | Periods, options: ReadOptions) -> Any:
    """Parses the partitions in parallel and carries gathered through them in order."""
    fs, paths = _files(urlpath)
    ranges = _ranges(fs, paths, blocksize, options)
    graph, priority, end = _chain_graph(fs, _groups(ranges, _block_bytes(blocksize)), gathered, options)
    layer = MaterializedLayer(graph, annotations={"priority": priority.__getitem__})
    done: _Chain = _Delayed(end, HighLevelGraph({end: layer}, {end: set()})).compute(optimize_graph=False)
    done.end_file()
    for category, text in done.warnings:
        warnings.warn(category(text), stacklevel=3)
    if done.error is not None:
        raise done.error
    return done.gathered


@takes_reading_options
def summarize(
    urlpath: Any,
    *,
    blocksize: int | str = "64MiB",
    hours_per_record: float | str | None = None,
    start: Any = None,
    tz: Any = None,
    tags: Any = "records",
    rated_power: float | str | None = None,
    **options: Unpack[ReadingOptions],
) -> Summary:
    """brelvan.summarize of the files, read as one series in order, on the active Dask scheduler:
    the same Summary to the bit. blocksize: the bytes of a partition (an int, or "64MiB")."""
    summary = Summary(
        hours_per_record=hours_per_record, start=start, tz=tz, tags=tags, rated_power=rated_power
    )
    chosen = options_of(options, function="summarize", stacklevel=2)
    result: Summary = _run_chain(urlpath, blocksize, summary, chosen)
    return result


@takes_reading_options
def periods(
    urlpath: Any,
    per: Per,
    *,
    blocksize: int | str = "64MiB",
    hours_per_record: float | str,
    start: Any = None,
    tz: Any = None,
    rated_power: float | str | None = None,
    tags: Any = "records",
    **options: Unpack[ReadingOptions],
) -> Any:
    """brelvan.periods of the files, read as one series in order, on the active Dask scheduler:
    the same frame to the bit."""
    gathered = Periods(
        per, hours_per_record=hours_per_record, start=start, tz=tz, rated_power=rated_power, tags=tags
    )
    chosen = options_of(options, function="periods", stacklevel=2)
    result: Periods = _run_chain(urlpath, blocksize, gathered, chosen)
    return result.result()


def _give(told: list[tuple[type[Warning], str]]) -> None:
    """Warnings given where a partition was read: on a distributed worker, also sent to the
    clients, which give them again there."""
    try:
        from distributed import warn
    except ImportError:
        warn = warnings.warn
    for category, text in told:
        warn(category(text), stacklevel=3)


def _frame_of(fs: Any, part: _Range, options: ReadOptions) -> Any:
    parsed = _parse(fs, part, options, True)
    told = parsed.warnings
    if parsed.skipped and options.on_bad_lines == "warn":  # told by each partition for its own lines
        message = skipped_message(part.path, parsed.skipped, parsed.first_skipped)
        told = [*told, (IgnoredDataWarning, message)]
    _give(told)
    if parsed.error is not None:
        raise parsed.error
    assert parsed.records is not None
    return _frame(parsed.records)


def _frame(records: npt.NDArray[np.void]) -> Any:
    """The records' nine fields, as brelvan.read_frame gives them, and the power of each."""
    frame = fields_frame(records)
    frame["power"] = power(records)
    return frame


@takes_reading_options
def read_frame(urlpath: Any, *, blocksize: int | str = "64MiB", **options: Unpack[ReadingOptions]) -> Any:
    """The records of the files as a dask DataFrame: the nine fields and the power, a partition per
    byte range (by lines) or per file (as a stream, or compressed), in file order; its index is each
    partition's own (a record's time can depend on every earlier partition: brelvan.read_frame on
    one machine gives a time index)."""
    chosen = options_of(options, function="read_frame", stacklevel=2)
    fs, paths = _files(urlpath)
    ranges = _ranges(fs, paths, blocksize, chosen)
    meta = _frame(np.zeros(0, dtype=RECORD_DTYPE))
    frame_of = delayed(_frame_of, pure=False)
    return dd.from_delayed([frame_of(fs, part, chosen) for part in ranges], meta=meta, verify_meta=False)


def _summary_of(
    fs: Any, path: str, arguments: dict[str, Any]
) -> tuple[Summary, list[tuple[type[Warning], str]]]:
    from ._reading import summarize as summarize_here

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if _is_local(fs):
            summary = summarize_here(path, **arguments)  # read by the core's own file access
        else:
            with _open(fs, path) as file:
                with contextlib.suppress(AttributeError):
                    file.name = path  # for the messages
                summary = summarize_here(file, **arguments)
    return summary, _told(caught)


def _summaries_of(
    fs: Any, paths: list[str], arguments: dict[str, Any]
) -> list[tuple[Summary, list[tuple[type[Warning], str]]]]:
    return [_summary_of(fs, path, arguments) for path in paths]


def _size_or(fs: Any, path: str, unknown: int) -> int:
    """The file's size, or unknown where its filesystem does not know it."""
    size = fs.size(path)
    return unknown if size is None else int(size)


def _batches(sizes: list[int], block: int, threads: int) -> list[list[int]]:
    """The files (by number) in consecutive batches of about equal bytes, each about block bytes or
    fewer: as many batches as a multiple of the threads, so that every thread gets the same share
    and none is left with one more batch than another at the end."""
    total = max(1, sum(sizes))
    count = -(-total // block)
    count = min(len(sizes), -(-count // threads) * threads)
    batches: list[list[int]] = [[] for _ in range(count)]
    before = 0
    for number, size in enumerate(sizes):
        # A file goes to the batch its middle byte falls in, counting the files' bytes in order.
        batches[min(count - 1, (before + size // 2) * count // total)].append(number)
        before += size
    return [batch for batch in batches if batch]


def summarize_each(urlpaths: Any, *, blocksize: int | str = "256MiB", **arguments: Any) -> dict[str, Summary]:
    """Each file's Summary, as brelvan.summarize gives it, the files summarised in parallel on the
    active Dask scheduler, each with one thread: a dict from each file, in order, to its summary,
    each file named as given (a glob's files as their filesystem names them). A task summarises
    files of about blocksize bytes or fewer in all, and every thread of the scheduler gets as many
    tasks, so that small files do not cost a task each. A file is summarised as it is read, in the
    reader's bounded buffers, so blocksize bounds no memory: it sets the tasks' length (at about a
    gigabyte a second, the default is a quarter of a second, long enough that the scheduler's own
    work per task is small beside it)."""
    fs, paths = _files(urlpaths)
    block = _block_bytes(blocksize)
    arguments = {"threads": 1, **arguments}
    batches = [
        [paths[number] for number in batch]
        for batch in _batches([_size_or(fs, path, block) for path in paths], block, _threads())
    ]
    summaries_of = delayed(_summaries_of, pure=False)
    done = [
        each
        for batch in _compute(*[summaries_of(fs, batch, arguments) for batch in batches])
        for each in batch
    ]
    for _, caught in done:
        for category, text in caught:
            warnings.warn(category(text), stacklevel=2)
    return {name: summary for name, (summary, _) in zip(_names(urlpaths, paths), done, strict=True)}


def _names(urlpath: Any, paths: list[str]) -> list[str]:
    """The files' names as the caller gave them, where the filesystem gives them otherwise (a
    relative path made absolute, a URL without its protocol): a glob's files as it gives them."""
    given = _given(urlpath)
    if _is_glob(given):
        return paths
    return given if isinstance(given, list) else [given]
