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
import os
import warnings
from dataclasses import dataclass, field
from typing import Any, Unpack

try:
    import dask.config
    import dask.dataframe as dd
    from dask.base import compute, get_scheduler, tokenize
    from dask.delayed import Delayed, delayed
    from dask.highlevelgraph import HighLevelGraph, MaterializedLayer
    from dask.sizeof import sizeof as _sizeof
    from dask.system import CPU_COUNT
    from dask.utils import parse_bytes
    from fsspec.core import get_fs_token_paths  # type: ignore[import-untyped, unused-ignore]
except ImportError:
    raise ImportError("brelvan.dask needs Dask: pip install 'brelvan[dask]'") from None

import numpy as np

from ._calendar import Per
from ._clock import Duplicates, TimeOrderError, located
from ._dask_tables import frame_chain, is_dask_frame
from ._errors import IgnoredDataWarning, collected, skipped_message
from ._options import ReadingOptions, ReadOptions, options_of, takes_reading_options
from ._partitions import (
    Parsed,
    Range,
    frame_with_power,
    is_local,
    open_file,
    partition_frame,
    renumbered,
)
from ._partitions import cut_ranges as _ranges
from ._partitions import parse_partition as _parse
from ._periods import Periods
from ._power import RECORD_DTYPE
from ._reading import SummarizeOptions
from ._summary import Summary
from ._tables import Fields, table_timing

__all__ = ["periods", "read_frame", "summarize", "summarize_each"]

# Lines skipped whose place a warning names, as the core keeps them.
_SKIPPED_NAMED = 5


def _parsed_bytes(parsed: Parsed) -> int:
    """What a parsed partition holds, for the scheduler: it keeps the chain's steps where the
    partitions they take are, rather than moving them."""
    held = (parsed.records, parsed.tags, parsed.powers)
    return 1024 + sum(array.nbytes for array in held if array is not None)


_sizeof_of: Any = _sizeof  # untyped
_sizeof_of.register(Parsed)(_parsed_bytes)


# dask's compute, get_scheduler and Delayed, untyped.
_compute: Any = compute
_get_scheduler: Any = get_scheduler
_Delayed: Any = Delayed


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


@dataclass
class _Chain:
    """The running state carried through the partitions in file order: the summary or periods,
    the file the last partition was of, the lines skipped in it, the warnings and the first error."""

    gathered: Summary | Periods
    file: int = -1
    path: str = ""
    lines: int = 0  # of the file, in the partitions taken so far: the next one's first is lines + 1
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


def _carry(given: _Chain, part: Range, parsed: Parsed) -> _Chain:
    """The chain after one more partition: _carry_group of a group of one."""
    return _carry_group(given, [part], [parsed])


def _carry_group(given: _Chain, parts: list[Range], parsed: list[Parsed]) -> _Chain:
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


def _take_partition(chain: _Chain, part: Range, parsed: Parsed) -> None:
    """Adds a partition to a step's own chain (whose lists are replaced, never changed: the step
    before may share them)."""
    if part.file != chain.file:
        chain.end_file()
        chain.file, chain.path, chain.lines = part.file, part.path, 0
        chain.gathered.new_source()
    # The partition's lines, counted from its range's first line, counted from the file's.
    first_skipped, error = renumbered(parsed, chain.lines)
    before = chain.lines
    chain.lines += parsed.lines
    chain.warnings = [*chain.warnings, *parsed.warnings]
    chain.skipped += parsed.skipped
    chain.first_skipped = (chain.first_skipped + first_skipped)[:_SKIPPED_NAMED]
    if error is not None:
        chain.error = error
        return
    assert parsed.tags is not None and parsed.powers is not None
    lines = None if parsed.record_lines is None else parsed.record_lines + np.uint64(before)
    with collected() as caught:
        try:
            chain.gathered.add_powers(parsed.tags, parsed.powers, lines)
        except TimeOrderError as unordered:
            chain.error = located(unordered, part.path)
        if isinstance(chain.gathered, Periods):
            chain.closed.update(chain.gathered.take_closed())
    chain.warnings = [*chain.warnings, *caught]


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
        last.gathered.put_closed(step.closed)
    return last


# The most steps of a chain: on a distributed cluster each step waits for the one before it, a
# round trip through the scheduler of about a millisecond, so that many small partitions are
# read a group to a task.
_MOST_STEPS = 2000

# The most bytes a group of partitions spans (partitions larger are a group each).
_GROUP_BYTES = 64 << 20


def _groups(ranges: list[Range], blocksize: int) -> list[list[Range]]:
    """The partitions in consecutive groups, a task's each: one a group unless they are too many
    for a chain of at most _MOST_STEPS, then as many a group as keep a group to _GROUP_BYTES."""
    size = max(1, min(-(-len(ranges) // _MOST_STEPS), _GROUP_BYTES // max(1, blocksize)))
    return [ranges[first : first + size] for first in range(0, len(ranges), size)]


def _parse_group(
    fs: Any, parts: list[Range], options: ReadOptions, after: object = None, with_lines: bool = False
) -> list[Parsed]:
    """Each partition of a group read as _parse reads it, in order."""
    return [_parse(fs, part, options, False, with_lines=with_lines) for part in parts]


def _spans(parts: list[Range]) -> tuple[object, ...]:
    """What a group of partitions reads, as a task's key tells it: the files it spans (each by its
    identity) and where it begins and ends; a group is contiguous, so nothing else varies."""
    first, last = parts[0], parts[-1]
    return (*dict.fromkeys(part.identity for part in parts), first.file, first.start, last.file, last.end)


def _chain_graph(
    fs: Any, groups: list[list[Range]], gathered: Summary | Periods, options: ReadOptions, with_lines: bool
) -> tuple[dict[str, Any], dict[str, int], str]:
    """The tasks that parse the groups of partitions and carry the chain through them, by key;
    their priorities; and the key of the chain's end. Written out as one graph, not built up from
    delayed calls, whose every step would hold a graph of all the steps before it (memory and
    time growing with the square of the partitions). Each key is a token of what its task's value
    comes from, as dask names its own tasks: a parse's of its ranges (each with its file's path,
    size and modification time, as the filesystem tells them) and the options, a step's of the
    step before and the parse it takes; the group's number follows. The same call on unchanged
    files names the same tasks, and two calls share none unless they compute the same values."""
    chain: Any = _Chain(gathered, warn_skipped=options.on_bad_lines == "warn")
    reading = tokenize(fs, options, with_lines)
    before = tokenize(reading, chain)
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
        parsed = f"brelvan-parse-{tokenize(reading, _spans(parts))}-{number}"
        graph[parsed] = (_parse_group, fs, parts, options, after, with_lines)
        priority[parsed] = -number
        step = f"brelvan-carry-{tokenize(before, parsed)}-{number}"
        graph[step] = (_carry_group, chain, parts, parsed)
        priority[step] = len(groups) + 1
        steps.append(step)
        chain = before = step
    end = chain
    if isinstance(gathered, Periods):
        # Each step gives the periods it closed; the state carried on holds the open one alone.
        end = f"brelvan-periods-{tokenize(steps)}"
        graph[end] = (_last_with_all_closed, steps)
        priority[end] = len(groups) + 1
    return graph, priority, end


def _run_chain(
    urlpath: Any, blocksize: int | str, gathered: Summary | Periods, options: ReadOptions, tags: object
) -> Any:
    """Parses the partitions in parallel and carries gathered through them in order; with tags as
    times, each record's line goes with it, which an error of time order names."""
    with_lines = tags in ("seconds", "unix")
    fs, paths = _files(urlpath)
    ranges = _ranges(fs, paths, _block_bytes(blocksize), options)
    graph, priority, end = _chain_graph(
        fs, _groups(ranges, _block_bytes(blocksize)), gathered, options, with_lines
    )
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
    duplicates: Duplicates = "error",
    time: str | None = None,
    fields: Fields | None = None,
    **options: Unpack[ReadingOptions],
) -> Summary:
    """brelvan.summarize of the files, read as one series in order, on the active Dask scheduler:
    the same Summary to the bit. blocksize: the bytes of a partition (an int, or "64MiB"). A dask
    DataFrame is read by its columns (time, fields: as brelvan.summarize reads a table), its
    partitions in order."""
    frame = is_dask_frame(urlpath)
    if frame:
        table_timing(tags, options)
        tags = "unix" if time is not None else "records"
    summary = Summary(
        hours_per_record=hours_per_record,
        start=start,
        tz=tz,
        tags=tags,
        rated_power=rated_power,
        duplicates=duplicates,
    )
    if frame:
        return frame_chain(urlpath, summary, fields, time)  # type: ignore[no-any-return]
    chosen = options_of(options, function="summarize", stacklevel=2)
    result: Summary = _run_chain(urlpath, blocksize, summary, chosen, tags)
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
    duplicates: Duplicates = "error",
    time: str | None = None,
    fields: Fields | None = None,
    **options: Unpack[ReadingOptions],
) -> Any:
    """brelvan.periods of the files, read as one series in order, on the active Dask scheduler:
    the same frame to the bit; of a dask DataFrame by its columns, as brelvan.summarize here."""
    frame = is_dask_frame(urlpath)
    if frame:
        if time is None:
            raise ValueError("a table's periods need time= (its time column)")
        table_timing(tags, options)
        tags = "unix"
    gathered = Periods(
        per,
        hours_per_record=hours_per_record,
        start=start,
        tz=tz,
        rated_power=rated_power,
        tags=tags,
        duplicates=duplicates,
    )
    if frame:
        return frame_chain(urlpath, gathered, fields, time).result()
    chosen = options_of(options, function="periods", stacklevel=2)
    result: Periods = _run_chain(urlpath, blocksize, gathered, chosen, tags)
    return result.result()


@takes_reading_options
def read_frame(urlpath: Any, *, blocksize: int | str = "64MiB", **options: Unpack[ReadingOptions]) -> Any:
    """The records of the files as a dask DataFrame: the nine fields and the power, a partition per
    byte range (by lines) or per file (as a stream, or compressed), in file order; its index is each
    partition's own (a record's time can depend on every earlier partition: brelvan.read_frame on
    one machine gives a time index)."""
    chosen = options_of(options, function="read_frame", stacklevel=2)
    fs, paths = _files(urlpath)
    ranges = _ranges(fs, paths, _block_bytes(blocksize), chosen)
    meta = frame_with_power(np.zeros(0, dtype=RECORD_DTYPE))
    frame_of = delayed(partition_frame, pure=False)
    return dd.from_delayed([frame_of(fs, part, chosen) for part in ranges], meta=meta, verify_meta=False)


def _summary_of(
    fs: Any, path: str, arguments: SummarizeOptions
) -> tuple[Summary, list[tuple[type[Warning], str]]]:
    from ._reading import summarize as summarize_here

    with collected() as caught:
        if is_local(fs):
            summary = summarize_here(path, **arguments)  # read by the core's own file access
        else:
            with open_file(fs, path) as file:
                with contextlib.suppress(AttributeError):
                    file.name = path  # for the messages
                summary = summarize_here(file, **arguments)
    return summary, caught


def _summaries_of(
    fs: Any, paths: list[str], arguments: SummarizeOptions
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


@takes_reading_options
def summarize_each(
    urlpaths: Any, *, blocksize: int | str = "256MiB", **arguments: Unpack[SummarizeOptions]
) -> dict[str, Summary]:
    """Each file's Summary, as brelvan.summarize gives it, the files summarised in parallel on the
    active Dask scheduler, each with one thread: a dict from each file, in order, to its summary,
    each file named as given (a glob's files as their filesystem names them). A task summarises
    files of about blocksize bytes or fewer in all, and every thread of the scheduler gets as many
    tasks, so that small files do not cost a task each. A file is summarised as it is read, in the
    reader's bounded buffers, so blocksize bounds no memory: it sets the tasks' length (at about a
    gigabyte a second, the default is a quarter of a second, long enough that the scheduler's own
    work per task is small beside it)."""
    for name in arguments:
        if name not in SummarizeOptions.__annotations__:
            raise TypeError(f"summarize_each() got an unexpected keyword argument {name!r}")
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
