"""Warnings for mistakes that compile all the same: each program with and
without its mistake, the warning lines it gives, and its outputs and exit code,
which a warning never changes. The digests pin every output file as the
compiler wrote it before it reported any warning (see outputs_digest)."""
import hashlib
import os
import unittest

from relcomp_project import OUTPUTS, RELCOMP, Project, run_relcomp

ENGLISH = dict(os.environ, LANG="en_US.UTF-8", LC_ALL="", LC_MESSAGES="")
GERMAN = dict(os.environ, LANG="de_DE.UTF-8", LC_ALL="", LC_MESSAGES="")

NO_COIL_ADDRESS = "the coil %s has no coil address: the line drives nothing"
NO_COIL = "the line has no coil: it drives nothing"
BEYOND = "%s lies beyond %s, the last of its kind on this model, and addresses another element"
NONE_ON_MODEL = "%s: this model has no element of its kind, so it addresses another element"
CONSTANT = "the constant %s in a contact position leaves the cell open"
SPLIT = ("%s is read as %s followed by the constant %s, which leaves the cell open "
         "(an index is one character: 10 to 31 are written A to V)")
NO_CONTACT = "%s has no contact: its cell stays open"
NO_TIME_BASE = "the timer %s has no $TTB: its time base is left to the relay"
NO_PRESET = "the timer %s has no $TPRED: its preset is 0"
SET_ONLY = "%s is set here and reset nowhere: once set, it stays set"

# (program, [(line, warning text)], exit code, digest of the outputs). A
# program with a mistake stands before the same program without it. Models:
# the default has 12 inputs, 8 outputs, 4 keys and no fast counter;
# SR2B121B 8 inputs and 4 outputs; SR2D201BD no display, hence no keys;
# SR3B261BD 24 inputs and 16 outputs with its extension.
CASES = [
    # A coil of a class that has no coil, or a modifier that its class does not take.
    ("I3=C1\r\n", [(1, NO_COIL_ADDRESS % "C1")], 0,
     "baf404f26f409bf3"),
    ("I3=CC1\r\n", [], 0, "2650cae5be7253eb"),
    ("I2=I1\r\n", [(1, NO_COIL_ADDRESS % "I1")], 0, "a0566faab03e3083"),
    ("=Z1\r\n", [(1, NO_COIL_ADDRESS % "Z1")], 0, "42dcc6f529515986"),
    ("=M1\r\n", [], 0, "833b5066080f6fc8"),
    ("I3=SC1\r\n", [(1, NO_COIL_ADDRESS % "SC1")], 0, "0aeaa828c22753d0"),
    ("I3=IT1\r\n", [(1, NO_COIL_ADDRESS % "IT1")], 0, "8873f8182c105212"),
    ("I3=RT1\r\n", [(1, NO_TIME_BASE % "T1"), (1, NO_PRESET % "T1")], 0, "05f6411f2c996b10"),
    ("I1=1000\r\n", [(1, NO_COIL_ADDRESS % "1000")], 0, "e37d697841c0d6d4"),
    ("I1=S\r\n", [(1, NO_COIL_ADDRESS % "S")], 0, "b321f5d9811df498"),
    # No coil at all; a continuation drives the coil of the line before it.
    ("I1.I2\r\n", [(1, NO_COIL)], 0, "078dcbd2f96cd2bc"),
    ("I1=\r\n", [(1, NO_COIL)], 0, "259443069229acdf"),
    ("I1.I2=Q1\r\nI3=+\r\n", [], 0, "198d54b928ba9dca"),
    # An index beyond the model's elements of its class, as a contact, a coil
    # or in a comparison.
    ("$CPU=SR2B121B\r\nI9=Q1\r\n", [(2, BEYOND % ("I9", "I8"))], 0, "8533205e13a2a0c4"),
    ("$CPU=SR2B121B\r\nI8=Q1\r\n", [], 0, "1dab3b0def3bc2e3"),
    ("$CPU=SR2B121B\r\n/I9=SQ5\r\n", [(2, BEYOND % ("I9", "I8")), (2, BEYOND % ("Q5", "Q4")), (2, SET_ONLY % "Q5")], 0,
     "6c88de302fe78f92"),
    ("$CPU=SR2B121B\r\n/I8=SQ4\r\n", [(2, SET_ONLY % "Q4")], 0, "3c1a80f52f204e4d"),
    ("$CPU=SR2D201BD\r\nZ1=Q1\r\n", [(2, NONE_ON_MODEL % "Z1")], 0, "abca9bbacd89637d"),
    ("$CPU=SR2B201BD\r\nZ1=Q1\r\n", [], 0, "de8dbe54e42cf7d2"),
    ("K1=Q1\r\n", [(1, NONE_ON_MODEL % "K1")], 0, "cd6f0ee0b7a2109c"),
    ("$CPU=SR2B201BD\r\nK1=Q1\r\n", [], 0, "cd6f0ee0b7a2109c"),
    ("[CH>=5]=M1\r\n", [(1, BEYOND % ("CH", "CG"))], 0, "30d3eda3709d927a"),
    ("[CG>=5]=M1\r\n", [], 0, "3a0770e0bb0823e9"),
    ("MT.W2.V9=TH\r\n", [(1, BEYOND % ("MT", "MS")), (1, BEYOND % ("W2", "W1")),
                         (1, BEYOND % ("V9", "V8")), (1, BEYOND % ("TH", "TG"))], 0,
     "013d35162a695134"),
    ("$NI=8\r\nI9=Q1\r\n", [(2, BEYOND % ("I9", "I8"))], 0, "8533205e13a2a0c4"),
    # A constant in a contact position, among them an index of two characters.
    ("$CPU=SR3B261BD\r\nQ12=Q1\r\n", [(2, SPLIT % ("Q12", "Q1", "2"))], 0, "db28d13a8c0b794f"),
    ("$CPU=SR3B261BD\r\nQC=Q1\r\n", [], 0, "57d447a8de35f793"),
    ("I1 5=Q1\r\n", [(1, CONSTANT % "5")], 0, "2e851d02300a387e"),
    ("5.I1=Q1\r\n", [(1, CONSTANT % "5")], 0, "29ae2e1b44524373"),
    # An operand without contact in a contact position.
    ("CC1.TX1=Q1\r\n", [(1, NO_CONTACT % "CC1"), (1, NO_CONTACT % "TX1")], 0, "5bf1e6090c06b804"),
    ("C1=Q1\r\n", [], 0, "3700f0499d1379d1"),
    # Names, tables and patterns are checked as the line reads once replaced.
    ("##2:B1=Q8\r\n_B2_=_B1_\r\n", [(2, BEYOND % ("Q9", "Q8"))], 0, "16dac376b269a098"),
    ("##2:B1=Q7\r\n_B2_=_B1_\r\n", [], 0, "5f4aed627ad03a80"),
    # A line with errors: the warnings of other lines are still given, the
    # outputs removed as for any error.
    ("I2=I1\r\nI1=Q1 Q2\r\n", [(1, NO_COIL_ADDRESS % "I1")], -2, "98afcd68374e58ec"),
    # Errors of the first pass end the compilation before the warnings.
    ("I2=I1\r\n$NI=x\r\n", [], -2, "98afcd68374e58ec"),
]

COIL_LINES = "%s is driven by plain coils in more than one ladder line (also line %s): only the last of them decides its state"
COUNTER_LINES = "the coil %s is driven from more than one ladder line (also line %s): only the last of them decides"
RESET_ONLY = "%s is reset here and set nowhere"
CONSTANT_FIRST = "the comparison %s begins with the constant %s, and the relay compares in the order written: write %s"
NO_MODEL = "%s is no model this compiler knows: the configuration of %s stays in force"
NO_MODEL_DEFAULT = "%s is no model this compiler knows: the default configuration stays in force"
NOTHING_TO_CONTINUE = ("=+ continues the ladder line before it, but this is the first ladder line: there is nothing "
                       "to continue")
NOT_CLOSED = "the comparison block %s has no closing ]"
TIMER_1 = "$TTB 1=M:S\r\n$TPRED 1=30\r\n"

# Mistakes that only the whole program shows, and the same programs right:
# (program, [(line, warning text)]).
PROGRAM_CASES = [
    ("I1=Q1\r\nI2=Q1\r\n", [(2, COIL_LINES % ("Q1", "1"))]),
    ("I1=Q1\r\nI2=Q1\r\nI3=Q1\r\n", [(2, COIL_LINES % ("Q1", "1, 3")), (3, COIL_LINES % ("Q1", "1, 2"))]),
    ("I1=Q1\r\nI2=Q2\r\nI3=SQ1\r\nI4=RQ1\r\n", []),
    ("I1.I2=M1\r\nI3=+\r\n", []),
    ("I1=SM1\r\nI2=SM1\r\n", [(1, SET_ONLY % "M1")]),
    ("I2=RM1\r\n", [(1, RESET_ONLY % "M1")]),
    ("I1=SM1\r\nI2=RM1\r\n", []),
    ("I1=T1\r\n", [(1, NO_TIME_BASE % "T1"), (1, NO_PRESET % "T1")]),
    ("$TTB 1=M:S\r\nT1=Q1\r\n", [(2, NO_PRESET % "T1")]),
    ("$TPRED 1=30\r\n[T1>5]=Q1\r\n", [(2, NO_TIME_BASE % "T1")]),
    (TIMER_1 + "I1=T1\r\nT1=Q1\r\n", []),
    ("[300<=C2]=Q1\r\n", [(1, CONSTANT_FIRST % ("[300<=C2]", "300", "[C2>=300]"))]),
    ("[5<>C2]=Q1\r\n", [(1, CONSTANT_FIRST % ("[5<>C2]", "5", "[C2<>5]"))]),
    ("[C2>=300]=Q1\r\n", []),
    ("$CPU=SR9X\r\nI1=Q1\r\n", [(1, NO_MODEL_DEFAULT % "SR9X")]),
    ("$CPU=SR2B121B\r\n$CPU=SR2B12\r\nI1=Q1\r\n", [(2, NO_MODEL % ("SR2B12", "SR2B121B"))]),
    ("$CPU=sr2b121b\r\nI1=Q1\r\n", []),
    ("I1=+\r\nI2=Q1\r\n", [(1, NOTHING_TO_CONTINUE)]),
    ("I2=Q1\r\nI1=+\r\n", []),
    ("[C1>=5=Q1\r\n", [(1, NOT_CLOSED % "[C1>=5")]),
    ("[C1>=5]=Q1\r\n", []),
    ("I1=CC1\r\nI2=CC1\r\n", [(2, COUNTER_LINES % ("CC1", "1"))]),
    (TIMER_1 + "I1=RT1\r\nI2=RT1\r\n", [(4, COUNTER_LINES % ("RT1", "3"))]),
    ("I1=CC1\r\nI2=DC1\r\nI3=RC1\r\n", []),
]


def outputs_digest(project):
    """The first 16 hexadecimal digits of a SHA-256 over every output file
    (its name, then its length and bytes, or '-' when it was not written)."""
    digest = hashlib.sha256()
    for name in OUTPUTS:
        data = project.output(name)
        digest.update(name.encode() + b"\0")
        digest.update(b"-" if data is None else b"%d:" % len(data) + data)
    return digest.hexdigest()[:16]


def warning_lines(out):
    return [line for line in out.splitlines() if " : warning : " in line]


@unittest.skipUnless(RELCOMP, "RELCOMP is not set")
class Warnings(unittest.TestCase):
    def setUp(self):
        self.projects = []

    def tearDown(self):
        for project in self.projects:
            project.remove()

    def compile(self, program, env=ENGLISH):
        project = Project(program)
        self.projects.append(project)
        # The lines of the environment's window, asked for by name on Linux.
        code, out = run_relcomp("--diagnostics=classic", "/PROJECTPATH=" + project.path, env=env)
        return project, code, out

    def test_each_mistake_warns_and_changes_no_output(self):
        for program, warnings, exit_code, digest in CASES:
            with self.subTest(program=program):
                project, code, out = self.compile(program)
                expected = ["(l=%5.5u,p=%s) : warning : %s" % (line, project.program_path, text)
                            for line, text in warnings]
                self.assertEqual(warning_lines(out), expected, out)
                errors = 0 if exit_code == 0 else 1
                self.assertIn("%u error(s), %u warning(s)" % (errors, len(warnings)), out)
                self.assertEqual(code, exit_code, out)
                self.assertEqual(outputs_digest(project), digest)

    def test_mistakes_of_the_whole_program_warn_where_they_stand(self):
        for program, warnings in PROGRAM_CASES:
            with self.subTest(program=program):
                project, code, out = self.compile(program)
                expected = ["(l=%5.5u,p=%s) : warning : %s" % (line, project.program_path, text)
                            for line, text in warnings]
                self.assertEqual(warning_lines(out), expected, out)
                self.assertIn("0 error(s), %u warning(s)" % len(warnings), out)
                self.assertEqual(code, 0, out)
                self.assertIsNotNone(project.output("_MAIN.BIN"))

    def test_warnings_as_errors_remove_the_outputs(self):
        project = Project("I1=SM1\r\n")
        self.projects.append(project)
        code, out = run_relcomp("--diagnostics=classic", "--warnings-as-errors", project.path, env=ENGLISH)
        self.assertEqual(code, -2, out)
        self.assertIn("(l=00001,p=%s) : error : %s\n" % (project.program_path, SET_ONLY % "M1"), out)
        self.assertIn("1 error(s), 0 warning(s)", out)
        for name in OUTPUTS:
            self.assertIsNone(project.output(name), name)
        project.write("BIN/ZUZOV2/_MAIN.ZL2", "I1=SM1\r\nI2=RM1\r\n")
        code, out = run_relcomp("--warnings-as-errors", project.path, env=ENGLISH)
        self.assertEqual(code, 0, out)
        self.assertIsNotNone(project.output("_MAIN.BIN"))

    def test_warning_takes_the_source_reference_and_the_language(self):
        program = "I2=I1 ; SearchError=(sheet 2, rung 4\r\n"
        _, code, out = self.compile(program)
        self.assertEqual(code, 0, out)
        self.assertEqual(warning_lines(out), ["(sheet 2, rung 4) : warning : " + NO_COIL_ADDRESS % "I1"])
        _, code, out = self.compile(program, env=GERMAN)
        self.assertEqual(code, 0, out)
        self.assertEqual(warning_lines(out), [], out)
        self.assertIn("(sheet 2, rung 4) : Warnung : die Spule I1 hat keine Spulenadresse", out)
        self.assertIn("0 Fehler, 1 Warnung(en)", out)


if __name__ == "__main__":
    unittest.main()
