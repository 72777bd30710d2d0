"""The virtual relay for the tests that drive the programs against it:
relaysim on a pseudo-terminal (or at a link path), its control input, its
trace and memory; a project folder that rellink serves, with the ovcore
stand-in's script and log beside it; rellink and linkprobe runs on the relay's
terminal.

ctest names the programs in the environment: RELCOMP, rellink, relaysim,
linkprobe. The Wine tests import this module too, with a native relaysim.
"""

import os
import select
import shutil
import signal
import subprocess
import tempfile
import time

RELCOMP = os.environ.get("RELCOMP")
RELLINK = os.environ.get("rellink")
RELAYSIM = os.environ.get("relaysim")
LINKPROBE = os.environ.get("linkprobe")

START_TIMEOUT_S = 5
RUN_TIMEOUT_S = 60
LONG_TIMEOUT_S = 120           # a compilation, a linkprobe run, a download with faults

# rellink's test aids: the wait for each character of a reply (3 s by
# default) and the pause after a status text such as "Connected" (1 s, a note
# 2 s). A lost reply then costs a fraction of a second instead of seconds.
TEST_BYTE_TIMEOUT_MS = 500
TEST_PAUSE_MS = 0
TEST_TIMING_VARIABLES = ("RELLINK_TEST_BYTE_TIMEOUT_MS", "RELLINK_TEST_PAUSE_MS")


# The link's fixed requests as relaysim's trace writes them (CR LF escaped).
STOP_FRAME = ":011000006C0002010080\\r\\n"
RUN_FRAME = ":011000006C000203007E\\r\\n"
STATE_FRAME = ":010300006B000A87\\r\\n"
IDENT_FRAME = ":0103000066004056\\r\\n"


def lrc(message):
    return -sum(message) & 0xFF


def frame(message):
    """A line on the wire: ':', the message and its LRC in hex, CR LF."""
    message = bytes(message)
    return b":" + (message + bytes([lrc(message)])).hex().upper().encode() + b"\r\n"


TRACE_SETTLE_S = 0.05     # the trace is taken when it has not grown for this long
TRACE_SETTLE_MAX_S = 2.0


def traced(line):
    """A line as relaysim's trace writes it."""
    return line.decode("ascii").replace("\r", "\\r").replace("\n", "\\n")


def signed(code):
    """An exit code as the module returned it (255 is -1; 128 stays)."""
    return code - 256 if code > 128 else code


def word(memory, address):
    return memory[address] | memory[address + 1] << 8


def read_until(stream, text, seen=b"", timeout=RUN_TIMEOUT_S):
    """Reads stream until text has come; returns all read, seen included."""
    deadline = time.monotonic() + timeout
    while text.encode() not in seen:
        ready, _, _ = select.select([stream], [], [], max(0, deadline - time.monotonic()))
        chunk = os.read(stream.fileno(), 4096) if ready else b""
        if not chunk:
            raise AssertionError("%r not on standard output: %r" % (text, seen))
        seen += chunk
    return seen


class Relay:
    """One relaysim, driven through its control input (`--control -` unless
    control is False); with trace=True its trace goes to a file of its own.
    path is the terminal it prints when it is ready."""

    def __init__(self, test, *args, program=None, trace=False, control=True, stderr=subprocess.PIPE,
                 stop_timeout=START_TIMEOUT_S):
        self.folder = tempfile.mkdtemp(prefix="relaysim-")
        test.addCleanup(shutil.rmtree, self.folder, True)
        self.trace_path = os.path.join(self.folder, "trace") if trace else None
        self.stop_timeout = stop_timeout
        command = [program or RELAYSIM, *(["--control", "-"] if control else []),
                   *(["--trace", self.trace_path] if trace else []), *args]
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE if control else subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=stderr)
        test.addCleanup(self.close)
        ready, _, _ = select.select([self.process.stdout], [], [], START_TIMEOUT_S)
        line = self.process.stdout.readline() if ready else b""
        if not line:
            self.process.kill()
            self.process.wait()
            raise AssertionError("relaysim did not start: %r" % (self.process.stderr.read()
                                                                if self.process.stderr else b""))
        self.path = line.decode().strip()

    def control(self, command, check=True):
        """Sends one control command; returns relaysim's answer, which must
        be "ok" when check is set."""
        self.process.stdin.write((command + "\n").encode())
        self.process.stdin.flush()
        answer = self.process.stdout.readline().decode().strip()
        if check and answer != "ok":
            raise AssertionError("relaysim %r: %r" % (command, answer))
        return answer

    def memory(self):
        """The relay's 64 KiB as they are now."""
        path = os.path.join(self.folder, "dump")
        self.control("dump " + path)
        with open(path, "rb") as f:
            return f.read()

    def trace(self):
        """(request, reply, note) of every line so far, escapes kept. relaysim
        writes an exchange's line just after its reply, so a client that has
        read the reply and ended may be ahead of the trace: the trace is read
        once it has stopped growing."""
        text, deadline = None, time.monotonic() + TRACE_SETTLE_MAX_S
        while True:
            with open(self.trace_path) as f:
                latest = f.read()
            if latest == text or time.monotonic() > deadline:
                break
            text = latest
            time.sleep(TRACE_SETTLE_S)
        rows = [line.split("\t") for line in latest.split("\n") if line]
        return [(row[3], row[4], row[5]) for row in rows]

    def requests(self):
        return [row[0] for row in self.trace()]

    def terminate(self):
        """Ends relaysim with SIGTERM; returns its exit code."""
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(START_TIMEOUT_S)

    def kill(self):
        self.process.kill()
        self.process.wait()

    def close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(self.stop_timeout)
            except subprocess.TimeoutExpired:
                self.kill()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            if stream:
                stream.close()


class Session:
    """A project folder for rellink (BIN/ZUZOV2 made), the stand-in's log and
    script and the user's settings beside it, all in one temporary folder."""

    def __init__(self, test, prefix):
        self.test = test
        self.folder = tempfile.mkdtemp(prefix=prefix)
        test.addCleanup(shutil.rmtree, self.folder, True)
        self.project = os.path.join(self.folder, "project")
        self.bin = os.path.join(self.project, "BIN", "ZUZOV2")
        os.makedirs(self.bin)
        self.log = os.path.join(self.folder, "ovcore.log")
        self.config = os.path.join(self.folder, "config")

    def compile(self, program):
        """Writes program as the environment does and compiles it."""
        with open(os.path.join(self.bin, "_MAIN.ZL2"), "wb") as f:
            f.write(program.encode("cp1252"))
        result = subprocess.run([RELCOMP, "/PROJECTPATH=" + self.project], capture_output=True,
                                stdin=subprocess.DEVNULL, timeout=LONG_TIMEOUT_S)
        self.test.assertEqual(result.returncode, 0, result.stdout)

    def output(self, name):
        with open(os.path.join(self.bin, name), "rb") as f:
            return f.read()

    def environment(self, devices, script=None, byte_timeout_ms=TEST_BYTE_TIMEOUT_MS, pause_ms=TEST_PAUSE_MS):
        """English texts, the devices {port: path} alone, the stand-in's log
        and, when given, its script; rellink's test aids as given (None: its
        default)."""
        env = dict(os.environ, LANG="C", LC_ALL="", LC_MESSAGES="", XDG_CONFIG_HOME=self.config,
                   OVCORE_LOG=self.log)
        for name in [n for n in env if n.startswith("RELLINK_PORT") or n in ("OVCORE_SCRIPT",) + TEST_TIMING_VARIABLES]:
            del env[name]
        for name, value in zip(TEST_TIMING_VARIABLES, (byte_timeout_ms, pause_ms)):
            if value is not None:
                env[name] = str(value)
        for port, path in devices.items():
            env["RELLINK_PORT%d" % port] = path
        if script is not None:
            path = os.path.join(self.folder, "script")
            with open(path, "w") as f:
                f.write(script)
            env["OVCORE_SCRIPT"] = path
        return env

    def log_lines(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()

    def results(self):
        return [line[len("result "):] for line in self.log_lines() if line.startswith("result ")]


class Run:
    """One rellink process with its output in pipes; its end is waited for
    with the processor time it used. timeout bounds each wait."""

    def __init__(self, test, arguments, env, timeout=LONG_TIMEOUT_S):
        self.timeout = timeout
        self.process = subprocess.Popen([RELLINK, *arguments], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        test.addCleanup(self.kill)
        self.out = b""
        self.err = b""
        self.started = time.monotonic()

    def processor(self):
        """Processor seconds the running program has used so far."""
        with open("/proc/%d/stat" % self.process.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def kill(self):
        if self.process.returncode is None:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()

    def read_until(self, text):
        self.out = read_until(self.process.stdout, text, self.out, self.timeout)

    def finish(self, timeout=None):
        """Waits for the end: (exit code, seconds since the start, processor seconds)."""
        timeout = timeout or self.timeout
        deadline = time.monotonic() + timeout
        streams = {self.process.stdout: "out", self.process.stderr: "err"}
        while True:
            # Keep the pipes empty so that the program never blocks on them.
            ready, _, _ = select.select(list(streams), [], [], 0.05)
            for stream in ready:
                chunk = os.read(stream.fileno(), 65536)
                if chunk:
                    setattr(self, streams[stream], getattr(self, streams[stream]) + chunk)
                else:
                    del streams[stream]
            pid, status, usage = os.wait4(self.process.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                raise AssertionError("rellink still runs after %d s: %r" % (timeout, self.out[-400:]))
        elapsed = time.monotonic() - self.started
        for stream, name in streams.items():
            setattr(self, name, getattr(self, name) + stream.read())
        self.process.returncode = os.waitstatus_to_exitcode(status)
        return signed(self.process.returncode), elapsed, usage.ru_utime + usage.ru_stime


def run_linkprobe(relay_path, *arguments, timeout=LONG_TIMEOUT_S):
    """linkprobe with port 1 on relay_path; its finished process."""
    return subprocess.run([LINKPROBE, *arguments], env=dict(os.environ, RELLINK_PORT1=relay_path),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)


def probe(relay_path, *operations, options=(), check=True):
    """Runs linkprobe on port 1 = relay_path; returns its output lines."""
    result = run_linkprobe(relay_path, *options, *operations)
    if check and result.returncode != 0:
        raise AssertionError("linkprobe failed (%d): %s" % (result.returncode, result.stderr.decode()))
    return result.stdout.decode().splitlines()

RECORD_FILES = ("_MAIN.BIN", "_MAIN.K", "_MAIN.DBG", "_MAIN.LAP")


def fnv1a64(data):
    value = 14695981039346656037
    for byte in data:
        value = ((value ^ byte) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return value


def write_compilation_record(folder, model="-", firmware=0):
    """Writes the _MAIN.REC that relcomp would write for the outputs in
    folder, for a project whose outputs a test puts there by hand."""
    lines = ["; the outputs of one compilation by relcomp", "model %s" % model, "firmware %d" % firmware]
    for name in RECORD_FILES:
        path = os.path.join(folder, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                data = f.read()
            lines.append("%s %d %016x" % (name, len(data), fnv1a64(data)))
        else:
            lines.append("%s none" % name)
    with open(os.path.join(folder, "_MAIN.REC"), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("ascii"))
