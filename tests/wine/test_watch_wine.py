"""The live watch of the Windows stand-in (ovcore.dll) through rellink.exe
(win64) under hostsim, with the native relaysim on COM1: the values equal
the relay's memory for every class of element on the three layouts, a
change on the relay shows within two refreshes, and a failed exchange is
survived."""
import time
import unittest

import link_ui
import test_watch as native
from link_ui import Project, Relay

TIMER_TABLE = 0x3050   # where the relay's seeded mark puts the table
WAIT_S = 60


def setUpModule():
    link_ui.need(link_ui_probe=link_ui.probe_path(), rellink=link_ui.rellink_path(),
                 ovcore=link_ui.ovcore_path(), hostsim=link_ui.hostsim_path(), relaysim=link_ui.relaysim_path())


class WatchUnderWine(unittest.TestCase):
    def setUp(self):
        self.display = link_ui.open_display(self)
        link_ui.map_com_ports(self.display)
        self.project = Project(self, debug_text=b"#O7=Q3\r\n#B2=M4\r\n")
        self.host_log = self.project.folder + "/host.log"

    def start(self, script):
        self.project.write_script(script)
        return link_ui.start_rellink(self.project, display=self.display, host_log=self.host_log,
                                     timing=link_ui.TEST_TIMING)

    def finish(self, process):
        code, _, err = link_ui.finish(process, timeout=WAIT_S * 2)
        self.assertEqual(link_ui.exit_code(code), 128, err)

    def rows(self):
        return native.watch_lines(self.project.log_lines())

    def wait_for_refreshes(self, count):
        deadline = time.monotonic() + WAIT_S
        while len(self.rows()) < count:
            self.assertLess(time.monotonic(), deadline, self.project.log_lines()[-5:])
            time.sleep(0.02)
        return len(self.rows())

    def test_values_equal_the_relays_memory_on_three_models(self):
        for model in ("SR2B201BD", "SR2E201BD", "SR3B261BD"):
            with self.subTest(model=model):
                relay = Relay(self, 1, "--model", model, "--baud", "115200")
                native.fill_at_random(relay, TIMER_TABLE, model)
                before = relay.memory()
                expected = native.expected_values(native.Layout(before, TIMER_TABLE))
                self.finish(self.start(["watch 1000 " + " ".join(expected)]))
                rows = self.rows()
                self.assertGreaterEqual(len(rows), 2)
                for row in rows:
                    self.assertEqual(row, expected)
                self.assertEqual(relay.memory(), before)
                relay.close()
                with open(self.project.log, "w"):
                    pass

    def test_a_change_shows_within_two_refreshes_and_a_failed_exchange_is_survived(self):
        relay = Relay(self, 1, "--model", "SR2B201BD", "--baud", "115200")
        process = self.start(["watch 8000 C3 Q1"])
        before = self.wait_for_refreshes(2)
        relay.control("counter 3 4321")
        after = len(self.rows())
        self.wait_for_refreshes(after + 2)
        rows = self.rows()
        self.assertTrue(all(row["C3"] == "0" for row in rows[:before]))
        self.assertEqual(rows[after + 1]["C3"], "4321")
        count = len(rows)
        relay.control("fault bad-lrc:1")
        self.wait_for_refreshes(count + 4)
        self.finish(process)
        rows = self.rows()
        failed = [i for i, row in enumerate(rows) if row == {"C3": "?", "Q1": "?"}]
        self.assertEqual(len(failed), 1, rows)
        self.assertEqual(rows[-1], {"C3": "4321", "Q1": "0"})
        summary = [line for line in self.project.log_lines() if line.startswith("result watch ends: ")]
        self.assertRegex(summary[0], r"^result watch ends: %d refreshes in \d+ ms \([\d.]+ per second\), 1 failed, "
                         % len(rows))


if __name__ == "__main__":
    unittest.main()
