"""rellink's files, as only regular files: _MAIN.BIN, _MAIN.K and _MAIN.DBG,
the project's CONF/ZUZOV2.SET, the user's settings file, and the ovcore
stand-in's OVCORE_SCRIPT. A named pipe, a device through a link, a folder or
a loop of links in a file's place, or a file beyond its limit, is refused at
once (never waited on) with the file and the cause named; _MAIN.K and
_MAIN.DBG that relcomp cannot have written (a time base above 5, a NUL byte)
are refused too.

ctest names the programs in the environment: RELCOMP, rellink, relaysim.
"""
import os
import subprocess
import time
import unittest

from relaysim_fixture import RELCOMP, RELLINK, RELAYSIM, Session, signed
from relcomp_project import put_in_place
import relaysim_fixture

PROMPTLY = 20        # seconds: a run that waits on a file is killed here and fails
PROGRAM = "#I1=I1\r\n#O1=Q1\r\n$TPRED 1=150\r\n$TTB 1=10MS\r\nI1=Q1\r\n"
NOT_REGULAR = "is not a regular file but a pipe, a device or a socket"
KINDS = {
    "fifo": NOT_REGULAR,
    "dev-zero": NOT_REGULAR,
    "folder": "is a folder",
    "link-loop": "is a loop of symbolic links",
}


class Relay(relaysim_fixture.Relay):
    def __init__(self, test):
        super().__init__(test, "--seed-timer-table")


@unittest.skipUnless(RELCOMP and RELLINK and RELAYSIM, "needs RELCOMP, rellink and relaysim")
class Inputs(unittest.TestCase):
    def setUp(self):
        self.session = Session(self, "rellink-inputs-")
        self.project, self.bin = self.session.project, self.session.bin

    def run_rellink(self, arguments, devices, script="read I 1\n", env=None):
        started = time.monotonic()
        result = subprocess.run([RELLINK, *arguments], env=env or self.session.environment(devices, script),
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=PROMPTLY)
        return signed(result.returncode), result.stderr.decode(), time.monotonic() - started

    def refusal(self, text):
        return "ZUZOV2 dialogue module: error: %s\n" % text

    def test_settings_files_that_are_not_regular_files_end_the_run_before_the_port(self):
        files = [os.path.join(self.project, "CONF", "ZUZOV2.SET"),
                 os.path.join(self.session.config, "VOSK", "ORVAN7", "target19.conf")]
        for path in files:
            for kind, reason in sorted(KINDS.items()):
                for setup in ([], ["/SETUP"]):
                    with self.subTest(file=path, kind=kind, setup=setup):
                        put_in_place(kind, path)
                        self.addCleanup(subprocess.run, ["rm", "-rf", path, path + ".other"])
                        code, err, _ = self.run_rellink(["/PROJECTPATH=" + self.project] + setup, {})
                        subprocess.run(["rm", "-rf", path, path + ".other"])
                        self.assertEqual(code, -1, err)
                        self.assertEqual(err, self.refusal("The settings file %s %s: correct or remove it."
                                                           % (path, reason)))

    def test_program_files_that_are_not_regular_files_are_refused_before_the_relay_is_touched(self):
        self.session.compile(PROGRAM)
        relay = Relay(self)
        cases = [(name, kind, reason) for name in ("_MAIN.BIN", "_MAIN.K", "_MAIN.DBG")
                 for kind, reason in sorted(KINDS.items())]
        cases += [("_MAIN.BIN", "sparse", "is larger than 65536 bytes, the limit for this file"),
                  ("_MAIN.K", "sparse", "is larger than 65536 bytes, the limit for this file"),
                  ("_MAIN.DBG", "sparse", "is larger than 67108864 bytes, the limit for this file")]
        sizes = {"_MAIN.BIN": 65537, "_MAIN.K": 65537, "_MAIN.DBG": (64 << 20) + 1}
        for name, kind, reason in cases:
            with self.subTest(file=name, kind=kind):
                path = os.path.join(self.bin, name)
                with open(path, "rb") as f:
                    kept = f.read()
                put_in_place(kind, path, sizes[name])
                before = relay.memory()
                code, err, _ = self.run_rellink(["/PROJECTPATH=" + self.project, "/CONNECTOPTION=1"],
                                                {1: relay.path})
                subprocess.run(["rm", "-rf", path, path + ".other"])
                with open(path, "wb") as f:
                    f.write(kept)
                self.assertEqual(code, -1, err)
                self.assertEqual(err, self.refusal("Nothing was sent to the relay: the file %s %s." % (path, reason)))
                self.assertEqual(relay.memory(), before)   # nothing was written
                time.sleep(1.0)   # a reply still on its way is let through

    def test_files_relcomp_cannot_have_written_are_refused(self):
        self.session.compile(PROGRAM)
        relay = Relay(self)
        side = os.path.join(self.bin, "_MAIN.K")
        debug = os.path.join(self.bin, "_MAIN.DBG")
        with open(side, "rb") as f:
            tables = bytearray(f.read())
        with open(debug, "rb") as f:
            definitions = f.read()
        tables[36 + 2 * 4] = 6   # timer 5's time base
        with open(side, "wb") as f:
            f.write(tables)
        # Files made by hand carry no record of a compilation: the file's own
        # fault is what refuses them.
        os.remove(os.path.join(self.bin, "_MAIN.REC"))
        code, err, _ = self.run_rellink(["/PROJECTPATH=" + self.project, "/CONNECTOPTION=1"], {1: relay.path})
        self.assertEqual(code, -1, err)
        self.assertEqual(err, self.refusal("Nothing was sent to the relay: the file %s gives timer 5 the time base 6, "
                                           "which no compilation writes (0 to 5)." % side))
        time.sleep(1.0)
        self.session.compile(PROGRAM)
        with open(debug, "wb") as f:
            f.write(b"#M2=M1\x00X\r\n" + definitions)
        os.remove(os.path.join(self.bin, "_MAIN.REC"))
        for arguments, text in [
                (["/CONNECTOPTION=1"], "Nothing was sent to the relay: the file %s %s."),
                ([], "The variables cannot be served: the file %s %s.")]:
            with self.subTest(arguments=arguments):
                code, err, _ = self.run_rellink(["/PROJECTPATH=" + self.project] + arguments, {1: relay.path})
                self.assertEqual(code, -1, err)
                self.assertEqual(err, self.refusal(text % (debug, "holds a NUL byte at offset 6 and so is not a "
                                                                  "definitions text")))
                time.sleep(1.0)

    def test_a_debug_text_that_is_a_pipe_is_not_waited_on_after_the_identification(self):
        self.session.compile(PROGRAM)
        relay = Relay(self)
        debug = os.path.join(self.bin, "_MAIN.DBG")
        put_in_place("fifo", debug)
        code, err, took = self.run_rellink(["/PROJECTPATH=" + self.project], {1: relay.path})
        self.assertEqual(code, -1, err)
        self.assertEqual(err, self.refusal("The variables cannot be served: the file %s %s." % (debug, NOT_REGULAR)))

    def test_a_script_that_is_no_regular_file_ends_the_service_at_once(self):
        # The stand-in reads its script whole, and only a regular file:
        # /dev/zero no longer spins, a pipe is not waited on; a script that
        # cannot be read ends the service as a failure, with its cause.
        self.session.compile(PROGRAM)
        relay = Relay(self)
        fifo = os.path.join(self.session.folder, "script-fifo")
        os.mkfifo(fifo)
        for script, cause in [("/dev/zero", "it is not a regular file"), (fifo, "it is not a regular file"),
                              (self.bin, "it is a folder")]:
            with self.subTest(script=script):
                env = self.session.environment({1: relay.path})
                env["OVCORE_SCRIPT"] = script
                os.path.exists(self.session.log) and os.remove(self.session.log)
                code, err, took = self.run_rellink(["/PROJECTPATH=" + self.project], {1: relay.path}, env=env)
                self.assertEqual(code, -1, err)
                self.assertEqual(err, "ovcore stand-in: the script %s: %s; the service ends.\n" % (script, cause))
                self.assertIn("script %s: %s; the service ends" % (script, cause), self.session.log_lines())
                time.sleep(1.0)


if __name__ == "__main__":
    unittest.main()
