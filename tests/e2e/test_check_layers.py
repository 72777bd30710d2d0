"""scripts/check_layers.py over a small tree of its own and a build folder
made for it: the layer map decides what each file may include, the form of
the platform not built is checked as the one built, and circles of includes
and of calls between object files are found.

The tree: base/ at the bottom; top/ above it; top/posix and top/win32 are the
two forms of one layer (posix compiled), which sees base/ and top/ids.h
only; top/ids.h is a header that no library compiles.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(HERE, "..", ".."))
SCRIPT = os.path.join(SOURCE_DIR, "scripts", "check_layers.py")

LIBRARIES = [
    {"library": "base", "sources": ["base/base.cpp"], "headers": ["base"], "forms": []},
    {"library": "top", "sources": ["top/top.cpp"], "headers": ["base", "top"], "forms": []},
    {"library": "form", "sources": ["top/posix/form.cpp"], "headers": ["base", "top/ids.h", "top/posix"],
     "forms": ["top/win32", "top/posix"]},
]
FORM = '#include "base/base.h"\n#include "top/ids.h"\nint form_value(void) { return base_value() + ID_ONE; }\n'
FILES = {
    "base/base.h": "int base_value(void);\n",
    "base/base.cpp": '#include "base/base.h"\nint base_value(void) { return 1; }\n',
    "top/top.h": "int top_value(void);\n",
    "top/top.cpp": '#include "base/base.h"\n#include "top/top.h"\nint top_value(void) { return base_value() + 1; }\n',
    "top/ids.h": "enum { ID_ONE = 1 };\n",
    "top/posix/form.cpp": FORM,
    "top/win32/form.cpp": FORM,
}
COMPILED = ["base/base.cpp", "top/top.cpp", "top/posix/form.cpp"]

# (case, file, text added at its end, libraries of the map left out, a finding the check must print)
CASES = [
    ("an include up a layer", "base/base.cpp", '#include "top/top.h"\n', [],
     "base/base.cpp (base) includes top/top.h (top): not a layer it may use"),
    ("the same include makes a circle", "base/base.cpp", '#include "top/top.h"\n', [],
     "circle between base/base, top/top"),
    ("the form not built", "top/win32/form.cpp", '#include "top/top.h"\n', [],
     "top/win32/form.cpp (top/win32) includes top/top.h (top): not a layer it may use"),
    ("the form built", "top/posix/form.cpp", '#include "top/top.h"\n', [],
     "top/posix/form.cpp (top/posix) includes top/top.h (top): not a layer it may use"),
    ("a header that stands alone", "top/ids.h", '#include "base/base.h"\n', [],
     "top/ids.h (top/ids.h) includes base/base.h (base): not a layer it may use"),
    ("a header that is no file", "top/win32/form.cpp", '#include "top/gone.h"\n', [],
     "top/win32/form.cpp: includes top/gone.h, which is no file of the tree"),
    ("a call up a layer, without an include", "base/base.cpp",
     "int top_value(void);\nint base_twice(void) { return top_value() * 2; }\n", [],
     "circle between base/base, top/top"),
    ("a library missing from the map", "top/top.cpp", "", ["top"],
     "top/top.cpp: in no layer of the build's map"),
]


class CheckLayers(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="layers-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        os.makedirs(os.path.join(self.root, "scripts"))
        shutil.copy(SCRIPT, os.path.join(self.root, "scripts"))  # it checks the tree it stands in
        self.build = os.path.join(self.root, "build")
        os.makedirs(self.build)
        for path, text in FILES.items():
            self.write(path, text)

    def write(self, path, text, append=False):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "a" if append else "w") as f:
            f.write(text)

    def check(self, left_out=()):
        """Writes the map and the objects as a build would, runs the check:
        (exit status, lines printed)."""
        with open(os.path.join(self.build, "layer_map.jsonl"), "w") as f:
            for library in LIBRARIES:
                if library["library"] not in left_out:
                    f.write(json.dumps(library) + "\n")
        commands = []
        for source in COMPILED:
            obj = source.replace("/", "_") + ".o"
            command = "c++ -I%s -c %s -o %s" % (self.root, os.path.join(self.root, source), obj)
            subprocess.run(command.split(), cwd=self.build, check=True)
            commands.append({"directory": self.build, "command": command, "file": os.path.join(self.root, source)})
        with open(os.path.join(self.build, "compile_commands.json"), "w") as f:
            json.dump(commands, f)
        run = subprocess.run([sys.executable, os.path.join(self.root, "scripts", "check_layers.py"), self.build],
                             capture_output=True, text=True, timeout=120)
        return run.returncode, run.stdout.splitlines()

    def test_the_tree_as_made_is_clean(self):
        status, lines = self.check()
        self.assertEqual(status, 0, lines)
        self.assertEqual(lines, ["layers: 7 source files, 5 layers, includes and calls: clean"])

    def test_findings(self):
        for case, path, added, left_out, finding in CASES:
            with self.subTest(case=case):
                self.setUp()
                self.write(path, added, append=True)
                status, lines = self.check(left_out)
                self.assertEqual(status, 1, lines)
                self.assertIn(finding, lines)

    def test_a_build_without_a_map_is_refused(self):
        run = subprocess.run([sys.executable, SCRIPT, self.build], capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 1)
        self.assertIn("no layer map", run.stdout)


if __name__ == "__main__":
    unittest.main()
