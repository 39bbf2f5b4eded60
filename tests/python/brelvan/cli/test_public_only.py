"""The command is a front over the package's public names: its modules import nothing private of
brelvan and call no private method of its objects, read with ast from the source tree."""

import ast
from pathlib import Path

import brelvan
import pytest

CLI = Path(__file__).resolve().parents[4] / "python" / "brelvan" / "cli"


def private_uses(code: str) -> list[str]:
    """Each import or use, in a module of brelvan.cli, of a name the package does not make public."""
    found = []
    for node in ast.walk(ast.parse(code)):
        if isinstance(node, ast.ImportFrom):
            module = node.module or ""
            if node.level == 1 or (node.level == 0 and not module.startswith("brelvan")):
                continue  # the command's own modules, or another package
            absolute = module if node.level == 0 else "brelvan" + ("." + module if module else "")
            if absolute != "brelvan" and not absolute.startswith("brelvan.cli"):
                found.append(f"from {absolute} import")
                continue
            found += [f"{absolute}.{alias.name}" for alias in node.names if alias.name not in brelvan.__all__]
        elif isinstance(node, ast.Import):
            found += [alias.name for alias in node.names if alias.name.startswith("brelvan.")]
        elif (
            isinstance(node, ast.Attribute)
            and isinstance(node.value, ast.Name)
            and node.value.id == "brelvan"
            and node.attr not in brelvan.__all__
            and node.attr != "__version__"
        ):
            found.append(f"brelvan.{node.attr}")
        elif (
            isinstance(node, ast.Attribute)
            and node.attr.startswith("_")
            and not node.attr.startswith("__")
            and not (isinstance(node.value, ast.Name) and node.value.id in ("self", "cls"))
        ):
            found.append(f"{ast.unparse(node.value)}.{node.attr}")
    return found


def test_the_command_imports_only_public_names():
    modules = sorted(CLI.glob("*.py"))
    assert len(modules) > 5
    uses = {path.name: private_uses(path.read_text()) for path in modules}
    assert {name: found for name, found in uses.items() if found} == {}


@pytest.mark.parametrize(
    ("code", "use"),
    [
        ("from .. import _native", "brelvan._native"),
        ("from .._sources import Reading", "from brelvan._sources import"),
        ("from brelvan._timeline import Gap", "from brelvan._timeline import"),
        ("import brelvan._native", "brelvan._native"),
        ("import brelvan\nbrelvan._native.csv_rows", "brelvan._native"),
        ("from brelvan import thread_count", "brelvan.thread_count"),
        ("total.summary._copy()", "total.summary._copy"),
    ],
)
def test_a_private_use_is_found(code, use):
    assert private_uses(code) == [use]


def test_public_and_own_names_pass():
    code = "from .. import Summary, problems\nfrom .errors import reason\nimport brelvan\nbrelvan.MAX_THREADS"
    code += "\nself._rows = copy.copy(summary).__class__"
    assert private_uses(code) == []
