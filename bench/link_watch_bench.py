#!/usr/bin/env python3
"""Live watch benchmark: rellink with the ovcore stand-in watches relay
elements on relaysim (the largest model, SR3B261BD) paced at 115200 baud.

Two watches: 50 elements of mixed classes (inputs, outputs, auxiliary relays,
keys, timers, counters), and every element of the model (the classes without
a value in the relay's memory included: they cost nothing on the line).
Prints, for each run: the refreshes per second, the exchanges and the
characters on the line (request and reply) per refresh, the line's floor for
those characters (10 bits per character) as a time and as a rate, and the
ratio of the wall time to the floor; then the best run against the targets
(at least 10 refreshes per second for the 50, at least 2 for every element).

    bench/link_watch_bench.py [BUILD_DIR]    (default: ./build)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from trace_fields import unescape_length

BAUD = 115200
BITS_PER_CHARACTER = 10
RUNS = 3
WATCH_MS = 3000
MODEL = "SR3B261BD"
DIGITS = "123456789ABCDEFGHIJKLMNOPQRSTUV"
PROGRAM = "$CPU=%s\r\n#O1=Q1\r\nI1=Q1\r\n" % MODEL


def names(letters, count):
    return [letters + DIGITS[i] for i in range(count)]


MIXED = names("I", 10) + names("Q", 8) + names("M", 12) + names("Z", 4) + names("T", 8) + names("C", 8)
EVERY = (names("I", 24) + names("Z", 4) + names("M", 28) + names("Q", 16) + names("T", 16) + names("C", 16) +
         ["K1", "TK1", "RK1"] + names("V", 8) + names("A", 16) + names("H", 8) + ["W1", "TL1"] +
         names("TX", 16) + names("RX", 16) + names("CC", 16) + names("DC", 16) + names("RC", 16))
WATCHES = [("50 mixed", MIXED, 10.0), ("every element (%d)" % len(EVERY), EVERY, 2.0)]



def run_once(build, work, watched, run):
    relaysim = os.path.join(build, "tools", "relaysim", "relaysim")
    rellink = os.path.join(build, "link", "rellink")
    trace = os.path.join(work, "trace-%d-%d" % (len(watched), run))
    log = os.path.join(work, "log-%d-%d" % (len(watched), run))
    script = os.path.join(work, "script")
    with open(script, "w") as f:
        f.write("watch %d %s\n" % (WATCH_MS, " ".join(watched)))
    sim = subprocess.Popen([relaysim, "--baud", str(BAUD), "--model", MODEL, "--trace", trace],
                           stdout=subprocess.PIPE)
    try:
        path = sim.stdout.readline().decode().strip()
        env = dict(os.environ, RELLINK_PORT1=path, OVCORE_SCRIPT=script, OVCORE_LOG=log, LANG="C")
        env.pop("OVCORE_WATCH_CSV", None)
        subprocess.run([rellink, "/PROJECTPATH=" + work], stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                       env=env, timeout=120)
    finally:
        sim.terminate()
        sim.wait()
        sim.stdout.close()
    with open(log) as f:
        lines = f.read().splitlines()
    stamps = [int(line.split()[1]) for line in lines if re.match(r"^watch \d+ ", line)]
    summary = [line for line in lines if line.startswith("result watch ends: ")]
    if not summary or len(stamps) < 2:
        raise SystemExit("the watch did not run: %s" % "\n".join(lines[-5:]))
    cells = [cell for line in lines if re.match(r"^watch \d+ ", line) for cell in line.split()[2:]]
    if any(cell.endswith("=?") for cell in cells):
        raise SystemExit("a refresh failed")
    exchanges = int(re.search(r", (\d+) exchanges$", summary[0]).group(1))
    with open(trace) as f:
        rows = [line.rstrip("\n").split("\t") for line in f][-exchanges:]
    characters = sum(unescape_length(row[3]) + unescape_length(row[4]) for row in rows)
    refreshes = len(stamps)
    rate = (refreshes - 1) * 1000.0 / (stamps[-1] - stamps[0])
    per_refresh = characters / refreshes
    floor_ms = 1000.0 * per_refresh * BITS_PER_CHARACTER / BAUD
    return {"rate": rate, "refreshes": refreshes, "exchanges": exchanges / refreshes, "characters": per_refresh,
            "floor_ms": floor_ms}


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    work = tempfile.mkdtemp(prefix="watch-bench-")
    try:
        folder = os.path.join(work, "BIN", "ZUZOV2")
        os.makedirs(folder)
        with open(os.path.join(folder, "_MAIN.ZL2"), "w") as f:
            f.write(PROGRAM)
        subprocess.run([os.path.join(build, "relcomp"), "/PROJECTPATH=" + work], check=True,
                       stdout=subprocess.DEVNULL)
        for title, watched, target in WATCHES:
            best = None
            for run in range(RUNS):
                r = run_once(build, work, watched, run)
                wall_ms = 1000.0 / r["rate"]
                print("%-22s run %d: %.1f refreshes/s (%d in %d ms), exchanges %.1f, characters %.0f per refresh, "
                      "line floor %.1f ms = %.1f/s, wall/floor %.2f"
                      % (title, run + 1, r["rate"], r["refreshes"], WATCH_MS, r["exchanges"], r["characters"],
                         r["floor_ms"], 1000.0 / r["floor_ms"], wall_ms / r["floor_ms"]))
                if best is None or r["rate"] > best["rate"]:
                    best = r
            print("%-22s best: %.1f refreshes/s, target %.0f/s: %s"
                  % (title, best["rate"], target, "met" if best["rate"] >= target else "NOT MET"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
