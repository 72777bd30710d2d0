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

Then the project's download as rellink runs it with fastdownload=1, which
reads what the relay holds and writes only what differs, in four cases: the
relay holds the program already; one timer preset changed; one contact
changed; every byte of the program differs. Each against its target: the
check's cost; 0.6 of the planned download's characters; the planned download
and the check's reads together.

    bench/link_download_bench.py [BUILD_DIR]    (default: ./build)
"""
import os
import shutil
import subprocess
import sys
import tempfile

from trace_fields import unescape_length

BAUD = 115200
BITS_PER_CHARACTER = 10
RUNS = 3
SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
MODES = [("exact", "0"), ("planned", "1")]
MODEL = "SR2D201BD"           # the device program's $CPU=
ONE_CHANGE_SHARE = 0.6        # one preset or one contact: at most this share of the planned download
# The changed programs: the device program with one edit each.
PRESET_EDIT = ("$TPRED 5=285", "$TPRED 5=286")
CONTACT_EDIT = ("I1+Q1./I2=Q1", "I3+Q1./I2=Q1")
# Where the download writes for the device program on a plain firmware: the
# image, the comparison operands (with their neighbours), the timer table of
# a 'D' model without a marker, the comparison constants and operators.
IMAGE_BASE = 0x1F00
WRITTEN_RANGES = [(0x1A44, 15 * 7 + 4), (0x3046, 9 * 16), (0x3120, 6 * 8)]
POKE_BYTES = 32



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


class Sim:
    """relaysim paced at BAUD with its trace and its control input."""

    def __init__(self, work, name, *args):
        relaysim = os.path.join(BUILD, "tools", "relaysim", "relaysim")
        self.trace = os.path.join(work, "trace-" + name)
        self.process = subprocess.Popen([relaysim, "--control", "-", "--baud", str(BAUD), "--trace", self.trace,
                                         *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.path = self.process.stdout.readline().decode().strip()

    def control(self, command):
        self.process.stdin.write((command + "\n").encode())
        self.process.stdin.flush()
        answer = self.process.stdout.readline().decode().strip()
        if answer != "ok":
            raise SystemExit("relaysim %r: %r" % (command[:40], answer))

    def memory(self, work):
        path = os.path.join(work, "dump")
        self.control("dump " + path)
        with open(path, "rb") as f:
            return f.read()

    def characters(self, exchanges):
        with open(self.trace) as f:
            rows = [line.rstrip("\n").split("\t") for line in f][-exchanges:]
        return sum(unescape_length(row[3]) + unescape_length(row[4]) for row in rows)

    def close(self):
        self.process.stdin.close()
        self.process.terminate()
        self.process.wait()
        self.process.stdout.close()


def linkprobe(path, *operations):
    out = subprocess.run([os.path.join(BUILD, "tools", "linkprobe", "linkprobe"), *operations], check=True,
                         stdout=subprocess.PIPE, env=dict(os.environ, RELLINK_PORT1=path)).stdout
    return out.decode().splitlines()


def compiled_variant(work, name, edit):
    """The device program with one edit, compiled in a project of its own."""
    project = os.path.join(work, name)
    shutil.copytree(os.path.join(SOURCE_DIR, "tests", "e2e", "device_link", "BIN"), os.path.join(project, "BIN"))
    text = os.path.join(project, "BIN", "ZUZOV2", "_MAIN.ZL2")
    with open(text, "rb") as f:
        program = f.read()
    if edit:
        old, new = (part.encode() for part in edit)
        if old not in program:
            raise SystemExit("the device program has no %r" % edit[0])
        program = program.replace(old, new)
    with open(text, "wb") as f:
        f.write(program)
    subprocess.run([os.path.join(BUILD, "relcomp"), "/PROJECTPATH=" + project], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return project


def everywhere_other(work, base):
    """Pokes that make every byte the download writes differ: the inverse of
    what the program leaves there."""
    sim = Sim(work, "scratch", "--model", MODEL)
    try:
        linkprobe(sim.path, "open", "connect", "download", base)
        memory = sim.memory(work)
    finally:
        sim.close()
    with open(os.path.join(base, "BIN", "ZUZOV2", "_MAIN.BIN"), "rb") as f:
        image_length = len(f.read()) - 10
    pokes = []
    for first, length in [(IMAGE_BASE, image_length)] + WRITTEN_RANGES:
        for at in range(first, first + length, POKE_BYTES):
            chunk = memory[at:min(at + POKE_BYTES, first + length)]
            pokes.append("poke 0x%04X %s" % (at, " ".join(str(b ^ 0xFF) for b in chunk)))
    return pokes


def update_once(work, name, held, project, pokes, run):
    """rellink's download of project into a relay that holds held (or the
    pokes): exchanges and characters of the download alone."""
    sim = Sim(work, "%s-%d" % (name, run), "--model", MODEL)
    try:
        for poke in pokes:
            sim.control(poke)
        operations = ["--fast", "1", "open", "connect"]
        if held:
            operations += ["download", held]
        line = linkprobe(sim.path, *operations, "bench-program", project)[-1]
        fields = dict(item.split("=") for item in line.split()[2:])
        if not line.startswith("bench-program 0 "):
            raise SystemExit("the download failed: " + line)
        exchanges = int(fields["exchanges"])
        return {"exchanges": exchanges, "characters": sim.characters(exchanges), "wall_ms": float(fields["wall_ms"]),
                "unchanged": fields["unchanged"] == "1"}
    finally:
        sim.close()


def main():
    global BUILD
    build = BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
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
            if "check" not in best or r["characters"] < best["check"]["characters"]:
                best["check"] = r

        # The download of what differs, as rellink runs it.
        base = compiled_variant(work, "base", None)
        preset = compiled_variant(work, "preset", PRESET_EDIT)
        contact = compiled_variant(work, "contact", CONTACT_EDIT)
        check = best["check"]
        cases = [
            ("unchanged", base, base, [], check["characters"], "the check's characters"),
            ("one timer preset", base, preset, [], ONE_CHANGE_SHARE * planned["characters"],
             "%.1f of the planned download" % ONE_CHANGE_SHARE),
            ("one contact", base, contact, [], ONE_CHANGE_SHARE * planned["characters"],
             "%.1f of the planned download" % ONE_CHANGE_SHARE),
            ("all differ", None, base, everywhere_other(work, base), planned["characters"] + check["characters"],
             "planned download + the check's reads"),
        ]
        for name, held, project, pokes, target, target_name in cases:
            runs = [update_once(work, name.replace(" ", "-"), held, project, pokes, run) for run in range(RUNS)]
            for run, r in enumerate(runs):
                print("update %-16s run %d: exchanges %d, characters %d, wall %.1f ms%s"
                      % (name, run + 1, r["exchanges"], r["characters"], r["wall_ms"],
                         ", nothing written" if r["unchanged"] else ""))
            r = min(runs, key=lambda r: r["wall_ms"])
            print("update %-16s: characters %d against %d (%s): %s; / planned download %.3f"
                  % (name, r["characters"], target, target_name,
                     "within" if r["characters"] <= target else "OVER", r["characters"] / planned["characters"]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
