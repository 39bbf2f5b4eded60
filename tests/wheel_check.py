"""Checks an installed wheel: runs the job on the example and reads it with the package.

Run by scripts/wheel-smoke.sh and by cibuildwheel on every wheel it builds:
python tests/wheel_check.py examples/hydro_input.txt
"""

import pathlib
import shutil
import subprocess
import sys
import sysconfig
import tempfile

import Brelvan
import brelvan

EXPECTED = "580306.03"  # the example's average, as the result file holds it


def main(example: str) -> None:
    with tempfile.TemporaryDirectory() as scratch:
        folder = pathlib.Path(scratch)
        shutil.copy(example, folder / "hydro_input.txt")
        subprocess.run([sys.executable, "-m", "brelvan"], cwd=folder, check=True)
        result = (folder / "hydro_output.txt").read_text()
        assert result == EXPECTED, result
        logged = (folder / "hydro_calculator.log").read_text().splitlines()[1]
        assert logged == ": Calculated average power output: 580306.034949 watts.", logged
        records = brelvan.read(folder / "hydro_input.txt")
        assert len(records) == 24 and f"{brelvan.average(records):.2f}" == result
        report = subprocess.run(
            [sys.executable, "-m", "brelvan", "report", "hydro_input.txt"],
            cwd=folder,
            check=True,
            capture_output=True,
            text=True,
        ).stdout
        assert "580306.034949 W" in report, report
    assert "main_func" in vars(Brelvan)
    stubs = pathlib.Path(sysconfig.get_paths()["purelib"], "Brelvan-stubs", "__init__.pyi")
    assert stubs.is_file(), stubs
    print(f"the installed wheel ran the example and wrote {result}")


if __name__ == "__main__":
    main(sys.argv[1])
