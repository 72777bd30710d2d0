"""relcomp's inputs, _MAIN.ZL2 and _MAIN.SYM: only a regular file is read,
opened without waiting and up to its size limit. Whatever else has an
input's name (a named pipe, a device through a link, a folder, a loop of
links, a file beyond the limit) ends the run at once with the file and the
cause named, exit -1, and the earlier outputs as they were. The output step
names a read-only file system as such."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from relcomp_project import OUTPUTS, RELCOMP, Project, exit_code, put_in_place

ENGLISH = dict(os.environ, LANG="en_US.UTF-8", LC_ALL="", LC_MESSAGES="")
PROMPTLY = 10   # seconds: a run that waits on its input is killed here and fails
LIMIT = 64 << 20   # PROGRAM_TEXT_FILE_MAX and SYMBOL_FILE_MAX, bytes

NOT_REGULAR = "it is not a regular file but a pipe, a device or a socket"
CAUSES = {
    "fifo": NOT_REGULAR,
    "dev-zero": NOT_REGULAR,
    "folder": "a folder has this name",
    "link-loop": "a loop of symbolic links",
}


def compile_promptly(project):
    started = time.monotonic()
    done = subprocess.run([RELCOMP, "/PROJECTPATH=" + project.path], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=ENGLISH, timeout=PROMPTLY)
    return exit_code(done.returncode), done.stdout.decode("utf-8", "replace"), time.monotonic() - started


@unittest.skipUnless(RELCOMP, "RELCOMP is not set")
class Inputs(unittest.TestCase):
    def project_with_outputs(self):
        """A project compiled once, with its four outputs there."""
        project = Project("#LAMP=Q1\r\nI1=_LAMP_\r\n", "_X_ : I2\r\n")
        self.addCleanup(project.remove)
        code, out, _ = compile_promptly(project)
        self.assertEqual(code, 0, out)
        return project, {name: project.output(name) for name in OUTPUTS}

    def assert_refused(self, project, earlier, path, cause):
        code, out, took = compile_promptly(project)
        self.assertEqual(code, -1, out)
        self.assertIn("impossible to read the %s file: %s\n" % (path, cause), out)
        self.assertNotIn("error(s)", out)
        self.assertLess(took, PROMPTLY)
        for name in OUTPUTS:
            self.assertEqual(project.output(name), earlier[name], name)

    def test_what_is_not_a_regular_file_is_refused_in_every_inputs_place(self):
        for relative in ("BIN/ZUZOV2/_MAIN.ZL2", "SYMBOLS/_MAIN.SYM"):
            for kind, cause in sorted(CAUSES.items()):
                with self.subTest(file=relative, kind=kind):
                    project, earlier = self.project_with_outputs()
                    path = os.path.join(project.path, *relative.split("/"))
                    put_in_place(kind, path)
                    self.assert_refused(project, earlier, path, cause)

    def test_an_input_beyond_its_limit_is_refused_unread(self):
        for relative in ("BIN/ZUZOV2/_MAIN.ZL2", "SYMBOLS/_MAIN.SYM"):
            with self.subTest(file=relative):
                project, earlier = self.project_with_outputs()
                path = os.path.join(project.path, *relative.split("/"))
                put_in_place("sparse", path, LIMIT + 1)
                self.assert_refused(project, earlier, path,
                                    "it is larger than %d bytes, the limit for this file" % LIMIT)

    def test_an_input_at_its_limit_is_read(self):
        # The limit itself is taken: a program text that a hole fills up to it
        # (its NUL bytes end the text) compiles.
        project = Project("I1=Q1\r\n")
        self.addCleanup(project.remove)
        with open(project.program_path, "r+b") as f:
            f.truncate(LIMIT)
        code, out, _ = compile_promptly(project)
        self.assertEqual(code, 0, out)

    def test_a_missing_program_text_is_named_missing(self):
        project = Project()
        self.addCleanup(project.remove)
        code, out, _ = compile_promptly(project)
        self.assertEqual(code, -1)
        self.assertIn("impossible to read the %s file: the file does not exist\n" % project.program_path, out)

    def test_a_missing_or_dangling_symbol_file_is_a_project_without_symbols(self):
        project = Project("I1=Q1\r\n")
        self.addCleanup(project.remove)
        os.makedirs(os.path.join(project.path, "SYMBOLS"))
        os.symlink("nowhere", os.path.join(project.path, "SYMBOLS", "_MAIN.SYM"))
        code, out, _ = compile_promptly(project)
        self.assertEqual(code, 0, out)


@unittest.skipUnless(RELCOMP, "RELCOMP is not set")
class ReadOnlyMedium(unittest.TestCase):
    """A small file system of its own (root only), mounted read-only after a
    first compilation."""

    def setUp(self):
        self.mount = tempfile.mkdtemp(prefix="relcomp-ro-")
        self.addCleanup(shutil.rmtree, self.mount, True)
        if os.geteuid() != 0:
            self.skipTest("mounting a file system needs root")
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", self.mount],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", self.mount])

    def test_a_read_only_file_system_is_named_as_such(self):
        folder = os.path.join(self.mount, "BIN", "ZUZOV2")
        os.makedirs(folder)
        with open(os.path.join(folder, "_MAIN.ZL2"), "wb") as f:
            f.write(b"I1=Q1\r\n")
        project = Project.__new__(Project)
        project.path, project.bin = self.mount, folder
        code, out, _ = compile_promptly(project)
        self.assertEqual(code, 0, out)
        remounted = subprocess.run(["mount", "-o", "remount,ro", self.mount],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if remounted.returncode != 0:
            self.skipTest("cannot remount read-only here")
        self.addCleanup(subprocess.run, ["mount", "-o", "remount,rw", self.mount])
        code, out, _ = compile_promptly(project)
        self.assertEqual(code, -1, out)
        self.assertIn("impossible to write the %s file: the medium is read-only\n"
                      % os.path.join(folder, "_MAIN.BIN"), out)


if __name__ == "__main__":
    unittest.main()
