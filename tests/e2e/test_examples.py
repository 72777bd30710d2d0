"""The example projects under examples/ compiled by relcomp, every output
compared byte for byte with the files worked out by hand under
tests/fixtures/<name>/. Every example with a fixture folder is checked.

The checks are shared with the Windows test under Wine (tests/wine), which
passes its own way of running relcomp.exe."""
import os
import shutil
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(HERE, "..", ".."))
EXAMPLES = os.path.join(SOURCE_DIR, "examples")
FIXTURES = os.path.join(SOURCE_DIR, "tests", "fixtures")
OUTPUTS = ("_MAIN.BIN", "_MAIN.K", "_MAIN.DBG", "_MAIN.LAP")
LEFT_BEHIND = b"left by an earlier run\r\n"
# Warnings an example gives for what it leaves to the relay or does twice:
# default_model's T1 and tables_symbols' T2 have no $TTB and no $TPRED, and
# tables_symbols drives _LAMP3_ (Q3) from two ladder lines.
WARNINGS = {"default_model": 2, "tables_symbols": 3}


def example_names():
    """Examples that have a fixture folder."""
    if not os.path.isdir(FIXTURES):
        return []
    return sorted(name for name in os.listdir(FIXTURES)
                  if os.path.isdir(os.path.join(FIXTURES, name))
                  and os.path.isdir(os.path.join(EXAMPLES, name)))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def check_example(test, name, compile_project):
    """Copies the example to a temporary folder, compiles it with
    compile_project(folder) -> (exit code, output text) and compares the
    outputs. An output the fixture leaves out is not written, and a file of
    that name left by an earlier run is removed: it belongs to another
    compilation."""
    folder = tempfile.mkdtemp(prefix="example-")
    try:
        project = os.path.join(folder, name)
        shutil.copytree(os.path.join(EXAMPLES, name), project)
        outputs = os.path.join(project, "BIN", "ZUZOV2")
        expected_names = set(os.listdir(os.path.join(FIXTURES, name)))
        for output in OUTPUTS:
            if output not in expected_names:
                with open(os.path.join(outputs, output), "wb") as f:
                    f.write(LEFT_BEHIND)

        code, text = compile_project(project)
        test.assertEqual(code, 0, text)
        test.assertIn("0 error(s), %u warning(s)" % WARNINGS.get(name, 0), text)
        for output in OUTPUTS:
            with test.subTest(example=name, output=output):
                path = os.path.join(outputs, output)
                if output in expected_names:
                    test.assertEqual(read(path), read(os.path.join(FIXTURES, name, output)))
                else:
                    test.assertFalse(os.path.lexists(path), output)
        return text
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def expected_free_lines(name):
    """Lines free as the fixture's image shows them: grid lines after the
    last one that is not all zero."""
    grid = read(os.path.join(FIXTURES, name, "_MAIN.BIN"))[12:]
    used = 0
    for i in range(120):
        if any(grid[i * 12:(i + 1) * 12]):
            used = i + 1
    return 120 - used


class Examples(unittest.TestCase):
    def test_there_are_examples(self):
        self.assertGreaterEqual(len(example_names()), 2)

    @unittest.skipUnless(os.environ.get("RELCOMP"), "RELCOMP is not set")
    def test_examples_compile_to_the_expected_bytes(self):
        from relcomp_project import run_relcomp
        env = dict(os.environ, LANG="en_US.UTF-8", LC_ALL="", LC_MESSAGES="")
        for name in example_names():
            with self.subTest(example=name):
                text = check_example(
                    self, name, lambda project: run_relcomp("/PROJECTPATH=" + project, env=env))
                self.assertIn("%u lines free" % expected_free_lines(name), text)


if __name__ == "__main__":
    unittest.main()
