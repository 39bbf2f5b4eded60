"""Checks that the core's includes only go down its layers and close no circle.

The layers, lowest first, are the folders of core/: platform (processor features, file names),
number (conversions of decimal text to doubles), scan (the token window and stream grammar), records
(the record layout and the record readers) and hydro (the seven functions and what the command
builds on them). A file may include files of its own layer and of the layers below, by their path
from core/ ("scan/text_scanner.hpp"), and the chief header "brelvan.hpp", which includes nothing of
the core. A header and its source file are one unit; no chain of includes may lead from a unit back
to itself. Usage: check-layers.py [CORE_FOLDER]; exits 1 and names each fault.
"""

import re
import sys
from pathlib import Path

LAYERS = ("platform", "number", "scan", "records", "hydro")
CHIEF = "brelvan.hpp"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def unit_of(path: str) -> str:
    """A header and its source file are one unit: their path without the suffix."""
    return path.rsplit(".", 1)[0]


def faults_of(core: Path) -> list[str]:
    faults = []
    edges: dict[str, set[str]] = {}
    files = sorted(p for p in core.rglob("*") if p.suffix in (".hpp", ".cpp", ".h"))
    for path in files:
        name = path.relative_to(core).as_posix()
        layer = name.split("/")[0] if "/" in name else None
        if layer is None and name != CHIEF:
            faults.append(f"{name}: outside every layer (put it in one of {', '.join(LAYERS)})")
            continue
        if layer is not None and layer not in LAYERS:
            faults.append(f"{name}: {layer}/ is not a layer ({', '.join(LAYERS)})")
            continue
        for included in INCLUDE.findall(path.read_text(errors="replace")):
            faults += include_faults(core, name, layer, included)
            if (core / included).exists() and included != CHIEF:
                edges.setdefault(unit_of(name), set()).add(unit_of(included))
    return faults + circle_faults(edges)


def include_faults(core: Path, name: str, layer: str | None, included: str) -> list[str]:
    if included == CHIEF:
        return [f"{name}: the chief header includes itself"] if name == CHIEF else []
    if not (core / included).exists():
        bare = any(p.name == included for p in core.rglob(included))
        return [f'{name}: includes "{included}" by its bare name; write its path from core/'] if bare else []
    if layer is None:
        return [f'{name}: the chief header includes "{included}"; it must include nothing of the core']
    target = included.split("/")[0]
    if LAYERS.index(target) > LAYERS.index(layer):
        return [f'{name}: includes "{included}", a layer above its own ({target} over {layer})']
    return []


def circle_faults(edges: dict[str, set[str]]) -> list[str]:
    """Every circle of includes between units, found by a depth-first walk."""
    faults, state = [], {}

    def walk(unit: str, trail: list[str]) -> None:
        state[unit] = "open"
        for other in sorted(edges.get(unit, ())):
            if other == unit:
                continue
            if state.get(other) == "open":
                circle = [*trail[trail.index(other) :], other] if other in trail else [unit, other]
                faults.append("a circle of includes: " + " -> ".join(circle))
            elif other not in state:
                walk(other, [*trail, other])
        state[unit] = "done"

    for unit in sorted(edges):
        if unit not in state:
            walk(unit, [unit])
    return faults


def main() -> int:
    core = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[1] / "core"
    faults = faults_of(core)
    for fault in faults:
        print(f"check-layers: {fault}", file=sys.stderr)
    if not faults:
        print(f"check-layers: the includes of {core} go only down {' < '.join(LAYERS)}, with no circle")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
