#!/usr/bin/env python3
"""Checks the include layering of the simulator library (src/).

The folders are layered, each including only from itself and the folders below it:
core < sim < station < stats < net < engine < app. Within the checked folders no unit (a
header and its source file together) includes itself round a circle. Prints every breach and
exits with 1 when there is one.
"""
import re
import sys
from pathlib import Path

ORDER = ["core", "sim", "station", "stats", "net", "engine", "app"]
# The folders whose units must form no circle.
ACYCLIC = ["net", "engine"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/([A-Za-z0-9_.]+)"', re.MULTILINE)


def units(src):
    """Maps each unit (folder/stem) to the units it includes."""
    graph = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".in") or not path.is_file():
            continue
        folder = path.relative_to(src).parts[0]
        unit = f"{folder}/{path.name.split('.')[0]}"
        targets = graph.setdefault(unit, set())
        for match in INCLUDE.finditer(path.read_text(encoding="utf-8")):
            target = f"{match.group(1)}/{match.group(2).split('.')[0]}"
            if target != unit:
                targets.add(target)
    return graph


def breaches_of_order(graph):
    found = []
    for unit, targets in sorted(graph.items()):
        folder = unit.split("/")[0]
        if folder not in ORDER:
            found.append(f"{unit}: folder {folder} has no place in the order")
            continue
        for target in sorted(targets):
            other = target.split("/")[0]
            if other not in ORDER or ORDER.index(other) > ORDER.index(folder):
                found.append(f"{unit} includes {target}, from a higher folder")
    return found


def circles(graph):
    """Every unit of the acyclic folders that lies on an include circle, with the circle."""
    nodes = {u for u in graph if u.split("/")[0] in ACYCLIC}
    found = []
    state = {}  # 1: on the current path, 2: done
    path = []

    def visit(unit):
        state[unit] = 1
        path.append(unit)
        for target in sorted(graph.get(unit, ())):
            if target not in nodes:
                continue
            if state.get(target) == 1:
                circle = path[path.index(target):] + [target]
                found.append("include circle: " + " -> ".join(circle))
            elif target not in state:
                visit(target)
        path.pop()
        state[unit] = 2

    for unit in sorted(nodes):
        if unit not in state:
            visit(unit)
    return found


def main():
    src = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "src"
    graph = units(src)
    found = breaches_of_order(graph) + circles(graph)
    for line in found:
        print(line)
    if found:
        return 1
    print(f"{len(graph)} units in {' < '.join(ORDER)}: no include from a higher folder, "
          f"no include circle in {', '.join(ACYCLIC)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
