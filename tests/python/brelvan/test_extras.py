"""What each extra brings, with it hidden: the call that needs it raises one line naming the extra
(the command prints it and exits 1), and everything else works without it."""

import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

EXAMPLE = Path(__file__).resolve().parents[3] / "examples" / "hydro_input.txt"
TIMED = "hours_per_record=1, start='2026-06-01T00:00', tz='Europe/Zurich'"
NEEDS_PANDAS = "needs pandas: pip install 'brelvan[pandas]'"
NEEDS_DASK = "brelvan.dask needs Dask: pip install 'brelvan[dask]'"

# (hidden modules, code run with them hidden, the one line it prints)
CASES = [
    ("pandas", "brelvan.read_frame(EXAMPLE)", f"read_frame {NEEDS_PANDAS}"),
    (
        "pandas",
        f"brelvan.periods(EXAMPLE, 'day', {TIMED})",
        f"brelvan.periods {NEEDS_PANDAS}",
    ),
    (
        "pandas",
        f"brelvan.Periods('day', {TIMED}).update(brelvan.read(EXAMPLE)).result()",
        f"Periods.result {NEEDS_PANDAS}",
    ),
    (
        "pyarrow",
        "brelvan.read_table(EXAMPLE, fields={})",
        "read_table needs pyarrow: pip install 'brelvan[tables]'",
    ),
    ("dask", "exec('import brelvan.dask')", NEEDS_DASK),
    (
        "dask,distributed",
        "exec('import brelvan.dask')",
        "brelvan.dask needs Dask: pip install 'brelvan[dask]'",
    ),
    (
        "matplotlib",
        "brelvan.cli.main(['plot', str(EXAMPLE), '-o', 'power.png'])",
        "brelvan plot: needs matplotlib; install it with: pip install 'brelvan[plot]'",
    ),
]


def run_hidden(hidden: str, code: str, cwd: Path) -> subprocess.CompletedProcess[str]:
    program = textwrap.dedent(
        f"""
        import sys
        for name in {hidden.split(",")!r}:
            sys.modules[name] = None
        import brelvan, brelvan.cli
        EXAMPLE = {str(EXAMPLE)!r}
        try:
            status = {code}
        except ImportError as error:
            print(error)
            status = 0
        sys.exit(status if isinstance(status, int) else 0)
        """
    )
    return subprocess.run(
        [sys.executable, "-c", program], capture_output=True, text=True, cwd=cwd, timeout=120
    )


@pytest.mark.parametrize(("hidden", "code", "message"), CASES)
def test_a_call_that_needs_a_missing_extra_says_so_in_one_line(hidden, code, message, tmp_path):
    run = run_hidden(hidden, code, tmp_path)
    if code.startswith("brelvan.cli.main"):
        assert (run.returncode, run.stdout, run.stderr) == (1, "", message + "\n")
    else:
        assert (run.returncode, run.stdout, run.stderr) == (0, message + "\n", "")
    assert not list(tmp_path.iterdir())  # no output begun


def test_the_command_reports_periods_in_a_zone_with_no_extra_as_with_all(tmp_path):
    timed = [str(EXAMPLE), "--hours-per-record", "1", "--start", "2026-06-01T00:00", "--tz", "Europe/Zurich"]
    commands = [
        ["report", *timed, "--per", "day", "--rated-power", "800kW", "--csv", "days.csv", "--json", "d.json"],
        ["report", *timed, "--per", "hour", "--json", "hours.json"],
        ["report", *timed, "--csv", "records.csv"],
        ["check", str(EXAMPLE)],
    ]
    outputs = {}
    for hidden in ("pandas,matplotlib,dask,distributed", "nothing"):
        folder = tmp_path / hidden
        folder.mkdir()
        printed = []
        for argv in commands:
            run = run_hidden(hidden, f"brelvan.cli.main({argv!r})", folder)
            assert (run.returncode, run.stderr) == (0, ""), run.stderr
            printed.append(run.stdout)
        outputs[hidden] = printed, {path.name: path.read_bytes() for path in sorted(folder.iterdir())}
    assert outputs["nothing"] == outputs["pandas,matplotlib,dask,distributed"]
    printed, written = outputs["nothing"]
    assert "2026-06-01               24          24" in printed[0]
    assert sorted(written) == ["d.json", "days.csv", "hours.json", "records.csv"]
    assert b"2026-06-01T23:00:00+02:00" in written["hours.json"]
