"""The live watch of the ovcore stand-in through rellink, against relaysim at
the line's speed: the values equal the relay's memory for every class of
element on the three layouts, a change on the relay shows within two
refreshes, a failed exchange is survived, read and write take element
names, and the prompt redraws its table until a key.

ctest names the programs in the environment: RELCOMP, rellink, relaysim.
"""
import os
import pty
import random
import re
import subprocess
import time
import unittest

from relaysim_fixture import RELCOMP, RELLINK, RELAYSIM, RUN_TIMEOUT_S, Relay, Session, read_until, signed, word

BAUD = "115200"
ID_BLOCK = 0x6600
BIT_IMAGE = 0x6B02
TIMER_VALUES = 0x6B3A
COUNTER_VALUES = 0x6B7C
STEP_MS = {1: 10, 2: 100, 3: 1000, 4: 60000, 5: 3600000}
INDEX_DIGITS = "123456789ABCDEFGHIJKLMNOPQRSTUV"
# Classes whose value the relay's memory does not hold: shown as "-".
NO_VALUE = ["TX1", "RX2", "CC1", "DC2", "RC3", "K1", "TK1", "RK1", "V8", "A1", "H3", "W1", "TL1"]
PROGRAM = "\r\n".join(["$CPU=%s", "#O7=Q3", "#B2=M4", "#B9=250", "I1=Q1", ""])


def name(letters, index):
    return letters + INDEX_DIGITS[index - 1]


class Layout:
    """Where the relay keeps each element, as its identification says."""

    def __init__(self, memory, table=None):
        ident = memory[ID_BLOCK:ID_BLOCK + 24]
        self.inputs = ident[23] + (8 if ident[:3] == b"SR3" else 0)
        self.ed = ident[3:4] in (b"E", b"D")
        # The model's table at firmware 0, unless the relay's mark names one.
        self.table = table or (0x3046 if self.ed else 0x303B)
        self.memory = memory

    def bit(self, letters, index):
        z_base = 1 + self.inputs + 1
        m_base = z_base + 4
        shift = 10 if self.ed else 0
        return {"I": 1 + index, "Z": z_base + index - 1, "M": m_base + 5 * (index - 1) - shift,
                "Q": m_base + 140 + 5 * (index - 1) - shift}[letters]

    def value(self, letters, index):
        m = self.memory
        if letters in "IZMQ":
            bit = self.bit(letters, index)
            return str(m[BIT_IMAGE + bit // 8] >> (bit % 8) & 1)
        if letters == "C":
            return str(word(m, COUNTER_VALUES + 2 * index))
        entry = self.table + 9 * (index - 1)
        current, preset, base = word(m, TIMER_VALUES + 4 * index), word(m, entry), word(m, entry + 4)
        if base in STEP_MS:
            return "%d/%dms" % (current * STEP_MS[base], preset * STEP_MS[base])
        return "%d/%d" % (current, preset)

    def elements(self):
        """Every element with a value, as (name, letters, index)."""
        counts = [("I", self.inputs), ("Z", 4), ("M", 28), ("Q", 16), ("T", 16), ("C", 16)]
        return [(name(letters, i), letters, i) for letters, count in counts for i in range(1, count + 1)]


def fill_at_random(relay, table, seed):
    """Random bits, timer and counter values, presets and time bases (every
    code, with two that are none) in the relay's memory."""
    rng = random.Random(seed)
    for first, length in ((BIT_IMAGE, 56), (TIMER_VALUES + 4, 64), (COUNTER_VALUES + 2, 32)):
        relay.control("poke 0x%X %s" % (first, " ".join(str(rng.randrange(256)) for _ in range(length))))
    for i in range(16):
        relay.control("poke 0x%X %d %d 0 0 %d 0" % (table + 9 * i, rng.randrange(256), rng.randrange(256),
                                                     [0, 1, 2, 3, 4, 5, 7][i % 7]))


def expected_values(layout):
    """The names of every element with a value, two variables and the
    classes without one, with the values a watch must show."""
    elements = layout.elements()
    expected = {n: layout.value(letters, i) for n, letters, i in elements}
    expected.update({"O7": layout.value("Q", 3), "B2": layout.value("M", 4)})
    expected.update({n: "-" for n in NO_VALUE})
    return expected


def watch_lines(lines):
    """{name: value} of every refresh line of a log, in order."""
    rows = []
    for line in lines:
        if re.match(r"^watch \d+ ", line):
            rows.append(dict(cell.split("=", 1) for cell in line.split()[2:]))
    return rows


@unittest.skipUnless(RELCOMP and RELLINK and RELAYSIM, "needs RELCOMP, rellink and relaysim")
class Watch(unittest.TestCase):

    def setUp(self):
        self.session = Session(self, "watch-")

    def relay(self, model):
        self.session.compile(PROGRAM % model)
        return Relay(self, "--model", model, "--baud", BAUD)

    def start(self, relay, script, stdin=subprocess.DEVNULL, **env):
        environment = self.session.environment({1: relay.path}, script)
        environment.update(env)
        process = subprocess.Popen([RELLINK, "/PROJECTPATH=" + self.session.project], env=environment, stdin=stdin,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: (process.poll() is None and process.kill(), process.stdout.close(),
                                 process.stderr.close()))
        return process

    def finish(self, process):
        out, err = process.communicate(timeout=RUN_TIMEOUT_S)
        self.assertEqual(signed(process.returncode), 128, err)
        return out.decode()

    def wait_for_refreshes(self, count):
        deadline = time.monotonic() + RUN_TIMEOUT_S
        while time.monotonic() < deadline:
            rows = watch_lines(self.session.log_lines())
            if len(rows) >= count:
                return len(rows)
            time.sleep(0.01)
        raise AssertionError("fewer than %d refreshes: %r" % (count, self.session.log_lines()[-5:]))

    def test_values_equal_the_relays_memory_on_three_models(self):
        for model in ("SR2B201BD", "SR2E201BD", "SR3B261BD"):
            with self.subTest(model=model):
                relay = self.relay(model)
                fill_at_random(relay, Layout(relay.memory()).table, model)
                before = relay.memory()
                expected = expected_values(Layout(before))
                out = self.finish(self.start(relay, "watch 300 %s\n" % " ".join(expected)))
                rows = watch_lines(self.session.log_lines())
                self.assertGreaterEqual(len(rows), 2)
                for row in rows:
                    self.assertEqual(row, expected)
                # A script shows each refresh on a line; the relay is only read.
                self.assertEqual(len([line for line in out.splitlines() if line.startswith("watch ")]), len(rows))
                self.assertEqual(relay.memory(), before)
                relay.close()
                os.remove(self.session.log)

    def test_a_change_on_the_relay_shows_within_two_refreshes(self):
        relay = self.relay("SR2B201BD")
        process = self.start(relay, "watch 3000 C3 Q1 T2 I4\n")
        for change in ("counter 3 4321", "bit 158 1", "timer 2 77", "input 4 1"):
            before = self.wait_for_refreshes(len(watch_lines(self.session.log_lines())) + 2)
            relay.control(change)
            after = len(watch_lines(self.session.log_lines()))
            self.wait_for_refreshes(after + 2)
            rows = watch_lines(self.session.log_lines())
            cell = {"counter": ("C3", "4321"), "bit": ("Q1", "1"), "timer": ("T2", "77/0"),
                    "input": ("I4", "1")}[change.split()[0]]
            self.assertTrue(all(row[cell[0]] != cell[1] for row in rows[:before]), (change, rows[:before]))
            # The refresh after the next one began after the change.
            self.assertEqual(rows[after + 1][cell[0]], cell[1], change)
        self.finish(process)

    def test_a_failed_exchange_is_survived(self):
        relay = self.relay("SR2B201BD")
        relay.control("counter 1 5")
        process = self.start(relay, "watch 6000 C1 M1\n")
        for fault in ("bad-lrc:1", "no-reply:1:4"):
            count = self.wait_for_refreshes(len(watch_lines(self.session.log_lines())) + 2)
            relay.control("fault " + fault)
            self.wait_for_refreshes(count + 3)
        self.finish(process)
        rows = watch_lines(self.session.log_lines())
        failed = [i for i, row in enumerate(rows) if row == {"C1": "?", "M1": "?"}]
        self.assertEqual(len(failed), 2, rows)
        self.assertTrue(all(row == {"C1": "5", "M1": "0"} for i, row in enumerate(rows) if i not in failed))
        self.assertLess(failed[-1], len(rows) - 1)   # refreshes after the failure have values again
        summary = [r for r in self.session.results() if r.startswith("watch ends: ")]
        self.assertRegex(summary[0], r"^watch ends: %d refreshes in \d+ ms \([\d.]+ per second\), 2 failed, "
                         % len(rows))

    def test_read_and_write_by_name_and_the_csv_file(self):
        relay = self.relay("SR2B201BD")
        csv = os.path.join(self.session.folder, "watch.csv")
        script = "\n".join(["write Q2 1", "read Q2", "write C3 77", "read C3", "write T2 1500", "read T2",
                            "write O7 1", "read O7", "write M1 5", "read M1", "write I1 1", "write C3 70000",
                            "write TX1 1", "read TX1", "read IC", "read ID", "watch 100 Q2 C3 T2 O7 M1",
                            "watch 100 B9", "watch 100 XYZ", "watch 0 Q1", ""])
        self.finish(self.start(relay, script, OVCORE_WATCH_CSV=csv))
        results = [r for r in self.session.results() if not r.startswith("watch ends")]
        self.assertEqual(results, [
            "Q2 := 1: done", "Q2 = 1 (on)", "C3 := 77: done", "C3 = 77", "T2 := 1500: done",
            "T2 = 0/1500ms (current/preset)", "O7 (type 1) := 1: done", "O7 (type 1) = 1 (on)",
            "M1 := 5: done", "M1 = 1 (on)",
            "I1 := 1: not sent: an input cannot be written",
            "C3 := 70000: not sent: a counter's value is one word, 0 to 65535",
            "TX1 := 1: not sent: the relay's memory holds no value of this class of element",
            "TX1: the relay's memory holds no value of this class of element",
            "IC = 0 (off)", "ID: no such element on this relay",   # inputs 12 and 13 of 12
            "watch B9: not started: the _MAIN.DBG entry is no relay element",
            "watch XYZ: not sent: neither a relay element (I1 Q1 M1 Z1 T1 C1 ...) nor a variable of "
            "_MAIN.DBG (O7 B2 ...)",
            "watch 0: not sent: a script has no key to end a watch: give its milliseconds"])
        with open(csv) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "ms,Q2,C3,T2,O7,M1")
        self.assertGreaterEqual(len(lines), 3)
        for line in lines[1:]:
            self.assertRegex(line, r"^\d+,1,77,0/1500ms,1,1$")

    def test_a_csv_file_that_cannot_be_written_leaves_the_watch_going(self):
        relay = self.relay("SR2B201BD")
        csv = os.path.join(self.session.folder, "no-such-folder", "watch.csv")
        process = self.start(relay, "watch 200 C1\n", OVCORE_WATCH_CSV=csv)
        out, err = process.communicate(timeout=RUN_TIMEOUT_S)
        self.assertEqual(signed(process.returncode), 128)
        self.assertIn("ovcore stand-in: the watch's CSV file %s cannot be written (No such file or directory); "
                      "the watch goes on\n" % csv, err.decode())
        self.assertGreaterEqual(len(watch_lines(self.session.log_lines())), 2)
        self.assertFalse(os.path.exists(csv))

    def test_the_prompt_redraws_until_a_key(self):
        relay = self.relay("SR2B201BD")
        relay.control("counter 1 3")
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        process = self.start(relay, None, stdin=slave)
        os.close(slave)
        seen = read_until(process.stdout, "ovcore> ")
        os.write(master, b"watch 0 C1 Q1\n")
        seen = read_until(process.stdout, "any key ends", seen)
        relay.control("counter 1 9")
        seen = read_until(process.stdout, "C1=9*", seen)      # the change, marked
        self.assertIn("\033[2A", seen.decode())                 # drawn over the table before
        os.write(master, b"x")
        ended = read_until(process.stdout, "ovcore> ", read_until(process.stdout, "watch ends: ")).decode()
        self.assertRegex(ended, r"watch ends: \d+ refreshes in \d+ ms \([\d.]+ per second\), 0 failed, ")
        os.write(master, b"read C1\n")
        self.assertIn("C1 = 9\n", read_until(process.stdout, "ovcore> ").decode())
        os.write(master, b"finish\n")
        process.wait(RUN_TIMEOUT_S)
        self.assertEqual(signed(process.returncode), 128)


if __name__ == "__main__":
    unittest.main()
