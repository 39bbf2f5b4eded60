"""A source's problems as the package lists them, and records as CSV rows with their times."""

import datetime as dt
import gzip

import brelvan
import numpy as np
import pytest

GOOD = "999.7 9.81 2.45 24.75 1.0 89.3 96.4 98.7 {tag}\n"


def test_problems_lists_each_bad_line_and_counts_implausible_values(tmp_path):
    lines = [GOOD.format(tag=0), "1 2 3\n", GOOD.format(tag=1).replace("999.7", "-1.5")]
    lines += [GOOD.format(tag=1), "1 2 x 4 5 6 7 8 9\n", *(GOOD.format(tag=0) for _ in range(5))]
    path = tmp_path / "plant.txt"
    path.write_text("".join(lines))
    with brelvan.problems(path, lines_kept=2) as found:
        listed = [(p.line, p.column, p.kind, p.file_wide) for p in found]
    assert listed == [(2, 0, "bad line", False), (5, 5, "bad line", False)]
    assert found.records == 8
    kinds = [kind for kind in found.implausible if kind.count]
    flagged = {kind.text: (kind.count, kind.first_value, kind.lines) for kind in kinds}
    assert flagged == {
        "factor1 not above zero": (1, -1.5, [3]),
        "a tag that repeats": (5, 1, [4, 7]),
        "a tag that goes backwards": (1, 0, [6]),
    }


def test_problems_stops_at_a_cause_of_the_whole_file_and_checks_compressed_data_to_its_end(tmp_path):
    utf16 = tmp_path / "utf16.txt"
    utf16.write_bytes((GOOD.format(tag=0) * 3).encode("utf-16"))
    with brelvan.problems(utf16) as found:
        listed = list(found)
    assert len(listed) == 1 and listed[0].file_wide and "UTF-16" in listed[0].message

    damaged = tmp_path / "plant.txt.gz"
    damaged.write_bytes(gzip.compress(GOOD.format(tag=0).encode() * 1000)[:-20])
    with pytest.raises(brelvan.ReadError), brelvan.problems(damaged) as found:
        list(found)


@pytest.mark.parametrize(("value", "error"), [(0, ValueError), (1.5, TypeError), (True, TypeError)])
def test_problems_refuses_a_bad_lines_kept(tmp_path, value, error):
    with pytest.raises(error, match="lines_kept"):
        brelvan.problems(tmp_path / "x.txt", lines_kept=value)


def test_csv_rows_write_each_time_with_its_own_offset(tmp_path):
    records = np.zeros(3, dtype=brelvan.RECORD_DTYPE)
    records["tag"] = [0, 1, 2]
    records["factor1"] = [1.0, 0.1, 1e300]
    # 00:00 and 01:00 UTC on the spring day in Zurich, then 01:00 UTC a day later
    times = np.array([1774742400, 1774746000, 1774832400])
    rows = brelvan.csv_rows(records, times, tz="Europe/Zurich").decode().splitlines()
    assert [row.split(",")[0] for row in rows] == [
        "2026-03-29T01:00:00+01:00",
        "2026-03-29T03:00:00+02:00",
        "2026-03-30T03:00:00+02:00",
    ]
    assert [float(row.split(",")[2]) for row in rows] == [1.0, 0.1, 1e300]
    assert brelvan.TIMED_CSV_HEADER.count(",") == rows[0].count(",")
    bare = brelvan.csv_rows(records).decode().splitlines()
    assert [row.split(",", 1)[1] for row in rows] == bare
    assert brelvan.CSV_HEADER.count(",") == bare[0].count(",")
    naive = brelvan.csv_rows(records, times).decode().splitlines()
    assert naive[1].startswith("2026-03-29T01:00:00,")


@pytest.mark.parametrize(
    ("second", "tz", "written"),
    [
        (-1249214400, "Europe/Amsterdam", "1930-06-01T13:19:32+01:19:32"),  # summer time, before 1937
        (-2208988800, "Asia/Kathmandu", "1900-01-01T05:41:16+05:41:16"),
        (0, dt.timezone(dt.timedelta(seconds=1)), "1970-01-01T00:00:01+00:00:01"),
        (0, dt.timezone(dt.timedelta(hours=-3, minutes=-30)), "1969-12-31T20:30:00-03:30"),
    ],
)
def test_csv_rows_write_offsets_to_the_second(second, tz, written):
    records = np.zeros(1, dtype=brelvan.RECORD_DTYPE)
    row = brelvan.csv_rows(records, np.array([second]), tz=tz).decode()
    assert row.split(",")[0] == written
    assert dt.datetime.fromisoformat(written).timestamp() == second


@pytest.mark.parametrize(
    ("times", "tz", "message"),
    [
        (None, "Europe/Zurich", "give times"),
        ([1, 2], None, "one time per record"),
        ([1, 2, 3], "Mars/Base", "tz"),
    ],
)
def test_csv_rows_refuses_times_that_do_not_fit(times, tz, message):
    records = np.zeros(3, dtype=brelvan.RECORD_DTYPE)
    with pytest.raises(ValueError, match=message):
        brelvan.csv_rows(records, times, tz=tz)
