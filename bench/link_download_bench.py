#!/usr/bin/env python3
"""Download benchmark of the device link: a full program (1442-byte image,
16 timers, 8 comparison blocks) sent to relaysim paced at 115200 baud.

Prints the exchanges, the wall time, the line-time floor (every character
that crossed, request and reply, at 10 bits per character), their ratio and
the CPU time of the downloading process as a share of the wall time.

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


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    relaysim = os.path.join(build, "tools", "relaysim", "relaysim")
    linkprobe = os.path.join(build, "tools", "linkprobe", "linkprobe")
    relcomp = os.path.join(build, "relcomp")
    work = tempfile.mkdtemp(prefix="link-bench-")
    try:
        shutil.copytree(os.path.join(SOURCE_DIR, "tests", "e2e", "device_link", "BIN"), os.path.join(work, "BIN"))
        subprocess.run([relcomp, "/PROJECTPATH=" + work], check=True, stdout=subprocess.DEVNULL)
        for run in range(RUNS):
            trace = os.path.join(work, "trace%d" % run)
            sim = subprocess.Popen([relaysim, "--baud", str(BAUD), "--trace", trace], stdout=subprocess.PIPE)
            try:
                path = sim.stdout.readline().decode().strip()
                out = subprocess.run([linkprobe, "open", "connect", "bench", work], check=True,
                                     stdout=subprocess.PIPE, env=dict(os.environ, RELLINK_PORT1=path)).stdout
            finally:
                sim.terminate()
                sim.wait()
            fields = dict(item.split("=") for item in out.decode().splitlines()[-1].split()[2:])
            exchanges = int(fields["exchanges"])
            wall_ms = float(fields["wall_ms"])
            cpu_ms = float(fields["cpu_ms"])
            with open(trace) as f:
                rows = [line.rstrip("\n").split("\t") for line in f][-exchanges:]
            characters = sum(unescape_length(row[3]) + unescape_length(row[4]) for row in rows)
            floor_ms = 1000.0 * characters * BITS_PER_CHARACTER / BAUD
            print("run %d: exchanges %d, wall %.1f ms, line floor %.1f ms (%d characters), "
                  "ratio %.3f, CPU %.1f ms = %.1f %% of wall"
                  % (run + 1, exchanges, wall_ms, floor_ms, characters, wall_ms / floor_ms, cpu_ms,
                     100.0 * cpu_ms / wall_ms))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
