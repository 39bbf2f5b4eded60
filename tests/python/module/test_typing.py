"""The installed stubs: found by type checkers, true to the module."""

import ast
import re
import subprocess
import sys
from pathlib import Path

import Brelvan

GOOD = """\
import Brelvan

status: int = Brelvan.main_func()
saved: bool = Brelvan.savePowerOutput("out.txt", 5) and Brelvan.savePowerOutput(b"out.txt", 2.5)
Brelvan.logMessage(bytearray(b"raw"))
average: float = Brelvan.calculateAveragePowerOutput([]) + Brelvan.calculateAveragePowerOutput(())
loaded: bool = Brelvan.loadMultipleHydroData("in.txt", [])
"""

# Each line is wrong in one way; the error code mypy must give for it.
BAD = [
    ('Brelvan.savePowerOutput("out.txt", "5")', "arg-type"),
    ("Brelvan.savePowerOutput(1.0, 5.0)", "arg-type"),
    ("Brelvan.main_func(1)", "call-arg"),
    ('Brelvan.logMessage("a", "b")', "call-arg"),
    ('Brelvan.savePowerOutput(arg0="x", arg1=1.0)', "call-arg"),
    ("Brelvan.main_func().upper()", "attr-defined"),
    ('text: str = Brelvan.savePowerOutput("out.txt", 1.0)', "assignment"),
    ("Brelvan.calculatePowerOutput(1)", "arg-type"),
    ('Brelvan.loadHydroData("in.txt", None)', "arg-type"),
    ("Brelvan.calculateAveragePowerOutput([1.0])", "list-item"),
    ('Brelvan.calculateAveragePowerOutput("abc")', "arg-type"),
]


def mypy(folder, *args):
    command = [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(folder / ".mypy_cache"), *args]
    return subprocess.run(command, cwd=folder, capture_output=True, text=True, timeout=300)


def assert_each_line_flagged(folder, header, lines):
    """Checks header + lines with mypy: each line must get its error code."""
    (folder / "bad.py").write_text(header + "\n" + "".join(line + "\n" for line, _ in lines))
    run = mypy(folder, "bad.py")
    codes = {}
    for number, code in re.findall(r"^bad\.py:(\d+): error: .*\[([a-z-]+)\]$", run.stdout, re.M):
        codes.setdefault(int(number), set()).add(code)
    for number, (line, code) in enumerate(lines, start=2):
        assert code in codes.get(number, set()), f"{line!r}: {run.stdout}"


ALLOWLIST = Path(__file__).with_name("stubtest-allowlist.txt")


def test_stubs_match_the_module_at_runtime(tmp_path):
    run = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "Brelvan", "brelvan", "--allowlist", str(ALLOWLIST)],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert run.returncode == 0, run.stdout + run.stderr


def test_strict_mypy_accepts_correct_use_and_flags_each_mistake(tmp_path):
    (tmp_path / "good.py").write_text(GOOD)
    run = mypy(tmp_path, "good.py")
    assert run.returncode == 0, run.stdout

    assert_each_line_flagged(tmp_path, "import Brelvan", BAD)


def stub_functions():
    stub = Path(Brelvan.__file__).parent / "Brelvan-stubs" / "__init__.pyi"
    tree = ast.parse(stub.read_text())
    return tree, [node for node in tree.body if isinstance(node, ast.FunctionDef)]


def test_stubs_document_the_module_as_it_is():
    tree, functions = stub_functions()
    assert ast.get_docstring(tree, clean=False) == Brelvan.__doc__
    public = [name for name in vars(Brelvan) if not name.startswith("__")]
    assert [f.name for f in functions] == public
    for function in functions:
        runtime = getattr(Brelvan, function.name).__doc__
        signature, _, doc = runtime.partition("\n\n")
        assert ast.get_docstring(function) == doc.strip()
        assert len(function.args.posonlyargs) == signature.count("arg")
        assert not function.args.args and not function.args.kwonlyargs


PACKAGE_GOOD = """\
from pathlib import Path

import brelvan
import numpy as np
import numpy.typing as npt

records: npt.NDArray[np.void] = brelvan.read("in.txt")
records = brelvan.read(Path("in.txt"))
records = brelvan.read(b"in.txt")
watts: npt.NDArray[np.float64] = brelvan.power(records)
mean: float = brelvan.average(records) + brelvan.average({"factor1": [1.0]})
for chunk in brelvan.iter_read("in.txt", records_per_chunk=10):
    watts = brelvan.power(chunk)
dtype: np.dtype[np.void] = brelvan.RECORD_DTYPE
warning: type[UserWarning] = brelvan.IgnoredDataWarning
"""

PACKAGE_BAD = [
    ("brelvan.read(5)", "arg-type"),
    ('brelvan.iter_read("in.txt", records_per_chunk="10")', "arg-type"),
    ("brelvan.power(1.5)", "arg-type"),
    ('text: str = brelvan.average(brelvan.read("in.txt"))', "assignment"),
    ('brelvan.read("in.txt").upper()', "attr-defined"),
    ("brelvan.RECORD_DTYPE = None", "misc"),
]


def test_strict_mypy_accepts_the_package_used_right_and_flags_misuse(tmp_path):
    (tmp_path / "good.py").write_text(PACKAGE_GOOD)
    run = mypy(tmp_path, "good.py")
    assert run.returncode == 0, run.stdout
    run = mypy(tmp_path, "-p", "brelvan")  # the installed package's own code
    assert run.returncode == 0, run.stdout

    assert_each_line_flagged(tmp_path, "import brelvan", PACKAGE_BAD)
