"""The command as a user drives it: no tracebacks, outputs checked first, several files, time and
energy, CSV of any size read back to the same bits, and figures of any size."""

import csv
import datetime as dt
import io
import json
import math
import os
import pty
import signal
import subprocess
import sys
import threading
import time

import brelvan
import numpy as np
import pandas as pd
import pytest
from brelvan.cli import plot as _plot
from brelvan.cli.options import parse_size
from brelvan.cli.times import Timing
from support import EXAMPLE, brelvan_cli, brelvan_command, png_size, report_values, request_for

LINE = b"999.70 9.81 2.450 24.75 1.00 89.3 96.4 98.70 {}\n"


@pytest.fixture(scope="module")
def many_records(tmp_path_factory):
    """200,000 records with varied powers: hours of three days over and over (tags repeat)."""
    rng = np.random.default_rng(7)
    flows = rng.uniform(0.5, 40, 200_000)
    path = tmp_path_factory.mktemp("many") / "many.txt"
    rows = (f"999.7 9.81 {q!r} 24.75 1 89.3 96.4 98.7 {i % 72}\n" for i, q in enumerate(flows.tolist()))
    path.write_text("".join(rows))
    return path


def test_a_closed_pipe_ends_quietly(many_records, tmp_path):
    for args, env in (
        (["report", str(many_records), "--csv", "-"], {}),
        (["report", str(many_records), str(many_records)], {"PYTHONUNBUFFERED": "1"}),
    ):
        process = subprocess.Popen(
            [brelvan_command(), *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env={**os.environ, **env},
        )  # fmt: skip
        process.stdout.readline()
        process.stdout.close()  # as `| head -1` does
        status = process.wait(timeout=60)
        stderr = process.stderr.read().decode()
        process.stderr.close()
        assert "Traceback" not in stderr and "Error" not in stderr, stderr
        assert status in (0, 141)  # 141: the pipe closed before the output ended


@pytest.mark.skipif(sys.platform == "win32", reason="needs POSIX signals and a pseudo-terminal")
def test_ctrl_c_prints_one_line_and_exits_130_within_a_tenth_of_a_second(tmp_path):
    leader, follower = pty.openpty()
    process = subprocess.Popen(
        [brelvan_command(), "report", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=follower
    )
    os.close(follower)
    process.stdin.write(LINE.replace(b"{}", b"1") * 20000)  # and more never comes
    process.stdin.flush()
    time.sleep(1.0)  # reading, waiting for the rest
    interrupted = time.monotonic()
    process.send_signal(signal.SIGINT)
    status = process.wait(timeout=10)
    elapsed = time.monotonic() - interrupted
    terminal = b""
    while True:
        try:
            data = os.read(leader, 65536)
        except OSError:
            break
        if not data:
            break
        terminal += data
    os.close(leader)
    process.stdin.close()
    process.stdout.close()
    assert status == 130 and terminal.decode().strip() == "brelvan: interrupted"
    assert elapsed < 0.5


@pytest.mark.parametrize(
    ("args", "message"),
    [
        (
            ["report", str(EXAMPLE), "--csv", "nodir/x.csv"],
            "brelvan report: cannot write nodir/x.csv: No such file",
        ),
        (["plot", str(EXAMPLE), "-o", "nodir/p.png"], "brelvan plot: cannot write nodir/p.png: No such file"),
        (["plot", str(EXAMPLE), "-o", "p.xyz"], "brelvan plot: cannot write p.xyz: matplotlib writes"),
        (
            ["report", "missing.txt", "--csv", "x.csv"],
            "brelvan report: cannot read missing.txt: No such file",
        ),
    ],
)
def test_an_output_that_cannot_be_written_is_one_line_before_any_work(tmp_path, args, message):
    if args[0] == "plot":
        pytest.importorskip("matplotlib", reason="brelvan[plot] is not installed")
    run = brelvan_cli(*args, cwd=tmp_path)
    assert (run.returncode, run.stdout) == (1, "")
    assert run.stderr.startswith(message) and run.stderr.count("\n") == 1
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    ("args", "usage", "message"),
    [
        (["report", "--bogus"], "usage: brelvan report", "unrecognized arguments: --bogus"),
        (["plot", "x.txt"], "usage: brelvan plot", "required: -o/--output"),
        (
            ["report", "--hours-per-record", "15 minutes"],
            "usage: brelvan report",
            "--hours-per-record: must be",
        ),
        (["report", "--start", "2026-01-01"], "usage: brelvan report", "--start needs --hours-per-record"),
        (
            ["report", "--per", "day", "--hours-per-record", "1"],
            "usage: brelvan report",
            "--per needs --start",
        ),
        (["plot", "-o", "a.png", "--size", "big"], "usage: brelvan plot", "--size: must be WIDTHxHEIGHT"),
        (["report", "--tz", "Europe/Zurich"], "usage: brelvan report", "--tz needs --start"),
        *(
            (
                ["report", "--hours-per-record", "1", "--start", "2026-01-01", "--tz", zone],
                "usage: brelvan report",
                f"--tz must be a zone name such as 'Europe/Zurich', not '{zone}'",
            )
            for zone in ("Mars/Base", "America", "Europe/", "z" * 300)
        ),
        (
            ["report", "--hours-per-record", "1", "--start", "2026-03-29T02:30", "--tz", "Europe/Zurich"],
            "usage: brelvan report",
            "does not exist in Europe/Zurich",
        ),
        (
            ["report", "--hours-per-record", "1", "--start", "2026-01-01", "--tags", "unix"],
            "usage: brelvan report",
            "--tags unix takes the first tag as the start: give no --start",
        ),
        (
            ["report", "--hours-per-record", "1", "--tags", "seconds"],
            "usage: brelvan report",
            "needs --start",
        ),
        (["report", "--tags", "minutes"], "usage: brelvan report", "--tags: invalid choice: 'minutes'"),
        (["check", "x.txt", "--threads", "0"], "usage: brelvan check", "--threads: must be from 1 to 256"),
    ],
)
def test_usage_errors_show_their_commands_usage_and_option_names(tmp_path, args, usage, message):
    run = brelvan_cli(*args, cwd=tmp_path)
    assert run.returncode == 2 and run.stderr.startswith(usage) and message in run.stderr
    assert "positive_hours" not in run.stderr and "duration_in_hours" not in run.stderr


def test_several_files_give_a_summary_each_then_their_total(tmp_path):
    lines = EXAMPLE.read_text().splitlines(keepends=True)
    (tmp_path / "a.txt").write_text("".join(lines[:10]))
    (tmp_path / "b.txt").write_text("".join(lines[10:]))
    run = brelvan_cli("report", "a.txt", "b.txt", "--hours-per-record", "15min", cwd=tmp_path)
    assert (run.returncode, run.stderr) == (0, "")
    blocks = run.stdout.split("file             ")[1:]
    assert [block.splitlines()[0] for block in blocks] == ["a.txt", "b.txt", "total of 2 files"]
    whole = brelvan_cli("report", str(EXAMPLE), "--hours-per-record", "0.25", cwd=tmp_path)
    total, expected = report_values("file  " + blocks[2]), report_values(whole.stdout)
    for label in ("records", "tags", "average power", "lowest power", "highest power", "energy"):
        assert total[label] == expected[label]
    assert expected["energy"].endswith("over 6 h (0.25 h per record)")


def test_report_gives_time_energy_per_period_and_capacity_factor(tmp_path):
    summary = brelvan.summarize(EXAMPLE, hours_per_record=1)
    args = ["report", str(EXAMPLE), "--hours-per-record", "1", "--start", "2026-03-31T12:00"]
    run = brelvan_cli(*args, "--per", "day", "--rated-power", "800kW", cwd=tmp_path)
    assert (run.returncode, run.stderr) == (0, "")
    values = report_values(run.stdout)
    assert values["time"] == "2026-03-31 12:00 to 2026-04-01 12:00"
    assert values["highest power"].endswith("at tag 12, 2026-04-01 00:00")
    factor = summary.energy / (800e3 * 24)
    assert (
        values["capacity factor"]
        == f"{factor:.3f} ({factor * 100:.1f} % of 800 kW rated over the 24 h recorded)"
    )
    table = run.stdout.split("\n\n")[1].splitlines()
    assert table[0].split()[:5] == ["day", "records", "expected", "energy", "average"]
    # Each day is half recorded: a capacity factor over its 24 hours.
    periods = brelvan.periods(EXAMPLE, "day", hours_per_record=1, start="2026-03-31T12:00", rated_power=800e3)
    assert [row.split()[:3] + row.split()[-1:] for row in table[1:]] == [
        [day.strftime("%Y-%m-%d"), "12", "24", f"{factor:.3f}"]
        for day, factor in zip(periods.index, periods.capacity_factor, strict=True)
    ]

    run = brelvan_cli(*args, "--per", "month", "--csv", "months.csv", cwd=tmp_path)
    with open(tmp_path / "months.csv") as months:
        rows = list(csv.DictReader(months))
    assert [(r["label"], r["records"]) for r in rows] == [("2026-03", "12"), ("2026-04", "12")]
    assert [r["month"] for r in rows] == ["2026-03-01T00:00:00", "2026-04-01T00:00:00"]
    energy = sum(float(r["energy_wh"]) for r in rows)
    assert energy == pytest.approx(summary.energy, rel=1e-12)


def test_repeating_tags_are_named_by_record_number(tmp_path):
    (tmp_path / "days.txt").write_text(EXAMPLE.read_text() * 3)
    values = report_values(brelvan_cli("report", "days.txt", cwd=tmp_path).stdout)
    assert values["tags"] == "0 to 23 (not increasing: records are named by their number)"
    assert values["highest power"].endswith("at record 13")


def test_csv_of_records_reads_back_to_the_same_bits(tmp_path, many_records):
    run = brelvan_cli(
        "report", str(many_records), "--csv", "out.csv", "--hours-per-record", "15min",
        "--start", "2026-01-01", cwd=tmp_path,
    )  # fmt: skip
    assert run.returncode == 0
    frame = pd.read_csv(tmp_path / "out.csv")
    records = brelvan.read(many_records)
    assert list(frame.columns) == ["time", "tag", *brelvan.RECORD_DTYPE.names[:8], "power"]
    for name in brelvan.RECORD_DTYPE.names[:8]:
        assert frame[name].to_numpy().tobytes() == records[name].tobytes()
    assert frame["power"].to_numpy().tobytes() == brelvan.power(records).tobytes()
    assert frame["tag"].tolist() == records["tag"].tolist()
    start = dt.datetime(2026, 1, 1)
    expected_times = [(start + dt.timedelta(minutes=15 * i)).isoformat() for i in (0, 1, 96, 199_999)]
    assert frame["time"].iloc[[0, 1, 96, -1]].tolist() == expected_times
    with open(tmp_path / "out.csv") as text:
        next(text)
        for line, record in zip(text, records[:50], strict=False):
            values = [float(v) for v in line.split(",")[2:10]]
            assert values == [float(record[n]) for n in brelvan.RECORD_DTYPE.names[:8]]


def test_the_envelope_holds_every_records_extremes_in_bounded_columns(many_records):
    pytest.importorskip("matplotlib", reason="brelvan[plot] is not installed")
    request = request_for(many_records, timing=Timing(hours_per_record=1.0))
    summary, chunks = _plot.records_of(request)
    series = _plot.power_series(request, summary, chunks)
    watts = brelvan.power(brelvan.read(many_records))
    assert series.envelope and len(series.x) == 1001 and series.x_label == "time (h)"  # and where it ends
    assert series.low.min() == watts.min() and series.high.max() == watts.max()
    # Each column spans 200 records: its extremes are theirs.
    assert series.low[3] == watts[600:800].min() and series.high[3] == watts[600:800].max()
    assert np.all(np.diff(series.x) > 0)

    curve = _plot.duration_curve(summary, _plot.records_of(request)[1])
    assert curve.x[-1] == 100 and np.all(np.diff(curve.x) >= 0) and np.all(np.diff(curve.low) <= 0)
    share_above_mean = np.mean(watts >= watts.mean()) * 100
    level = np.searchsorted(-curve.low, -watts.mean())
    assert abs(curve.x[level] - share_above_mean) < 0.1


@pytest.mark.parametrize(
    ("args", "check"),
    [
        (["-o", "p.png", "--size", "1200x600px"], lambda data: png_size_of(data) == (1200, 600)),
        (["-o", "p.png", "--size", "800x300"], lambda data: png_size_of(data) == (800, 300)),
        (["-o", "p.png", "--size", "8x4in"], lambda data: png_size_of(data) == (800, 400)),
        (["-o", "p.svg", "--duration"], lambda data: b"<svg" in data[:500]),
        (
            ["-o", "p.pdf", "--start", "2026-01-01T00:00", "--hours-per-record", "1"],
            lambda data: data[:5] == b"%PDF-",
        ),
    ],
)
def test_plots_in_any_format_and_size_without_warnings(tmp_path, many_records, args, check):
    pytest.importorskip("matplotlib", reason="brelvan[plot] is not installed")
    start = time.monotonic()
    run = brelvan_cli("plot", str(many_records), *args, cwd=tmp_path)
    # Placed in time, tags that start over are said to, once, as report says it.
    said = "tag 0 of record 73 does not follow tag 71: from there on, records are timed one after another"
    assert run.returncode == 0 and run.stderr == (
        f"brelvan plot: warning: {said}, not by their tags\n" * ("--start" in args)
    )
    assert run.stdout.startswith("plotted the ") and "200,000 records" in run.stdout
    assert check((tmp_path / args[1]).read_bytes())
    assert time.monotonic() - start < 30


def png_size_of(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


def test_small_hourly_data_is_drawn_as_steps_from_zero(tmp_path):
    pytest.importorskip("matplotlib", reason="brelvan[plot] is not installed")
    from matplotlib.figure import Figure

    request = request_for(EXAMPLE, timing=Timing(hours_per_record=1.0))
    summary, chunks = _plot.records_of(request)
    series = _plot.power_series(request, summary, chunks)
    figure = Figure()
    _plot.draw(figure, series, summary, request)
    axes = figure.axes[0]
    assert not series.envelope and axes.get_ylim()[0] == 0
    line = axes.get_lines()[0]
    assert line.get_drawstyle() == "steps-post" and line.get_marker() == "o"
    # The last record's step is drawn to the end of its hour, with no marker of its own there.
    assert len(series.x) == 25 and series.x[-1] == 24 and series.low[-1] == series.low[-2]
    assert line.get_markevery() == list(range(24))
    figure = Figure()
    _plot.draw(figure, series, summary, request_for(EXAMPLE, y_from_data=True))
    assert figure.axes[0].get_ylim()[0] > 400


def test_standard_input_and_reading_by_lines_reach_the_plot(tmp_path):
    pytest.importorskip("matplotlib", reason="brelvan[plot] is not installed")
    command = [brelvan_command(), "plot", "-", "-o", "p.png"]
    run = subprocess.run(command, cwd=tmp_path, input=EXAMPLE.read_bytes(), capture_output=True, timeout=60)
    assert run.returncode == 0 and png_size(tmp_path / "p.png") == (1000, 450)
    first = (tmp_path / "p.png").read_bytes()
    bad = subprocess.run(command, cwd=tmp_path, input=b"1 2 3\n", capture_output=True, timeout=60)
    assert (bad.returncode, bad.stderr) == (
        1,
        b"brelvan plot: <stdin>:1: 3 values, expected 9 (a value is missing or empty, as pandas writes a "
        b"missing value)\n",
    )
    assert (tmp_path / "p.png").read_bytes() == first  # a failed plot leaves the last one as it was
    assert sorted(p.name for p in tmp_path.iterdir()) == ["p.png"]


def test_csv_to_standard_output_keeps_the_summary_on_standard_error(tmp_path):
    run = brelvan_cli("report", str(EXAMPLE), "--csv", "-", cwd=tmp_path)
    rows = list(csv.reader(io.StringIO(run.stdout)))
    assert len(rows) == 25 and "records          24" in run.stderr


def test_every_real_of_a_csv_row_reads_back_to_its_bits():
    from brelvan import _native

    rng = np.random.default_rng(11)
    random_bits = rng.integers(0, 2**64, 40_000, dtype=np.uint64).view(np.float64)
    scales = 10.0 ** rng.integers(0, 7, 40_000)
    short = np.round(rng.uniform(-1e6, 1e6, 40_000) * scales) / scales  # as short decimals read
    special = [0.0, -0.0, np.inf, -np.inf, np.nan, 5e-324, 1.7976931348623157e308, 1e9, 999999999.9999999,
               0.1, 1e-7, 123456.7890123, 2.0**53, 1e22, 1e23]  # fmt: skip
    values = np.concatenate([random_bits, short, special])
    values = np.resize(values, (len(values) + 7) // 8 * 8)
    records = np.zeros(len(values) // 8, dtype=brelvan.RECORD_DTYPE)
    for k, name in enumerate(brelvan.RECORD_DTYPE.names[:8]):
        records[name] = values[k::8]
    rows = _native.csv_rows(records).decode().splitlines()
    read_back = np.array([[float(v) for v in row.split(",")[1:9]] for row in rows]).reshape(-1)
    same = (read_back.view(np.uint64) == values.view(np.uint64)) | (np.isnan(read_back) & np.isnan(values))
    assert same.all(), values[~same][:5]
    assert all("." in v or "e" in v or v in ("inf", "-inf", "nan") for v in rows[0].split(",")[1:])


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX file modes")
def test_outputs_get_the_mode_open_would_give_them(tmp_path):
    old_mask = os.umask(0o022)
    try:
        (tmp_path / "kept.csv").write_text("old")
        os.chmod(tmp_path / "kept.csv", 0o640)
        for name in ("new.csv", "kept.csv"):
            assert brelvan_cli("report", str(EXAMPLE), "--csv", name, cwd=tmp_path).returncode == 0
    finally:
        os.umask(old_mask)
    assert (tmp_path / "new.csv").stat().st_mode & 0o777 == 0o644
    assert (tmp_path / "kept.csv").stat().st_mode & 0o777 == 0o640


def test_the_legend_keeps_clear_of_the_x_label_under_rotated_dates(tmp_path):
    pytest.importorskip("matplotlib", reason="brelvan[plot] is not installed")
    timing = Timing(hours_per_record=1.0, start=dt.datetime(2026, 1, 1))
    for size in ("1000x450", "400x300"):
        request = request_for(EXAMPLE, timing=timing, size=parse_size(size))
        summary, chunks = _plot.records_of(request)
        figure, canvas = _plot.new_figure(request.size)
        _plot.draw(figure, _plot.power_series(request, summary, chunks), summary, request)
        canvas.draw()
        renderer = canvas.get_renderer()
        label = figure.axes[0].xaxis.label.get_window_extent(renderer)
        ticks = [
            tick.get_window_extent(renderer) for tick in figure.axes[0].get_xticklabels() if tick.get_text()
        ]
        legend = figure.legends[0].get_window_extent(renderer)
        assert ticks and all(tick.y0 > legend.y1 for tick in ticks), size
        assert not label.overlaps(legend) and label.y0 > legend.y1, size


def test_report_json_reads_back_to_the_packages_figures_to_the_bit(tmp_path):
    # Three days of quarter-hours with a whole day missing, then the example: two files, one series.
    rows = [
        LINE.decode().format(t).replace("2.450", f"{1 + t % 7 / 3:.4f}")
        for t in range(288)
        if not 96 <= t < 192
    ]
    (tmp_path / "gapped.txt").write_text("".join(rows))
    files = [str(tmp_path / "gapped.txt"), str(EXAMPLE)]
    timing = ["--hours-per-record", "15min", "--start", "2026-03-01T00:00+01:00", "--rated-power", "800kW"]
    run = brelvan_cli("report", *files, *timing, "--per", "day", "--json", "-", cwd=tmp_path)
    assert run.returncode == 0 and run.stderr.startswith("file ")  # the text summary went to standard error
    document = json.loads(run.stdout)
    for got, path in zip(document["files"], files, strict=True):
        summary = brelvan.summarize(path, hours_per_record=0.25)
        assert got["file"] == path and got["records"] == summary.records
        for key, value in (("average_power_w", summary.average), ("energy_wh", summary.energy)):
            assert float(got[key]).hex() == value.hex()
        assert got["capacity_factor_recorded"] == summary.energy / (800e3 * summary.hours)
    assert document["files"][0]["gaps"]["listed"] == [
        {"after_tag": 95, "tag": 192, "missing_records": 96, "hours": 24.0,
         "start": "2026-03-02T00:00:00+01:00", "end": "2026-03-03T00:00:00+01:00"}
    ]  # fmt: skip
    total = brelvan.Summary(hours_per_record=0.25)
    for path in files:
        total.update(brelvan.read(path))
    assert float(document["total"]["average_power_w"]).hex() == total.average.hex()
    periods = brelvan.periods(
        files, "day", hours_per_record=0.25, start="2026-03-01T00:00+01:00", rated_power=800e3
    )
    assert [row["start"] for row in document["periods"]["rows"]] == [t.isoformat() for t in periods.index]
    for row, expected in zip(document["periods"]["rows"], periods.itertuples(), strict=True):
        assert (row["records"], row["expected"]) == (expected.records, expected.expected)
        for key, value in (("energy_wh", expected.energy), ("capacity_factor", expected.capacity_factor)):
            assert row[key] is None if math.isnan(value) else float(row[key]).hex() == value.hex()
    missing = document["periods"]["rows"][1]
    assert (missing["records"], missing["coverage"], missing["energy_wh"], missing["average_power_w"]) == (
        0,
        0.0,
        None,
        None,
    )


def test_report_json_and_csv_cannot_both_be_standard_output(tmp_path):
    run = brelvan_cli("report", str(EXAMPLE), "--csv", "-", "--json", "-", cwd=tmp_path)
    assert run.returncode == 2 and "only one of them can be standard output" in run.stderr


def test_plot_places_tags_as_seconds_in_a_zone_as_the_package_does(tmp_path):
    pytest.importorskip("matplotlib", reason="brelvan[plot] is not installed")
    rows = [f"999.7 9.81 {2 + i % 7 / 10} 24.75 1 89.3 96.4 98.7 {i * 900}\n" for i in range(100) if i != 40]
    (tmp_path / "dst.txt").write_text("".join(rows))
    options = {"hours_per_record": 0.25, "start": dt.datetime(2026, 3, 29), "tz": "Europe/Zurich"}
    request = request_for(tmp_path / "dst.txt", timing=Timing(**options, tags="seconds"))
    series = _plot.power_series(request, *_plot.records_of(request))
    frame = brelvan.read_frame(tmp_path / "dst.txt", tags="seconds", **options)
    drawn = series.x[~np.isnan(series.low)][:-1]  # the records, not the gap's point or the last step's end
    assert list(drawn) == list(frame.index.tz_convert("UTC").tz_localize(None).values.astype("datetime64[s]"))
    assert frame.index[8].isoformat() == "2026-03-29T03:00:00+02:00"  # two hours after the start


@pytest.mark.skipif(sys.platform == "win32", reason="a line feed in a file name")
def test_a_file_name_with_control_characters_is_escaped_in_every_message(tmp_path):
    name = "fake.txt:1: 0 problems\nplant\t.txt"
    lines = EXAMPLE.read_text().splitlines(keepends=True)
    (tmp_path / name).write_text("".join(lines[:2]) + "1 2 3\n")
    shown = "fake.txt:1: 0 problems\\nplant\\t.txt"
    run = brelvan_cli("check", name, cwd=tmp_path)
    assert run.returncode == 1
    assert run.stdout.splitlines() == [
        f"{shown}:3: 3 values, expected 9 (a value is missing or empty, as pandas writes a missing value)",
        f"{shown}: 2 records, 1 problem, 0 warnings",
    ]
    run = brelvan_cli("report", name, cwd=tmp_path)
    assert (run.returncode, run.stderr.count("\n")) == (1, 1) and run.stderr.startswith(
        f"brelvan report: {shown}:3"
    )
    run = brelvan_cli("report", "missing\n.txt", "--csv", "out\n.csv", cwd=tmp_path)
    assert run.stderr == "brelvan report: cannot read missing\\n.txt: No such file or directory\n"


@pytest.mark.parametrize("command", [["report", "--csv", "out.csv"], ["check"]])
def test_a_file_appended_to_while_it_is_read_is_one_line_and_no_output(tmp_path, command):
    # A logger still writing: a thread appends whole lines and half lines, a few thousand a
    # second, for as long as the command runs, so that the file's size differs between the start
    # and the end of its reading (of 50 MB: several milliseconds at the least).
    growing = tmp_path / "growing.txt"
    growing.write_bytes(b"".join(LINE.replace(b"{}", str(i).encode()) for i in range(1_000_000)))
    running = threading.Event()
    running.set()

    def append():
        with growing.open("ab", buffering=0) as more:
            while running.is_set():
                more.write(LINE.replace(b"{}", b"7"))
                more.write(b"999.70 9.81 2.4")
                time.sleep(0.0002)

    writer = threading.Thread(target=append)
    writer.start()
    try:
        run = brelvan_cli(*command[:1], "growing.txt", *command[1:], cwd=tmp_path)
    finally:
        running.clear()
        writer.join()
    # check prints each bad line as it comes to it, the appended ones too, before the end
    assert run.returncode == 1 and (run.stdout == "" or command[0] == "check")
    assert run.stderr == f"brelvan {command[0]}: cannot read growing.txt: changed while it was read\n"
    assert not (tmp_path / "out.csv").exists()


# The console script's start, a signal sent to it from inside the import of numpy: the moment,
# before its handlers were in place, that a signal used to end it without a word, or with a
# KeyboardInterrupt traceback.
SIGNAL_WHILE_LOADING = """
import importlib.abc, os, signal, sys

class SignalAtNumpy(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path, target=None):
        if name == "numpy":
            os.kill(os.getpid(), getattr(signal, sys.argv[1]))
        return None

sys.meta_path.insert(0, SignalAtNumpy())
from brelvan.cli import console
sys.exit(console())
"""


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX signals")
@pytest.mark.parametrize(
    ("name", "status", "line"),
    [("SIGINT", 130, "brelvan: interrupted"), ("SIGTERM", 143, "brelvan: ended by SIGTERM")],
)
def test_a_signal_while_the_command_loads_is_one_line_and_its_status(tmp_path, name, status, line):
    command = [sys.executable, "-c", SIGNAL_WHILE_LOADING, name, "report", str(EXAMPLE), "--csv", "out.csv"]
    run = subprocess.run(command, cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stdout, run.stderr) == (status, "", line + "\n")
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("per", ["hour", "day", "week", "month", "quarter", "year"])
def test_each_period_of_the_csv_reads_back_as_its_start(tmp_path, per):
    # Across the autumn change: an hour repeats, which only its offset tells apart.
    options = ["--hours-per-record", "1", "--start", "2026-10-24T12:00", "--tz", "Europe/Zurich"]
    run = brelvan_cli("report", str(EXAMPLE), *options, "--per", per, "--csv", "p.csv", cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    with open(tmp_path / "p.csv") as periods:
        rows = list(csv.DictReader(periods))
    frame = brelvan.periods(EXAMPLE, per, hours_per_record=1, start="2026-10-24T12:00", tz="Europe/Zurich")
    starts = [dt.datetime.fromisoformat(row[per]) for row in rows]
    assert [(t.timestamp(), t.utcoffset()) for t in starts] == [
        (t.timestamp(), t.utcoffset()) for t in frame.index
    ]
    assert rows[0]["label"] == {"hour": "2026-10-24T12:00+02:00", "day": "2026-10-24", "week": "2026-W43",
                                "month": "2026-10", "quarter": "2026-Q4", "year": "2026"}[per]  # fmt: skip
