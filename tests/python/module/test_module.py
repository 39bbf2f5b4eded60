"""The module's surface: docstrings, registration order, argument conversion."""

import glob
import math
import os
import pydoc
import shutil
import subprocess
import sys

import Brelvan
import pytest

MODULE_DOC = (
    "\n"
    "        A demonstration of using C++ code\n"
    "        in Python by packaging the former\n"
    "        in a Python package using pybind11.\n"
    "\n"
    "        ----------------------------------\n"
    "\n"
    "        For use of:\n"
    "        WDT4806 Programming Assignment\n"
    "    "
)

# Name, rendered signature line and docstring, in registration order.
FUNCTIONS = [
    (
        "calculatePowerOutput",
        "calculatePowerOutput(arg0: HydroData) -> float",
        "Function to calculate the power output using the combined efficiencies of multiple components.",
    ),
    ("logMessage", "logMessage(arg0: str) -> None", "Function to log messages."),
    (
        "loadHydroData",
        "loadHydroData(arg0: str, arg1: HydroData) -> bool",
        "Function to load hydrodynamic data from a file.",
    ),
    (
        "savePowerOutput",
        "savePowerOutput(arg0: str, arg1: float) -> bool",
        "Function to save power output to a file.",
    ),
    (
        "calculateAveragePowerOutput",
        "calculateAveragePowerOutput(arg0: list[HydroData]) -> float",
        "Function to calculate average power output from multiple data sets.",
    ),
    (
        "loadMultipleHydroData",
        "loadMultipleHydroData(arg0: str, arg1: list[HydroData]) -> bool",
        "Function to load multiple hydrodynamic data sets from a file.",
    ),
    (
        "main_func",
        "main_func() -> int",
        "Main function that orchestrates the reading, calculating, and output writing.",
    ),
]


def test_module_docstring_is_exact():
    assert Brelvan.__doc__ == MODULE_DOC
    assert len(Brelvan.__doc__) == 237


def test_help_shows_the_cleaned_module_docstring():
    text = pydoc.render_doc(Brelvan, renderer=pydoc.plaintext)
    assert (
        "A demonstration of using C++ code\n"
        "    in Python by packaging the former\n"
        "    in a Python package using pybind11.\n"
        "\n"
        "    ----------------------------------\n"
        "\n"
        "    For use of:\n"
        "    WDT4806 Programming Assignment\n"
    ) in text


def test_functions_are_registered_in_table_order_and_nothing_else():
    public = [name for name in vars(Brelvan) if not name.startswith("__")]
    assert public == [name for name, _, _ in FUNCTIONS]


@pytest.mark.parametrize(("name", "signature", "doc"), FUNCTIONS)
def test_function_doc_is_signature_then_docstring(name, signature, doc):
    assert getattr(Brelvan, name).__doc__ == f"{signature}\n\n{doc}\n"


@pytest.mark.parametrize(
    "argument",
    [None, 1, 2.5, (2, 3, 4, 5, 6, 50, 50, 50, 0), [2, 3, 4, 5, 6, 50, 50, 50, 0], {"factor1": 1}],
)
def test_calculate_power_output_accepts_no_python_object(argument):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        Brelvan.calculatePowerOutput(argument)


def test_calculate_power_output_needs_exactly_one_argument():
    with pytest.raises(TypeError):
        Brelvan.calculatePowerOutput()


@pytest.mark.parametrize("empty", [[], ()])
def test_average_of_an_empty_sequence_is_a_float_nan(empty):
    result = Brelvan.calculateAveragePowerOutput(empty)
    assert type(result) is float
    assert math.isnan(result)


@pytest.mark.parametrize("argument", [[1.0], (None,), [[2, 3, 4, 5, 6, 50, 50, 50, 0]], "", "abc", b"", 5])
def test_average_rejects_what_does_not_convert_to_records(argument):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        Brelvan.calculateAveragePowerOutput(argument)


def test_functions_take_no_keyword_arguments():
    with pytest.raises(TypeError):
        Brelvan.calculateAveragePowerOutput(dataSets=[])


def other_cpython():
    """An installed CPython 3.x other than 3.13, to try the version gate with."""
    pyenv_root = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    for path in sorted(glob.glob(os.path.join(pyenv_root, "versions", "3.1[0-24-9]*", "bin", "python3"))):
        if os.access(path, os.X_OK):
            return path
    return None


def test_import_under_another_python_version_fails_with_the_version_message():
    python = other_cpython()
    if python is None:
        pytest.skip("no CPython other than 3.13 is installed to try the gate with")
    script = (
        "import importlib.util, os, sys\n"
        # Bind symbols lazily: the module uses 3.13-only API that an older
        # interpreter lacks, and the gate runs before any of it is called.
        "sys.setdlopenflags(os.RTLD_LAZY)\n"
        f"spec = importlib.util.spec_from_file_location('Brelvan', {Brelvan.__file__!r})\n"
        "try:\n"
        "    importlib.util.module_from_spec(spec)\n"
        "except ImportError as error:\n"
        "    print(error)\n"
        "    sys.exit(0)\n"
        "sys.exit('imported')\n"
    )
    run = subprocess.run([python, "-c", script], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith(
        "Python version mismatch: module was compiled for Python 3.13, "
        "but the interpreter version is incompatible: "
    )


def undefined_symbols(library):
    nm = shutil.which("nm")
    if nm is None or not sys.platform.startswith("linux"):
        pytest.skip("needs nm, on Linux")
    run = subprocess.run([nm, "-D", "--undefined-only", library], capture_output=True, text=True, check=True)
    return run.stdout


def test_the_module_starts_no_thread():
    """Only the package's native part links the reading session, whose workers are threads: the
    module and its job never start one (neither pthread_create nor std::thread's start)."""
    import brelvan._native

    starts = ("pthread_create", "_M_start_thread")
    assert not any(start in undefined_symbols(Brelvan.__file__) for start in starts)
    assert any(start in undefined_symbols(brelvan._native.__file__) for start in starts)
