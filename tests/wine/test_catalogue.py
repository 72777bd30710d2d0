"""The string tables built into the Windows programs: LoadString under Wine
gives, for every number of the English catalogue, exactly its text, and no
number that the catalogue lacks."""
import os
import re
import unittest

import wine_env

LINE = re.compile(r'^(\d+) "(.*)"$')
ESCAPES = {"r": "\r", "n": "\n", "t": "\t", "\\": "\\", '"': '"'}


def catalogue(language, blocks):
    """{number: bytes} of the given blocks of a catalogue file, read here
    independently of the generator."""
    path = os.path.join(os.environ["SOURCE_DIR"], "common", "catalogue", language + ".txt")
    texts, block = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                block = line.strip("[]")
                continue
            number, text = LINE.match(line).groups()
            text = re.sub(r"\\(.)", lambda m: ESCAPES[m.group(1)], text)
            if block in blocks:
                texts[int(number)] = text.encode("cp1252")
    return texts


def loaded(variable):
    done = wine_env.run([wine_env.program(variable)], timeout=120)
    if done.returncode != 0:
        raise AssertionError("%s: exit %d %r" % (variable, done.returncode, done.stderr))
    texts = {}
    for line in done.stdout.decode("ascii").splitlines():
        number, hexed = line.split(" ")
        texts[int(number)] = bytes.fromhex(hexed)
    return texts


class CatalogueTests(unittest.TestCase):
    def test_english_texts_of_each_program(self):
        for program, variable in (("relcomp", "CATALOGUE_PROBE_RELCOMP"),
                                  ("rellink", "CATALOGUE_PROBE_RELLINK")):
            with self.subTest(program):
                expected = catalogue("en", (program, "common"))
                got = loaded(variable)
                self.assertEqual(sorted(got), sorted(expected))
                for number in expected:
                    self.assertEqual(got[number], expected[number], "text %d" % number)
                self.assertEqual(got[1069], b"0x09")


if __name__ == "__main__":
    unittest.main()
