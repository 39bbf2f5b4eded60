"""brelvan plot: the power of each record, or the power duration curve, drawn from files of any
size in bounded memory."""

import argparse
import errno
import os
import warnings
from collections.abc import Iterator
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

from .. import Clock, Gap, ReadOptions, Summary, Timeline, iter_read, power, read, summarize
from .errors import CommandError, OutputError, display_name, escaped, reading, reason, source_of
from .options import Size, read_options_of, timing_of
from .outputs import Output, refuse_input_as_output
from .progress import ProgressBar
from .times import Timing, power_unit

# Up to this many records each is drawn; beyond, each pixel column shows the
# lowest and highest power of the records that fall in it.
SMALL = 4000
CHUNK = 250_000
DURATION_LEVELS = 4096  # power levels of a large file's duration curve


@dataclass
class Series:
    """What is drawn: x positions and the power at each (or, for an envelope, the lowest, the
    highest and the mean in each column), and how x is labelled."""

    x: npt.NDArray[Any]
    low: npt.NDArray[np.float64]
    high: npt.NDArray[np.float64]
    envelope: bool
    x_label: str
    mean: npt.NDArray[np.float64] | None = None


@dataclass
class PlotRequest:
    path: str
    output: str
    read_options: ReadOptions
    timing: Timing
    size: Size
    duration: bool
    y_from_data: bool


def plot(request: PlotRequest) -> str:
    """Draws the figure; returns what was plotted, for the command to say. CommandError for what
    the user can mend."""
    figure, canvas = new_figure(request.size)
    file_format = output_format(request.output, canvas.get_supported_filetypes())
    refuse_input_as_output(request.output, [request.path])
    out = Output(request.output, suffix="." + file_format)
    try:
        summary, chunks = records_of(request)

        def second_pass() -> Series:
            if request.duration:
                return duration_curve(summary, chunks)
            return power_series(request, summary, chunks)

        series = reading("plot", request.path, second_pass)
        try:
            draw(figure, series, summary, request)
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")  # layout advice is not the user's business
                figure.savefig(out.file, format=file_format)
        except OSError as error:
            raise drawing_error(error, request.output) from None
        out.done()
    finally:
        out.discard()
    what = "power duration curve" if request.duration else "power"
    return f"plotted the {what} of {summary.records:,} records to {request.output}"


def new_figure(size: Size) -> tuple[Any, Any]:
    """An empty figure of this size and its canvas, laid out so that nothing drawn overlaps."""
    try:
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        from matplotlib.figure import Figure
    except ImportError:
        raise CommandError("needs matplotlib; install it with: pip install 'brelvan[plot]'") from None
    except OSError as error:
        raise CommandError(f"cannot load matplotlib: {reason(error)}") from None
    figure = Figure(figsize=size.inches, dpi=size.dpi, layout="constrained")
    return figure, FigureCanvasAgg(figure)


def drawing_error(error: OSError, output: str) -> CommandError:
    """What stopped the drawing: matplotlib out of file descriptors (its fonts are files), or the
    figure's file that could not be written."""
    if error.errno in (errno.EMFILE, errno.ENFILE):
        return CommandError(f"cannot draw the figure: {reason(error)} (raise the limit: ulimit -n)")
    return OutputError(f"cannot write {escaped(output)}: {reason(error)}")


def output_format(name: str, supported: dict[str, str]) -> str:
    suffix = os.path.splitext(name)[1].lower().lstrip(".")
    if suffix not in supported:
        known = ", ".join(f".{s}" for s in sorted(supported))
        raise CommandError(f"cannot write {escaped(name)}: matplotlib writes {known} files, not '.{suffix}'")
    return suffix


def records_of(request: PlotRequest) -> tuple[Summary, "ChunkSource"]:
    """The summary (a first pass), and the records again in chunks (a second pass; from standard
    input, which cannot be read twice, the records are kept from the first)."""
    source = source_of(request.path)
    options = request.read_options.arguments()
    timed = request.timing.time_options()
    if request.path == "-":
        records = reading("plot", request.path, lambda: read(source, **options))
        summary = reading("plot", request.path, lambda: Summary(**timed).update(records))
        chunks = ChunkSource(request.path, request.read_options, kept=records)
    else:

        def first_pass() -> Summary:
            with ProgressBar(request.path) as progress:
                return summarize(source, progress=progress, **timed, **options)

        summary = reading("plot", request.path, first_pass)
        chunks = ChunkSource(request.path, request.read_options)
    if not summary.records:
        raise CommandError(f"{display_name(request.path)} holds no complete record")
    return summary, chunks


@dataclass
class ChunkSource:
    """The records of a file once more, in chunks; or those kept from the first pass."""

    path: str
    read_options: ReadOptions
    kept: npt.NDArray[np.void] | None = None

    def __iter__(self) -> Iterator[npt.NDArray[np.void]]:
        if self.kept is not None:
            yield self.kept
            return
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # the first pass has shown them
            with (
                iter_read(self.path, CHUNK, **self.read_options.arguments()) as chunks,
                ProgressBar(self.path) as progress,
            ):
                for chunk in chunks:
                    if progress is not None:
                        progress(chunks.position)
                    yield chunk


def x_axis(
    request: PlotRequest,
    summary: Summary,
    slots: npt.NDArray[np.int64],
    tags: Any,
    index: npt.NDArray[np.int64],
    clock: Clock | None,
) -> tuple[Any, str]:
    """x for records at these slots (their place in time, from their tags): their time (UTC, drawn
    in the clock's zone), their hours, their tag; or, when tags do not increase, their number."""
    timing = request.timing
    if clock is not None:
        return np.round(clock.seconds_at(slots)).astype(np.int64).astype("datetime64[s]"), "time"
    if timing.hours_per_record is not None:
        return slots * timing.hours_per_record, "time (h)"
    if summary.tags_increase:
        return np.asarray(tags), "tag"
    return index + 1, "record (tags do not increase)"


def with_gaps(
    series: Series, request: PlotRequest, summary: Summary, gaps: list[Gap], clock: Clock | None
) -> Series:
    """The series with a point of no power where each gap begins, so that nothing is drawn across a
    gap: the line (or band) stops at its last record and starts again at the first after it."""
    if not gaps or not (summary.tags_increase or request.timing.hours_per_record is not None):
        return series
    first_missing = np.array([gap.first_slot for gap in gaps], dtype=np.int64)
    after_tags = np.array([gap.after_tag + 1 for gap in gaps], dtype=np.int64)
    at, _ = x_axis(request, summary, first_missing, after_tags, first_missing, clock)
    where = np.searchsorted(series.x, at)
    x = np.insert(series.x, where, at)
    low = np.insert(series.low, where, np.nan)
    high = np.insert(series.high, where, np.nan)
    mean = None if series.mean is None else np.insert(series.mean, where, np.nan)
    return Series(x, low, high, series.envelope, series.x_label, mean)


def power_series(request: PlotRequest, summary: Summary, chunks: "ChunkSource") -> Series:
    count = summary.records
    clock = request.timing.clock()
    timeline = clock.timeline if clock is not None else Timeline()

    def placed(chunk: npt.NDArray[np.void]) -> tuple[npt.NDArray[np.void], npt.NDArray[np.int64]]:
        """The records that count (all, unless a time repeats under --duplicates first), and
        their slots."""
        if clock is None:
            return chunk, timeline.slots(chunk["tag"])
        placement = clock.place(chunk["tag"], warn=False)
        return (chunk if placement.kept is None else chunk[placement.kept]), placement.slots

    if count <= SMALL:
        records, slots = placed(np.concatenate(list(chunks)))
        count = len(records)
        watts = power(records)
        # One more point, where the last record's time ends, so that its step is drawn too.
        slots = np.append(slots, slots[-1] + 1)
        tags = np.append(records["tag"].astype(np.int64), int(records["tag"][-1]) + 1)
        x, label = x_axis(request, summary, slots, tags, np.arange(count + 1), clock)
        watts = np.append(watts, watts[-1])
        return with_gaps(Series(x, watts, watts, False, label), request, summary, timeline.gaps, clock)
    columns = PixelColumns(
        max(1, int(request.size.inches[0] * request.size.dpi)), *x_span(request, summary, chunks)
    )
    for chunk in chunks:
        chunk, slots = placed(chunk)
        columns.add(chunk, power(chunk), slots)
    index, slots, tags, low, high, mean = columns.result()
    x, label = x_axis(request, summary, slots, tags, index, clock)
    series = Series(
        x, np.append(low, low[-1]), np.append(high, high[-1]), True, label, np.append(mean, mean[-1])
    )
    return with_gaps(series, request, summary, timeline.gaps, clock)


def x_span(request: PlotRequest, summary: Summary, chunks: "ChunkSource") -> tuple[bool, int]:
    """Whether records are placed on x by their slot (time, hours or tags on x) rather than by their
    number, and how many slots or records x spans. While tags increase, the last slot is the tags'
    range; when they do not, with a time per record, a pass over the tags finds it."""
    if request.timing.hours_per_record is None and not summary.tags_increase:
        return False, summary.records
    if summary.expected is not None:  # placed in time by the first pass
        return True, summary.expected
    if summary.tags_increase and summary.tags is not None:
        return True, summary.tags[1] - summary.tags[0] + 1
    timeline = Timeline()
    last = 0
    for chunk in chunks:
        slots = timeline.slots(chunk["tag"])
        last = int(slots[-1]) if len(slots) else last
    return True, last + 1


class PixelColumns:
    """The lowest, highest and mean power of the records in each pixel column, x cut into columns of
    equal width: by slot, so that a gap leaves its columns empty, and a column is also cut where a
    gap begins, so that no mean mixes records from both sides of one; or by record number."""

    def __init__(self, columns: int, by_slot: bool, span: int) -> None:
        self.columns, self.by_slot, self.span = columns, by_slot, max(span, 1)
        self.parts: list[tuple[npt.NDArray[Any], ...]] = []
        self.done = 0
        self.last: tuple[int, int, int] | None = None  # (column, slot, tag) of the last record

    def add(
        self, chunk: npt.NDArray[np.void], watts: npt.NDArray[np.float64], slots: npt.NDArray[np.int64]
    ) -> None:
        if not len(chunk):
            return
        index = self.done + np.arange(len(chunk), dtype=np.int64)
        column = (slots if self.by_slot else index) * self.columns // self.span
        new = np.empty(len(chunk), dtype=bool)
        new[1:] = column[1:] != column[:-1]
        if self.by_slot:
            new[1:] |= np.diff(slots) > 1
        new[0] = (
            self.last is None or self.last[0] != column[0] or (self.by_slot and slots[0] - self.last[1] > 1)
        )
        starts = np.flatnonzero(new | (np.arange(len(chunk)) == 0))
        self.parts.append(
            (
                new[starts],
                index[starts],
                slots[starts],
                chunk["tag"][starts].astype(np.int64),
                np.fmin.reduceat(watts, starts),
                np.fmax.reduceat(watts, starts),
                np.add.reduceat(watts, starts),
                np.diff(np.append(starts, len(chunk))),
            )
        )
        self.done += len(chunk)
        self.last = (int(column[-1]), int(slots[-1]), int(chunk["tag"][-1]))

    def result(self) -> tuple[npt.NDArray[Any], ...]:
        """The record number, slot and tag of each column's first record, and of the one that would
        follow the last (where the last column's step ends); the lowest, highest and mean power of
        each column."""
        assert self.last is not None
        opens, index, slots, tags, low, high, sums, counts = (
            np.concatenate(part) for part in zip(*self.parts, strict=True)
        )
        starts = np.flatnonzero(opens)  # a chunk's first group may go on the last chunk's last column
        _, last_slot, last_tag = self.last
        return (
            np.append(index[starts], self.done),
            np.append(slots[starts], last_slot + 1),
            np.append(tags[starts], last_tag + 1),
            np.fmin.reduceat(low, starts),
            np.fmax.reduceat(high, starts),
            np.add.reduceat(sums, starts) / np.add.reduceat(counts, starts),
        )


def duration_curve(summary: Summary, chunks: "ChunkSource") -> Series:
    """Power from highest to lowest against the share of time it is reached (percent)."""
    count = summary.records
    if count <= SMALL:
        # Each record's power holds for its share of the time: from i/n to (i+1)/n.
        watts = np.sort(np.concatenate([power(chunk) for chunk in chunks]))[::-1]
        watts = np.append(watts, watts[-1])
        share = np.arange(count + 1) / count * 100
        return Series(share, watts, watts, False, "share of time (%)")
    lowest = summary.lowest.power if summary.lowest else 0.0
    highest = summary.highest.power if summary.highest else 0.0
    edges = np.linspace(lowest, highest if highest > lowest else lowest + 1, DURATION_LEVELS + 1)
    counts = np.zeros(DURATION_LEVELS, dtype=np.int64)
    for chunk in chunks:
        counts += np.histogram(power(chunk), bins=edges)[0]
    reached = np.cumsum(counts[::-1])  # records at or above each level, from the top
    levels = edges[::-1][1:]
    return Series(reached / count * 100, levels, levels, False, "share of time (%)")


def draw(figure: Any, series: Series, summary: Summary, request: PlotRequest) -> None:
    axes = figure.add_subplot()
    clock = request.timing.clock()
    if series.x.dtype.kind == "M" and clock is not None and clock.zone is not None:
        axes.xaxis_date(clock.zone)  # times are UTC: dates and hours are told in the zone
    scale, unit = power_unit(max(abs(np.nanmin(series.low)), abs(np.nanmax(series.high))))
    if series.envelope:
        # The extremes as a light band, the mean as a line over it: an outage or a spike widens the
        # band of its columns without hiding what the plant typically gave.
        axes.fill_between(
            series.x, series.low / scale, series.high / scale, step="post", color="tab:blue", alpha=0.25,
            linewidth=0, label="lowest to highest power in each pixel column",
        )  # fmt: skip
        if series.mean is not None:
            axes.plot(
                series.x, series.mean / scale, drawstyle="steps-post", color="tab:blue", linewidth=0.8,
                label="mean power in each pixel column",
            )  # fmt: skip
    elif request.duration:
        axes.plot(series.x, series.low / scale, drawstyle="steps-post", linewidth=1.2, label="power duration")
    else:
        # A marker on each record, none on the point where the last one's step ends.
        records = np.flatnonzero(~np.isnan(series.low))[:-1]
        axes.step(
            series.x, series.low / scale, where="post", marker="o", markersize=2.5, linewidth=1,
            markevery=records.tolist(), label="power of each record",
        )  # fmt: skip
    axes.axhline(
        summary.average / scale, color="tab:red", linestyle="--",
        label=f"average {summary.average / scale:.3f} {unit}",
    )  # fmt: skip
    if not request.y_from_data:
        bottom, top = axes.get_ylim()
        axes.set_ylim(min(0.0, bottom), max(0.0, top))
    axes.set_xlabel(series.x_label)
    axes.set_ylabel(f"power ({unit})")
    kind = "Power duration curve" if request.duration else "Power of each record"
    axes.set_title(f"{kind}: {os.path.basename(display_name(request.path))}")
    axes.grid(alpha=0.3)
    if series.x.dtype.kind == "M":
        for label in axes.get_xticklabels():
            label.set_rotation(30)
            label.set_horizontalalignment("right")
    # Below the axes, where it covers no data; the figure's layout keeps it clear of the x label,
    # however tall the tick labels are.
    figure.legend(loc="outside lower center", ncols=3, frameon=False, fontsize="small")


PLOT_EXAMPLE = """\
examples:
  brelvan plot hydro_input.txt -o power.png --hours-per-record 0.25
  brelvan plot year.txt.gz -o duration.svg --duration --size 1200x600
"""


def plot_file(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    request = PlotRequest(
        args.file, args.output, read_options_of(args), timing_of(args, parser), args.size,
        args.duration, args.y_from_data,
    )  # fmt: skip
    print(plot(request))
    return 0
