#!/usr/bin/env python3
"""Runs Windows programs of the win64 build under Wine for the tests.

The Wine prefix lives inside the build tree and is made once (wineboot takes
a few seconds); a lock file keeps parallel first runs from racing. Programs
run without a display; where a window must be seen and pressed, a test opens
a VirtualDisplay (its own Xvfb and a prefix of its own) and xdotool finds the
window there.

Used as a module by the tests, and from ctest:
    wine_env.py prepare            make the prefix
    wine_env.py run TEST_MODULE    run one test module; exit code 77 when
                                   every test in it was skipped
"""
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
BOOT_TIMEOUT = 300
SKIPPED_EXIT = 77
SERVER_LINGER = 20     # seconds the Wine server stays after its last program


def build_dir():
    """The win64 build directory that the tests belong to."""
    path = os.environ.get("WINE_BUILD_DIR")
    if not path:
        raise RuntimeError("WINE_BUILD_DIR is not set (run the tests through ctest)")
    return path


def prefix_dir(name="wineprefix"):
    """The prefix of the tests, or (name "wineprefix-display") the one kept
    for the tests that show windows on a virtual display."""
    if name == "wineprefix" and os.environ.get("RELAY_WINEPREFIX"):
        return os.environ["RELAY_WINEPREFIX"]
    return os.path.join(build_dir(), name)


def wine_environment(extra=None, prefix=None):
    env = dict(os.environ)
    env["WINEPREFIX"] = prefix or prefix_dir()
    env["WINEDEBUG"] = "-all"
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    # A locale every system has: arguments reach Wine as UTF-8 (an uninstalled
    # locale would make Wine drop their high bits), and Wine takes it as
    # English with code pages 1252 and 437. A test may ask for another.
    env["LANG"] = "C.UTF-8"
    env.pop("LC_ALL", None)
    env.pop("LC_MESSAGES", None)
    env.pop("DISPLAY", None)
    if extra:
        env.update(extra)
    return env


def _quiet(command, env, timeout=BOOT_TIMEOUT, check=True):
    return subprocess.run(command, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=timeout, check=check)


def prepare(prefix=None):
    """Makes the prefix once; safe to call from parallel tests."""
    prefix = prefix or prefix_dir()
    marker = os.path.join(prefix, ".relay-ready")
    os.makedirs(os.path.dirname(prefix) or ".", exist_ok=True)
    with open(prefix + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(marker):
            return
        if os.path.exists(prefix):
            shutil.rmtree(prefix)  # left half-made by an interrupted run
        env = wine_environment(prefix=prefix)
        _quiet([WINE, "wineboot", "-i"], env)
        # Without a display the X11 driver cannot load and top-level windows
        # fail; the null driver behind it lets them be made all the same.
        # With a display the X11 driver comes first and windows are seen.
        _quiet([WINE, "reg", "add", "HKCU\\Software\\Wine\\Drivers", "/v", "Graphics",
                "/d", "x11,null", "/f"], env)
        _quiet([WINESERVER, "-w"], env)
        with open(marker, "w") as f:
            f.write("ready\n")


_servers_kept = set()


def keep_server(prefix):
    """Starts the prefix's Wine server with a longer stay after its last
    program, so that the many short runs of a test do not each start it anew
    (about 3 s each). It ends on its own SERVER_LINGER seconds after the last
    program."""
    if prefix in _servers_kept:
        return
    _servers_kept.add(prefix)
    # Fails harmlessly when a server is already running for the prefix.
    _quiet([WINESERVER, "-p%d" % SERVER_LINGER], wine_environment(prefix=prefix),
           timeout=60, check=False)


def _launch(args, env, display):
    """The command and environment of a run, with or without a display."""
    if display is None:
        prefix, extra = prefix_dir(), dict(env or {})
        prepare(prefix)
        keep_server(prefix)
    else:
        prefix, extra = display.prefix, dict(env or {}, DISPLAY=display.display)
    return [WINE] + list(args), wine_environment(extra, prefix)


def win_path(path):
    """The Windows form of a Linux path (drive Z: is the root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def signed_exit(code):
    """Wine hands on the low 8 bits of the exit code: 255 is -1. 128 stays
    128: it is the dialogue module's normal end."""
    return code - 256 if code > 128 else code


def run(args, timeout=120, env=None, stdin=subprocess.DEVNULL, cwd=None, display=None):
    """Runs args[0] (a Windows program) with args[1:] under wine64, on the
    VirtualDisplay display if one is given. Returns the CompletedProcess with
    stdout and stderr as bytes."""
    command, environment = _launch(args, env, display)
    # Output goes to files, not pipes: Wine's own service processes inherit
    # the handles and would hold a pipe open until the Wine server ends.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        done = subprocess.run(command, env=environment, stdin=stdin,
                              stdout=out, stderr=err, timeout=timeout, cwd=cwd)
        out.seek(0)
        err.seek(0)
        done.stdout, done.stderr = out.read(), err.read()
    return done


def start(args, env=None, display=None):
    """Starts a Windows program under wine64 in the background; returns the
    Popen, to be waited for with finish()."""
    command, environment = _launch(args, env, display)
    out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
    process = subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL,
                               stdout=out, stderr=err)
    process.files = (out, err)
    return process


def finish(process, timeout=120):
    """Waits for a program from start(); returns (exit code, stdout, stderr)."""
    try:
        code = process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise
    finally:
        output = []
        for f in process.files:
            f.seek(0)
            output.append(f.read())
            f.close()
    return code, output[0], output[1]


# Display sessions that may run at once, each with a prefix of its own: the
# test classes that show windows spend most of their time waiting on Wine,
# so two of them side by side halve the Windows tests' wall time.
DISPLAY_SESSIONS = 2


def display_prefix_name(slot):
    return "wineprefix-display" if slot == 0 else "wineprefix-display-%d" % (slot + 1)


class VirtualDisplay:
    """An Xvfb server on a free display number and a Wine prefix of its own,
    for the tests that must see and press a window. Use as a context manager
    and pass it as display= to run() and start(). Wine's desktop takes the
    display of the first program of a server session, so one display session
    at a time owns a display prefix (a lock; slot says which), and its Wine
    server is ended before and after."""

    def __enter__(self):
        self.slot, self.lock = self._take_slot()
        self.prefix = prefix_dir(display_prefix_name(self.slot))
        prepare(self.prefix)
        self._end_wine()
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp"], pass_fds=(write_end,), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            self.server.kill()
            self.lock.close()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        return self

    def __exit__(self, *exc):
        self._end_wine()
        self.server.terminate()
        self.server.wait(timeout=30)
        self.lock.close()

    @staticmethod
    def _take_slot():
        """The first display prefix no other session holds, and its lock;
        waits while all are held."""
        while True:
            for slot in range(DISPLAY_SESSIONS):
                lock = open(prefix_dir(display_prefix_name(slot)) + ".session", "w")
                try:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    return slot, lock
                except BlockingIOError:
                    lock.close()
            time.sleep(0.2)

    def _end_wine(self):
        env = wine_environment(prefix=self.prefix)
        _quiet([WINESERVER, "-k"], env, timeout=60, check=False)
        _quiet([WINESERVER, "-w"], env, timeout=60, check=False)

    def _x(self, command, timeout):
        return subprocess.run(command, env=dict(os.environ, DISPLAY=self.display),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout)

    def press(self, title, key, timeout=30):
        """Waits for the window titled title and presses key in it. When it
        does not come, a screenshot is left in the build tree."""
        try:
            found = self._x(["xdotool", "search", "--sync", "--name", "^%s$" % title], timeout)
        except subprocess.TimeoutExpired:
            shot = os.path.join(build_dir(), "wine-no-window.png")
            self._x(["import", "-window", "root", shot], 60)
            raise AssertionError("no window %r within %d s (screen: %s)" % (title, timeout, shot))
        window = found.stdout.split()[0].decode()
        self._x(["xdotool", "windowfocus", "--sync", window], timeout)
        self._x(["xdotool", "key", "--window", window, key], timeout)


def program(variable):
    """The path of a built program named by an environment variable; the
    programs of this build must be there."""
    path = os.environ.get(variable)
    if not path or not os.path.isfile(path):
        raise RuntimeError("%s does not name a built program: %r" % (variable, path))
    return path


# --- hostsim -------------------------------------------------------------------

class Message:
    """One line of hostsim's log."""

    def __init__(self, code, value, text=None, answer=None):
        self.code, self.value, self.text, self.answer = code, value, text, answer

    def __repr__(self):
        extra = "" if self.text is None else " %r" % self.text
        extra += "" if self.answer is None else " answer=%d" % self.answer
        return "<%04X 0x%X%s>" % (self.code, self.value, extra)


def unescape_log_text(quoted):
    """The bytes of a text as hostsim writes it: in double quotes, with the
    escapes backslash r, n, t, backslash, quote and xNN."""
    if len(quoted) < 2 or not quoted.startswith('"') or not quoted.endswith('"'):
        raise ValueError("not a quoted log text: %r" % quoted)
    body, out, i = quoted[1:-1], bytearray(), 0
    simple = {"r": 13, "n": 10, "t": 9, "\\": 92, '"': 34}
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append(ord(c))
            i += 1
        elif body[i + 1] == "x":
            out.append(int(body[i + 2:i + 4], 16))
            i += 4
        else:
            out.append(simple[body[i + 1]])
            i += 2
    return bytes(out)


def parse_log(data):
    """hostsim's log as a list of Message."""
    messages = []
    for line in data.decode("ascii").splitlines():
        code, value, *rest = line.split(" ", 2)
        message = Message(int(code, 16), int(value, 16))
        if rest:
            if rest[0].startswith("answer="):
                message.answer = int(rest[0][len("answer="):])
            elif rest[0] != "(no atom)":
                message.text = unescape_log_text(rest[0])
        messages.append(message)
    return messages


class HostRun:
    """What a program started by hostsim did: its exit code (signed), the
    messages hostsim logged, and hostsim's standard output and error."""

    def __init__(self, exit_code, messages, stdout, stderr, seconds):
        self.exit_code, self.messages = exit_code, messages
        self.stdout, self.stderr, self.seconds = stdout, stderr, seconds

    def posts(self):
        """The posted messages, in the order posted (a sent stop query
        overtakes posts still waiting in the host's queue)."""
        return [m for m in self.messages if m.answer is None]

    def queries(self):
        return [m for m in self.messages if m.answer is not None]


def run_hostsim(command, stop_at=None, quote=False, timeout=120, env=None):
    """Starts command (a list: a Windows program and its arguments) under
    hostsim and returns a HostRun."""
    with tempfile.TemporaryDirectory(prefix="hostsim-") as folder:
        log = os.path.join(folder, "host.log")
        args = [program("HOSTSIM"), "--log", win_path(log), "--timeout", str(timeout)]
        if stop_at is not None:
            args += ["--stop-at", str(stop_at)]
        if quote:
            args.append("--quote")
        args += ["--"] + list(command)
        began = time.monotonic()
        done = run(args, timeout=timeout + 30, env=env)
        seconds = time.monotonic() - began
        with open(log, "rb") as f:
            messages = parse_log(f.read())
    return HostRun(signed_exit(done.returncode), messages, done.stdout, done.stderr, seconds)


# --- ctest entry -----------------------------------------------------------------

class TimedResult(unittest.TextTestResult):
    """Says how long each test took: Wine's waits make the slow ones worth seeing."""

    def startTest(self, test):
        self._began = time.monotonic()
        super().startTest(test)

    def stopTest(self, test):
        super().stopTest(test)
        self.stream.writeln("    (%.1f s)" % (time.monotonic() - self._began))


def run_module(name):
    here = os.path.dirname(os.path.abspath(__file__))
    # The relaysim fixture is shared with the end-to-end tests.
    sys.path[:0] = [here, os.path.join(here, "..", "e2e")]
    suite = unittest.defaultTestLoader.loadTestsFromName(name)
    result = unittest.TextTestRunner(verbosity=2, resultclass=TimedResult).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        return SKIPPED_EXIT
    return 0


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "prepare":
        prepare()
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "run":
        return run_module(sys.argv[2])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
