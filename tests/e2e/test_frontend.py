"""relcomp's front end seen from outside: directives, conditional blocks and
definitions as they show in _MAIN.DBG, _MAIN.BIN and the error lines."""
import os
import unittest

from relcomp_project import OUTPUTS, RELCOMP, Project, run_relcomp

ENGLISH = dict(os.environ, LANG="en_US.UTF-8", LC_ALL="", LC_MESSAGES="")

# The coil cell of the first grid line: after the 12-byte header and five
# contact cells of 2 bytes.
FIRST_COIL = 12 + 10


@unittest.skipUnless(RELCOMP, "RELCOMP is not set")
class FrontEnd(unittest.TestCase):
    def setUp(self):
        self.projects = []

    def tearDown(self):
        for project in self.projects:
            project.remove()

    def compile(self, program):
        project = Project(program)
        self.projects.append(project)
        code, out = run_relcomp("--diagnostics=classic", "/PROJECTPATH=" + project.path, env=ENGLISH)
        return project, code, out

    def error_line(self, project, line, text):
        return "(l=%5.5u,p=%s) : error : %s\n" % (line, project.program_path, text)

    def first_coil(self, project):
        image = project.output("_MAIN.BIN")
        return image[FIRST_COIL] | image[FIRST_COIL + 1] << 8

    def test_definitions_and_timer_directives_reach_the_debug_text(self):
        project, code, out = self.compile(
            "#motor='Abc' ; quoted case is kept in the text, upper-cased in the file\r\n"
            "$tpred 5=300\r\n"
            "$TTB 2 = M:S\r\n"
            "#A=B=C\r\n"
            "I1=Q1\r\n")
        self.assertEqual(code, 0, out)
        self.assertEqual(project.output("_MAIN.DBG"),
                         b"#MOTOR='ABC'\r\n#TPRED4=300\r\n#TTB1=3\r\n#A=B=C\r\n")

    def test_cpu_directive_moves_the_outputs(self):
        for program, coil in (("I1=Q1\r\n", 159),
                              ("$CPU=sr3b261bd\r\nI1=Q1\r\n", 171),
                              ("$CPU SR2A101BD\r\nI1=Q1\r\n", 153),
                              ("$CPU=SR9X\r\nI1=Q1\r\n", 159),
                              # Directives act wherever they stand in the text.
                              ("I1=Q1\r\n$NI=20\r\n", 167)):
            with self.subTest(program=program):
                project, code, out = self.compile(program)
                self.assertEqual(code, 0, out)
                self.assertEqual(self.first_coil(project), coil)

    def test_references_through_definitions(self):
        project, code, out = self.compile(
            "#X=#Y=1\r\n#START=_GO_\r\n#GO=I1\r\n_START_=Q1\r\n")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.first_coil(project), 159)
        self.assertEqual(project.output("_MAIN.DBG"), b"#X=#Y=1\r\n#START=_GO_\r\n#GO=I1\r\n")

    def test_end_stops_nothing(self):
        project, code, out = self.compile("$END\r\n#AFTER=1\r\nI1=Q1\r\n")
        self.assertEqual(code, 0, out)
        self.assertEqual(project.output("_MAIN.DBG"), b"#AFTER=1\r\n")
        self.assertEqual(project.output("_MAIN.LAP"), b"L1 I1=Q1\r\n")

    def test_errors(self):
        cases = [
            # Pass 1 errors stop after pass 1: each is reported once.
            ("#SPEED=100\r\n#SPEED=200\r\n", [(2, "#SPEED= symbol defined more than once")]),
            ("#X=#Y=1\r\n#Y=2\r\n", [(2, "#Y= symbol defined more than once")]),
            ("#SPEED\r\n", [(1, "'=' missing")]),
            ("$IF MODE=1\r\nI1=Q1\r\n$ENDIF\r\n",
             [(1, "test incorrect in'$IF'"), (3, "'$ENDIF' found without '$IF'")]),
            ("$IF A\r\n", [(1, "'=' missing after '$IF'")]),
            ("$NI=x\r\n$NI= 12\r\n$NTXT=\r\n", [(1, "syntax error in a compilation directive"),
                                              (2, "syntax error in a compilation directive"),
                                              (3, "syntax error in a compilation directive")]),
            ("$TPRED H=1\r\n$TTB 2=5S\r\n$TTB2=10MS\r\n",
             [(1, "syntax error in a compilation directive"), (2, "error in a compilation directive"),
              (3, "syntax error in a compilation directive")]),
            ("$TPRED 1=5\r\n$TPRED 1=6\r\n", [(2, "#TPRED0= symbol defined more than once")]),
            # Unknown directives are reported by pass 2 only.
            ("$IFA=1\r\n$ENDIF X\r\nI1=Q1\r\n",
             [(1, "compilation directive incorrect"), (2, "compilation directive incorrect")]),
        ]
        for program, errors in cases:
            with self.subTest(program=program):
                project, code, out = self.compile(program)
                self.assertEqual(code, -2, out)
                position = 0
                for line, text in errors:
                    expected = self.error_line(project, line, text)
                    found = out.find(expected, position)
                    self.assertGreaterEqual(found, 0, "%r not in\n%s" % (expected, out))
                    position = found + len(expected)
                self.assertEqual(out.count(" : error : "), len(errors), out)
                self.assertIn("%u error(s), 0 warning(s)\n" % len(errors), out)
                for name in OUTPUTS:
                    self.assertIsNone(project.output(name), name)


if __name__ == "__main__":
    unittest.main()
