"""relcomp's files on real file systems: a full disk during the output step,
a symbol file that cannot be written, a program text that is a folder, and
project paths too long for the paths composed from them."""
import os
import shutil
import subprocess
import tempfile
import unittest

from relcomp_project import OUTPUTS, RELCOMP, Project, run_relcomp

ENGLISH = dict(os.environ, LANG="en_US.UTF-8", LC_ALL="", LC_MESSAGES="")


def compile_project(path):
    return run_relcomp("/PROJECTPATH=" + path, env=ENGLISH)


@unittest.skipUnless(RELCOMP, "RELCOMP is not set")
class FullDisk(unittest.TestCase):
    """A small file system of its own (root only): the earlier outputs fit,
    the new _MAIN.DBG does not."""

    def setUp(self):
        self.mount = tempfile.mkdtemp(prefix="relcomp-full-")
        self.addCleanup(shutil.rmtree, self.mount, True)
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system needs root")
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", self.mount],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", self.mount])

    def test_a_full_disk_leaves_the_earlier_outputs_and_no_new_files(self):
        folder = os.path.join(self.mount, "BIN", "ZUZOV2")
        os.makedirs(folder)
        program = os.path.join(folder, "_MAIN.ZL2")
        with open(program, "wb") as f:
            f.write(b"#LAMP=Q1\r\nI1=_LAMP_\r\n")
        code, out = compile_project(self.mount)
        self.assertEqual(code, 0, out)
        earlier = {}
        for name in OUTPUTS:
            with open(os.path.join(folder, name), "rb") as f:
                earlier[name] = f.read()

        with open(program, "wb") as f:
            f.write(b"##6000:NAME1=1\r\nI1=Q2\r\n")   # about 80 KiB of definitions
        code, out = compile_project(self.mount)
        self.assertEqual(code, -1, out)
        self.assertIn("impossible to write the %s file: the disk is full\n" % os.path.join(folder, "_MAIN.DBG"), out)
        self.assertNotIn("error(s)", out)
        self.assertEqual(sorted(os.listdir(folder)), sorted(OUTPUTS + ("_MAIN.REC", "_MAIN.ZL2")))
        for name in OUTPUTS:
            with open(os.path.join(folder, name), "rb") as f:
                self.assertEqual(f.read(), earlier[name], name)


@unittest.skipUnless(RELCOMP, "RELCOMP is not set")
class InputsAndPaths(unittest.TestCase):
    def project(self, program=None, symbols=None):
        project = Project(program, symbols)
        self.addCleanup(project.remove)
        return project

    def test_a_symbol_file_that_cannot_be_written_is_read(self):
        project = self.project("I1=|motor|\r\n", "_MOTOR_ : Q3\r\n")
        symbols = os.path.join(project.path, "SYMBOLS", "_MAIN.SYM")
        os.chmod(symbols, 0o444)
        if os.geteuid() == 0:
            # Root writes whatever the mode says; an immutable file it cannot.
            if subprocess.run(["chattr", "+i", symbols], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode != 0:
                self.skipTest("cannot make a file unwritable for root here")
            self.addCleanup(subprocess.run, ["chattr", "-i", symbols])
        code, out = compile_project(project.path)
        self.assertEqual(code, 0, out)
        self.assertEqual(project.output("_MAIN.LAP"), b"L1 I1=Q3\r\n")

    def test_a_program_text_that_is_a_folder_cannot_be_read(self):
        project = self.project()
        os.makedirs(project.program_path)
        code, out = compile_project(project.path)
        self.assertEqual(code, -1)
        self.assertIn("impossible to read the %s file: a folder has this name\n" % project.program_path, out)

    def test_a_path_too_long_is_named(self):
        # The symbol file's path may have 259 characters, the others 287.
        base = tempfile.mkdtemp(prefix="relcomp-long-")
        self.addCleanup(shutil.rmtree, base, True)
        cases = [(250, "SYMBOLS/_MAIN.SYM", 259), (270, "BIN/ZUZOV2/_MAIN.ZL2", 287)]
        for length, file, limit in cases:
            with self.subTest(length=length):
                project = base + "/" + "p" * (length - len(base) - 1)
                self.assertEqual(len(project), length)
                os.makedirs(os.path.join(project, "BIN", "ZUZOV2"), exist_ok=True)
                with open(os.path.join(project, "BIN", "ZUZOV2", "_MAIN.ZL2"), "wb") as f:
                    f.write(b"I1=Q1\r\n")
                code, out = compile_project(project)
                self.assertEqual(code, -1, out)
                self.assertIn("the path %s/%s is too long: at most %u characters\n" % (project, file, limit), out)
                self.assertFalse(os.path.exists(os.path.join(project, "BIN", "ZUZOV2", "_MAIN.BIN")))


if __name__ == "__main__":
    unittest.main()
