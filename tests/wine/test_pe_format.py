"""The executables of the 32-bit Windows build (the release) are 32-bit PE
for Intel 80386, and those of this 64-bit build are PE32+ for x86-64. The
32-bit build is found through RELAY_WIN32_BUILD (cache or environment
variable); without it that half is skipped."""
import os
import subprocess
import unittest

# Executables every Windows build makes; others (rellink, ovcore) are
# checked too when present.
REQUIRED = ("relcomp.exe", "hostsim.exe")


def described(path):
    return subprocess.run(["file", "-b", path], stdout=subprocess.PIPE, check=True,
                          timeout=60).stdout.decode()


def executables(build):
    found = {}
    for folder, _, names in os.walk(build):
        if "CMakeFiles" in folder or "wineprefix" in folder:
            continue
        for name in names:
            if name.endswith((".exe", ".dll")):
                found.setdefault(name, os.path.join(folder, name))
    return found


class PortableExecutableTests(unittest.TestCase):
    def check(self, build, pattern):
        found = executables(build)
        for name in REQUIRED:
            self.assertIn(name, found, "not built in %s" % build)
        for name, path in sorted(found.items()):
            with self.subTest(name):
                self.assertRegex(described(path), pattern)

    def test_win32_build_is_pe32_for_80386(self):
        build = os.environ.get("RELAY_WIN32_BUILD")
        if not build:
            self.skipTest("RELAY_WIN32_BUILD not given")
        self.check(build, r"^PE32 executable (\([^)]*\) )+Intel 80386")

    def test_this_build_is_pe32_plus_for_x86_64(self):
        self.check(os.environ["WINE_BUILD_DIR"], r"^PE32\+ executable (\([^)]*\) )+x86-64")


if __name__ == "__main__":
    unittest.main()
