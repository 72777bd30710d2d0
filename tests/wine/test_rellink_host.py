"""rellink.exe (win64) started by hostsim as the environment starts it, with
the virtual relay on COM1 and the ovcore stand-in playing the environment's
requests: what the host window receives, in order, and the exit codes."""
import os
import re
import unittest

import link_ui
import relaysim_fixture
import wine_env
from link_ui import Project, Relay

CLEAR, SECOND_COLOUR, TEXT_COLOUR, TEXT, INFORMATION = 0x800C, 0x8009, 0x800A, 0x800B, 0x800D
ERROR, STOP_QUERY, PROGRESS, PROGRESS_START, PROGRESS_END = 0x8006, 0x800F, 0x8015, 0x8016, 0x8017
LOG_COLOUR = 0x800000
TIME = r"\d{1,2}:\d\d \d\d"


def setUpModule():
    link_ui.need(link_ui_probe=link_ui.probe_path(), rellink=link_ui.rellink_path(),
                 ovcore=link_ui.ovcore_path(), hostsim=link_ui.hostsim_path(), relaysim=link_ui.relaysim_path())


def pane_lines(messages):
    """The texts of the pane lines, each checked to follow its colour report
    in the log colour."""
    lines = []
    for i, m in enumerate(messages):
        if m.code == TEXT and m.text not in (b"ZUZOV2 V8.005 dialogue module", b"\n"):
            before = messages[i - 1]
            if (before.code, before.value) != (TEXT_COLOUR, LOG_COLOUR):
                raise AssertionError("pane line %r without its colour: %r" % (m.text, before))
            lines.append(m.text.decode("cp1252"))
    return lines


class HostedRun(unittest.TestCase):
    def setUp(self):
        # A display session of its own gives the run the prefix alone: its
        # COM ports are set for the test.
        self.display = link_ui.open_display(self)
        link_ui.map_com_ports(self.display)
        self.project = Project(self)
        self.host_log = self.project.folder + "/host.log"

    def run_rellink(self, *options, stop_at=None, timing=link_ui.TEST_TIMING):
        process = link_ui.start_rellink(self.project, *options, display=self.display, host_log=self.host_log,
                                        stop_at=stop_at, timing=timing)
        code, _, err = link_ui.finish(process)
        self.messages = link_ui.host_messages(self.host_log)
        return link_ui.exit_code(code)

    def posts(self):
        return [m for m in self.messages if m.answer is None]

    def test_download_then_requests_then_normal_end(self):
        relay = Relay(self, 1)
        relay.control("input 1 1")
        # The fixture's image is for firmware 4, as the setting says here.
        self.project.write_ini("[rellink]\r\nnewfirmware=1\r\n")
        self.project.write_script(["read I 1", "write O 1 1", "read O 1", "run", "stop", "init", "name O 1",
                                   "info 0"])
        code = self.run_rellink("PROJECTNAME=Pump", "CONNECTOPTION=1", timing=None)   # the stop watch asks
        self.assertEqual(code, 128, self.messages)
        posts = self.posts()
        # Pane clear, the banner in colour 0, the second colour, a line feed.
        self.assertEqual([(m.code, m.value) for m in posts[:4]],
                         [(CLEAR, 0), (TEXT_COLOUR, 0), (TEXT, posts[2].value), (SECOND_COLOUR, 0xFFFFFF)])
        self.assertEqual((posts[2].text, posts[4].code, posts[4].text),
                         (b"ZUZOV2 V8.005 dialogue module", TEXT, b"\n"))
        lines = pane_lines(posts)
        self.assertEqual(lines[:3], ["Connection in progress...\r\n", "Connected to 115200 bauds\r\n",
                                     "Downloading in progress...\r\n"])
        patterns = ["Dialogue module installed to %s\\.\r\n", "Target in RUN mode to %s\\.\r\n",
                    "Target in STOP mode to %s\\.\r\n", "Target initialised to %s\\.\r\n",
                    "Dialogue module dis-installed to %s\\.\r\n"]
        self.assertEqual(len(lines), 3 + len(patterns), lines)
        for line, pattern in zip(lines[3:], patterns):
            self.assertRegex(line, "^" + pattern % TIME + "$")

        # The download's progress: its start with the title, percentages
        # from 0 up to 100, its end; all before the module is installed.
        codes = [m.code for m in posts]
        start, end = codes.index(PROGRESS_START), codes.index(PROGRESS_END)
        self.assertEqual(posts[start].text, b"Downloading in progress...")
        values = [m.value for m in posts[start + 1:end]]
        self.assertTrue(all(m.code == PROGRESS for m in posts[start + 1:end]))
        self.assertEqual((values[0], values[-1]), (0, 100))
        self.assertEqual(values, sorted(values))
        self.assertGreater(len(set(values)), 5)
        installed = next(i for i, m in enumerate(posts) if m.text and m.text.startswith(b"Dialogue module installed"))
        self.assertLess(end, installed)
        self.assertNotIn(ERROR, codes)
        self.assertNotIn(INFORMATION, codes)
        # The stop-watch asked while connecting and downloading.
        self.assertTrue(self.messages and any(m.code == STOP_QUERY for m in self.messages))

        results = [line[len("result "):] for line in self.project.log_lines() if line.startswith("result ")]
        self.assertEqual(results[:6], ["I1 (type 0) = 1 (on)", "O1 (type 1) := 1: done", "O1 (type 1) = 1 (on)",
                                       "RUN: done", "STOP: done", "initialise: done"])
        log = self.project.log_lines()
        self.assertIn('request 8200 project "Pump"', log)
        self.assertIn('request 8600 module "rellink"', log)
        self.assertTrue(log[-1].startswith("request 0900 withdraw"), log[-3:])

    def test_line_trace_named_by_the_project_settings(self):
        # The INI key names the trace by its Windows path; what rellink.exe
        # traces is what relaysim traced, request for request.
        relay = Relay(self, 1, "--trace", os.path.join(self.project.folder, "sim.trace"))
        relay.trace_path = os.path.join(self.project.folder, "sim.trace")
        trace = os.path.join(self.project.folder, "line.trace")
        self.project.write_ini("[rellink]\r\nnewfirmware=1\r\ntracefile=%s\r\n" % wine_env.win_path(trace))
        self.project.write_script(["read I 1"])
        code = self.run_rellink("CONNECTOPTION=1")
        self.assertEqual(code, 128, self.messages)
        theirs = relay.trace()
        with open(trace, newline="") as f:
            lines = f.read().split("\n")
        self.assertTrue(lines[0].startswith("# rellink V8.005, process "), lines[0])
        ours = [line.split("\t") for line in lines[1:] if line]
        self.assertGreater(len(ours), 20)
        self.assertEqual([(row[3], row[4], row[5]) for row in ours], [(t[0], t[1], "ok") for t in theirs])
        self.assertTrue(all(t[2] == "-" for t in theirs))

    def test_program_check_note_reaches_the_host_as_a_pane_line(self):
        # Connecting without a download to a relay that holds another program
        # (nothing yet): a pane line says so and the service goes on. After a
        # download the same connection says nothing more.
        relay = Relay(self, 1)
        self.project.write_script(["read I 1"])
        self.assertEqual(self.run_rellink(), 128)
        lines = pane_lines(self.posts())
        self.assertEqual(lines[:2], ["Connection in progress...\r\n", "Connected to 115200 bauds\r\n"])
        self.assertRegex(lines[2], r"^The relay holds a program other than this project's "
                                   r"\(first difference at 0x[0-9A-F]{4}\)\r\n$")
        self.assertRegex(lines[3], "^Dialogue module installed to %s\\.\r\n$" % TIME)
        self.assertEqual(self.run_rellink("CONNECTOPTION=1"), 128)
        self.assertEqual(self.run_rellink(), 128)
        lines = pane_lines(self.posts())
        self.assertEqual(lines[:2], ["Connection in progress...\r\n", "Connected to 115200 bauds\r\n"])
        self.assertRegex(lines[2], "^Dialogue module installed to %s\\.\r\n$" % TIME)
        relay.close()

    def test_download_checks_model_firmware_and_program_text(self):
        # A program for another model leaves the relay untouched: the
        # identification alone, no STOP, no write. An image for another
        # firmware level and a program text newer than the image are
        # downloaded, with a warning and a pane line.
        newer = ("The program text changed after the last compilation: {text} is newer than {image}. The older "
                 "outputs are downloaded; compile again to send the change.\r\n")
        cases = [
            ("another model", "SR2B201BD", "[rellink]\r\nnewfirmware=1\r\n", False, -1,
             [(INFORMATION, "Nothing was sent to the relay: the program was compiled for the model SR2B201BD, but "
                            "the relay is a SR3B261BD. Compile the project for the relay's model ($CPU=), or connect "
                            "the relay it was written for.")], []),
            ("another firmware", link_ui.FIXTURE_MODEL, "[rellink]\r\nnewfirmware=0\r\n", False, 128,
             [(INFORMATION, "The program was compiled for firmware 4 or later, but the setting Firmware>=4 "
                            "(newfirmware) is 0: it was downloaded all the same. Compile with the relay's firmware "
                            "level ($FIRMWARE=) or correct the setting.")], []),
            ("text newer", link_ui.FIXTURE_MODEL, "[rellink]\r\nnewfirmware=1\r\n", True, 128, [], [newer]),
        ]
        for name, model, ini, stale, code_expected, boxes, notes in cases:
            with self.subTest(name):
                self.project = Project(self)
                self.host_log = self.project.folder + "/host.log"
                image = os.path.join(self.project.bin, "_MAIN.BIN")
                text = os.path.join(self.project.bin, "_MAIN.ZL2")
                relaysim_fixture.write_compilation_record(self.project.bin, model, link_ui.FIXTURE_FIRMWARE)
                self.project.write_ini(ini)
                if stale:
                    with open(text, "wb") as f:
                        f.write(b"I1=Q1\r\n")
                    compiled = os.stat(image).st_mtime
                    os.utime(text, (compiled + 10, compiled + 10))
                self.project.write_script(["read I 1"])
                relay = Relay(self, 1, trace=True)
                code = self.run_rellink("CONNECTOPTION=1")
                requests = relay.requests()
                relay.close()
                self.assertEqual(code, code_expected, self.messages)
                shown = [(m.code, m.text.decode("cp1252")) for m in self.posts() if m.code in (ERROR, INFORMATION)]
                self.assertEqual(shown, boxes)
                lines = pane_lines(self.posts())
                for note in notes:
                    self.assertIn(note.format(text=wine_env.win_path(text), image=wine_env.win_path(image)), lines)
                if code_expected == -1:
                    self.assertEqual(requests, [relaysim_fixture.IDENT_FRAME])
                else:
                    self.assertIn(relaysim_fixture.STOP_FRAME, requests)
                    self.assertTrue(any(r.startswith(":0110") and r != relaysim_fixture.STOP_FRAME
                                        for r in requests), "the program was written")

    def test_upload_after_a_download_gives_the_projects_files(self):
        # The fixture (SR3B261BD, firmware 4) downloaded, then read back into
        # a folder of its own with /UPLOAD=: its _MAIN.BIN and _MAIN.K byte
        # for byte, its text with the relay's model, and the end with 0.
        Relay(self, 1)
        self.project.write_ini("[rellink]\r\nnewfirmware=1\r\n")
        self.project.write_script([])
        self.assertEqual(self.run_rellink("CONNECTOPTION=1"), 128)
        target = os.path.join(self.project.folder, "upload")
        os.makedirs(target)
        self.assertEqual(self.run_rellink("UPLOAD=" + wine_env.win_path(target)), 0, self.messages)
        for name in ("_MAIN.BIN", "_MAIN.K"):
            with open(os.path.join(target, name), "rb") as f, open(os.path.join(self.project.bin, name), "rb") as g:
                self.assertEqual(f.read(), g.read(), name)
        with open(os.path.join(target, "_MAIN.ZL2"), "rb") as f:
            text = f.read().decode("cp1252")
        self.assertTrue(text.startswith("$CPU=SR3B261BD\r\n"), text)
        self.assertIn("[T1>=31]+[C1<>C2]=TL1\r\n", text)
        posts = self.posts()
        codes = [m.code for m in posts]
        self.assertEqual(posts[codes.index(PROGRESS_START)].text, b"Reading the program from the relay...")
        self.assertIn(PROGRESS_END, codes)
        lines = pane_lines(posts)
        self.assertTrue(any(line.startswith("The relay's program was written to ") for line in lines), lines)
        self.assertNotIn(ERROR, codes)

    def test_end_request_ends_with_0(self):
        Relay(self, 1)
        self.project.write_script(["run", "end", "read I 1"])
        code = self.run_rellink()
        self.assertEqual(code, 0)
        lines = pane_lines(self.posts())
        self.assertRegex(lines[-1], "^Target in RUN mode to %s\\.\r\n$" % TIME)
        self.assertTrue(self.project.log_lines()[-1].startswith("request 0900 withdraw"))
        self.assertNotIn(PROGRESS_START, [m.code for m in self.posts()], "no download without the option")

    def test_failures_end_with_minus_1_and_their_message(self):
        cases = [
            ("instance taken", ["taken 0x2", "run"], {}, ("EXECUTORINSTANCE=1",),
             ERROR, "An executor is already installed for the 1 instance"),
            ("port missing", ["run"], {"ini": "[rellink]\ncomport=3\n"}, (),
             # Windows refuses the folder behind COM3 as it refuses a port another program holds.
             INFORMATION, "Fatal error: access to communication port impossible\nPort 3, device COM3: in use by "
                          "another program."),
            ("relay silent", ["run"], {"fault": ("--fault", "no-reply:1:0")}, (),
             INFORMATION, "Connection impossible, verify the parameters of the communication module and the "
                          "connections.\nPort 1, device COM1: no answer after 4 attempts."),
            # Given twice, the later path counts: one too long to hold is
            # refused with its limit, to the host, before the port is opened.
            ("project path too long", ["run"], {}, ("PROJECTPATH=C:\\" + "p" * 262,),
             INFORMATION, "The project path C:\\" + "p" * 57 + "... is longer than 259 characters and is not used."),
            ("debug text unreadable", ["run"], {"no_debug": True}, (),
             INFORMATION, "The variables cannot be served: the file {debug} is a folder."),
        ]
        for name, script, setup, options, code_expected, text in cases:
            with self.subTest(name):
                self.project = Project(self, debug_text=None if setup.get("no_debug") else link_ui.DEBUG_TEXT)
                if setup.get("no_debug"):
                    os.makedirs(os.path.join(self.project.bin, "_MAIN.DBG"))   # there, but no file
                self.host_log = self.project.folder + "/host.log"
                if "ini" in setup:
                    self.project.write_ini(setup["ini"])
                    link_ui.block_port(self, 3)
                relay = Relay(self, 1, *setup.get("fault", ()))
                self.project.write_script(script)
                text = text.format(debug=wine_env.win_path(self.project.bin) + "\\_MAIN.DBG")
                code = self.run_rellink(*options)
                relay.close()
                self.assertEqual(code, -1, self.messages)
                messages = [m for m in self.posts() if m.code in (ERROR, INFORMATION)]
                self.assertEqual([(m.code, m.text.decode("cp1252")) for m in messages], [(code_expected, text)])
                requests = [line.split()[1] for line in self.project.log_lines() if line.startswith("request")]
                if name == "instance taken":
                    self.assertEqual(requests, ["8500", "0900"], "no registration")
                else:
                    self.assertEqual(requests[-1], "0900", "the withdraw request is sent on every end")

    def test_program_without_definitions_is_served(self):
        # relcomp writes no _MAIN.DBG for it: every variable has no entry.
        self.project = Project(self, debug_text=None)
        self.host_log = self.project.folder + "/host.log"
        Relay(self, 1)
        self.project.write_script(["read I 1", "run"])
        code = self.run_rellink("CONNECTOPTION=1")
        self.assertEqual(code, 128, self.messages)
        results = [line[len("result "):] for line in self.project.log_lines() if line.startswith("result ")]
        self.assertEqual(results, ["I1 (type 0): no entry for the variable in _MAIN.DBG", "RUN: done"])

    def test_stop_answer_while_connecting_ends_with_1(self):
        Relay(self, 1)
        self.project.write_script(["run"])
        code = self.run_rellink("CONNECTOPTION=3", stop_at=1, timing=None)   # the stop watch asks
        self.assertEqual(code, 1)
        self.assertEqual([m.answer for m in self.messages if m.code == STOP_QUERY], [1])
        lines = pane_lines(self.posts())
        self.assertRegex(lines[-1], "^Dialogue module dis-installed by user to %s\\.\r\n$" % TIME)
        self.assertNotIn("request 0800", " ".join(self.project.log_lines()), "the executor was not registered")


if __name__ == "__main__":
    unittest.main()
