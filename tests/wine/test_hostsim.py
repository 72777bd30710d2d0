"""hostsim itself: what it logs, how it answers, how it starts and ends the
program it hosts. The hosted program is host_child, which reports through the
Windows platform layer, so these tests also cover posting, sending, atoms and
the live-window test of that layer."""
import os
import tempfile
import unittest

import wine_env
from wine_env import run_hostsim

ANSWER = 0x9000   # host_child posts the answer of each query with this code
ALIVE = 0x9001


def child(*actions):
    return [wine_env.program("HOST_CHILD")] + list(actions)


class TextTests(unittest.TestCase):
    def test_atom_texts_are_read_escaped_and_in_order(self):
        texts = [b"ZUZOV2 V8.006 compiler", b"\r\n", b"tab\there", b'quote " and \\ slash',
                 b"\x01\x1f\x7f\x80\xe9\xff", b"x" * 255]
        codes = [0x8002, 0x8006, 0x800B, 0x800D, 0x8016]
        actions = []
        expected = []
        for i, text in enumerate(texts):
            code = codes[i % len(codes)]
            actions.append("text:%X:%s" % (code, text.hex()))
            expected.append((code, text))
        run = run_hostsim(child(*actions))
        self.assertEqual(run.exit_code, 0, run.stderr)
        self.assertEqual([(m.code, m.text) for m in run.messages], expected)
        for m in run.messages:
            self.assertGreaterEqual(m.value, 0xC000, "a string atom travels in the value")

    def test_values_of_other_codes_are_logged_as_sent(self):
        run = run_hostsim(child("post:8001:80", "post:8001:8000", "post:8008:64",
                                "post:800C:0", "post:8017:0"))
        self.assertEqual([(m.code, m.value, m.text) for m in run.messages],
                         [(0x8001, 0x80, None), (0x8001, 0x8000, None), (0x8008, 100, None),
                          (0x800C, 0, None), (0x8017, 0, None)])

    def test_atom_code_with_no_atom_is_logged_as_such(self):
        run = run_hostsim(child("post:8002:0"))
        self.assertEqual(len(run.messages), 1)
        self.assertEqual((run.messages[0].code, run.messages[0].text), (0x8002, None))

    def test_messages_posted_just_before_the_end_are_all_logged(self):
        run = run_hostsim(child("burst:3000"))
        self.assertEqual([m.value for m in run.messages], list(range(3000)))

    def test_host_window_is_alive_for_the_program(self):
        run = run_hostsim(child("alive"))
        self.assertEqual([(m.code, m.value) for m in run.messages], [(ALIVE, 1)])


class StopQueryTests(unittest.TestCase):
    QUERIES = ["query:8005", "query:800F", "query:8005", "query:800F"]

    def test_answers_follow_stop_at_for_both_queries(self):
        cases = [(None, [0, 0, 0, 0]), (1, [1, 1, 1, 1]), (3, [0, 0, 1, 1]), (5, [0, 0, 0, 0])]
        for stop_at, answers in cases:
            with self.subTest(stop_at=stop_at):
                run = run_hostsim(child(*self.QUERIES), stop_at=stop_at)
                self.assertEqual([(m.code, m.answer) for m in run.queries()],
                                 list(zip([0x8005, 0x800F] * 2, answers)))
                # what the program received back
                self.assertEqual([m.value for m in run.messages if m.code == ANSWER], answers)

    def test_other_codes_sent_are_not_counted_as_queries(self):
        run = run_hostsim(child("query:8008", "query:8005"), stop_at=1)
        self.assertEqual([m.value for m in run.messages if m.code == ANSWER], [0, 1])


class ProcessTests(unittest.TestCase):
    def test_exit_code_is_the_programs(self):
        for code in (0, 1, -1, -2, -3, 7):
            with self.subTest(code=code):
                self.assertEqual(run_hostsim(child("exit:%d" % code)).exit_code, code)

    def test_handle_is_appended_plain_or_quoted_and_the_line_kept(self):
        for quote in (False, True):
            with self.subTest(quote=quote):
                run = run_hostsim(["cmd", "/c", "echo", "a  b"], quote=quote)
                self.assertEqual(run.exit_code, 0, run.stderr)
                line = run.stdout.decode("ascii").strip()
                form = r'"/MESSAGEHANDLE=[0-9a-f]+"' if quote else r"/MESSAGEHANDLE=[0-9a-f]+"
                self.assertRegex(line, r'^"a  b" %s$' % form)

    def test_a_program_that_runs_too_long_is_ended(self):
        run = run_hostsim(child("post:8001:0", "wait:60000"), timeout=2)
        self.assertEqual(run.exit_code, 4)
        self.assertIn(b"ran longer", run.stderr)
        self.assertEqual([m.code for m in run.messages], [0x8001])

    def test_values_after_an_equals_sign_and_a_command_without_a_separator(self):
        # The options end at the first word that is no option; from there the
        # line goes to the program as written.
        hostsim = wine_env.program("HOSTSIM")
        with tempfile.TemporaryDirectory(prefix="hostsim-") as folder:
            log = os.path.join(folder, "host.log")
            done = wine_env.run([hostsim, "--log=" + wine_env.win_path(log), "--timeout=60", "--quote",
                                 "cmd", "/c", "echo", "a  b"], timeout=90)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertRegex(done.stdout.decode("ascii").strip(), r'^"a  b" "/MESSAGEHANDLE=[0-9a-f]+"$')
            self.assertTrue(os.path.isfile(log))

    def test_usage(self):
        hostsim = wine_env.program("HOSTSIM")
        cases = [(["--help"], 0, b"usage: hostsim"),
                 ([], 2, b"no command line"),
                 (["--frobnicate", "cmd"], 2, b"unknown option"),
                 (["--stop-at", "0", "cmd"], 2, b"--stop-at"),
                 (["--stop-at", "x", "cmd"], 2, b"--stop-at"),
                 (["--log"], 2, b"lacks its value"),
                 (["--stop-at"], 2, b"lacks its value"),
                 (["--timeout", "x", "cmd"], 2, b"--timeout"),
                 (["--quote=1", "cmd"], 2, b"unknown option"),
                 (["Z:\\no\\such\\program.exe"], 3, b"cannot start")]
        for args, code, words in cases:
            with self.subTest(args=args):
                done = wine_env.run([hostsim] + args, timeout=60)
                self.assertEqual(done.returncode, code, done.stderr)
                self.assertIn(words, done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main()
