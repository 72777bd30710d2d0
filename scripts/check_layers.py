#!/usr/bin/env python3
"""Checks the source's layers: no include that points up or across, no circle.

    check_layers.py [BUILD_DIR]

1. Every #include "..." of the programs' sources (platform/, common/,
   compiler/, link/) must name a header of the file's own layer or of a layer
   it may use (LAYERS below, the same order as the libraries in CMake).
2. No circle between source files: a file and its header are one unit, and a
   unit depends on another when it includes one of its headers or, given a
   build folder, when its object file uses a symbol that the other's object
   defines (a call, as the linker sees it, not as the text reads; the build
   needs compile_commands.json to name its objects). Every
   strongly connected group of more than one unit is a circle.
Exit status 0 when clean; 1 with one line per finding otherwise.
"""
import json
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_FOLDERS = ["platform", "common", "decode", "compiler", "link"]

# Each layer with the layers it may include besides itself. Longest prefix wins.
LAYERS = {
    "platform": [],
    "common": ["platform"],
    # Reading a compiled program back; its library sees only the operand syntax.
    "decode": ["common"],
    "compiler/compiler_limits.h": [],
    "compiler/report": ["platform", "common", "compiler/compiler_limits.h"],
    "compiler/storage": ["platform", "common", "compiler/compiler_limits.h", "compiler/report"],
    "compiler/frontend": ["platform", "common", "compiler/compiler_limits.h", "compiler/report",
                          "compiler/storage"],
    "compiler/codegen": ["platform", "common", "compiler/compiler_limits.h", "compiler/report",
                         "compiler/storage", "compiler/frontend"],
    "compiler/driver": ["platform", "common", "decode", "compiler/compiler_limits.h", "compiler/report",
                        "compiler/storage", "compiler/frontend", "compiler/codegen"],
    "link/device": ["platform", "common", "decode"],
    # rellink's own windows: below the frame, they see only its UI interface.
    "link/frame/win32": ["platform", "common", "link/frame/frame_ui.h", "link/frame/resource_ids.h"],
    "link/frame/posix": ["platform", "common", "link/frame/frame_ui.h", "link/frame/resource_ids.h"],
    "link/frame/frame_ui.h": [],
    "link/frame/resource_ids.h": [],
    "link/frame": ["platform", "common", "decode", "link/device", "link/frame/frame_ui.h",
                   "link/frame/resource_ids.h", "link/frame/win32", "link/frame/posix"],
}
# Program entries and probes stand on top of their layer.
TOP_FILES = {"compiler/driver/relcomp_main.cpp", "link/frame/rellink_main.cpp"}
TOP_FOLDERS = ["link/frame/win32/probes"]
GENERATED = {"common/message_ids.h"}   # written into the build folder
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_EXT = (".cpp", ".h")


def layer_of(path):
    best = None
    for name in LAYERS:
        if path == name or path.startswith(name + "/"):
            if best is None or len(name) > len(best):
                best = name
    return best


def sources():
    found = []
    for folder in SOURCE_FOLDERS:
        for base, _, files in os.walk(os.path.join(ROOT, folder)):
            for name in files:
                if name.endswith(SOURCE_EXT):
                    found.append(os.path.relpath(os.path.join(base, name), ROOT))
    return sorted(found)


def resolve(path, included):
    for candidate in (os.path.normpath(os.path.join(os.path.dirname(path), included)), included):
        if os.path.isfile(os.path.join(ROOT, candidate)):
            return candidate
    return None


def unit_of(path):
    return os.path.splitext(path)[0]


def include_findings(files, edges):
    findings = []
    for path in files:
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        own = layer_of(path)
        top = path in TOP_FILES or any(path.startswith(t + "/") for t in TOP_FOLDERS)
        for included in INCLUDE.findall(text):
            target = resolve(path, included)
            if target is None:
                if included not in GENERATED:
                    findings.append("%s: includes %s, which is no file of the tree" % (path, included))
                continue
            edges.setdefault(unit_of(path), set()).add(unit_of(target))
            if top or own is None:
                continue
            theirs = layer_of(target)
            if theirs == own or theirs in LAYERS[own]:
                continue
            findings.append("%s (%s) includes %s (%s): not a layer it may use"
                            % (path, own, target, theirs))
    return findings


def object_units(build):
    """Maps each object file of the programs' sources to its source unit.

    The build's compile commands name the objects it makes today; an object
    left from an earlier layout of the build would tie files that no longer
    meet."""
    objects = {}
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    for entry in entries:
        source = os.path.relpath(entry["file"], ROOT)
        output = re.search(r"(?:^|\s)-o\s+(\S+)", entry.get("command", ""))
        if not source.startswith(tuple(f + "/" for f in SOURCE_FOLDERS)) or not output:
            continue
        path = os.path.join(entry["directory"], output.group(1))
        if os.path.isfile(path):
            objects[path] = unit_of(source)
    return objects


def symbol_edges(build, edges):
    objects = object_units(build)
    if not objects:
        return ["%s: no object files of the programs' sources; build first (with compile commands)" % build]
    defined, used = {}, {}
    for path, unit in objects.items():
        out = subprocess.run(["nm", "--defined-only", "-g", path], capture_output=True, text=True).stdout
        for line in out.splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[1] in "TDBRV" and not parts[2].startswith("_ZTV"):
                defined.setdefault(parts[2], set()).add(unit)
        out = subprocess.run(["nm", "--undefined-only", path], capture_output=True, text=True).stdout
        used.setdefault(unit, set()).update(line.split()[-1] for line in out.splitlines() if line.strip())
    for unit, symbols in used.items():
        for symbol in symbols:
            # A symbol defined by several units (a test double, a second
            # program's copy) says nothing about who calls whom.
            owners = defined.get(symbol, set())
            if len(owners) == 1:
                owner = next(iter(owners))
                if owner != unit:
                    edges.setdefault(unit, set()).add(owner)
    return []


def circles(edges):
    """Tarjan's strongly connected components, iteratively."""
    index, low, on_stack, stack, found, counter = {}, {}, set(), [], [], [0]
    nodes = set(edges) | {n for targets in edges.values() for n in targets}
    for start in sorted(nodes):
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, ())))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    found.append(sorted(group))
    return found


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else None
    files = sources()
    edges = {}
    findings = include_findings(files, edges)
    if build:
        findings += symbol_edges(build, edges)
    for group in circles(edges):
        findings.append("circle between %s" % ", ".join(group))
    for finding in findings:
        print(finding)
    what = "includes and calls" if build else "includes"
    print("layers: %d source files, %s: %s" % (len(files), what, "clean" if not findings else
                                                "%d finding(s)" % len(findings)))
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
