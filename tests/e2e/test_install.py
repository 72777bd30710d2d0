"""cmake --install of the native build into a temporary prefix: every file
lands where a Linux user expects it, and the installed programs work from
there, rellink with the installed ovcore stand-in.

The build folder comes from BUILD_DIR, or else is the folder of RELCOMP when
that holds a CMakeCache.txt (relcomp is built at the top of the build folder).
"""
import os
import shutil
import subprocess
import tempfile
import unittest

from relaysim_fixture import Relay

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(HERE, "..", ".."))
RELCOMP = os.environ.get("RELCOMP", "")
TIMEOUT_S = 120


def build_dir():
    folder = os.environ.get("BUILD_DIR") or (os.path.dirname(RELCOMP) if RELCOMP else "")
    return folder if folder and os.path.exists(os.path.join(folder, "CMakeCache.txt")) else None


def read(path):
    with open(path, "rb") as f:
        return f.read()


@unittest.skipUnless(build_dir() and shutil.which("cmake"), "no build folder (BUILD_DIR or RELCOMP) or no cmake")
class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="install-")
        result = subprocess.run(["cmake", "--install", build_dir(), "--prefix", cls.prefix],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT_S)
        cls.install_output = result.stdout.decode(errors="replace")
        cls.install_code = result.returncode

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def environment(self, **values):
        env = {key: value for key, value in os.environ.items()
               if key not in ("LD_LIBRARY_PATH", "OVCORE_SCRIPT", "OVCORE_LOG") and not key.startswith("RELLINK_PORT")}
        env.update(LANG="C", LC_ALL="", LC_MESSAGES="", **values)
        return env

    def test_every_file_where_expected(self):
        self.assertEqual(self.install_code, 0, self.install_output)
        programs = ["relcomp"] + [name for name in ("rellink", "relaysim") if os.environ.get(name)]
        for name in programs:
            with self.subTest(program=name):
                self.assertTrue(os.access(self.path("bin", name), os.X_OK))
        if os.environ.get("ovcore"):
            self.assertTrue(os.path.isfile(self.path("lib", "libovcore.so")))
        for page in ("relcomp.1", "rellink.1", "relaysim.1"):
            with self.subTest(page=page):
                self.assertEqual(read(self.path("share", "man", "man1", page)),
                                 read(os.path.join(SOURCE_DIR, "docs", "man", page)))
        doc = self.path("share", "doc", "relay_target")
        for chapter in ("guide.md", "program-text.md", "messages.md", "files.md", "programs.md",
                        "virtual-relay.md"):
            with self.subTest(chapter=chapter):
                self.assertEqual(read(os.path.join(doc, chapter)), read(os.path.join(SOURCE_DIR, "docs", chapter)))
        example = os.path.join("examples", "first-project", "BIN", "ZUZOV2", "_MAIN.ZL2")
        self.assertEqual(read(os.path.join(doc, example)), read(os.path.join(SOURCE_DIR, "docs", example)))
        self.assertFalse(os.path.exists(os.path.join(doc, "examples", "make_expected.py")))
        # Nothing of the tests or the build's helpers comes along.
        self.assertEqual(sorted(os.listdir(self.path("bin"))), sorted(programs))

    def copy_first_project(self, folder):
        shutil.copytree(self.path("share", "doc", "relay_target", "examples", "first-project"),
                        os.path.join(folder, "first-project"))

    def test_installed_relcomp_compiles_the_guide_project(self):
        folder = tempfile.mkdtemp(prefix="install-run-")
        self.addCleanup(shutil.rmtree, folder, True)
        self.copy_first_project(folder)
        result = subprocess.run([self.path("bin", "relcomp"), "/PROJECTPATH=first-project"], cwd=folder,
                                env=self.environment(), stdout=subprocess.PIPE, timeout=TIMEOUT_S)
        self.assertEqual(result.returncode, 0, result.stdout)
        for output in ("_MAIN.BIN", "_MAIN.K", "_MAIN.DBG", "_MAIN.LAP"):
            with self.subTest(output=output):
                self.assertEqual(read(os.path.join(folder, "first-project", "BIN", "ZUZOV2", output)),
                                 read(os.path.join(SOURCE_DIR, "docs", "examples", "first-project", "expected",
                                                   output)))

    @unittest.skipUnless(os.environ.get("rellink") and os.environ.get("relaysim") and os.environ.get("ovcore"),
                         "rellink, relaysim or the ovcore stand-in is not built")
    def test_installed_rellink_runs_with_the_installed_standin(self):
        runpath = subprocess.run(["readelf", "-d", self.path("bin", "rellink")], stdout=subprocess.PIPE,
                                 timeout=TIMEOUT_S).stdout.decode()
        self.assertIn("$ORIGIN/../lib", runpath)

        folder = tempfile.mkdtemp(prefix="install-link-")
        self.addCleanup(shutil.rmtree, folder, True)
        self.copy_first_project(folder)
        compiled = subprocess.run([self.path("bin", "relcomp"), "/PROJECTPATH=first-project"], cwd=folder,
                                  env=self.environment(), stdout=subprocess.PIPE, timeout=TIMEOUT_S)
        self.assertEqual(compiled.returncode, 0)

        link = os.path.join(folder, "relay-com1")
        Relay(self, "--link", link, "--seed-timer-table", program=self.path("bin", "relaysim"), control=False)

        script = os.path.join(folder, "script")
        with open(script, "w") as f:
            f.write("run\nread 2 11\nread O 1\nfinish\n")
        log = os.path.join(folder, "ovcore.log")
        env = self.environment(RELLINK_PORT1=link, OVCORE_SCRIPT=script, OVCORE_LOG=log,
                               XDG_CONFIG_HOME=os.path.join(folder, "config"))
        run = subprocess.run([self.path("bin", "rellink"), "/PROJECTPATH=first-project", "/CONNECTOPTION=1"],
                             cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=TIMEOUT_S)
        self.assertEqual(run.returncode, 128, run.stderr)
        with open(log) as f:
            results = [line[len("result "):].rstrip("\n") for line in f if line.startswith("result ")]
        self.assertEqual(results, ["RUN: done", "relay in RUN", "O1 (type 1) = 0 (off)"])


if __name__ == "__main__":
    unittest.main()
