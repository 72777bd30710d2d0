"""The Windows serial backend of the device link under Wine: linkprobe.exe
talks to a native relaysim whose pseudo-terminal is the prefix's COM port.

Needs the native build's relaysim (and relcomp for the download): the
environment variable RELAYSIM_NATIVE, or RELCOMP_NATIVE with relaysim in
tools/relaysim beside it; skipped without them."""
import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

import relaysim_fixture
from relaysim_fixture import IDENT_FRAME, RUN_FRAME, STATE_FRAME, STOP_FRAME
import wine_env

SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SHORT_BYTE_TIMEOUT_MS = "300"


def native(name):
    """A program of the native build, or None."""
    if name == "relaysim" and os.environ.get("RELAYSIM_NATIVE"):
        return os.environ["RELAYSIM_NATIVE"]
    relcomp = os.environ.get("RELCOMP_NATIVE")
    if not relcomp:
        return None
    path = relcomp if name == "relcomp" else os.path.join(os.path.dirname(relcomp), "tools", name, name)
    return path if os.path.isfile(path) else None


def linkprobe_exe():
    return os.path.join(wine_env.build_dir(), "tools", "linkprobe", "linkprobe.exe")


class Relay(relaysim_fixture.Relay):
    """A native relaysim whose terminal is COM<port> of the test prefix."""

    def __init__(self, test, port, *args):
        super().__init__(test, *args, program=native("relaysim"), trace=True, stderr=subprocess.DEVNULL)
        # The port is a link in the prefix's device folder; ports above 4
        # have no serial device of the machine for Wine to put there.
        self.port = port
        wine_env.prepare(wine_env.prefix_dir())
        link = os.path.join(wine_env.prefix_dir(), "dosdevices", "com%d" % port)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(self.path, link)

    def probe(self, *operations, options=()):
        done = wine_env.run([linkprobe_exe(), "--port", str(self.port), *options, *operations], timeout=120)
        if done.returncode != 0:
            raise AssertionError("linkprobe.exe failed (%d): %r" % (done.returncode, done.stderr))
        return done.stdout.decode().replace("\r\n", "\n").splitlines()


@unittest.skipUnless(native("relaysim"), "the native relaysim is not given (RELAYSIM_NATIVE or RELCOMP_NATIVE)")
class WindowsSerialBackend(unittest.TestCase):

    def test_identification_run_and_stop_on_plain_and_device_namespace_names(self):
        for port in (4, 12):   # "COM4", and "\\.\COM12" above 9
            with self.subTest(port=port):
                relay = Relay(self, port, "--model", "SR3B261BD")
                out = relay.probe("open", "connect", "state", "run", "state", "stop", "state", "activity")
                self.assertEqual(out, [
                    "open 0",
                    "connect 0 inputs=16 extension=8 ed=0 input_base=1 z_base=26 m_base=30 q_base=170 "
                    "timer_table=0x303B",
                    "state 0", "run 0", "state 1", "stop 0", "state 0", "activity 6 6"])
                self.assertEqual(relay.requests(), [IDENT_FRAME, STATE_FRAME, RUN_FRAME, STATE_FRAME,
                                                    STOP_FRAME, STATE_FRAME])

    def test_line_faults_and_reply_checks(self):
        relay = Relay(self, 5)
        relay.control("counter 3 0x1234")
        rows = [("lower-case", 0, 2), ("junk", 0, 2), ("overlong", 0, 2), ("cr-no-lf", 0, 1),
                ("no-reply:1:4", -1, 4), ("empty", -2, 1), ("wrong-function", -4, 1)]
        for fault, code, attempts in rows:
            with self.subTest(fault=fault):
                relay.control("fault " + fault)
                out = relay.probe("open", "read", "0x6B82", "2", "2", "activity",
                                  options=("--byte-timeout", SHORT_BYTE_TIMEOUT_MS))
                self.assertEqual(out[1], "read %d %s" % (code, "3412" if code == 0 else ""))
                self.assertEqual(out[2], "activity %d %d" % (attempts, 0 if code == -1 else 1))

    def test_download_of_a_compiled_program(self):
        relcomp = native("relcomp")
        if not relcomp:
            self.skipTest("the native relcomp is not given")
        project = tempfile.mkdtemp(prefix="wine-device-project-")
        self.addCleanup(shutil.rmtree, project, True)
        shutil.copytree(os.path.join(SOURCE_DIR, "tests", "e2e", "device_link", "BIN"),
                        os.path.join(project, "BIN"))
        subprocess.run([relcomp, "/PROJECTPATH=" + project], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(project, "BIN", "ZUZOV2", "_MAIN.BIN"), "rb") as f:
            image = f.read()
        with open(os.path.join(project, "BIN", "ZUZOV2", "_MAIN.K"), "rb") as f:
            side = f.read()
        # The exact request sequence keeps its progress values; the planned one
        # (the default) has its own, and both leave the same program behind.
        for fast, progress_start in ((0, "download 0 progress=0,0,7,"), (1, "download 0 progress=0,")):
            with self.subTest(fast=fast):
                relay = Relay(self, 6, "--model", "SR2D201BD")
                started = time.monotonic()
                out = relay.probe("open", "connect", "download", wine_env.win_path(project), "stop", "state",
                                  options=("--fast", str(fast)))
                elapsed = time.monotonic() - started
                self.assertTrue(out[2].startswith(progress_start), out)
                self.assertTrue(out[2].endswith(",100 timer_table=0x3046 image_base=0x1F00"), out)
                self.assertEqual(out[3:], ["stop 0", "state 0"])
                memory = relay.memory()
                self.assertEqual(memory[0x1F00:0x1F00 + len(image) - 10], image[10:])
                presets = struct.unpack_from("<16H", side, 4)
                for i, preset in enumerate(presets):
                    self.assertEqual(memory[0x3046 + 9 * i] | memory[0x3047 + 9 * i] << 8, preset)
                self.assertLess(elapsed, 60)
                relay.close()

    def test_missing_port_fails_and_closing_does_not_hang(self):
        started = time.monotonic()
        done = wine_env.run([linkprobe_exe(), "--port", "9", "open", "close", "open"], timeout=60)
        self.assertEqual(done.stdout.decode().split(), ["open", "-1", "close", "0", "open", "-1"])
        relay = Relay(self, 7)
        out = relay.probe("open", "open", "close", "close", "open", "state")
        self.assertEqual(out, ["open 0", "open 0", "close 0", "close 0", "open 0", "state 0"])
        self.assertLess(time.monotonic() - started, 30)


if __name__ == "__main__":
    unittest.main()
