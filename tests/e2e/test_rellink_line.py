"""End-to-end tests of what rellink shows of the line: its trace of every
exchange laid beside relaysim's, and the listing and probing of the serial
devices (--ports).

ctest names the programs in the environment: RELCOMP, rellink, relaysim.
"""

import fcntl
import os
import re
import subprocess
import termios
import time
import unittest

from relaysim_fixture import RELCOMP, RELLINK, RELAYSIM, RUN_TIMEOUT_S, Session, signed
import relaysim_fixture

PROGRAM = "\r\n".join([
    "$TPRED 1=150",
    "#O1=Q1",
    "I1+Q1./I2=Q1",
    "Q1=T1",
    "T1=Q2",
    "",
])
TIME = r"\d+\.\d{6}"


def rellink_trace(path):
    """(heading lines, [(number, request, reply, note)]) of rellink's trace;
    every exchange line has six fields and its times in order."""
    headings, rows = [], []
    with open(path) as f:
        for line in f.read().split("\n"):
            if not line:
                continue
            if line.startswith("#"):
                headings.append(line)
                continue
            fields = line.split("\t")
            assert len(fields) == 6, line
            assert re.fullmatch(TIME, fields[1]) and re.fullmatch(TIME, fields[2]), line
            assert float(fields[1]) <= float(fields[2]), line
            rows.append((fields[0], fields[3], fields[4], fields[5]))
    return headings, rows


def relaysim_rows(relay):
    """(number, request, reply, note) of relaysim's trace."""
    relay.trace()  # waits until relaysim has written its last line
    with open(relay.trace_path) as f:
        text = f.read()
    return [tuple(row[i] for i in (0, 3, 4, 5)) for row in (line.split("\t") for line in text.split("\n") if line)]


@unittest.skipUnless(RELCOMP and RELLINK and RELAYSIM, "needs RELCOMP, rellink and relaysim")
class LineTrace(unittest.TestCase):
    """RELLINK_TRACE: rellink's trace of a run beside relaysim's."""

    def setUp(self):
        self.session = Session(self, "rellink-trace-")
        self.trace = os.path.join(self.session.folder, "line.trace")

    def run_rellink(self, relay, arguments, trace=None, **environment):
        env = self.session.environment({1: relay.path}, "")
        env["RELLINK_TRACE"] = self.trace if trace is None else trace
        env.update(environment)
        result = subprocess.run([RELLINK, "/PROJECTPATH=" + self.session.project, *arguments], env=env,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_TIMEOUT_S)
        return signed(result.returncode), result.stderr.decode()

    def test_download_traced_exchange_for_exchange_as_relaysim_traces_it(self):
        self.session.compile(PROGRAM)
        relay = relaysim_fixture.Relay(self, "--seed-timer-table", trace=True)
        code, err = self.run_rellink(relay, ["/CONNECTOPTION=1"])
        self.assertEqual(code, 128, err)
        self.assertEqual(err, "")
        headings, ours = rellink_trace(self.trace)
        theirs = relaysim_rows(relay)
        self.assertEqual(len(headings), 1)
        self.assertRegex(headings[0], r"^# rellink V8\.005, process \d+, started \d+:\d\d:\d\d, project ")
        self.assertGreater(len(ours), 20)  # identification, stop, image, tables, read-back
        self.assertEqual(len(ours), len(theirs))
        for mine, its in zip(ours, theirs):
            self.assertEqual(mine[:3], its[:3])
            self.assertEqual((mine[3], its[3]), ("ok", "-"))
        self.assertEqual(ours[0][1], relaysim_fixture.IDENT_FRAME)

    def test_faults_side_by_side(self):
        # (relaysim's faults, exit code, rellink's notes of the first lines)
        cases = [
            (["--fault", "no-reply:1"], 128, ["timeout,retry", "ok"]),
            (["--fault", "lower-case:1"], 128, ["bad character,retry", "ok"]),
            (["--fault", "junk:1"], 128, ["bad character,retry", "ok"]),
            (["--fault", "empty:1"], -1, ["bad LRC"]),
            (["--fault", "wrong-function:1"], -1, ["bad function"]),
            (["--fault", "no-reply:1:4"], -1, ["timeout,retry"] * 3 + ["timeout,given up"]),
        ]
        self.session.compile(PROGRAM)
        for faults, code_expected, notes in cases:
            with self.subTest(" ".join(faults)):
                if os.path.exists(self.trace):
                    os.unlink(self.trace)
                relay = relaysim_fixture.Relay(self, "--seed-timer-table", *faults, trace=True)
                code, err = self.run_rellink(relay, [])
                self.assertEqual(code, code_expected, err)
                _, ours = rellink_trace(self.trace)
                theirs = relaysim_rows(relay)
                self.assertEqual([row[3] for row in ours[:len(notes)]], notes)
                self.assertEqual(len(ours), len(theirs))
                for mine, its in zip(ours, theirs):
                    self.assertEqual(mine[:3], its[:3])
                relay.close()

    def test_trace_that_cannot_be_written_warns_once_and_the_link_goes_on(self):
        self.session.compile(PROGRAM)
        relay = relaysim_fixture.Relay(self)
        fifo = os.path.join(self.session.folder, "fifo")
        os.mkfifo(fifo)
        cases = [
            (os.path.join(self.session.folder, "missing", "line.trace"), "its folder does not exist"),
            (self.session.folder, "is a folder"),
            (fifo, "is not a regular file but a pipe, a device or a socket"),
            ("/" + "x" * 1100, "its path is longer than 1023 characters"),
        ]
        for path, reason in cases:
            with self.subTest(reason):
                code, err = self.run_rellink(relay, [], trace=path)
                self.assertEqual(code, 128, err)
                shown = path if len(path) < 200 else None
                if shown:
                    self.assertEqual(err, "ZUZOV2 dialogue module: warning: The line trace %s cannot be written "
                                          "(%s): the link goes on without it.\n" % (shown, reason))
                else:
                    self.assertEqual(err.count("warning: The line trace"), 1, err)
                    self.assertIn("(%s): the link goes on without it." % reason, err)

    def test_settings_name_the_trace_and_runs_append(self):
        self.session.compile(PROGRAM)
        relay = relaysim_fixture.Relay(self)
        os.makedirs(os.path.join(self.session.project, "CONF"))
        with open(os.path.join(self.session.project, "CONF", "ZUZOV2.SET"), "w") as f:
            f.write("[rellink]\ntracefile=%s\n" % self.trace)
        for _ in range(2):
            code, err = self.run_rellink(relay, [], trace="")
            self.assertEqual(code, 128, err)
            self.assertFalse(os.path.exists(self.trace), "an empty RELLINK_TRACE turns the trace off")
        # Without the variable, the project's setting names the file; a
        # second run appends behind the first.
        for _ in range(2):
            env = self.session.environment({1: relay.path}, "")
            env.pop("RELLINK_TRACE", None)
            result = subprocess.run([RELLINK, "/PROJECTPATH=" + self.session.project], env=env,
                                    stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_TIMEOUT_S)
            self.assertEqual(signed(result.returncode), 128, result.stderr)
        headings, rows = rellink_trace(self.trace)
        self.assertEqual(len(headings), 2)
        self.assertEqual(rows[0][0], "1")
        self.assertEqual([row[0] for row in rows].count("1"), 2)


@unittest.skipUnless(RELLINK and RELAYSIM, "needs rellink and relaysim")
class PortListing(unittest.TestCase):
    """rellink --ports [--probe]: the devices and the ports that map to them."""

    def setUp(self):
        self.session = Session(self, "rellink-ports-")

    def ports(self, *options, devices=None):
        env = self.session.environment(devices or {})
        env.pop("RELLINK_TRACE", None)
        started = time.monotonic()
        result = subprocess.run([RELLINK, "--ports", *options], env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=RUN_TIMEOUT_S)
        return signed(result.returncode), result.stdout.decode(), result.stderr.decode(), time.monotonic() - started

    def line_of(self, out, device):
        lines = [line for line in out.splitlines() if line.startswith(device + ":")]
        self.assertEqual(len(lines), 1, out)
        return lines[0]

    def test_probe_finds_relaysim_named_in_rellink_port1(self):
        relay = relaysim_fixture.Relay(self, "--model", "SR3B261BD", trace=True)
        missing = os.path.join(self.session.folder, "no-such-tty")
        code, out, err, _ = self.ports("--probe", devices={1: relay.path, 3: missing})
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(self.line_of(out, relay.path),
                         "%s: port 1 (RELLINK_PORT1); the relay SR3B261BD answers" % relay.path)
        self.assertEqual(self.line_of(out, missing), "%s: port 3 (RELLINK_PORT3); not found" % missing)
        self.assertEqual(relay.requests(), [relaysim_fixture.IDENT_FRAME])

    def test_listing_alone_sends_nothing_and_names_where_a_port_comes_from(self):
        relay = relaysim_fixture.Relay(self, trace=True)
        store = os.path.join(self.session.config, "VOSK", "ORVAN7")
        os.makedirs(store)
        with open(os.path.join(store, "target19.conf"), "w") as f:
            f.write("rellink_device2=%s\nrellink_device4=%s\n" % (relay.path, relay.path))
        code, out, err, _ = self.ports()
        self.assertEqual((code, err), (0, ""))
        place = os.path.join(store, "target19.conf")
        self.assertEqual(self.line_of(out, relay.path),
                         "%s: port 2 (named in %s), port 4 (named in %s)" % (relay.path, place, place))
        self.assertEqual(relay.requests(), [])

    def test_device_another_program_holds_is_skipped_untouched(self):
        # Held by a lock on the file as rellink takes it, or by the terminal's
        # exclusive mode; both are given back afterwards.
        holds = [("lock", lambda fd: fcntl.flock(fd, fcntl.LOCK_EX), lambda fd: fcntl.flock(fd, fcntl.LOCK_UN)),
                 ("exclusive", lambda fd: fcntl.ioctl(fd, termios.TIOCEXCL), lambda fd: fcntl.ioctl(fd, termios.TIOCNXCL))]
        relay = relaysim_fixture.Relay(self, trace=True)
        for name, take, give_back in holds:
            with self.subTest(name):
                fd = os.open(relay.path, os.O_RDWR | os.O_NOCTTY)
                try:
                    take(fd)
                    code, out, err, _ = self.ports("--probe", devices={1: relay.path})
                    give_back(fd)
                finally:
                    os.close(fd)
                self.assertEqual((code, err), (0, ""))
                self.assertEqual(self.line_of(out, relay.path),
                                 "%s: port 1 (RELLINK_PORT1); in use by another program: not probed" % relay.path)
        self.assertEqual(relay.requests(), [])
        code, out, _, _ = self.ports("--probe", devices={1: relay.path})
        self.assertIn("the relay SR2B201BD answers", self.line_of(out, relay.path))

    def test_silent_device_is_given_up_after_200_ms(self):
        relay = relaysim_fixture.Relay(self, "--fault", "no-reply:1:0", trace=True)
        code, out, err, elapsed = self.ports("--probe", devices={1: relay.path})
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(self.line_of(out, relay.path),
                         "%s: port 1 (RELLINK_PORT1); no relay answers within 200 ms" % relay.path)
        self.assertEqual(len(relay.requests()), 1)
        self.assertLess(elapsed, 5)

    def test_probe_without_ports_is_refused(self):
        env = self.session.environment({})
        result = subprocess.run([RELLINK, "--probe"], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=RUN_TIMEOUT_S)
        self.assertEqual(signed(result.returncode), -1)
        self.assertEqual(result.stderr.decode(), "rellink: --probe goes with --ports; see rellink --help\n")


if __name__ == "__main__":
    unittest.main()
