"""brelvan plot: the power of each record, or the power duration curve, drawn from files of any
size in bounded memory."""

import argparse
import contextlib
import os
import warnings
from collections.abc import Iterator
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

from .._power import power
from .._reading import Summary, iter_read, read, summarize
from .._sources import ReadOptions
from .errors import CommandError, display_name, reading, source_of
from .options import Size, read_options_of, timing_of
from .outputs import Output
from .progress import ProgressBar
from .timeline import Gap, Timeline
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
    try:
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        from matplotlib.figure import Figure
    except ImportError:
        raise CommandError("needs matplotlib; install it with: pip install 'brelvan[plot]'") from None
    figure = Figure(figsize=request.size.inches, dpi=request.size.dpi)
    canvas = FigureCanvasAgg(figure)
    file_format = output_format(request.output, canvas.get_supported_filetypes())
    out = Output(request.output, suffix="." + file_format)
    try:
        summary, chunks = records_of(request)
        series = (
            duration_curve(summary, chunks) if request.duration else power_series(request, summary, chunks)
        )
        draw(figure, series, summary, request)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # layout advice is not the user's business
            figure.savefig(out.file, format=file_format)
        out.done()
    finally:
        out.discard()
    what = "power duration curve" if request.duration else "power"
    return f"plotted the {what} of {summary.records:,} records to {request.output}"


def output_format(name: str, supported: dict[str, str]) -> str:
    suffix = os.path.splitext(name)[1].lower().lstrip(".")
    if suffix not in supported:
        known = ", ".join(f".{s}" for s in sorted(supported))
        raise CommandError(f"cannot write {name}: matplotlib writes {known} files, not '.{suffix}'")
    return suffix


def records_of(request: PlotRequest) -> tuple[Summary, "ChunkSource"]:
    """The summary (a first pass), and the records again in chunks (a second pass; from standard
    input, which cannot be read twice, the records are kept from the first)."""
    source = source_of(request.path)
    options = request.read_options.arguments()
    hours = request.timing.hours_per_record
    if request.path == "-":
        records = reading("plot", request.path, lambda: read(source, **options))
        summary = Summary(hours_per_record=hours).update(records)
        chunks = ChunkSource(request.path, request.read_options, kept=records)
    else:

        def first_pass() -> Summary:
            with ProgressBar(request.path) as progress:
                return summarize(source, hours_per_record=hours, progress=progress, **options)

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
) -> tuple[Any, str]:
    """x for records at these slots (their place in time, from their tags): their time, their hours,
    their tag; or, when tags do not increase, their number."""
    timing = request.timing
    if timing.start is not None and timing.hours_per_record is not None:
        return timing.seconds_at(slots).astype("datetime64[s]"), "time"
    if timing.hours_per_record is not None:
        return slots * timing.hours_per_record, "time (h)"
    if summary.tags_increase:
        return np.asarray(tags), "tag"
    return index + 1, "record (tags do not increase)"


def with_gaps(series: Series, request: PlotRequest, summary: Summary, gaps: list[Gap]) -> Series:
    """The series with a point of no power where each gap begins, so that nothing is drawn across a
    gap: the line (or band) stops at its last record and starts again at the first after it."""
    if not gaps or not (summary.tags_increase or request.timing.hours_per_record is not None):
        return series
    first_missing = np.array([gap.first_slot for gap in gaps], dtype=np.int64)
    after_tags = np.array([gap.after_tag + 1 for gap in gaps], dtype=np.int64)
    at, _ = x_axis(request, summary, first_missing, after_tags, first_missing)
    where = np.searchsorted(series.x, at)
    x = np.insert(series.x, where, at)
    low = np.insert(series.low, where, np.nan)
    high = np.insert(series.high, where, np.nan)
    mean = None if series.mean is None else np.insert(series.mean, where, np.nan)
    return Series(x, low, high, series.envelope, series.x_label, mean)


def power_series(request: PlotRequest, summary: Summary, chunks: "ChunkSource") -> Series:
    count = summary.records
    timeline = Timeline()
    if count <= SMALL:
        records = np.concatenate(list(chunks))
        watts = power(records)
        slots = timeline.slots(records["tag"])
        x, label = x_axis(request, summary, slots, records["tag"], np.arange(count))
        return with_gaps(Series(x, watts, watts, False, label), request, summary, timeline.gaps)
    columns = max(1, int(request.size.inches[0] * request.size.dpi))
    low = np.full(columns, np.inf)
    high = np.full(columns, -np.inf)
    sums = np.zeros(columns)
    counts = np.zeros(columns, dtype=np.int64)
    first_index = np.full(columns, -1, dtype=np.int64)
    first_slot = np.zeros(columns, dtype=np.int64)
    first_tag = np.zeros(columns, dtype=np.int64)
    done = 0
    for chunk in chunks:
        watts = power(chunk)
        slots = timeline.slots(chunk["tag"])
        index = done + np.arange(len(chunk), dtype=np.int64)
        column = index * columns // count
        starts = np.flatnonzero(np.concatenate(([True], column[1:] != column[:-1])))
        present = column[starts]
        low[present] = np.minimum(low[present], np.fmin.reduceat(watts, starts))
        high[present] = np.maximum(high[present], np.fmax.reduceat(watts, starts))
        sums[present] += np.add.reduceat(watts, starts)
        counts[present] += np.diff(np.append(starts, len(chunk)))
        new = first_index[present] < 0
        first_index[present[new]] = index[starts[new]]
        first_slot[present[new]] = slots[starts[new]]
        first_tag[present[new]] = chunk["tag"][starts[new]]
        done += len(chunk)
    used = first_index >= 0
    x, label = x_axis(request, summary, first_slot[used], first_tag[used], first_index[used])
    mean = sums[used] / counts[used]
    return with_gaps(Series(x, low[used], high[used], True, label, mean), request, summary, timeline.gaps)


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
        axes.step(
            series.x, series.low / scale, where="post", marker="o", markersize=2.5, linewidth=1,
            label="power of each record",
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
    # Below the axes, where it covers no data.
    axes.legend(loc="upper center", bbox_to_anchor=(0.5, -0.18), ncol=3, frameon=False, fontsize="small")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if series.x.dtype.kind == "M":
            figure.autofmt_xdate()
        with contextlib.suppress(ValueError):
            figure.tight_layout()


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
