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
        (
            lambda: brelvan.Periods("day", hours_per_record=1, start="2026-01-01").add_rows(
                np.ones(1), np.ones(1)
            ),
            ValueError,
            "make the Periods with tags='unix'",
        ),
    ]
    for call, error, message in cases:
        with pytest.raises(error, match=message):
            call()


def usgs_csv(frame, path, *, sep=",", decimal="."):
    """The frame as a logger's export: a byte-order mark, columns of its own before and among
    the measured ones, ISO 8601 times with their offsets."""

    def number(value):
        text = repr(value)
        return text.replace(".", ",") if decimal == "," else text

    lines = [sep.join(["agency", "site_no", "timestamp", "head", "flow", "turbine_eff"])]
    for moment, flow, head, eff in zip(
        frame["timestamp"],
        frame["flow"].tolist(),
        frame["head"].tolist(),
        frame["turbine_eff"].tolist(),
        strict=True,
    ):
        lines.append(
            sep.join(["USGS", "01646500", moment.isoformat(), number(head), number(flow), number(eff)])
        )
    path.write_text("\ufeff" + "\n".join(lines) + "\n", encoding="utf-8")
    return path


@pytest.mark.parametrize(("sep", "decimal"), [(",", "."), (";", ",")])
def test_a_loggers_csv_gives_the_figures_of_its_frame(logger, tmp_path, sep, decimal):
    frame, path = logger
    csv = usgs_csv(frame, tmp_path / "logger.csv", sep=sep, decimal=decimal)
    table = brelvan.read_table(csv, time="timestamp", fields=FIELDS, decimal=decimal)
    assert table.sep == sep
    assert brelvan.power(table).tobytes() == brelvan.power(brelvan.read(path)).tobytes()
    by_csv = brelvan.summarize(table, duplicates="first", **TIME)
    by_file = brelvan.summarize(path, tags="unix", duplicates="first", **TIME)
    assert (by_csv.records, by_csv.average.hex(), by_csv.span) == (
        by_file.records,
        by_file.average.hex(),
        by_file.span,
    )
    small = brelvan.TableFile(**{**vars(table), "block_bytes": 4096})  # many blocks, read in turn
    pd.testing.assert_frame_equal(
        brelvan.periods(small, "hour", duplicates="first", **TIME),
        brelvan.periods(path, "hour", tags="unix", duplicates="first", **TIME),
        check_exact=True,
    )
    with pytest.raises(brelvan.DataError, match=r"logger\.csv:103: line 103 has the time of line 102"):
        brelvan.summarize(table, **TIME)


def test_what_a_loggers_csv_holds_wrongly_is_named_at_its_line(logger, tmp_path):
    frame, _ = logger
    text = usgs_csv(frame.iloc[:50], tmp_path / "good.csv").read_text(encoding="utf-8").splitlines()
    row = text[8].split(",")

    def broken(index, line):
        lines = list(text)
        lines[index] = line
        path = tmp_path / f"broken{index}.csv"
        path.write_text("\n".join(lines) + "\n", encoding="utf-8")
        return brelvan.read_table(path, time="timestamp", fields=FIELDS)

    comma = ",".join([*row[:4], '"' + row[4].replace(".", ",") + '"', row[5]])
    told = [
        (
            broken(8, comma),
            r":9: column 'flow': .*invalid value '\d+,\d+' \(a decimal comma: read the file with "
            r"decimal=','\)",
        ),
        (broken(30, text[0].lstrip("\ufeff")), r":31: column '\w+': .*\(the header again: files joined"),
        (broken(12, ",".join([*row[:4], "", row[5]])), r":13: no value for 'flow' \(a missing value\)"),
        (broken(20, text[20] + ",1"), r":21: Expected 6 columns, got 7"),
    ]
    for table, message in told:
        with pytest.raises(brelvan.DataError, match=message):
            brelvan.summarize(table, **TIME)
    with pytest.raises(ValueError, match="the header names no column 'time'"):
        brelvan.summarize(brelvan.read_table(tmp_path / "good.csv", time="time", fields=FIELDS), **TIME)
    for arguments, message in [
        ({"decimal": ";"}, "decimal must be '.' or ','"),
        ({"sep": "ab"}, "sep must be one character"),
        ({"sep": ",", "decimal": ","}, "sep and decimal are both ','"),
        ({"skip_lines": -1}, "skip_lines must be a whole number"),
    ]:
        with pytest.raises(ValueError, match=message):
            brelvan.read_table(tmp_path / "good.csv", time="timestamp", fields=FIELDS, **arguments)
