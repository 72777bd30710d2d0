#!/usr/bin/env python3
"""Runs clang-tidy over the programs' and tools' sources of a build folder.

    lint.py BUILD_DIR

The checks are those of .clang-tidy (faults: bugprone, concurrency,
narrowing). C-style casts between unrelated types are reported only on lines
changed since CAST_BASE: the code before it casts the C way throughout, and
new code says which cast it means. The build folder needs
compile_commands.json (scripts/build.sh writes it for native).
Exit status 0 when clean; 1 with the findings otherwise.
"""
import json
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ("platform/", "common/", "decode/", "compiler/", "link/", "tools/", "bench/")
CAST_CHECK = "cppcoreguidelines-pro-type-cstyle-cast"
# The commit that formatted the tree: casts on lines written after it are new code.
CAST_BASE = "56d11902caff4ac092ef933636d41ebf20a49b3b"
FINDING = re.compile(r"^(.+?):(\d+):\d+: (warning|error): .*\[([\w.,-]+)\]$")


def changed_lines(base):
    """{path: set of line numbers} added since base, or None without history."""
    probe = subprocess.run(["git", "-C", ROOT, "rev-parse", "--verify", "-q", base + "^{commit}"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        return None
    diff = subprocess.run(["git", "-C", ROOT, "diff", "-U0", base, "--", "*.cpp", "*.h"],
                          capture_output=True, text=True).stdout
    lines, path = {}, None
    for line in diff.splitlines():
        if line.startswith("+++ "):
            path = line[6:] if line.startswith("+++ b/") else None
        elif line.startswith("@@") and path:
            added = re.search(r"\+(\d+)(?:,(\d+))?", line)
            start, count = int(added.group(1)), int(added.group(2) or "1")
            lines.setdefault(path, set()).update(range(start, start + count))
    return lines


def tidy(build, path):
    # --checks adds to the checks of .clang-tidy.
    run = subprocess.run(["clang-tidy", "-p", build, "--quiet", "--checks=" + CAST_CHECK, path],
                         capture_output=True, text=True)
    return run.stdout


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    files = sorted({os.path.relpath(e["file"], ROOT) for e in entries
                    if os.path.relpath(e["file"], ROOT).startswith(FOLDERS)})
    changed = changed_lines(CAST_BASE)
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        outputs = list(pool.map(lambda path: tidy(build, os.path.join(ROOT, path)), files))
    findings = set()
    for output in outputs:
        for line in output.splitlines():
            match = FINDING.match(line)
            if not match:
                continue
            where = os.path.relpath(os.path.realpath(match.group(1)), ROOT)
            if not where.startswith(FOLDERS):
                continue
            if match.group(4) == CAST_CHECK:
                if changed is None or int(match.group(2)) not in changed.get(where, ()):
                    continue
            findings.add(where + line[len(match.group(1)):])
    for finding in sorted(findings):
        print(finding)
    casts = "casts since %s" % CAST_BASE if changed is not None else "casts not checked (no history)"
    print("lint: %d files, %s: %s" % (len(files), casts,
                                       "clean" if not findings else "%d finding(s)" % len(findings)))
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
