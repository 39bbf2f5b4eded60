#!/usr/bin/env bash
# Builds a wheel with `pip wheel .`, installs it into a fresh CPython 3.13
# venv, and runs the example job there through the brelvan command.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

python="$(scripts/find-python.sh)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

"$python" -m venv "$scratch/venv"
"$scratch/venv/bin/python" -m pip install --quiet --disable-pip-version-check --upgrade pip
"$scratch/venv/bin/python" -m pip wheel --quiet --disable-pip-version-check --no-deps -w "$scratch/dist" .
wheel="$(ls "$scratch"/dist/brelvan-*.whl)"
"$scratch/venv/bin/python" -m pip install --quiet --disable-pip-version-check "$wheel"

mkdir "$scratch/job"
cp examples/hydro_input.txt "$scratch/job/"
(cd "$scratch/job" && "$scratch/venv/bin/brelvan")
(cd "$scratch/job" && "$scratch/venv/bin/python" - "$(basename "$wheel")" <<'PY'
import pathlib, re, sys, sysconfig
import Brelvan
import brelvan

result = pathlib.Path("hydro_output.txt").read_text()
assert re.fullmatch(r"\d+\.\d\d", result), result
logged = pathlib.Path("hydro_calculator.log").read_text().splitlines()[1]
assert logged.startswith(": Calculated average power output: "), logged
assert "main_func" in vars(Brelvan)
stubs = pathlib.Path(sysconfig.get_paths()["purelib"], "Brelvan-stubs", "__init__.pyi")
assert stubs.is_file(), stubs
records = brelvan.read("hydro_input.txt")
assert f"{brelvan.average(records):.2f}" == result, (brelvan.average(records), result)
print(f"{sys.argv[1]}: installed in a fresh venv, ran the example, wrote {result}")
PY
)
