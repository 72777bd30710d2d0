"""relcomp.exe reporting to a host window: hostsim starts it with
/MESSAGEHANDLE= and logs what arrives, as the environment would see it."""
import os
import re
import shutil
import tempfile
import unittest

import wine_env

TEXT_COLOUR, TEXT, STOP_QUERY, ERROR, PROGRESS = 0x8001, 0x8002, 0x8005, 0x8006, 0x8008
PLAIN, ERROR_LINE, SUMMARY, WARNING_LINE = 0x000000, 0x000080, 0x008000, 0x008080
BANNER = b"ZUZOV2 V8.006 compiler"
OUTPUTS = ("_MAIN.BIN", "_MAIN.K", "_MAIN.DBG", "_MAIN.LAP")


def comment_lines(count):
    return b"".join(b"; comment line %d\r\n" % i for i in range(count))


class Project:
    """A project folder with a program text, removed afterwards."""

    def __init__(self, program_text, folder=None):
        self.root = folder or tempfile.mkdtemp(prefix="relcomp-wine-")
        self.bin = os.path.join(self.root, "BIN", "ZUZOV2")
        if program_text is not None:
            os.makedirs(self.bin, exist_ok=True)
            with open(os.path.join(self.bin, "_MAIN.ZL2"), "wb") as f:
                f.write(program_text)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.root, ignore_errors=True)

    def windows_path(self):
        return wine_env.win_path(self.root)

    def outputs(self):
        return sorted(name for name in OUTPUTS if os.path.exists(os.path.join(self.bin, name)))

    def compile(self, stop_at=None, project_path=None):
        path = project_path or self.windows_path()
        return wine_env.run_hostsim([wine_env.program("RELCOMP_EXE"), "/PROJECTPATH=" + path],
                                    stop_at=stop_at)


def lines(posts):
    """Groups posts into (colour, text) pairs: each colour post with the text
    post that follows it."""
    pairs = []
    for colour, text in zip(posts[0::2], posts[1::2]):
        assert colour.code == TEXT_COLOUR and text.code == TEXT, (colour, text)
        pairs.append((colour.value, text.text))
    return pairs


def texts_only(run):
    """The posts without the progress reports."""
    return [m for m in run.posts() if m.code != PROGRESS]


class ReportTests(unittest.TestCase):
    def test_clean_run_banner_and_summary_as_four_posts_each(self):
        with Project(comment_lines(30)) as project:
            run = project.compile()
            self.assertEqual(run.exit_code, 0, run.stderr)
            posts = texts_only(run)
            # banner: colour 0, text, colour 0, CR LF
            self.assertEqual([(m.code, m.value if m.code == TEXT_COLOUR else m.text)
                              for m in posts[:4]],
                             [(TEXT_COLOUR, PLAIN), (TEXT, BANNER), (TEXT_COLOUR, PLAIN),
                              (TEXT, b"\r\n")])
            pairs = lines(posts)
            self.assertEqual(pairs[-2:], [(SUMMARY, b"0 error(s), 0 warning(s)"),
                                          (SUMMARY, b"\r\n")])
            for colour, text in pairs[2:]:
                self.assertEqual(colour, SUMMARY, "only summary lines after the banner")
            self.assertEqual(run.stdout, b"", "nothing goes to the console with a host")
            self.assertIn("_MAIN.BIN", project.outputs())

    def test_error_line_in_error_colour_then_summary(self):
        with Project(b"; first line\r\n$IF X\r\n") as project:
            os.makedirs(project.bin, exist_ok=True)
            stale = os.path.join(project.bin, "_MAIN.BIN")
            with open(stale, "wb") as f:
                f.write(b"from an earlier run")
            run = project.compile()
            self.assertEqual(run.exit_code, -2, run.stderr)
            pairs = lines(texts_only(run))
            errors = [text for colour, text in pairs if colour == ERROR_LINE]
            self.assertEqual(len(errors), 1, pairs)
            path = re.escape(project.windows_path().encode() + b"\\BIN\\ZUZOV2\\_MAIN.ZL2")
            self.assertRegex(errors[0], b"^\\(l=00002,p=" + path + b"\\) : error : [^\r\n]+\r\n$")
            self.assertEqual(pairs[-2:], [(SUMMARY, b"1 error(s), 0 warning(s)"),
                                          (SUMMARY, b"\r\n")])
            self.assertEqual(project.outputs(), [], "outputs are removed after errors")

    def test_warning_is_a_text_line_not_an_error_report(self):
        with Project(b"I1=Q1\r\nI3=C1\r\n") as project:
            run = project.compile()
            self.assertEqual(run.exit_code, 0, run.stderr)
            self.assertEqual([m for m in run.posts() if m.code == ERROR], [])
            pairs = lines(texts_only(run))
            path = project.windows_path().encode() + b"\\BIN\\ZUZOV2\\_MAIN.ZL2"
            self.assertIn((WARNING_LINE, b"(l=00002,p=" + path + b") : warning : the coil C1 has no coil "
                                         b"address: the line drives nothing\r\n"), pairs)
            self.assertEqual(pairs[-2:], [(SUMMARY, b"0 error(s), 1 warning(s)"),
                                          (SUMMARY, b"\r\n")])
            self.assertEqual(project.outputs(), ["_MAIN.BIN", "_MAIN.K", "_MAIN.LAP"])


class LongTextTests(unittest.TestCase):
    def test_system_message_longer_than_an_atom_arrives_cut_to_255(self):
        # A project path that does not exist makes message 110 with the path
        # (240 characters: every path composed from it fits).
        with Project(None) as project:
            missing = project.windows_path() + "\\" + "p" * (240 - len(project.windows_path()))
            run = project.compile(project_path=missing)
            self.assertEqual(run.exit_code, -1, run.stderr)
            errors = [m.text for m in run.posts() if m.code == ERROR]
            full = b"impossible to read the %s\\BIN\\ZUZOV2\\_MAIN.ZL2 file: the file does not exist" % missing.encode()
            self.assertGreater(len(full), 280)
            self.assertEqual(errors, [full[:255]])

    def test_error_line_with_a_long_path_is_cut_to_253_and_line_end(self):
        with tempfile.TemporaryDirectory(prefix="relcomp-wine-") as base:
            deep = os.path.join(base, "d" * (220 - len(wine_env.win_path(base))))
            with Project(b"$IF X\r\n", folder=deep) as project:
                run = project.compile()
                self.assertEqual(run.exit_code, -2, run.stderr)
                errors = [text for colour, text in lines(texts_only(run)) if colour == ERROR_LINE]
                self.assertEqual(len(errors), 1)
                path = project.windows_path().encode() + b"\\BIN\\ZUZOV2\\_MAIN.ZL2"
                head = b"(l=00001,p=" + path + b") : error : "
                self.assertGreater(len(head), 253)
                self.assertEqual(errors[0], head[:253] + b"\r\n")


class ProgressAndStopTests(unittest.TestCase):
    def test_progress_runs_from_50_to_100_and_is_held_back(self):
        line_count = 100000
        with Project(comment_lines(line_count)) as project:
            run = project.compile()
            self.assertEqual(run.exit_code, 0, run.stderr)
            values = [m.value for m in run.posts() if m.code == PROGRESS]
            self.assertTrue(values)
            self.assertEqual(values[-1], 100)
            self.assertNotIn(100, values[:-1])
            self.assertEqual(values, sorted(values))
            for value in values:
                self.assertTrue(50 <= value <= 100, values)
            # a report at most every 500 ms, and the final one
            self.assertLessEqual(len(values), run.seconds / 0.5 + 2, (values, run.seconds))
            # the final report comes before the summary
            posts = run.posts()
            last = max(i for i, m in enumerate(posts) if m.code == PROGRESS)
            after = [m.value for m in posts[last + 1:] if m.code == TEXT_COLOUR]
            self.assertTrue(after)
            self.assertEqual(set(after), {SUMMARY})
            # the stop query comes with every 100th line visited, over both passes
            self.assertEqual(len(run.queries()), 2 * line_count // 100)

    def test_stop_answer_ends_with_exit_code_1_and_message_1029(self):
        for stop_at in (1, 3):
            with self.subTest(stop_at=stop_at), Project(comment_lines(3000)) as project:
                run = project.compile(stop_at=stop_at)
                self.assertEqual(run.exit_code, 1, run.stderr)
                self.assertEqual([(m.code, m.answer) for m in run.queries()],
                                 [(STOP_QUERY, 0)] * (stop_at - 1) + [(STOP_QUERY, 1)])
                pairs = lines(texts_only(run))
                self.assertEqual(pairs[-2:], [(PLAIN, b"stop caused by the user"),
                                              (PLAIN, b"\r\n")])
                self.assertNotIn(SUMMARY, [colour for colour, _ in pairs])
                self.assertEqual(project.outputs(), [])


if __name__ == "__main__":
    unittest.main()
