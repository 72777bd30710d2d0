#!/usr/bin/env python3
"""Checks the source's layers: no include that points up or across, no circle.

    check_layers.py BUILD_DIR

The layers are the build's: CMake's relay_layer writes BUILD_DIR/layer_map.jsonl,
one line per library with the sources it compiles, the headers it sees
(folders or single files) and the folders of its platform forms.

1. Every #include "..." of the programs' sources (the top folders the map
   names: platform/, common/, compiler/, link/) must name a header that the
   file's layer sees. A file's layer is the longest folder or header of the
   map that holds it. A layer is what a library compiles: the folders of its
   HEADERS that hold its sources (or, for a single header, whose .cpp it
   compiles), and its FORMS, so that the form of another platform is checked
   as the form built here; it sees what its libraries' HEADERS and FORMS
   name. A header of the map that no library compiles (a table of limits or
   of resource numbers) stands alone and sees nothing else.
2. No circle between source files: a file and its header are one unit, and a
   unit depends on another when it includes one of its headers or when its
   object file uses a symbol that the other's object defines (a call, as the
   linker sees it, not as the text reads; the build needs
   compile_commands.json to name its objects). Every strongly connected group
   of more than one unit is a circle.
Exit status 0 when clean; 1 with one line per finding otherwise.
"""
import json
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LAYER_MAP = "layer_map.jsonl"   # in the build folder, written by CMake's relay_layer
GENERATED = {"common/message_ids.h"}   # written into the build folder
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_EXT = (".cpp", ".h")


def holds(entry, path):
    """True when the folder or header entry of the map holds path."""
    return path == entry or path.startswith(entry + "/")


def read_layers(build):
    """{layer: set of the entries it sees} from the build's map, or None
    without a map. Every entry of the map is a layer."""
    path = os.path.join(build, LAYER_MAP)
    if not os.path.isfile(path):
        return None
    with open(path, encoding="utf-8") as f:
        libraries = [json.loads(line) for line in f if line.strip()]
    layers = {}
    for library in libraries:
        own = [entry for entry in library["headers"]
               if any(holds(entry, source) or unit_of(entry) == unit_of(source) for source in library["sources"])]
        for entry in own + library["forms"]:
            layers.setdefault(entry, set()).update(library["headers"] + library["forms"])
    for library in libraries:
        for entry in library["headers"]:
            layers.setdefault(entry, {entry})
    return layers


def layer_of(layers, path):
    best = None
    for name in layers:
        if holds(name, path) and (best is None or len(name) > len(best)):
            best = name
    return best


def source_folders(layers):
    return sorted({name.split("/")[0] for name in layers})


def sources(folders):
    found = []
    for folder in folders:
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


def include_findings(layers, files, edges):
    findings = []
    for path in files:
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        own = layer_of(layers, path)
        if own is None:
            findings.append("%s: in no layer of the build's map" % path)
        for included in INCLUDE.findall(text):
            target = resolve(path, included)
            if target is None:
                if included not in GENERATED:
                    findings.append("%s: includes %s, which is no file of the tree" % (path, included))
                continue
            edges.setdefault(unit_of(path), set()).add(unit_of(target))
            if own is None or any(holds(seen, target) for seen in layers[own]):
                continue
            findings.append("%s (%s) includes %s (%s): not a layer it may use"
                            % (path, own, target, layer_of(layers, target)))
    return findings


def object_units(build, folders):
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
        if not source.startswith(tuple(f + "/" for f in folders)) or not output:
            continue
        path = os.path.join(entry["directory"], output.group(1))
        if os.path.isfile(path):
            objects[path] = unit_of(source)
    return objects


def symbol_edges(build, folders, edges):
    objects = object_units(build, folders)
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
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    layers = read_layers(build)
    if not layers:
        print("%s: no layer map (%s); configure the build first" % (build, LAYER_MAP))
        return 1
    folders = source_folders(layers)
    files = sources(folders)
    edges = {}
    findings = include_findings(layers, files, edges)
    findings += symbol_edges(build, folders, edges)
    for group in circles(edges):
        findings.append("circle between %s" % ", ".join(group))
    for finding in findings:
        print(finding)
    print("layers: %d source files, %d layers, includes and calls: %s"
          % (len(files), len(layers), "clean" if not findings else "%d finding(s)" % len(findings)))
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
