"""relcomp --decompile and --draw: the compiled program read back from its
folder.

- Every example project, compiled, decompiled and the text compiled again,
  gives the same _MAIN.BIN and _MAIN.K; the model comes from _MAIN.REC and
  the names of _MAIN.DBG stand in comments only.
- Files relcomp cannot have written are refused with what is wrong and where,
  on standard error with exit code -1, and nothing on standard output.
- --draw prints a worked project's grid as worked out by hand.

ctest names the program in the environment: RELCOMP.
"""
import glob
import os
import shutil
import subprocess
import tempfile
import unittest

from relcomp_project import Project, exit_code, put_in_place

RELCOMP = os.environ.get("RELCOMP")
SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
RUN_TIMEOUT_S = 120

# Projects whose outputs are read back: every example of examples/ and the
# guide's projects that compile.
EXAMPLE_PROJECTS = sorted(glob.glob(os.path.join(SOURCE_DIR, "examples", "*"))) + [
    os.path.join(SOURCE_DIR, "docs", "examples", name) for name in ("first-project", "greenhouse", "car-park", "ladder")]

# A worked project: two timers' worth of parameters, branches opened under
# the second column and closed by '.', a self-holding rung, a comparison.
WORKED = ("$TPRED 1=50\r\n$TTB 1=100MS\r\n"
          "I1.I2+I3=Q1\r\n/I1+I2.I3=Q2\r\nI4+Q3./I5=Q3\r\n[C1>=5]=M1\r\n")


def english():
    return dict(os.environ, LANG="en_US.UTF-8", LC_ALL="", LC_MESSAGES="")


def run(*arguments, cwd=None):
    """(exit code, standard output, standard error) of relcomp."""
    result = subprocess.run([RELCOMP, *arguments], env=english(), cwd=cwd, stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=RUN_TIMEOUT_S)
    return exit_code(result.returncode), result.stdout.decode("utf-8"), result.stderr.decode("utf-8")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def compiled(project):
    folder = os.path.join(project, "BIN", "ZUZOV2")
    return read(os.path.join(folder, "_MAIN.BIN")), read(os.path.join(folder, "_MAIN.K"))


@unittest.skipUnless(RELCOMP, "RELCOMP is not set")
class RoundTrip(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="decompile-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def compile_copy(self, source):
        project = os.path.join(self.folder, os.path.basename(source))
        shutil.copytree(source, project, ignore=shutil.ignore_patterns("expected", "console.txt", "session.txt"))
        code, out, err = run(project)
        self.assertEqual(code, 0, out + err)
        return project

    def test_every_example_compiles_back_to_the_same_bytes(self):
        self.assertEqual(len(EXAMPLE_PROJECTS), 8)
        for source in EXAMPLE_PROJECTS:
            with self.subTest(project=os.path.basename(source)):
                project = self.compile_copy(source)
                code, text, err = run("--decompile", project)
                self.assertEqual((code, err), (0, ""))
                # The folder of the files itself reads alike.
                self.assertEqual(run("--decompile", os.path.join(project, "BIN", "ZUZOV2")), (0, text, ""))
                back = Project(text)
                self.addCleanup(back.remove)
                code, out, err = run(back.path)
                self.assertEqual(code, 0, text + out + err)
                self.assertEqual(compiled(back.path), compiled(project), text)

    def test_model_from_the_record_and_names_in_comments(self):
        project = self.compile_copy(os.path.join(SOURCE_DIR, "examples", "sr3b261bd"))
        code, text, _ = run("--decompile", project)
        self.assertEqual(code, 0)
        self.assertTrue(text.startswith("$CPU=SR3B261BD\n$FIRMWARE=4\n"), text)
        # Without the record the compiler's default model cannot name its cells.
        os.remove(os.path.join(project, "BIN", "ZUZOV2", "_MAIN.REC"))
        code, out, err = run("--decompile", project)
        self.assertEqual((code, out), (-1, ""))
        self.assertIn("is no contact's on this model", err)
        self.assertEqual(run("--decompile", project, "--model", "sr3b261bd")[1], text)

        project = self.compile_copy(os.path.join(SOURCE_DIR, "docs", "examples", "car-park"))
        code, text, _ = run("--decompile", project)
        self.assertEqual(code, 0)
        self.assertIn("; ENTRY=I1, EXIT=I2, BARRIER=Q1\nI1+I2=Q1\n", text)
        self.assertIn("; SPARE6=Q6, FULL=/C1\n/C1=Q6\n", text)
        # The drawing shows the compiled text, not the names.
        code, drawing, _ = run("--draw", project)
        self.assertEqual(code, 0)
        self.assertIn("L1 I1+I2=Q1\n", drawing)
        self.assertNotIn("ENTRY", drawing)


@unittest.skipUnless(RELCOMP, "RELCOMP is not set")
class Refusals(unittest.TestCase):
    def setUp(self):
        self.project = Project(WORKED)
        self.addCleanup(self.project.remove)
        code, out, err = run(self.project.path)
        self.assertEqual(code, 0, out + err)
        self.files = {name: self.project.output(name) for name in ("_MAIN.BIN", "_MAIN.K", "_MAIN.DBG", "_MAIN.REC")}
        self.assertNotIn(None, self.files.values())

    def restore(self):
        for name, data in self.files.items():
            path = os.path.join(self.project.bin, name)
            if os.path.lexists(path) and (os.path.islink(path) or not os.path.isfile(path)):
                os.remove(path)
            self.project.write("BIN/ZUZOV2/" + name, data)

    def patch(self, name, offset, data):
        def change():
            whole = bytearray(self.files[name])
            whole[offset:offset + len(data)] = data
            self.project.write("BIN/ZUZOV2/" + name, bytes(whole))
        return change

    def test_table(self):
        p = self.project.path
        image, parameters = p + "/BIN/ZUZOV2/_MAIN.BIN", p + "/BIN/ZUZOV2/_MAIN.K"
        refused_image = "impossible to read back the %s file: " % image
        refused_parameters = "impossible to read back the %s file: " % parameters
        grid = 12  # the first grid line's first byte
        cases = [
            # what is done to the files, extra arguments, standard error
            ("missing image", lambda: os.remove(image), [],
             "impossible to read the %s file: the file does not exist" % image),
            ("missing parameters", lambda: os.remove(parameters), [],
             "impossible to read the %s file: the file does not exist" % parameters),
            ("pipe in the image's place", lambda: put_in_place("fifo", image), [],
             "impossible to read the %s file: it is not a regular file but a pipe, a device or a socket" % image),
            ("image a byte long", lambda: self.project.write("BIN/ZUZOV2/_MAIN.BIN", self.files["_MAIN.BIN"] + b"\0"),
             [], refused_image + "it holds 1453 bytes instead of 1452"),
            ("magic", self.patch("_MAIN.BIN", 2, b"X"), [],
             refused_image + "it does not begin with the mark of a compiled program (the byte at offset 2 differs)"),
            ("format word", self.patch("_MAIN.BIN", 11, b"\x10"), [],
             refused_image + "it has a format word that no compilation writes (78 10)"),
            ("unused bit of a contact", self.patch("_MAIN.BIN", grid + 2, b"\x01\x38"), [],
             refused_image + "grid line 1, cell 2: the bytes 01 38 are no contact cell's"),
            ("contact address", self.patch("_MAIN.BIN", grid, b"\xff\x33"), [],
             refused_image + "grid line 1, cell 1: the address 1023 is no contact's on this model"),
            ("coil address", self.patch("_MAIN.BIN", grid + 10, b"\xff\xff"), [],
             refused_image + "grid line 1, coil cell: the address 65535 is no coil's on this model"),
            # The link down from L2's first cell removed: its branch row hangs free.
            ("branch without its link", self.patch("_MAIN.BIN", grid + 24, b"\x02\x30"), [],
             refused_image + "grid line 4, cell 1 (03 A0): no ladder line gives these rows and links"),
            ("timer count", self.patch("_MAIN.K", 0, b"\x0f"), [],
             refused_parameters + "it names 15 timers instead of 16"),
            ("time base", self.patch("_MAIN.K", 36 + 4, b"\x09"), [],
             refused_parameters + "it gives timer 3 the time base 9, which no compilation writes (0 to 5)"),
            ("comparison count", self.patch("_MAIN.K", 68, b"\x09"), [],
             refused_parameters + "it names 9 comparison blocks, more than 8"),
            ("operator", self.patch("_MAIN.K", 72, b"\x09"), [],
             refused_parameters + "comparison block 1 has the operator code 9, which no comparison has"),
            ("operand", self.patch("_MAIN.K", 76, b"\x99"), [],
             refused_parameters + "comparison block 1: its operand 1 holds 153, which no program text can write"),
            # A grid that reads well but is not the record's: its model is unknown ...
            ("not the record's", self.patch("_MAIN.BIN", grid + 24, b"\x02\x70"), [],
             "the outputs no longer belong to one compilation: compile again"),
            ("record", lambda: self.project.write("BIN/ZUZOV2/_MAIN.REC", b"not a record\r\n"), [],
             "the %s/BIN/ZUZOV2/_MAIN.REC file is not a record that relcomp writes" % p),
            ("pipe in the names' place", lambda: put_in_place("fifo", p + "/BIN/ZUZOV2/_MAIN.DBG"), [],
             "impossible to read the %s/BIN/ZUZOV2/_MAIN.DBG file: it is not a regular file but a pipe, a device "
             "or a socket" % p),
            ("unknown model", None, ["--model", "SR9"], "the model SR9 is not in the model table (see $CPU= in the guide)"),
        ]
        drawn_without_names = {"pipe in the names' place"}
        for name, change, extra, err in cases:
            for option in ("--decompile", "--draw") if name not in drawn_without_names else ("--decompile",):
                with self.subTest(case=name, option=option):
                    self.restore()
                    if change:
                        change()
                    self.assertEqual(run(option, p, *extra), (-1, "", err + "\n"))
        # ... and a --model names it.
        self.restore()
        self.patch("_MAIN.BIN", grid + 24, b"\x02\x70")()
        code, text, _ = run("--decompile", p, "--model", "SR2B201B")
        self.assertEqual(code, 0)
        self.assertIn("\nI1+I2.I3=Q2\n", text)

    def test_command_lines_it_cannot_take(self):
        p = self.project.path
        cases = [
            (["--decompile"], "relcomp: the option --decompile needs a value; see relcomp --help"),
            (["--draw="], "relcomp: the option --draw needs a value; see relcomp --help"),
            (["--decompile", p, "--model"], "relcomp: the option --model needs a value; see relcomp --help"),
            (["--model", "SR2B201B", p], "relcomp: --model goes with --decompile or --draw; see relcomp --help"),
            (["--decompile", p, "--draw", p],
             "relcomp: two project folders, %s and %s; give one (see relcomp --help)" % (p, p)),
            ([p, "--decompile", p], "relcomp: two project folders, %s and %s; give one (see relcomp --help)" % (p, p)),
        ]
        for arguments, err in cases:
            with self.subTest(arguments=arguments):
                self.assertEqual(run(*arguments), (-3, "", err + "\n"))
        # After --, --draw is a folder.
        self.assertEqual(run("--", "--draw")[0], -1)


@unittest.skipUnless(RELCOMP, "RELCOMP is not set")
class Drawing(unittest.TestCase):
    def test_worked_project(self):
        project = Project(WORKED)
        self.addCleanup(project.remove)
        self.assertEqual(run(project.path)[0], 0)
        # Each row: the rail, five cells of seven characters each followed by
        # its right edge ('+' where a link goes down), then the coil. Links
        # show between the rows they join.
        expected = "\n".join([
            "L1 I1I2+I3=Q1",
            " |--I1---+--I2---+--------------------------(Q1)",
            " |       |       |",
            " |       +--I3---+",
            "L2 /I1+I2.I3=Q2",
            " |--/I1--+--I3------------------------------(Q2)",
            " |       |",
            " |--I2---+",
            "L3 I4+Q3./I5=Q3",
            " |--I4---+--/I5-----------------------------(Q3)",
            " |       |",
            " |--Q3---+",
            "L4 [C1>=5]=M1",
            " |--V1--------------------------------------(M1)",
            ""])
        self.assertEqual(run("--draw", project.path), (0, expected, ""))


if __name__ == "__main__":
    unittest.main()
