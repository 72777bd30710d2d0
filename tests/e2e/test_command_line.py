"""The programs' command lines on Linux: -h, --help, --version, the project
folder alone, and the lines for a command line that cannot be taken.

ctest names the programs in the environment: RELCOMP, rellink, relaysim.
"""
import os
import subprocess
import unittest

from relcomp_project import Project, exit_code

RELCOMP = os.environ.get("RELCOMP")
RELLINK = os.environ.get("rellink")
RUN_TIMEOUT_S = 60


def usage():
    """What relcomp --help prints."""
    return run(RELCOMP, ["--help"], english())[1]


def english(**more):
    env = dict(os.environ, LANG="en_US.UTF-8", LC_ALL="", LC_MESSAGES="")
    for name in [n for n in env if n.startswith("RELLINK_PORT") or n.startswith("OVCORE_")]:
        del env[name]
    env.update(more)
    return env


def run(program, arguments, env, cwd=None):
    result = subprocess.run([program, *arguments], env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=RUN_TIMEOUT_S)
    return exit_code(result.returncode), result.stdout.decode("utf-8"), result.stderr.decode("utf-8")


@unittest.skipUnless(RELCOMP, "RELCOMP is not set")
class RelcompCommandLine(unittest.TestCase):
    def setUp(self):
        self.project = Project("I1=Q1\r\n")
        self.addCleanup(self.project.remove)
        self.other = Project("I1=Q2\r\n")
        self.addCleanup(self.other.remove)

    def test_table(self):
        p, o = self.project.path, self.other.path
        banner = "ZUZOV2 V8.006 compiler\n"
        # arguments, exit code, start of standard output, standard error, is p compiled
        cases = [
            (["--help"], 0, "Usage: relcomp FOLDER\n", "", False),
            (["-h", "/NOSUCH=1"], 0, "Usage: relcomp FOLDER\n", "", False),
            (["--version"], 0, banner + "built with the C++ compiler ", "", False),
            ([p], 0, banner, "", True),
            (["--", p], 0, banner, "", True),
            (["/MESSAGEHANDLE=1F", p], 0, banner, "", True),   # no window on Linux: the console
            (["/PROJECTPATH=" + p], 0, banner, "", True),
            (["/projectpath=" + p], -3, "", "relcomp: unknown option /projectpath=%s; see relcomp --help\n" % p,
             False),
            (["/NOSUCH=1", p], -3, "", "relcomp: unknown option /NOSUCH=1; see relcomp --help\n", False),
            ([p, "-x"], -3, "", "relcomp: unknown option -x; see relcomp --help\n", False),
            ([p, o], -3, "", "relcomp: two project folders, %s and %s; give one (see relcomp --help)\n" % (p, o),
             False),
            ([p, "/PROJECTPATH=" + o], -3, "",
             "relcomp: two project folders, %s and /PROJECTPATH=%s; give one (see relcomp --help)\n" % (p, o), False),
            # No folder would be the root's: the help instead, on standard error.
            ([], -3, "", usage(), False),
            (["/MESSAGEHANDLE=1F"], -3, "", usage(), False),
            # The program text in the folder's place: the folder it lies in.
            ([p + "/BIN/ZUZOV2/_MAIN.ZL2"], -3, "",
             "relcomp: %s/BIN/ZUZOV2/_MAIN.ZL2 names the program text, not the project folder; give the folder: "
             "relcomp %s\n" % (p, p), False),
        ]
        for arguments, code, out_start, err, compiled in cases:
            with self.subTest(arguments=arguments):
                for project in (self.project, self.other):
                    for name in ("_MAIN.BIN", "_MAIN.LAP"):
                        if project.output(name) is not None:
                            os.remove(os.path.join(project.bin, name))
                got_code, out, got_err = run(RELCOMP, arguments, english())
                self.assertEqual((got_code, got_err), (code, err), out)
                self.assertTrue(out.startswith(out_start), out)
                self.assertNotIn("\r", out)
                self.assertEqual(self.project.output("_MAIN.BIN") is not None, compiled)
                self.assertIsNone(self.other.output("_MAIN.BIN"))

    def test_program_text_in_the_folders_place_from_within_the_project(self):
        # The folder as the shell takes it: "." for none, after -- where it
        # would read as an option.
        cases = [(["BIN/ZUZOV2/_MAIN.ZL2"], self.project.path, "relcomp .\n"),
                 (["./BIN/ZUZOV2/_MAIN.ZL2"], self.project.path, "relcomp .\n"),
                 (["/BIN/ZUZOV2/_MAIN.ZL2"], None, "relcomp -- /\n"),
                 (["--", "-x/BIN/ZUZOV2/_MAIN.ZL2"], None, "relcomp -- -x\n")]
        for arguments, cwd, end in cases:
            with self.subTest(arguments=arguments):
                code, out, err = run(RELCOMP, arguments, english(), cwd=cwd)
                self.assertEqual((code, out), (-3, ""))
                self.assertTrue(err.endswith("; give the folder: " + end), err)
        # Not in a project's place: the layout it wants.
        code, out, err = run(RELCOMP, ["--", "-x/_MAIN.ZL2"], english())
        self.assertEqual((code, err), (-3, "relcomp: -x/_MAIN.ZL2 names a program text, not the project folder; give "
                                           "the folder that holds BIN/ZUZOV2/_MAIN.ZL2 (see relcomp --help)\n"))

    def test_relative_folder_and_help_in_the_users_language(self):
        code, out, err = run(RELCOMP, [os.path.basename(self.project.path)], english(),
                             cwd=os.path.dirname(self.project.path))
        self.assertEqual(code, 0, out + err)
        self.assertTrue(out.endswith("0 error(s), 0 warning(s)\n"), out)
        code, out, err = run(RELCOMP, ["--help"], english(LANG="de_DE.UTF-8"))
        self.assertEqual(code, 0)
        self.assertTrue(out.startswith("Aufruf: relcomp ORDNER\n"), out)
        code, out, err = run(RELCOMP, ["-q"], english(LANG="sv_SE.UTF-8"))
        self.assertEqual((code, err), (-3, "relcomp: okänd flagga -q; se relcomp --help\n"))


@unittest.skipUnless(RELLINK, "rellink is not set")
class RellinkCommandLine(unittest.TestCase):
    def test_table(self):
        # A port that cannot be opened: any run that went as far as the port
        # would end with its message instead.
        env = english(RELLINK_PORT1="/nonexistent/tty", XDG_CONFIG_HOME="/nonexistent")
        cases = [
            (["--help"], 0, "Usage: rellink FOLDER [options]\n", ""),
            (["-h"], 0, "Usage: rellink FOLDER [options]\n", ""),
            (["--version", "/SETUP"], 0, "ZUZOV2 V8.005 dialogue module\nbuilt with the C++ compiler ", ""),
            (["-x"], -1, "", "rellink: unknown option -x; see rellink --help\n"),
            (["hall", "/CONNECTOPTION=1", "--connect"], -1, "", "rellink: unknown option --connect; see rellink --help\n"),
            (["hall", "barn"], -1, "", "rellink: two project folders, hall and barn; give one (see rellink --help)\n"),
            (["/PROJECTPATH=hall", "barn"], -1, "",
             "rellink: two project folders, /PROJECTPATH=hall and barn; give one (see rellink --help)\n"),
            # A slash option it does not know, or knows in another case, or a
            # value its option does not take: named before the port is opened.
            (["hall", "/connectoption=1"], -1, "", "rellink: unknown option /connectoption=1; see rellink --help\n"),
            (["/CONECTOPTION=1", "hall"], -1, "", "rellink: unknown option /CONECTOPTION=1; see rellink --help\n"),
            (["hall", "/EXECUTORINSTANCE=4", "/CONNECTOPTION=1"], -1, "",
             "rellink: invalid value in /EXECUTORINSTANCE=4; see rellink --help\n"),
            # A path too long to hold is refused with its limit, whole.
            (["/PROJECTPATH=" + "h" * 262, "/CONNECTOPTION=1"], -1, "",
             "rellink: the project folder %s is longer than 259 characters; give a shorter path, such as a "
             "symbolic link (see rellink --help)\n" % ("h" * 262)),
            # The folder alone is taken: the run goes on to the port.
            (["hall"], -1, "", "ZUZOV2 dialogue module: error: Fatal error: access to communication port impossible"),
        ]
        for arguments, code, out_start, err in cases:
            with self.subTest(arguments=arguments):
                got_code, out, got_err = run(RELLINK, arguments, env)
                self.assertEqual(got_code, code, out + got_err)
                if err.endswith("\n") or not err:
                    self.assertEqual(got_err, err)
                else:
                    self.assertTrue(got_err.startswith(err), got_err)
                self.assertTrue(out.startswith(out_start), out)
        code, out, err = run(RELLINK, ["--help"], env)
        for word in ("ZUZOV2.SET", "target19.conf", "RELLINK_PORTn", "OVCORE_SCRIPT", "OVCORE_LOG", "128"):
            self.assertIn(word, out)


@unittest.skipUnless(RELCOMP and RELLINK, "RELCOMP and rellink are not set")
class Utf8Names(unittest.TestCase):
    """A file name in the user's UTF-8 is printed as the bytes it is, beside
    the catalogue's texts, which are converted (the German ä)."""

    def setUp(self):
        self.project = Project("I1=Q1\r\nI1=Q1=Q2\r\n")
        self.addCleanup(self.project.remove)
        self.folder = os.path.join(self.project.path, "Pumpe-Süd")
        os.makedirs(self.folder)
        os.rename(os.path.join(self.project.path, "BIN"), os.path.join(self.folder, "BIN"))

    def test_both_programs(self):
        german = english(LANG="de_DE.UTF-8")
        code, out, err = run(RELCOMP, ["--diagnostics=classic", self.folder], english())
        self.assertEqual(code, -2, out + err)
        self.assertIn("(l=00002,p=%s/BIN/ZUZOV2/_MAIN.ZL2) : error : " % self.folder, out)
        text = os.path.join(self.folder, "_MAIN.ZL2")
        code, out, err = run(RELCOMP, [text], german)
        self.assertEqual((code, err), (-3, "relcomp: %s bezeichnet einen Programmtext, nicht den Projektordner; bitte "
                                           "den Ordner angeben, der BIN/ZUZOV2/_MAIN.ZL2 enthält (siehe relcomp "
                                           "--help)\n" % text))
        device = os.path.join(self.folder, "tty")
        code, out, err = run(RELLINK, [self.folder], english(LANG="de_DE.UTF-8", RELLINK_PORT1=device,
                                                             XDG_CONFIG_HOME="/nonexistent"))
        self.assertEqual(code, -1)
        self.assertTrue(err.endswith("\nPort 1, Gerät %s: nicht gefunden.\n" % device), err)


if __name__ == "__main__":
    unittest.main()
