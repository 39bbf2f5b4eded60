#!/usr/bin/env bash
# Makes .venv (CPython 3.13) and installs this package into it, with the
# extras given as arguments (for instance: scripts/setup.sh test).
# Prints nothing on success but pip's errors; safe to run again.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

python="$(scripts/find-python.sh)"
venv_python=.venv/bin/python
if ! [ -x "$venv_python" ] || ! "$venv_python" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 13))' 2>/dev/null; then
    rm -rf .venv
    "$python" -m venv .venv
fi
"$venv_python" -m pip install --quiet --disable-pip-version-check --upgrade pip

target="."
if [ $# -gt 0 ]; then
    target=".[$(IFS=,; echo "$*")]"
fi
"$venv_python" -m pip install --quiet --disable-pip-version-check "$target"
