"""relcomp's errors and warnings in the forms a shell's user reads them:
FILE:LINE:COL: on standard error by default, the environment's lines with
--diagnostics=classic, JSON objects with --diagnostics=json; the colours on
a terminal; and the cross-reference of --xref."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from relcomp_project import RELCOMP, SOURCE_DIR, Project, exit_code, run_on_terminal

ENGLISH = dict(os.environ, LANG="en_US.UTF-8", LC_ALL="", LC_MESSAGES="")
ENGLISH.pop("NO_COLOR", None)
DOC_EXAMPLES = os.path.join(SOURCE_DIR, "docs", "examples")
CLASSIC = re.compile(r"^(?:\(l=(\d{5}),p=(.*?)\)|\(.*\)) : (error|warning) : (.*)$")
GNU = re.compile(r"^(.*?):(\d+):(?:(\d+):)? (error|warning): (.*)$")

OPERATORS = "is no comparison operator: >, >=, =, <>, <= or <"
# A ladder line with one mistake, the column the error points at and the
# reason said after "syntax error". The default model has 8 outputs.
SYNTAX_CASES = [
    ("N2=Q1", 1, "N2 is no operand"),
    ("  i1.n2=Q1", 6, "N2 is no operand"),
    ("[C1=>5]=Q1", 4, "=> " + OPERATORS),
    ("[C1 5]=Q1", 5, "5 " + OPERATORS),
    ("I1 I2 I3 I4 I5 I6=Q1", 16,
     "I6 is a sixth element in the row and takes the place of the coil: a row holds five contacts"),
    ("I1=Q10", 4, "the coil Q10 is read as Q1 followed by 0: an index is one character (10 to 31 are written A to V), "
                  "and the last of its kind on this model is Q8"),
    ("/[C1>5]=Q1", 1, "a comparison block cannot be negated: write the opposite comparison"),
    ("I1=Q1 Q2", 7, "Q2 stands after the coil, where no element can stand"),
    ("I1.[C1>=", 4, "the [ of the comparison block is not closed"),
    ("I1=Q1=SQ2", 7, "SQ2 is a second coil: a ladder line drives one coil"),
]
# The blank after a constant, where the operator must follow: the column only.
BLANK_AFTER_CONSTANT = ("[5 <C1]=Q1", 4)


def run(arguments, env=ENGLISH, cwd=None):
    """(exit code, standard output, standard error) of relcomp."""
    result = subprocess.run([RELCOMP, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, env=env, cwd=cwd, timeout=120)
    return exit_code(result.returncode), result.stdout.decode("utf-8"), result.stderr.decode("utf-8")


def reports(form, out, err):
    """The errors and warnings of one run as (line or None, column or None,
    severity, text) whatever the form."""
    found = []
    if form == "classic":
        for line in out.splitlines():
            match = CLASSIC.match(line)
            if match:
                found.append((int(match.group(1)) if match.group(1) else None, None, match.group(3),
                               match.group(4)))
    elif form == "gnu":
        for line in err.splitlines():
            match = GNU.match(line)
            found.append((int(match.group(2)), int(match.group(3)) if match.group(3) else None, match.group(4),
                          match.group(5)))
    else:
        for line in err.splitlines():
            record = json.loads(line)
            found.append((record["line"], record["column"], record["severity"], record["message"]))
    return found


@unittest.skipUnless(RELCOMP, "RELCOMP is not set")
class Forms(unittest.TestCase):
    def project(self, program):
        project = Project(program)
        self.addCleanup(project.remove)
        return project

    def test_syntax_errors_say_why_and_where(self):
        for text, column, reason in SYNTAX_CASES:
            with self.subTest(line=text):
                project = self.project("I7=Q7\r\n" + text + "\r\n")
                path = project.program_path
                code, out, err = run([project.path])
                self.assertEqual(code, -2, err)
                self.assertEqual(err, "%s:2:%d: error: syntax error: %s\n" % (path, column, reason))
                self.assertEqual(out, "ZUZOV2 V8.006 compiler\n1 error(s), 0 warning(s)\n")
                code, out, err = run(["--diagnostics=json", project.path])
                self.assertEqual(json.loads(err), {"file": path, "line": 2, "column": column, "severity": "error",
                                                   "code": 36, "message": "syntax error: " + reason})
                code, out, err = run(["--diagnostics=classic", project.path])
                self.assertEqual((code, err), (-2, ""))
                self.assertIn("\n(l=00002,p=%s) : error : syntax error\n" % path, out)

    def test_a_blank_after_a_constant_is_pointed_at(self):
        text, column = BLANK_AFTER_CONSTANT
        project = self.project(text + "\r\n")
        code, out, err = run([project.path])
        self.assertEqual(err, "%s:1:%d: error: syntax error\n" % (project.program_path, column))

    def test_a_rewritten_line_has_no_column(self):
        project = self.project("#X=N2\r\n_X_=Q1\r\n")
        code, out, err = run([project.path])
        self.assertEqual(err, "%s:2: error: syntax error: N2 is no operand\n" % project.program_path)
        code, out, err = run(["--diagnostics=json", project.path])
        self.assertIsNone(json.loads(err)["column"])

    def test_json_escapes_and_warnings(self):
        project = self.project('I2=I1 ; a "quoted" comment\r\n')
        code, out, err = run(["--diagnostics=json", project.path])
        self.assertEqual(code, 0, err)
        self.assertEqual(json.loads(err), {"file": project.program_path, "line": 1, "column": 4,
                                           "severity": "warning", "code": 61,
                                           "message": "the coil I1 has no coil address: the line drives nothing"})
        folder = tempfile.mkdtemp(prefix='relcomp "q\\')
        self.addCleanup(shutil.rmtree, folder, True)
        shutil.copytree(project.path, os.path.join(folder, "p"))
        code, out, err = run(["--diagnostics=json", os.path.join(folder, "p")])
        self.assertEqual(json.loads(err)["file"], os.path.join(folder, "p", "BIN", "ZUZOV2", "_MAIN.ZL2"))

    def test_documented_error_examples_give_the_same_reports_in_every_form(self):
        for name in ("errors-pass1", "errors-pass2", "common-mistakes"):
            with self.subTest(project=name):
                folder = tempfile.mkdtemp(prefix="forms-")
                self.addCleanup(shutil.rmtree, folder, True)
                shutil.copytree(os.path.join(DOC_EXAMPLES, name), os.path.join(folder, name),
                                ignore=shutil.ignore_patterns("expected", "console.txt"))
                runs = {form: run(["--diagnostics=" + form, name], cwd=folder) for form in ("classic", "gnu", "json")}
                found = {form: reports(form, out, err) for form, (code, out, err) in runs.items()}
                self.assertEqual(len({code for code, _, _ in runs.values()}), 1)
                self.assertTrue(found["classic"])
                self.assertEqual(found["gnu"], found["json"])
                self.assertEqual(len(found["classic"]), len(found["gnu"]))
                for classic, gnu in zip(found["classic"], found["gnu"]):
                    if classic[0] is not None:
                        self.assertEqual(classic[0], gnu[0])
                    self.assertEqual(classic[2], gnu[2])
                    self.assertTrue(gnu[3].startswith(classic[3]), (classic, gnu))
                # The summary stays on standard output.
                for form in ("gnu", "json"):
                    self.assertRegex(runs[form][1], r"\d+ error\(s\), \d+ warning\(s\)\n$")

    def test_colour_only_on_a_terminal_and_without_no_color(self):
        project = self.project("I2=I1\r\nN2=Q1\r\n")
        code, shown = run_on_terminal(["/usr/bin/env", "-u", "NO_COLOR", "LANG=C", RELCOMP, project.path])
        self.assertEqual(code, -2, shown)
        self.assertIn("\x1b[1m%s:1:4:\x1b[0m\x1b[1;35m warning:\x1b[0m the coil I1" % project.program_path, shown)
        self.assertIn("\x1b[1;31m error:\x1b[0m syntax error: N2 is no operand", shown)
        code, shown = run_on_terminal(["/usr/bin/env", "NO_COLOR=1", "LANG=C", RELCOMP, project.path])
        self.assertIn("%s:2:1: error: syntax error: N2 is no operand" % project.program_path, shown)
        self.assertNotIn("\x1b[1", shown)
        code, out, err = run([project.path])
        self.assertNotIn("\x1b", err)

    def test_unknown_form_is_an_unknown_option(self):
        project = self.project("I1=Q1\r\n")
        self.assertEqual(run(["--diagnostics=vim", project.path]),
                         (-3, "", "relcomp: unknown option --diagnostics=vim; see relcomp --help\n"))


@unittest.skipUnless(RELCOMP, "RELCOMP is not set")
class CrossReference(unittest.TestCase):
    def test_every_use_sorted_with_its_names(self):
        program = ("#PUMP=Q1\r\n#START=i1\r\n#RUN=Q1\r\n#LIMIT=5\r\n"
                   "I1./I2=Q1\r\n"
                   "Q1+I3=SM2\r\n"
                   "[C1>=_LIMIT_]=RM2\r\n"
                   "I4=CC1\r\n"
                   "; a comment line\r\n"
                   "I5=T1\r\n"
                   "I6=RT1\r\n")
        project = Project(program)
        self.addCleanup(project.remove)
        left = os.path.join(project.bin, "_MAIN.BIN")
        with open(left, "wb") as f:
            f.write(b"left by an earlier run")
        code, out, err = run(["--xref", project.path])
        self.assertEqual(code, 0, err)
        rows = [
            ("I1", "contact", 1, 5, "START"),
            ("I2", "negated", 1, 5, ""),
            ("I3", "contact", 2, 6, ""),
            ("I4", "contact", 4, 8, ""),
            ("I5", "contact", 5, 10, ""),
            ("I6", "contact", 6, 11, ""),
            ("M2", "set", 2, 6, ""),
            ("M2", "reset", 3, 7, ""),
            ("Q1", "coil", 1, 5, "PUMP,RUN"),
            ("Q1", "contact", 2, 6, "PUMP,RUN"),
            ("T1", "T", 5, 10, ""),
            ("T1", "RT", 6, 11, ""),
            ("C1", "compare", 3, 7, ""),
            ("C1", "CC", 4, 8, ""),
            ("V1", "contact", 3, 7, ""),
        ]
        self.assertEqual(out, "".join("%s\t%s\t%d\t%d\t%s\n" % row for row in rows))
        self.assertIn("warning: the timer T1 has no $TTB", err)
        self.assertEqual(project.output("_MAIN.BIN"), b"left by an earlier run")
        self.assertIsNone(project.output("_MAIN.LAP"))

    def test_errors_give_the_exit_code_of_a_compilation(self):
        project = Project("I1=Q1\r\nN2=Q2\r\n")
        self.addCleanup(project.remove)
        code, out, err = run(["--xref", project.path])
        self.assertEqual(code, -2, err)
        self.assertEqual(out, "I1\tcontact\t1\t1\t\nQ1\tcoil\t1\t1\t\n")
        self.assertIn(":2:1: error: syntax error: N2 is no operand", err)


if __name__ == "__main__":
    unittest.main()
