"""The names of the catalogue's texts (common/catalogue/names.txt) and the
header of message identifiers the build writes from them: every English text
has one name and every name a text, or the build stops."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

CATALOGUE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "common", "catalogue")
GENERATOR = os.path.join(CATALOGUE, "gen_catalogue.py")


class MessageIds(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="catalogue-names-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        for name in os.listdir(CATALOGUE):
            if name.endswith(".txt"):
                shutil.copy(os.path.join(CATALOGUE, name), self.folder)
        self.header = os.path.join(self.folder, "message_ids.h")

    def generate(self):
        return subprocess.run([sys.executable, GENERATOR, "--ids", self.folder, self.header],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)

    def edit_names(self, old, new):
        path = os.path.join(self.folder, "names.txt")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        self.assertIn(old, text)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace(old, new, 1))

    def test_each_block_has_its_enum_with_the_catalogue_numbers(self):
        result = self.generate()
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.header) as f:
            values = dict(re.findall(r"^    (\w+) = (\d+),?$", f.read(), re.M))
        # The programs' blocks reuse numbers: the same number under two names.
        self.assertEqual(values["RELCOMP_MSG_CODE_ORIGIN"], "1")
        self.assertEqual(values["RELLINK_MSG_BANNER"], "1")
        self.assertEqual(values["MSG_NO_MEMORY"], "1028")
        english = {}
        block = None
        with open(os.path.join(CATALOGUE, "en.txt"), encoding="utf-8") as f:
            for line in f:
                if line.startswith("["):
                    block = line.strip()[1:-1]
                elif line[:1].isdigit():
                    english.setdefault(block, set()).add(line.split(" ", 1)[0])
        prefixes = {"relcomp": "RELCOMP_MSG_", "rellink": "RELLINK_MSG_", "common": "MSG_"}
        for block, numbers in english.items():
            named = {v for k, v in values.items() if k.startswith(prefixes[block])}
            self.assertEqual(named, numbers, block)

    def test_a_names_file_out_of_step_with_the_texts_stops_the_build(self):
        cases = [
            ("a text without a name", "1028 NO_MEMORY\n", "", "1028 has a text but no name"),
            ("a name without a text", "1028 NO_MEMORY\n", "1028 NO_MEMORY\n1027 SPARE\n",
             "1027 has a name but no text"),
            ("a name twice in a block", "6 PROGRAM_TOO_LARGE\n", "6 BANNER\n", "BANNER stands twice in [relcomp]"),
            ("a number twice", "6 PROGRAM_TOO_LARGE\n", "6 PROGRAM_TOO_LARGE\n6 TOO_LARGE\n",
             "6 has a name already"),
            ("a line that is no name", "1028 NO_MEMORY\n", "1028 no memory\n", "expected NUMBER NAME"),
        ]
        for what, old, new, complaint in cases:
            with self.subTest(what):
                self.setUp()
                self.edit_names(old, new)
                result = self.generate()
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(complaint, result.stderr)
                self.assertFalse(os.path.exists(self.header))


if __name__ == "__main__":
    unittest.main()
