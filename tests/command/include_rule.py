#!/usr/bin/python3
"""Checks the include rule of tools/: a folder includes only the folders below
it (and the report model, report/file_report.h), and no #include "..." among
the command's files closes a cycle, a header and its .cpp counting as one file
(so that x.cpp -> y.h -> x.h is one). Usage: include_rule.py TOOLS_DIR"""
import pathlib
import re
import sys

# Top to bottom; tools/main.cpp is the top ("").
ORDER = ["", "cli", "run", "desktop", "read", "walk", "job", "previews", "report", "output", "picture", "platform"]
SHARED = "report/file_report.h"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def room(name):
    return name.split("/")[0] if "/" in name else ""


def stem(name):
    return name.rsplit(".", 1)[0]


def problems(root):
    files = sorted(p.relative_to(root).as_posix() for p in root.rglob("*") if p.suffix in (".h", ".cpp"))
    edges = {}
    found = []
    for name in files:
        if room(name) not in ORDER:
            found.append(f"{name}: its folder has no place in the include rule")
            continue
        targets = []
        for target in INCLUDE.findall((root / name).read_text()):
            if target in ("mediameta.h", "entry_point_list.h"):  # the library's header, its list of FFmpeg series
                continue
            if target not in files:
                found.append(f'{name}: includes "{target}", which is no file of tools/ (spell it from tools/)')
                continue
            targets.append(target)
            source_rank, target_rank = ORDER.index(room(name)), ORDER.index(room(target))
            if target != SHARED and target_rank < source_rank:
                found.append(f"{name} -> {target}: {room(name) or 'main'} is below {room(target)}")
        unit = stem(name)
        edges.setdefault(unit, [])
        edges[unit] += [stem(target) for target in targets if stem(target) != unit]

    # A cycle among files (a header and its .cpp as one), within a folder or across.
    state = {}

    def visit(name, path):
        state[name] = "open"
        for target in edges.get(name, []):
            if state.get(target) == "open":
                found.append("cycle: " + " -> ".join(path[path.index(target):] + [target]))
            elif target not in state:
                visit(target, path + [target])
        state[name] = "done"

    for unit in sorted(edges):
        if unit not in state:
            visit(unit, [unit])
    return found


def main():
    found = problems(pathlib.Path(sys.argv[1]))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
