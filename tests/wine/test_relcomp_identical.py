"""The same project compiled by the native relcomp and by relcomp.exe under
Wine gives byte-identical output files. Needs the native relcomp: the cache
variable or environment variable RELCOMP_NATIVE; skipped without it."""
import os
import shutil
import subprocess
import tempfile
import unittest

import wine_env

OUTPUTS = ("_MAIN.BIN", "_MAIN.K", "_MAIN.DBG", "_MAIN.LAP")

# Projects made here, beside those in examples/: what each one exercises is
# in its name. Texts are bytes as the environment writes them (CR LF).
MADE = {
    "comments_and_blank_lines": b"; only comments\r\n\r\n   \r\n;; more\r\n",
    "definitions_and_ladder": (b"$CPU=sr3b261bd\r\n#START=I1\r\n#STOP=/I2\r\n#PUMP=Q1\r\n"
                               b"_START_+_PUMP_._STOP_=_PUMP_ ; self-holding\r\n"
                               b"I3.I4=Q2\r\n"),
    "lower_case_and_quotes": b"#name='Mixed Case'\r\ni1=q1\r\n",
    "bare_line_feeds": b"I1=Q1\nI2=Q2\n",
    "errors_remove_outputs": b"I1=Q1\r\n$IF X\r\n",
    "many_lines": (b"".join(b"; line %d\r\n" % i for i in range(3000))
                   + b"".join(b"I%X=Q%d\r\n" % (1 + i % 9, 1 + i % 4) for i in range(60))),
}


def native_relcomp():
    path = os.environ.get("RELCOMP_NATIVE")
    if not path:
        raise unittest.SkipTest("RELCOMP_NATIVE not given")
    if not os.path.isfile(path):
        raise AssertionError("RELCOMP_NATIVE names no file: %s" % path)
    return path


def projects():
    """(name, folder to copy) of every project; made ones are written to a
    temporary folder first."""
    examples = os.path.join(os.environ["SOURCE_DIR"], "examples")
    found = []
    if os.path.isdir(examples):
        for name in sorted(os.listdir(examples)):
            if os.path.isfile(os.path.join(examples, name, "BIN", "ZUZOV2", "_MAIN.ZL2")):
                found.append(("examples/" + name, os.path.join(examples, name)))
    return found


def outputs(folder):
    bin_folder = os.path.join(folder, "BIN", "ZUZOV2")
    result = {}
    for name in OUTPUTS:
        path = os.path.join(bin_folder, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                result[name] = f.read()
    return result


class IdenticalOutputTests(unittest.TestCase):
    def compare(self, name, source, work):
        native_copy = os.path.join(work, "native")
        wine_copy = os.path.join(work, "wine")
        for copy in (native_copy, wine_copy):
            shutil.copytree(source, copy)
            for stale in OUTPUTS:
                path = os.path.join(copy, "BIN", "ZUZOV2", stale)
                if os.path.exists(path):
                    os.remove(path)
        native = subprocess.run([native_relcomp(), "/PROJECTPATH=" + native_copy],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=120)
        windows = wine_env.run([wine_env.program("RELCOMP_EXE"),
                                "/PROJECTPATH=" + wine_env.win_path(wine_copy)], timeout=120)
        self.assertEqual(wine_env.signed_exit(windows.returncode),
                         wine_env.signed_exit(native.returncode),
                         (native.stdout, windows.stdout))
        native_files, wine_files = outputs(native_copy), outputs(wine_copy)
        self.assertEqual(sorted(wine_files), sorted(native_files))
        for file_name in native_files:
            self.assertEqual(wine_files[file_name], native_files[file_name],
                             "%s differs for %s" % (file_name, name))
        return native.returncode, native_files

    def test_every_project_gives_the_same_files(self):
        native_relcomp()
        found = projects()
        with tempfile.TemporaryDirectory(prefix="relcomp-same-") as made:
            for name, text in MADE.items():
                folder = os.path.join(made, name, "BIN", "ZUZOV2")
                os.makedirs(folder)
                with open(os.path.join(folder, "_MAIN.ZL2"), "wb") as f:
                    f.write(text)
                found.append((name, os.path.join(made, name)))
            produced = 0
            for name, source in found:
                with self.subTest(name), tempfile.TemporaryDirectory(prefix="relcomp-same-") as work:
                    code, files = self.compare(name, source, work)
                    produced += code == 0 and "_MAIN.BIN" in files
            # the comparison means something only where files were written
            self.assertGreaterEqual(produced, 3)


if __name__ == "__main__":
    unittest.main()
