"""relcomp.exe without a host window, under Wine: texts go to standard output
converted to the OEM code page, line ends as the texts carry them, and the
progress spinner never reaches standard output (it goes to the console
device, which a run without a console does not have)."""
import os
import tempfile
import unittest

import wine_env

BANNER_LINE = b"ZUZOV2 V8.006 compiler\r\n"


def relcomp(project_path):
    done = wine_env.run([wine_env.program("RELCOMP_EXE"), "/PROJECTPATH=" + project_path],
                        timeout=120)
    return wine_env.signed_exit(done.returncode), done.stdout


class ConsoleTests(unittest.TestCase):
    def test_system_message_in_oem_with_a_line_feed(self):
        with tempfile.TemporaryDirectory(prefix="relcomp-console-") as base:
            # a project folder named with Windows-1252 letters, not there
            missing = wine_env.win_path(base) + "\\Projekt-\u00e9t\u00e9-\u00fcber"
            code, out = relcomp(missing)
            self.assertEqual(code, -1)
            path = missing.encode("cp1252") + b"\\BIN\\ZUZOV2\\_MAIN.ZL2"
            message = b"impossible to read the %s file: the file does not exist\n" % path
            oem = message.replace(b"\xe9", b"\x82").replace(b"\xfc", b"\x81")
            self.assertEqual(out, BANNER_LINE + oem)

    def test_clean_run_prints_lines_and_summary_without_progress(self):
        with tempfile.TemporaryDirectory(prefix="relcomp-console-") as base:
            folder = os.path.join(base, "BIN", "ZUZOV2")
            os.makedirs(folder)
            with open(os.path.join(folder, "_MAIN.ZL2"), "wb") as f:
                f.write(b"".join(b"; line %d\r\n" % i for i in range(3000)) + b"I1=Q1\r\n")
            code, out = relcomp(wine_env.win_path(base))
            self.assertEqual(code, 0, out)
            self.assertTrue(out.startswith(BANNER_LINE), out)
            self.assertTrue(out.endswith(b"\r\n0 error(s), 0 warning(s)\r\n"), out)
            self.assertNotIn(b"%", out, "progress on standard output")
            self.assertNotIn(b"\r\r", out, "line ends doubled")


if __name__ == "__main__":
    unittest.main()
