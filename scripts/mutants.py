"""Plants faults in the formula and the sums, one at a time, in a scratch copy of the project, and
reports which of them the fast tests catch (run through scripts/mutants.sh).

Each fault is a list of exact text replacements in one file. The scratch copy keeps its build
folders between faults, so each one rebuilds only what it changed. A fault whose text is no longer
found is reported as such: the list must follow the code it plants faults in.
"""

import argparse
import os
import shutil
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
FORMULA = "core/hydro/power_formula.hpp"
PACKAGE = "python/brelvan/__init__.py"
SUM = "core/hydro/power_sum.hpp"

PHYSICAL = "data.factor1 * data.factor2 * data.factor3 * data.factor4 * data.factor5"
EFFICIENCY = "data.efficiencyPercent1 * data.efficiencyPercent2 * data.efficiencyPercent3 / 1000000.0"
AVERAGE_BODY = '''def average(records: SupportsFields) -> float:
    """The average power of the records in watts, summed in order from +0.0; NaN for none."""
'''


@dataclass
class Fault:
    name: str
    file: str
    replacements: list[tuple[str, str]]


FAULTS = [
    Fault(
        "factors regrouped: f1*f2*(f3*f4)*f5",
        FORMULA,
        [(PHYSICAL, "data.factor1 * data.factor2 * (data.factor3 * data.factor4) * data.factor5")],
    ),
    Fault(
        "efficiencies applied last: f1*f2*f3*f4*f5*(e1*e2*e3)/1000000",
        FORMULA,
        [
            (EFFICIENCY, EFFICIENCY.replace(" / 1000000.0", "")),
            ("physical * efficiency;", "physical * efficiency / 1e6;"),
        ],
    ),
    Fault(
        "each percentage divided by 100",
        FORMULA,
        [
            (
                EFFICIENCY,
                "data.efficiencyPercent1 / 100.0 * data.efficiencyPercent2 / 100.0 * "
                "data.efficiencyPercent3 / 100.0",
            )
        ],
    ),
    Fault("the sum starts at -0.0", SUM, [("double sum = 0.0;", "double sum = -0.0;")]),
    Fault(
        "brelvan.average as float(np.mean(brelvan.power(records)))",
        PACKAGE,
        [(AVERAGE_BODY, AVERAGE_BODY + "    return float(np.mean(power(records)))\n")],
    ),
    Fault(
        "brelvan.average as numpy's pairwise sum from +0.0",
        PACKAGE,
        [
            (
                AVERAGE_BODY,
                AVERAGE_BODY + "    watts = power(records)\n    return float(np.sum(watts)) / watts.size\n",
            )
        ],
    ),
]

CORE_TESTS = "tests/core/core_tests"
PYTHON_TESTS = [
    "tests/python/module/test_exactness.py",
    "tests/python/brelvan/test_package.py",
    "tests/python/module/test_workflow.py",
]


def run(command: list[str], **options: object) -> bool:
    return (
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **options).returncode
        == 0
    )


def copy_project(scratch: Path) -> None:
    """The project's files (tracked or new, not ignored) as in the work tree, over the scratch copy."""
    files = subprocess.run(
        ["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
        cwd=ROOT,
        capture_output=True,
        check=True,
    ).stdout
    for name in files.decode().split("\0"):
        source, copy = ROOT / name, scratch / "src" / name
        # Only what differs, and with a new time, so that the builds redo exactly that.
        if name and source.is_file() and not (copy.exists() and copy.read_bytes() == source.read_bytes()):
            copy.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(source, copy)


def plant(scratch: Path, fault: Fault) -> bool:
    path = scratch / "src" / fault.file
    text = path.read_text()
    for old, new in fault.replacements:
        if text.count(old) != 1:
            return False
        text = text.replace(old, new)
    path.write_text(text)
    return True


def build(scratch: Path, python: str) -> bool:
    """The core tests, and the two extension modules staged beside the package's Python files."""
    src, cpp, ext, stage = (scratch / d for d in ("src", "build-core", "build-ext", "stage"))
    if not (cpp / "build.ninja").exists():
        run(["cmake", "-S", src, "-B", cpp, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo"])
    if not (ext / "build.ninja").exists():
        cmake_dir = subprocess.run(
            [python, "-m", "pybind11", "--cmakedir"], capture_output=True, text=True, check=True
        ).stdout.strip()
        run(
            ["cmake", "-S", src, "-B", ext, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "-DSKBUILD=ON",
             f"-Dpybind11_DIR={cmake_dir}", f"-DPython_EXECUTABLE={python}"]
        )  # fmt: skip
    if not (run(["cmake", "--build", cpp, "--target", "core_tests"]) and run(["cmake", "--build", ext])):
        return False
    shutil.rmtree(stage, ignore_errors=True)
    shutil.copytree(src / "python" / "brelvan", stage / "brelvan")
    for module in ext.glob("*.so"):
        shutil.copy2(module, stage / ("brelvan" if module.name.startswith("_native") else "") / module.name)
    return True


def caught(scratch: Path, python: str) -> list[str]:
    """Which of the fast test suites fail."""
    failing = []
    if not run([str(scratch / "build-core" / CORE_TESTS)], cwd=scratch):
        failing.append("C++")
    environment = {**os.environ, "PYTHONPATH": str(scratch / "stage")}
    if not run([python, "-m", "pytest", "-q", "-x", "-p", "no:cacheprovider", *PYTHON_TESTS],
               cwd=scratch / "src", env=environment):  # fmt: skip
        failing.append("Python")
    return failing


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scratch", type=Path, default=ROOT / "build" / "mutants", help="the scratch folder")
    args = parser.parse_args()
    scratch: Path = args.scratch
    scratch.mkdir(parents=True, exist_ok=True)
    python = sys.executable

    copy_project(scratch)
    if not build(scratch, python) or caught(scratch, python):
        print("the unchanged project does not build or pass its fast tests here", file=sys.stderr)
        return 1
    survivors = 0
    for fault in FAULTS:
        copy_project(scratch)
        if not plant(scratch, fault):
            verdict = "NOT PLANTED: its text is no longer in " + fault.file
            survivors += 1
        elif not build(scratch, python):
            verdict = "caught by the build"
        elif failing := caught(scratch, python):
            verdict = "caught by the " + " and ".join(failing) + " tests"
        else:
            verdict = "SURVIVED"
            survivors += 1
        print(f"{fault.name}: {verdict}", flush=True)
    copy_project(scratch)
    print(f"{len(FAULTS) - survivors} of {len(FAULTS)} planted faults caught")
    return 1 if survivors else 0


if __name__ == "__main__":
    sys.exit(main())
