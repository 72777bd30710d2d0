#!/usr/bin/env python3
"""Download benchmark of the device link: a full program (1442-byte image,
16 timers, 8 comparison blocks) sent to relaysim paced at 115200 baud, the
exact request sequence and the planned download with its read-back.

Prints, for each way: the exchanges, the characters on the line (request and
reply), the wall time, the line-time floor (those characters at 10 bits per
character), their ratio and the CPU time of the downloading process as a
share of the wall time; then the planned way's characters and wall time as
a ratio of the exact way's. Last, the program check of a connection without
download (the timer table's search and the comparison, reads only) against
a relay that holds the program.

    bench/link_download_bench.py [BUILD_DIR]    (default: ./build)
"""
import os
import shutil
import subprocess
import sys
import tempfile

BAUD = 115200
BITS_PER_CHARACTER = 10
RUNS = 3
SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
MODES = [("exact", "0"), ("planned", "1")]


def unescape_length(text):
    """Characters of a trace field (\\r, \\n, \\\\ and \\xHH count as one)."""
    length = 0
    i = 0
    while i < len(text):
        if text[i] == "\\":
            i += 4 if text[i + 1] == "x" else 2
        else:
            i += 1
        length += 1
    return length


def run_once(build, work, fast, run):
    relaysim = os.path.join(build, "tools", "relaysim", "relaysim")
    linkprobe = os.path.join(build, "tools", "linkprobe", "linkprobe")
    trace = os.path.join(work, "trace-%s-%d" % (fast, run))
    sim = subprocess.Popen([relaysim, "--baud", str(BAUD), "--trace", trace], stdout=subprocess.PIPE)
    try:
        path = sim.stdout.readline().decode().strip()
        out = subprocess.run([linkprobe, "--fast", fast, "open", "connect", "bench", work], check=True,
                             stdout=subprocess.PIPE, env=dict(os.environ, RELLINK_PORT1=path)).stdout
    finally:
        sim.terminate()
        sim.wait()
        sim.stdout.close()
    fields = dict(item.split("=") for item in out.decode().splitlines()[-1].split()[2:])
    exchanges = int(fields["exchanges"])
    with open(trace) as f:
        rows = [line.rstrip("\n").split("\t") for line in f][-exchanges:]
    characters = sum(unescape_length(row[3]) + unescape_length(row[4]) for row in rows)
    return {"exchanges": exchanges, "characters": characters, "wall_ms": float(fields["wall_ms"]),
            "cpu_ms": float(fields["cpu_ms"]), "floor_ms": 1000.0 * characters * BITS_PER_CHARACTER / BAUD}


def check_once(build, work, run):
    relaysim = os.path.join(build, "tools", "relaysim", "relaysim")
    linkprobe = os.path.join(build, "tools", "linkprobe", "linkprobe")
    trace = os.path.join(work, "trace-check-%d" % run)
    sim = subprocess.Popen([relaysim, "--baud", str(BAUD), "--trace", trace], stdout=subprocess.PIPE)
    try:
        path = sim.stdout.readline().decode().strip()
        out = subprocess.run([linkprobe, "open", "connect", "download", work, "check", work], check=True,
                             stdout=subprocess.PIPE, env=dict(os.environ, RELLINK_PORT1=path)).stdout
    finally:
        sim.terminate()
        sim.wait()
        sim.stdout.close()
    line = out.decode().splitlines()[-1]
    fields = dict(item.split("=", 1) for item in line.split(" note=")[0].split()[2:])
    if not line.startswith("check 0 "):
        raise SystemExit("the check did not find the program just downloaded: " + line)
    exchanges = int(fields["exchanges"])
    with open(trace) as f:
        rows = [line.rstrip("\n").split("\t") for line in f][-exchanges:]
    characters = sum(unescape_length(row[3]) + unescape_length(row[4]) for row in rows)
    return {"exchanges": exchanges, "characters": characters, "wall_ms": float(fields["wall_ms"]),
            "cpu_ms": float(fields["cpu_ms"]), "floor_ms": 1000.0 * characters * BITS_PER_CHARACTER / BAUD}


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    relcomp = os.path.join(build, "relcomp")
    work = tempfile.mkdtemp(prefix="link-bench-")
    best = {}
    try:
        shutil.copytree(os.path.join(SOURCE_DIR, "tests", "e2e", "device_link", "BIN"), os.path.join(work, "BIN"))
        subprocess.run([relcomp, "/PROJECTPATH=" + work], check=True, stdout=subprocess.DEVNULL)
        for name, fast in MODES:
            for run in range(RUNS):
                r = run_once(build, work, fast, run)
                print("%-7s run %d: exchanges %d, characters %d, wall %.1f ms, line floor %.1f ms, "
                      "ratio %.3f, CPU %.1f ms = %.1f %% of wall"
                      % (name, run + 1, r["exchanges"], r["characters"], r["wall_ms"], r["floor_ms"],
                         r["wall_ms"] / r["floor_ms"], r["cpu_ms"], 100.0 * r["cpu_ms"] / r["wall_ms"]))
                if name not in best or r["wall_ms"] < best[name]["wall_ms"]:
                    best[name] = r
        exact, planned = best["exact"], best["planned"]
        print("planned / exact: characters %.3f, exchanges %.3f, wall time %.3f (best runs)"
              % (planned["characters"] / exact["characters"], planned["exchanges"] / exact["exchanges"],
                 planned["wall_ms"] / exact["wall_ms"]))
        for run in range(RUNS):
            r = check_once(build, work, run)
            print("check   run %d: exchanges %d, characters %d, wall %.1f ms, line floor %.1f ms, "
                  "ratio %.3f, CPU %.1f ms = %.1f %% of wall"
                  % (run + 1, r["exchanges"], r["characters"], r["wall_ms"], r["floor_ms"],
                     r["wall_ms"] / r["floor_ms"], r["cpu_ms"], 100.0 * r["cpu_ms"] / r["wall_ms"]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
