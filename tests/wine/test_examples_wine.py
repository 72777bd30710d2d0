"""The example projects compiled by relcomp.exe under Wine: the same bytes as
the files worked out by hand under tests/fixtures/ (the checks of
tests/e2e/test_examples.py)."""
import os
import sys
import unittest

import wine_env

sys.path.insert(0, os.path.join(os.environ.get("SOURCE_DIR", os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..")), "tests", "e2e"))
from test_examples import check_example, example_names  # noqa: E402


class ExamplesUnderWine(unittest.TestCase):
    def test_examples_compile_to_the_expected_bytes(self):
        relcomp = wine_env.program("RELCOMP_EXE")

        def compile_project(project):
            done = wine_env.run([relcomp, "/PROJECTPATH=" + wine_env.win_path(project)])
            return (wine_env.signed_exit(done.returncode),
                    (done.stdout + done.stderr).decode("cp437", "replace"))

        names = example_names()
        self.assertGreaterEqual(len(names), 2)
        for name in names:
            with self.subTest(example=name):
                check_example(self, name, compile_project)


if __name__ == "__main__":
    unittest.main()
