"""relcomp.exe's outputs under Wine, through the Windows file operations: a
compilation replaces the earlier set and removes the _MAIN.DBG it does not
write, a folder in an output's place stops it before anything changes, and
after errors an output that cannot be removed ends the run with -1. Inputs
that are no files on a disk are refused with their cause, the outputs kept."""
import os
import tempfile
import unittest

import wine_env

OUTPUTS = ("_MAIN.BIN", "_MAIN.K", "_MAIN.DBG", "_MAIN.LAP")


class OutputTests(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.TemporaryDirectory(prefix="relcomp-outputs-")
        self.addCleanup(self.base.cleanup)
        self.folder = os.path.join(self.base.name, "BIN", "ZUZOV2")
        os.makedirs(self.folder)

    def compile(self, program):
        with open(os.path.join(self.folder, "_MAIN.ZL2"), "wb") as f:
            f.write(program)
        done = wine_env.run([wine_env.program("RELCOMP_EXE"), "/PROJECTPATH=" + wine_env.win_path(self.base.name)],
                            timeout=120)
        return wine_env.signed_exit(done.returncode), done.stdout

    def names(self):
        return sorted(name for name in os.listdir(self.folder) if name != "_MAIN.ZL2")

    def read(self, name):
        with open(os.path.join(self.folder, name), "rb") as f:
            return f.read()

    def place(self, name):
        return (wine_env.win_path(self.base.name) + "\\BIN\\ZUZOV2\\" + name).encode("cp1252")

    def test_outputs_replace_the_earlier_set_and_a_stale_debug_text_goes(self):
        code, out = self.compile(b"#LAMP=Q1\r\nI1=_LAMP_\r\n")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.read("_MAIN.DBG"), b"#LAMP=Q1\r\n")
        code, out = self.compile(b"I2=Q2\r\n")
        self.assertEqual(code, 0, out)
        # The record beside them; the folder's lock file went with the lock.
        self.assertEqual(self.names(), ["_MAIN.BIN", "_MAIN.K", "_MAIN.LAP", "_MAIN.REC"])
        self.assertEqual(self.read("_MAIN.LAP"), b"L1 I2=Q2\r\n")
        self.assertIn(b"\r\n_MAIN.DBG none\r\n", self.read("_MAIN.REC"))

    def test_a_folder_in_place_of_an_output_changes_nothing(self):
        for name in OUTPUTS[:3]:
            with open(os.path.join(self.folder, name), "wb") as f:
                f.write(b"earlier\r\n")
        os.makedirs(os.path.join(self.folder, "_MAIN.LAP"))
        code, out = self.compile(b"#LAMP=Q1\r\nI1=_LAMP_\r\n")
        self.assertEqual(code, -1, out)
        self.assertIn(b"impossible to put the %s file in place: a folder has this name" % self.place("_MAIN.LAP"),
                      out)
        self.assertEqual(self.names(), sorted(OUTPUTS))
        for name in OUTPUTS[:3]:
            self.assertEqual(self.read(name), b"earlier\r\n", name)

    def test_after_errors_an_output_that_stays_ends_with_minus_one(self):
        os.makedirs(os.path.join(self.folder, "_MAIN.K", "inside"))
        code, out = self.compile(b"#B\r\n")
        self.assertEqual(code, -1, out)
        self.assertIn(b"impossible to remove the %s file: a folder has this name" % self.place("_MAIN.K"), out)


    def test_inputs_that_are_no_files_are_refused_and_the_outputs_kept(self):
        code, out = self.compile(b"#LAMP=Q1\r\nI1=_LAMP_\r\n")
        self.assertEqual(code, 0, out)
        earlier = {name: self.read(name) for name in OUTPUTS}
        program = os.path.join(self.folder, "_MAIN.ZL2")
        symbols = os.path.join(self.base.name, "SYMBOLS", "_MAIN.SYM")
        os.makedirs(os.path.dirname(symbols))
        cases = [
            (program, "folder", b"a folder has this name"),
            (program, "fifo", b"it is not a regular file but a pipe, a device or a socket"),
            (program, "dev-zero", b"it is not a regular file but a pipe, a device or a socket"),
            (symbols, "fifo", b"it is not a regular file but a pipe, a device or a socket"),
            (symbols, "sparse", b"it is larger than 67108864 bytes, the limit for this file"),
        ]
        for path, kind, cause in cases:
            with self.subTest(path=path, kind=kind):
                if path == program:
                    os.remove(program)
                if kind == "folder":
                    os.makedirs(path)
                elif kind == "fifo":
                    os.mkfifo(path)
                elif kind == "dev-zero":
                    os.symlink("/dev/zero", path)
                else:
                    with open(path, "wb") as f:
                        f.truncate((64 << 20) + 1)   # a hole: no disk is used
                done = wine_env.run([wine_env.program("RELCOMP_EXE"),
                                     "/PROJECTPATH=" + wine_env.win_path(self.base.name)], timeout=60)
                code, out = wine_env.signed_exit(done.returncode), done.stdout
                if kind == "folder":
                    os.rmdir(path)
                else:
                    os.remove(path)
                if path == program:
                    with open(program, "wb") as f:
                        f.write(b"#LAMP=Q1\r\nI1=_LAMP_\r\n")
                self.assertEqual(code, -1, out)
                shown = (wine_env.win_path(path)).encode("cp1252")
                self.assertIn(b"impossible to read the %s file: %s" % (shown, cause), out)
                for name in OUTPUTS:
                    self.assertEqual(self.read(name), earlier[name], name)


if __name__ == "__main__":
    unittest.main()
