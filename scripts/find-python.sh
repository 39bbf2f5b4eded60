#!/usr/bin/env bash
# Prints the path of a CPython 3.13 interpreter, or explains on stderr and
# exits 1 when there is none. Looks at $PYTHON first, then pyenv's 3.13
# builds, then python3.13 on the PATH.
set -u

is_python313() {
    "$1" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 13))' >/dev/null 2>&1
}

candidates=()
if [ -n "${PYTHON:-}" ]; then
    if is_python313 "$PYTHON"; then
        command -v "$PYTHON" 2>/dev/null || echo "$PYTHON"
        exit 0
    fi
    echo "PYTHON is set to '$PYTHON', which is not a CPython 3.13 interpreter." >&2
    exit 1
fi
pyenv_root="${PYENV_ROOT:-$HOME/.pyenv}"
for dir in $(ls -d "$pyenv_root"/versions/3.13.* 2>/dev/null | sort -rV); do
    candidates+=("$dir/bin/python3.13")
done
if command -v python3.13 >/dev/null 2>&1; then
    candidates+=("$(command -v python3.13)")
fi
for candidate in "${candidates[@]}"; do
    if is_python313 "$candidate"; then
        echo "$candidate"
        exit 0
    fi
done
cat >&2 <<'MSG'
No CPython 3.13 interpreter found. Brelvan builds for CPython 3.13 only.
Install one (for instance 'pyenv install 3.13' or Debian's python3.13 with
python3.13-venv and python3.13-dev), or set PYTHON to its path.
MSG
exit 1
