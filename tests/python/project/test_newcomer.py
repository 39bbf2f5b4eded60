"""A newcomer's path on a fresh clone of this commit: the README's first command, which sets up
its own .venv with the plot extra and runs the job, the report, the check and both figures; then a
fresh venv with nothing but `pip install .`, in which every command the README shows works as
shown, but plot, which names its extra in one line.

Both build the package (a couple of minutes); scripts/test.sh --quick leaves them out."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest
from documented import README, ROOT, examples, printed, run, scratch_folder

pytestmark = pytest.mark.skipif(bool(os.environ.get("BRELVAN_QUICK")), reason="scripts/test.sh --quick")

NEEDS_PLOT = "brelvan plot: needs matplotlib; install it with: pip install 'brelvan[plot]'"
ZONED = "report examples/hydro_input.txt --hours-per-record 1 --start 2026-06-01T00:00 --tz Europe/Zurich"
ZONED += " --per day --csv out.csv --json -"


@pytest.fixture(scope="module")
def clone(tmp_path_factory):
    folder = tmp_path_factory.mktemp("newcomer") / "brelvan"
    subprocess.run(["git", "clone", "--quiet", "--no-hardlinks", str(ROOT), str(folder)], check=True)
    return folder


def clean_environment() -> dict[str, str]:
    """The environment of a user's shell: none of this test run's venv."""
    leave = ("VIRTUAL_ENV", "PYTHONPATH")
    environment = {key: value for key, value in os.environ.items() if key not in leave}
    venv_bin = str(Path(sys.executable).parent)
    folders = environment.get("PATH", "").split(os.pathsep)
    environment["PATH"] = os.pathsep.join(folder for folder in folders if folder != venv_bin)
    return environment


def test_the_readmes_first_command_runs_the_job_report_check_and_plots(clone):
    done = subprocess.run(
        ["bash", "scripts/run-example.sh"],
        cwd=clone,
        env=clean_environment(),
        capture_output=True,
        text=True,
        timeout=1800,
    )
    assert done.returncode == 0, done.stdout + done.stderr
    assert "Traceback" not in done.stdout + done.stderr
    shown = done.stdout
    assert re.search(r"^Ran brelvan in \S+: exit status 0$", shown, re.MULTILINE)
    assert "--- hydro_output.txt\n580306.03\n" in shown
    assert "Calculated average power output: 580306.034949 watts." in shown
    assert "average power    580306.034949 W (580.306 kW)" in shown
    assert re.search(r"^2026-06-01 +24 +24 +13\.927 MWh +580\.306 kW +0\.725$", shown, re.MULTILINE)
    assert "hydro_input.txt: 24 records, 0 problems, 0 warnings" in shown
    figures = re.search(r"^\(the plots are (\S+) and (\S+)\)$", shown, re.MULTILINE)
    assert figures, shown
    for figure in figures.groups():
        assert Path(figure).read_bytes().startswith(b"\x89PNG\r\n\x1a\n"), figure


@pytest.fixture(scope="module")
def base_venv(clone):
    """A fresh venv with the package alone, as `pip install .` installs it."""
    venv = clone.parent / "base"
    subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True)
    install = [str(venv / "bin" / "python"), "-m", "pip", "install", "--quiet", "--disable-pip-version-check"]
    install.append(".")
    subprocess.run(install, cwd=clone, env=clean_environment(), check=True, timeout=1800)
    return venv / "bin"


def test_with_the_base_install_every_readme_command_works_as_shown_but_plot(base_venv, tmp_path):
    listed = subprocess.run([str(base_venv / "python"), "-m", "pip", "list"], capture_output=True, text=True)
    assert not re.search(r"^(pandas|matplotlib|dask) ", listed.stdout, re.MULTILINE | re.IGNORECASE)
    folder = scratch_folder(tmp_path)
    commands = [example for example in examples(README.read_text()) if example.kind == "console"]
    assert any(example.code.startswith("brelvan plot") for example in commands)
    for example in commands:
        done = run(example, folder, base_venv)
        if example.code.startswith("brelvan plot"):
            assert (done.returncode, done.stdout) == (1, NEEDS_PLOT + "\n"), str(example)
        else:
            assert printed(done.stdout) == printed(example.shown), str(example)


def test_with_the_base_install_times_in_a_zone_are_those_of_the_full_install(base_venv, tmp_path):
    outputs = []
    for bin_folder in (base_venv, Path(sys.executable).parent):
        folder = scratch_folder(tmp_path / bin_folder.parent.name)
        done = subprocess.run(
            ["bash", "-c", f"{bin_folder / 'brelvan'} {ZONED}"], cwd=folder, capture_output=True, text=True
        )
        assert (done.returncode, "Traceback" in done.stderr) == (0, False), done.stderr
        outputs.append((done.stdout, done.stderr, (folder / "out.csv").read_text()))
    assert outputs[0] == outputs[1]
    assert '"start": "2026-06-01T00:00:00+02:00"' in outputs[0][0]
