"""The Windows backend of the platform layer, through platform_probe under
Wine: console conversion, the console device, time, memory, language, keys,
string loading, atoms, windows, message boxes and the reading of an input."""
import os
import shutil
import tempfile
import unittest

import wine_env

# Windows-1252 letters that the OEM code page of an English system (437)
# holds, with their OEM codes.
OEM_LETTERS = {0xE9: 0x82, 0xE4: 0x84, 0xFC: 0x81, 0xC4: 0x8E, 0xDF: 0xE1, 0xE7: 0x87,
               0xF1: 0xA4, 0xC9: 0x90, 0xA3: 0x9C}
# The tick count moves in steps of the system timer (up to 16 ms), so each of
# the two readings around a sleep may lag by one step.
TICK_STEP_MS = 16


def probe(*args, env=None):
    done = wine_env.run([wine_env.program("PLATFORM_PROBE")] + list(args), timeout=60, env=env)
    if done.returncode != 0:
        raise AssertionError("platform_probe %s: exit %d %r" % (args, done.returncode, done.stderr))
    return done.stdout


def values(output):
    """The "name value" lines of the probe as (name, value) pairs."""
    return [tuple(line.split(" ", 1)) for line in output.decode("ascii").splitlines()]


class ConsoleTests(unittest.TestCase):
    def test_text_is_converted_to_oem_and_written_whole(self):
        letters = bytes(OEM_LETTERS)
        cases = [
            ("ascii with its own line ends", b"abc\r\ndef\n"),
            ("letters", letters),
            # pieces of 512 characters: the boundaries must lose nothing
            ("long", bytes((b"0123456789" + letters)[i % 19] for i in range(1500))),
            ("exactly one buffer", b"y" * 511 + b"\xe9"),
        ]
        for name, text in cases:
            with self.subTest(name):
                expected = bytes(OEM_LETTERS.get(b, b) for b in text)
                self.assertEqual(probe("console", text.hex()), expected)

    def test_console_device_output_never_reaches_standard_output(self):
        # No console here: the text is dropped and the program goes on.
        self.assertEqual(probe("direct", "spinner"), b"done\n")

    def test_keys_do_not_block_without_a_keyboard(self):
        self.assertEqual(values(probe("keys")), [("waiting", "0"), ("read", "-1")])


class SystemTests(unittest.TestCase):
    def test_tick_count_follows_sleep(self):
        (name, slept), = values(probe("time"))   # a 300 ms sleep
        self.assertGreaterEqual(int(slept), 300 - 2 * TICK_STEP_MS)
        self.assertLess(int(slept), 3000)

    def test_available_memory_is_the_address_space_left(self):
        (name, available), = values(probe("memory"))
        # a 64-bit process has terabytes of address space, never a 32-bit figure
        self.assertGreater(int(available), 1 << 32)

    def test_language_is_the_primary_language_number(self):
        self.assertEqual(values(probe("language")), [("language", "9")])

    def test_atoms(self):
        result = dict(values(probe("atoms")))
        self.assertGreaterEqual(int(result["atom"]), 0xC000)
        self.assertEqual(result["empty"], "0")

    def test_windows(self):
        self.assertEqual(values(probe("windows")),
                         [("alive", "0"), ("alive", "0"), ("hosts", "1")])


class LoadStringTests(unittest.TestCase):
    BANNER = b"ZUZOV2 V%u.%3.3u compiler"

    def test_texts_are_cut_to_the_buffer(self):
        cases = [(37, 2048, self.BANNER), (37, len(self.BANNER) + 1, self.BANNER),
                 (37, len(self.BANNER), self.BANNER[:-1]), (37, 5, b"ZUZO"), (37, 2, b"Z"),
                 (37, 1, b""), (37, 0, b""), (9999, 64, b""), (0, 64, b"")]
        for number, size, text in cases:
            with self.subTest(number=number, size=size):
                result = dict(values(probe("load", str(number), str(size))))
                self.assertEqual(result["length"], str(len(text)))
                self.assertEqual(bytes.fromhex(result["text"]), text)
                self.assertEqual(result["terminated"], "1" if size > 0 else "-1")
                self.assertEqual(result["guard"], "1", "written past the buffer")


class MessageBoxTests(unittest.TestCase):
    def test_answers_of_each_kind(self):
        # kind, key pressed, answer: OK and Yes give 1, No gives 0
        cases = [(1, "Return", 1), (2, "Return", 1), (3, "Return", 1), (3, "n", 0)]
        with wine_env.VirtualDisplay() as display:
            for kind, key, answer in cases:
                with self.subTest(kind=kind, key=key):
                    box = wine_env.start([wine_env.program("PLATFORM_PROBE"), "box", str(kind),
                                          "Message box test"], display=display)
                    display.press("platform_probe", key)
                    code, out, err = wine_env.finish(box, timeout=60)
                    self.assertEqual(code, 0, err)
                    self.assertEqual(values(out), [("answer", str(answer))])


if __name__ == "__main__":
    unittest.main()


# plat_file_result
FILE_OK, FILE_IS_FOLDER, FILE_MISSING, FILE_NOT_REGULAR, FILE_TOO_LARGE = 0, -4, -6, -7, -8


class ReadWholeTests(unittest.TestCase):
    """plat_file_read_whole: only a file on a disk is read, whole, up to the
    caller's limit; the rest is refused before a byte is read."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="platform-read-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def read(self, path, limit):
        # A read that waits would end here in the time-out, not in an answer.
        return dict(values(probe("read", path, str(limit))))

    def test_a_regular_file_is_read_whole_with_its_room(self):
        path = os.path.join(self.folder, "text")
        with open(path, "wb") as f:
            f.write(b"A\r\nB")
        self.assertEqual(self.read(wine_env.win_path(path), 100),
                         {"result": "0", "length": "4", "text": "410D0A42", "room": "0"})

    def test_the_limit_and_a_larger_file(self):
        path = os.path.join(self.folder, "sparse")
        with open(path, "wb") as f:
            f.truncate(5000000000)   # a hole: no disk is used
        self.assertEqual(self.read(wine_env.win_path(path), 1 << 20),
                         {"result": str(FILE_TOO_LARGE), "length": "5000000000"})
        with open(path, "wb") as f:
            f.write(b"x" * 4096)
        self.assertEqual(self.read(wine_env.win_path(path), 4096)["result"], str(FILE_OK))
        self.assertEqual(self.read(wine_env.win_path(path), 4095)["result"], str(FILE_TOO_LARGE))

    def test_what_is_no_file_on_a_disk_is_refused(self):
        fifo = os.path.join(self.folder, "fifo")
        os.mkfifo(fifo)
        os.symlink("/dev/zero", os.path.join(self.folder, "zero"))
        cases = [
            ("a folder", wine_env.win_path(self.folder), FILE_IS_FOLDER),
            ("missing", wine_env.win_path(os.path.join(self.folder, "missing")), FILE_MISSING),
            # Windows does not tell a missing folder from a file on the path: the file is not there.
            ("folder missing", wine_env.win_path(os.path.join(self.folder, "none", "x")), FILE_MISSING),
            ("the NUL device", "NUL", FILE_NOT_REGULAR),
            ("a pipe", wine_env.win_path(fifo), FILE_NOT_REGULAR),
            ("/dev/zero through a link", wine_env.win_path(os.path.join(self.folder, "zero")), FILE_NOT_REGULAR),
        ]
        for name, path, cause in cases:
            with self.subTest(name):
                self.assertEqual(self.read(path, 1 << 20), {"result": str(cause), "length": "0"})
