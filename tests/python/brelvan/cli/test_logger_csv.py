"""brelvan report on a logger's CSV: by its options or a plant file, the package's figures to the
bit; every option of it that is wrong told in one line."""

import json

import brelvan
import pytest
from support import brelvan_cli

HEADER = "agency,site_no,timestamp,head,flow\n"
ROWS = [
    ("2026-03-08T01:30:00-05:00", 21.25, 3.7),
    ("2026-03-08T01:45:00-05:00", 21.5, 3.1),
    ("2026-03-08T03:00:00-04:00", 21.0, 2.9),  # the clocks went forward
    ("2026-03-08T03:15:00-04:00", 20.75, 0.000123456789012345678),
    ("2026-03-08T04:15:00-04:00", 20.5, 41.0),  # three quarter-hours missing
]
FIELDS = {
    "factor1": 999.7,
    "factor2": 9.81,
    "factor3": "flow",
    "factor4": "head",
    "factor5": 1.0,
    "efficiencyPercent1": 90.5,
    "efficiencyPercent2": 96.5,
    "efficiencyPercent3": 98.7,
}
PLANT = """time = "timestamp"
tz = "America/New_York"
rated_power = "800kW"
hours_per_record = "15min"

[fields]
factor1 = 999.7
factor2 = 9.81
factor3 = "flow"
factor4 = "head"
factor5 = 1.0
efficiencyPercent1 = 90.5
efficiencyPercent2 = 96.5
efficiencyPercent3 = 98.7
"""
OPTIONS = [
    "--time", "timestamp", "--field", "factor3=flow", "--field", "factor4=head",
    "--constant", "factor1=999.7", "--constant", "factor2=9.81", "--constant", "factor5=1",
    "--constant", "efficiencyPercent1=90.5", "--constant", "efficiencyPercent2=96.5",
    "--constant", "efficiencyPercent3=98.7", "--hours-per-record", "15min", "--tz", "America/New_York",
    "--rated-power", "800kW",
]  # fmt: skip


@pytest.fixture
def logger(tmp_path):
    (tmp_path / "logger.csv").write_text(
        HEADER + "".join(f"USGS,01646500,{t},{h!r},{q!r}\n" for t, h, q in ROWS), encoding="utf-8"
    )
    (tmp_path / "plant.toml").write_text(PLANT)
    return tmp_path


@pytest.mark.parametrize("given", [["--plant", "plant.toml"], OPTIONS], ids=["plant file", "options"])
def test_the_report_of_a_loggers_csv_is_the_packages(logger, given):
    run = brelvan_cli("report", "logger.csv", *given, "--per", "hour", "--json", "-", cwd=logger)
    assert run.returncode == 0, run.stderr
    document = json.loads(run.stdout)
    table = brelvan.read_table(logger / "logger.csv", time="timestamp", fields=FIELDS)
    time = {"hours_per_record": "15min", "tz": "America/New_York", "rated_power": "800kW"}
    summary = brelvan.summarize(table, **time)
    got = document["files"][0]
    assert (got["records"], got["average_power_w"], got["energy_wh"]) == (5, summary.average, summary.energy)
    assert (got["start"], got["end"]) == ("2026-03-08T01:30:00-05:00", "2026-03-08T04:30:00-04:00")
    hours = brelvan.periods(table, "hour", **time)
    assert [row["energy_wh"] for row in document["periods"]["rows"]] == [
        None if e != e else e for e in hours["energy"].tolist()
    ]
    assert got["gaps"]["listed"][0]["missing_records"] == 3


@pytest.mark.parametrize(
    ("arguments", "told"),
    [
        (
            ["--time", "timestamp", "--field", "factor3=flow"],
            "needs every power field: give factor1, factor2,",
        ),
        (["--field", "flow"], "--field flow: give FIELD=COLUMN"),
        (["--constant", "factor1=nine"], "--constant factor1=nine: 'nine' is not a number"),
        (["--plant", "plant.toml", "--tags", "unix"], "--time gives each record its time: give no --tags"),
        (["--plant", "missing.toml"], "--plant missing.toml: No such file or directory"),
        (["--plant", "bad.toml"], "'zone' is none of fields, time, tz"),
    ],
)
def test_a_wrong_table_option_is_one_line(logger, arguments, told):
    (logger / "bad.toml").write_text('zone = "UTC"\n')
    run = brelvan_cli("report", "logger.csv", *arguments, cwd=logger)
    assert run.returncode == 2 and told in run.stderr, run.stderr
    assert "Traceback" not in run.stderr


def test_a_value_that_does_not_parse_is_named_at_its_line(logger):
    text = (logger / "logger.csv").read_text().replace("21.0,2.9", '21.0,"2,9"')
    (logger / "logger.csv").write_text(text)
    run = brelvan_cli("report", "logger.csv", "--plant", "plant.toml", cwd=logger)
    assert run.returncode == 1
    assert run.stderr.strip() == (
        "brelvan report: logger.csv:4: column 'flow': CSV conversion error to double: invalid value '2,9' "
        "(a decimal comma: read the file with --decimal ,)"
    )
