"""A table of the user's (pandas, polars, pyarrow) read by its columns: each power field a column or
a constant, the time a column of zoned timestamps or Unix seconds; to the bit what the same
records written in the job's format give, across both clock changes and a repeated time."""

import brelvan
import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
import pytest
from brelvan._tables import number_column

FIELDS = {
    "factor1": 999.7,
    "factor2": 9.81,
    "factor3": "flow",
    "factor4": "head",
    "factor5": 1.0,
    "efficiencyPercent1": "turbine_eff",
    "efficiencyPercent2": 96.5,
    "efficiencyPercent3": 98.7,
}
TIME = {"hours_per_record": "15min", "tz": "Europe/Zurich", "rated_power": "800kW"}


def logger_frame():
    """Quarter-hours over the spring and the autumn clock changes in Zurich, with a gap between
    them and one time written twice; hard decimals in every measured column."""
    spring = pd.date_range("2026-03-28", "2026-03-30 12:00", freq="15min", tz="Europe/Zurich")
    autumn = pd.date_range("2026-10-24", "2026-10-26 12:00", freq="15min", tz="Europe/Zurich")
    times = spring.append(autumn)
    times = times.insert(100, times[100])  # a logger's retry
    rng = np.random.default_rng(7)
    count = len(times)
    return pd.DataFrame(
        {
            "timestamp": times,
            "flow": rng.uniform(0.5, 40, count) * 10.0 ** rng.integers(-3, 4, count),
            "head": rng.uniform(10, 30, count),
            "turbine_eff": rng.uniform(80, 95, count),
        }
    )


@pytest.fixture(scope="module")
def logger(tmp_path_factory):
    """The frame, and the same records in the job's format with Unix tags."""
    frame = logger_frame()
    path = tmp_path_factory.mktemp("tables") / "job.txt"
    seconds = (frame["timestamp"].dt.tz_convert(None).astype("datetime64[s]").astype("int64")).tolist()
    rows = zip(
        frame["flow"].tolist(), frame["head"].tolist(), frame["turbine_eff"].tolist(), seconds, strict=True
    )
    path.write_text("".join(f"999.7 9.81 {q!r} {h!r} 1.0 {e!r} 96.5 98.7 {t}\n" for q, h, e, t in rows))
    return frame, path


def as_kind(frame, kind):
    if kind == "pandas":
        return frame
    if kind == "polars":
        return pl.from_pandas(frame)
    table = pa.Table.from_pandas(frame, preserve_index=False)
    return pa.concat_tables([table.slice(0, 77), table.slice(77)])  # two batches, read in turn


@pytest.mark.parametrize("kind", ["pandas", "polars", "pyarrow"])
def test_a_table_gives_the_figures_of_the_same_records_in_the_jobs_format(logger, kind):
    frame, path = logger
    table = as_kind(frame, kind)
    assert brelvan.power(table, fields=FIELDS).tobytes() == brelvan.power(brelvan.read(path)).tobytes()
    by_table = brelvan.summarize(table, time="timestamp", fields=FIELDS, duplicates="first", **TIME)
    by_file = brelvan.summarize(path, tags="unix", duplicates="first", **TIME)
    assert by_table.records == by_file.records == len(frame) - 1
    for name in ("average", "energy", "capacity_factor", "capacity_factor_recorded"):
        assert getattr(by_table, name).hex() == getattr(by_file, name).hex(), name
    assert (by_table.span, by_table.gap_count, by_table.missing_records) == (
        by_file.span,
        by_file.gap_count,
        by_file.missing_records,
    )
    for per in ("hour", "day"):
        pd.testing.assert_frame_equal(
            brelvan.periods(table, per, time="timestamp", fields=FIELDS, duplicates="first", **TIME),
            brelvan.periods(path, per, tags="unix", duplicates="first", **TIME),
            check_exact=True,
        )
    with pytest.raises(ValueError, match="has the time of record 101"):
        brelvan.summarize(table, time="timestamp", fields=FIELDS, **TIME)


def test_unix_seconds_and_chunks_of_a_table_give_the_same(logger):
    frame, _ = logger
    seconds = frame.assign(
        timestamp=frame["timestamp"].dt.tz_convert(None).astype("datetime64[s]").astype("int64")
    )
    whole = brelvan.Periods("day", tags="unix", duplicates="first", **TIME)
    whole.update(frame, time="timestamp", fields=FIELDS)
    parts = brelvan.Periods("day", tags="unix", duplicates="first", **TIME)
    for begin in range(0, len(seconds), 64):
        parts.update(seconds.iloc[begin : begin + 64], time="timestamp", fields=FIELDS)
    pd.testing.assert_frame_equal(parts.result(), whole.result(), check_exact=True)


@pytest.mark.parametrize("kind", ["pandas", "polars", "pyarrow"])
def test_a_float64_column_is_read_where_it_lies(logger, kind):
    frame, _ = logger
    table = as_kind(frame, kind)
    piece = table.to_batches()[0] if kind == "pyarrow" else table
    source = {
        "pandas": lambda: frame["flow"].to_numpy(),
        "polars": lambda: table.get_column("flow").to_numpy(),
        "pyarrow": lambda: piece.column("flow").to_numpy(),
    }[kind]()
    assert np.shares_memory(number_column(piece, kind, "flow", "factor3"), source)


def test_every_bad_table_argument_is_one_clear_error(logger):
    frame, _ = logger
    naive = frame.assign(timestamp=frame["timestamp"].dt.tz_localize(None))
    holed = frame.astype({"flow": "float64"}).copy()
    holed.loc[3, "flow"] = np.nan
    timed = {"time": "timestamp", **TIME}
    cases = [
        (lambda: brelvan.power(frame, fields={**FIELDS, "factor3": "flux"}), ValueError, "no column 'flux'"),
        (lambda: brelvan.power(holed, fields=FIELDS), ValueError, "column 'flow' has no value at row 3"),
        (
            lambda: brelvan.power(frame, fields={"factor1": 1.0}),
            ValueError,
            "no column or number for factor2",
        ),
        (
            lambda: brelvan.power(frame, fields={**FIELDS, "tag": "x"}),
            ValueError,
            "names 'tag', which is none",
        ),
        (lambda: brelvan.power(frame, fields=["flow"]), TypeError, "fields must map each of factor1"),
        (lambda: brelvan.power(frame, fields={**FIELDS, "factor5": None}), TypeError, r"fields\['factor5'\]"),
        (lambda: brelvan.power({"flow": [1.0]}, fields=FIELDS), TypeError, "pyarrow Table, not dict"),
        (lambda: brelvan.summarize(naive, fields=FIELDS, **timed), ValueError, "times without a zone"),
        (lambda: brelvan.summarize(frame, fields=FIELDS, tags="unix", **timed), ValueError, "give no tags"),
        (
            lambda: brelvan.summarize(frame, fields=FIELDS, threads=2, **timed),
            ValueError,
            "threads= is for files",
        ),
        (lambda: brelvan.periods(frame, "day", **timed), ValueError, "need time= .* and fields="),
        (
            lambda: brelvan.Summary(hours_per_record=1, start="2026-01-01").update(
                frame, **{"time": "timestamp", "fields": FIELDS}
            ),
            ValueError,
            "make the Summary with tags='unix'",
        ),
    ]
    for call, error, message in cases:
        with pytest.raises(error, match=message):
            call()
