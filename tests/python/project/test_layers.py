"""The core's layers: the check passes on the code as it is, and fails on an include that goes up a
layer, on a circle of includes and on a bare name."""

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[3]
SCRIPT = ROOT / "scripts" / "check-layers.py"


def check(core):
    return subprocess.run(
        [sys.executable, str(SCRIPT), str(core)], capture_output=True, text=True, timeout=60
    )


def test_the_core_as_it_is_passes():
    run = check(ROOT / "core")
    assert (run.returncode, run.stderr) == (0, "")


@pytest.mark.parametrize(
    ("file", "include", "fault"),
    [
        (
            "number/numeric_word.hpp",
            "records/plain_records.hpp",
            "a layer above its own (records over number)",
        ),
        ("hydro/power_formula.hpp", "hydro/record_summary.hpp", "a circle of includes: hydro/"),
        ("scan/text_scanner.hpp", "exact_conversions.hpp", "by its bare name"),
        ("brelvan.hpp", "hydro/power_formula.hpp", "the chief header includes"),
    ],
)
def test_a_planted_fault_fails_the_check(tmp_path, file, include, fault):
    core = tmp_path / "core"
    shutil.copytree(ROOT / "core", core)
    path = core / file
    path.write_text(f'#include "{include}"\n' + path.read_text())
    run = check(core)
    assert run.returncode == 1 and fault in run.stderr, run.stderr
