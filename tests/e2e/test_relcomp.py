"""relcomp as a whole program: options, start-up files, passes, outputs and
exit codes, on the console."""
import os
import re
import unittest

from relcomp_project import OUTPUTS, RELCOMP, Project, run_on_terminal, run_relcomp

ENGLISH = dict(os.environ, LANG="en_US.UTF-8", LC_ALL="", LC_MESSAGES="")


@unittest.skipUnless(RELCOMP, "RELCOMP is not set")
class Relcomp(unittest.TestCase):
    def setUp(self):
        self.projects = []

    def tearDown(self):
        for project in self.projects:
            project.remove()

    def project(self, program=None, symbols=None):
        project = Project(program, symbols)
        self.projects.append(project)
        return project

    def compile(self, project, *extra):
        return run_relcomp("--diagnostics=classic", "/PROJECTPATH=" + project.path, *extra, env=ENGLISH)

    def test_unknown_option_ends_before_the_banner(self):
        code, out = run_relcomp("/NOSUCH=1", env=ENGLISH)
        self.assertEqual(code, -3)
        self.assertEqual(out, "relcomp: unknown option /NOSUCH=1; see relcomp --help\n")

    def test_banner_and_summary_are_lines_ending_with_lf(self):
        project = self.project("")
        code, out = self.compile(project)
        self.assertEqual(code, 0, out)
        self.assertTrue(out.startswith("ZUZOV2 V8.006 compiler\n"), out)
        self.assertTrue(out.endswith("0 error(s), 0 warning(s)\n"), out)
        self.assertNotIn("\r", out)

    def test_missing_program_text(self):
        project = self.project()
        code, out = self.compile(project)
        self.assertEqual(code, -1)
        self.assertIn("impossible to read the %s file: the file does not exist\n" % project.program_path, out)
        self.assertNotIn("error(s)", out)

    def test_missing_symbol_file_is_accepted_and_empty_text_compiles(self):
        project = self.project("")
        code, out = self.compile(project)
        self.assertEqual(code, 0, out)
        self.assertEqual(len(project.output("_MAIN.BIN")), 1452)
        self.assertEqual(project.output("_MAIN.LAP"), b"")
        self.assertIsNone(project.output("_MAIN.DBG"))   # no definitions: no file

    def test_later_option_wins_and_project_path_is_taken_whole(self):
        first, second = self.project(""), self.project("")
        code, _ = run_relcomp("/PROJECTPATH=" + first.path, "/PROJECTPATH=" + second.path, env=ENGLISH)
        self.assertEqual(code, 0)
        self.assertIsNone(first.output("_MAIN.BIN"))
        self.assertIsNotNone(second.output("_MAIN.BIN"))

    def test_project_path_too_long_is_refused(self):
        code, out = run_relcomp("/PROJECTPATH=/tmp/" + "x" * 300, env=ENGLISH)
        self.assertEqual(code, -1)
        self.assertIn("the path /tmp/%s/BIN/ZUZOV2/_MAIN.ZL2 is too long: at most 287 characters" % ("x" * 300), out)

    def test_long_line_is_cut_to_1024_characters(self):
        value = "V" * 1500
        project = self.project("#LONG=%s\r\n" % value)
        code, out = self.compile(project)
        self.assertEqual(code, 0, out)
        self.assertEqual(project.output("_MAIN.DBG"), ("#LONG=" + "V" * (1024 - 6) + "\r\n").encode())

    def test_linux_line_ends_compile_like_crlf(self):
        outputs = []
        for ending in ("\r\n", "\n"):
            project = self.project(ending.join(["#A=1", "$TTB 1=10MS", "I1=Q1", ""]))
            code, out = self.compile(project)
            self.assertEqual(code, 0, out)
            outputs.append([project.output(name) for name in OUTPUTS])
        self.assertEqual(outputs[0], outputs[1])
        self.assertEqual(outputs[1][2], b"#A=1\r\n#TTB0=1\r\n")

    def test_errors_remove_outputs_and_end_with_minus_two(self):
        project = self.project("I1=Q1\r\n")
        self.assertEqual(self.compile(project)[0], 0)
        self.assertIsNotNone(project.output("_MAIN.LAP"))
        project.write("BIN/ZUZOV2/_MAIN.ZL2", "#A=1\r\n$ENDIF\r\n#B\r\n")
        code, out = self.compile(project)
        self.assertEqual(code, -2, out)
        for name in OUTPUTS:
            self.assertIsNone(project.output(name), name)
        errors = re.findall(r"\(l=(\d{5}),p=([^)]*)\) : error : (.*)\n", out)
        self.assertEqual(errors, [("00002", project.program_path, "'$ENDIF' found without '$IF'"),
                                  ("00003", project.program_path, "'=' missing")])
        self.assertTrue(out.endswith("2 error(s), 0 warning(s)\n"), out)
        self.assertNotIn("\r", out)

    def test_source_reference_names_the_environments_source(self):
        project = self.project("#X ; SearchError=(Page 3, rung 4)\r\n")
        code, out = self.compile(project)
        self.assertEqual(code, -2)
        self.assertIn("(Page 3, rung 4)) : error : '=' missing\n", out)

    def test_open_if_block_at_end(self):
        # Every $IF is reported (no test is known), which stops after pass 1.
        project = self.project("$IF A=1\r\n")
        code, out = self.compile(project)
        self.assertEqual(code, -2)
        self.assertIn("(l=00001", out)

    def test_german_texts_from_the_locale(self):
        project = self.project("#B\r\n")
        env = dict(ENGLISH, LANG="de_DE.UTF-8")
        code, out = run_relcomp("--diagnostics=classic", "/PROJECTPATH=" + project.path, env=env)
        self.assertEqual(code, -2)
        german = re.search(r" : (\w+) : ", out)
        self.assertIsNotNone(german, out)
        self.assertNotEqual(german.group(1), "error")


@unittest.skipUnless(RELCOMP, "RELCOMP is not set")
class RelcompOnTerminal(unittest.TestCase):
    """Progress and the Escape key need a terminal: relcomp writes the spinner
    to the terminal itself and reads keys from it."""

    def setUp(self):
        self.project = None

    def tearDown(self):
        if self.project:
            self.project.remove()

    def run_project(self, lines, keys=b""):
        self.project = Project("".join("#D%d=%d\r\n" % (i, i) for i in range(lines)))
        return run_on_terminal([RELCOMP, "/PROJECTPATH=" + self.project.path], keys)

    def test_short_text_reports_progress_once_at_the_end(self):
        code, shown = self.run_project(40)
        self.assertEqual(code, 0, shown)
        self.assertEqual(re.findall(r"\r(.) (\d+)%", shown), [(" ", "100")])
        self.assertIn("\r  100%\r\n", shown)

    def test_other_keys_are_consumed(self):
        code, shown = self.run_project(300, keys=b"x")
        self.assertEqual(code, 0, shown)

    def test_escape_stops_with_exit_code_one(self):
        code, shown = self.run_project(3000, keys=b"\x1b")
        self.assertEqual(code, 1, shown)
        # The message starts on a line of its own, after the spinner's line.
        self.assertRegex(shown, r"\d%\r\nstop caused by the user\r\n")
        self.assertIsNone(self.project.output("_MAIN.BIN"))


if __name__ == "__main__":
    unittest.main()
