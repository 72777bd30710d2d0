"""End-to-end tests of what rellink shows of the line: its trace of every
exchange laid beside relaysim's, and the listing and probing of the serial
devices (--ports).

ctest names the programs in the environment: RELCOMP, rellink, relaysim.
"""

import fcntl
import os
import re
import subprocess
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


if __name__ == "__main__":
    unittest.main()
