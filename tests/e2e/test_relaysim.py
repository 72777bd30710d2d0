"""End-to-end tests of relaysim, the virtual relay on a pseudo-terminal.

A small client plays the link's side: it opens the terminal that relaysim
prints, sets it raw and exchanges lines with it. ctest names the program in
the environment variable `relaysim`.
"""

import fcntl
import os
import select
import struct
import subprocess
import tempfile
import termios
import time
import tty
import unittest

import relaysim_fixture
from relaysim_fixture import RELAYSIM, START_TIMEOUT_S, frame

QUIET_S = 0.3           # silence after which a reply is taken as complete (or absent)
READER_LAG_S = 0.1      # how late a loaded machine may let this test see what arrived
TIOCGEXCL = 0x80045440  # _IOR('T', 0x40, int): is the terminal exclusive?

STATUS = 0x6B00
ID_BLOCK = 0x6600
COMMAND = 0x6C00
WINDOW_FIRST = 0x2A00


def read_request(address, count):
    return frame([0x01, 0x03, *address.to_bytes(4, "big"), count])


def write_request(address, data):
    return frame([0x01, 0x10, *address.to_bytes(4, "big"), len(data), *data])


def decode(line):
    """Message bytes of a well-formed line."""
    if not (line.startswith(b":") and line.endswith(b"\r\n")):
        raise AssertionError("not a line: %r" % line)
    return bytes.fromhex(line[1:-2].decode("ascii"))


def pattern(address, length):
    return bytes((a * 7 + (a >> 8)) & 0xFF for a in range(address, address + length))


STATUS_READ = read_request(STATUS, 10)
STATUS_STOPPED_REPLY = b":01030A00000000000000000000F2\r\n"


class Relay(relaysim_fixture.Relay):
    """One relaysim process and a client on its terminal; commands go to its
    stdin and their answers come back as they are."""

    def __init__(self, test, *args):
        self.fd = None
        super().__init__(test, *args)
        self.fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)

    def send(self, data):
        os.write(self.fd, data)

    def receive(self, quiet=QUIET_S):
        """Bytes up to and including the first LF, or all that came before a silence."""
        data = b""
        while not data.endswith(b"\n"):
            ready, _, _ = select.select([self.fd], [], [], quiet)
            if not ready:
                break
            data += os.read(self.fd, 65536)
        return data

    def receive_pieces(self, quiet=QUIET_S):
        """(arrival time, bytes) of every read until a silence."""
        pieces = []
        while True:
            ready, _, _ = select.select([self.fd], [], [], quiet)
            if not ready:
                return pieces
            pieces.append((time.monotonic(), os.read(self.fd, 65536)))

    def exchange(self, line, quiet=QUIET_S):
        self.send(line)
        return self.receive(quiet)

    def read(self, address, count):
        """Data bytes of a good read reply."""
        message = decode(self.exchange(read_request(address, count)))
        assert sum(message) & 0xFF == 0 and message[:2] == b"\x01\x03", message.hex()
        return message[3:-1]

    def write(self, address, data):
        reply = self.exchange(write_request(address, data))
        header = bytes([0x01, 0x10, *address.to_bytes(4, "big"), len(data)])
        assert reply == frame(header), reply

    def control(self, command):
        return super().control(command, check=False)

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
        super().close()


def run_relaysim(*args, timeout=START_TIMEOUT_S):
    return subprocess.run([RELAYSIM, *args], capture_output=True, timeout=timeout)


@unittest.skipUnless(RELAYSIM, "relaysim is not built: set the environment variable 'relaysim' to the program")
class RelaysimTest(unittest.TestCase):
    def temporary_path(self, name):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        return os.path.join(directory.name, name)


class WorkedFrames(RelaysimTest):
    # The link's own frames for stop, run, run state and identification.
    STOP = b":011000006C0002010080\r\n"
    RUN = b":011000006C000203007E\r\n"
    RUN_STATE = b":010300006B000A87\r\n"
    IDENTIFY = b":0103000066004056\r\n"

    def test_client_builds_the_same_frames(self):
        # The client's LRC and layout reproduce the link's frames byte for byte.
        self.assertEqual(write_request(COMMAND, [1, 0]), self.STOP)
        self.assertEqual(write_request(COMMAND, [3, 0]), self.RUN)
        self.assertEqual(read_request(STATUS, 10), self.RUN_STATE)
        self.assertEqual(read_request(ID_BLOCK, 64), self.IDENTIFY)

    def test_run_and_stop_switch_the_run_state(self):
        relay = Relay(self)
        self.assertEqual(relay.exchange(self.RUN_STATE), STATUS_STOPPED_REPLY)
        # The write reply echoes station, function, address and length.
        self.assertEqual(relay.exchange(self.RUN), b":011000006C000281\r\n")
        self.assertEqual(relay.exchange(self.RUN_STATE), b":01030A01000000000000000000F1\r\n")
        self.assertEqual(relay.exchange(self.STOP), b":011000006C000281\r\n")
        self.assertEqual(relay.exchange(self.RUN_STATE), STATUS_STOPPED_REPLY)
        # The command word is taken and cleared.
        self.assertEqual(relay.read(COMMAND, 2), b"\x00\x00")

    def test_identification_read(self):
        relay = Relay(self)
        block = bytearray(64)
        block[0:9] = b"SR2B201BD"
        block[23] = 12
        expected = frame(bytes([0x01, 0x03, 64]) + block)
        self.assertEqual(relay.exchange(self.IDENTIFY), expected)


class BlockWindow(RelaysimTest):
    # (address, count, data bytes in the reply)
    CASES = [
        (0x2A00, 64, 128),    # first block of the window: words
        (0x3041, 3, 6),       # unaligned inside
        (0x65FE, 1, 2),       # last word of the window
        (0x29FF, 64, 64),     # just below: bytes
        (0x6600, 64, 64),     # just above: bytes
        (0x1F00, 10, 10),
        (0x3000, 255, 510),   # count byte carries the low 8 bits of 510
        (0x2A00, 0, 0),
    ]

    def test_counts_are_words_inside_and_bytes_outside(self):
        relay = Relay(self)
        # Known contents around both window edges and in the program areas.
        for address in (0x1F00, 0x2980, 0x2A00, 0x2A80, 0x3000, 0x3080, 0x3100, 0x3180, 0x6580):
            relay.write(address, pattern(address, 128))
        for address, count, length in self.CASES:
            with self.subTest(address=hex(address), count=count):
                message = decode(relay.exchange(read_request(address, count)))
                self.assertEqual(sum(message) & 0xFF, 0)
                self.assertEqual(message[:3], bytes([0x01, 0x03, length & 0xFF]))
                data = message[3:-1]
                self.assertEqual(len(data), length)
                if address != ID_BLOCK:
                    self.assertEqual(data, pattern(address, length))


class Memory(RelaysimTest):
    def test_read_only_areas_keep_their_contents(self):
        relay = Relay(self)
        identification = relay.read(ID_BLOCK, 64)
        relay.write(ID_BLOCK, b"\xff" * 64)
        self.assertEqual(relay.read(ID_BLOCK, 64), identification)
        # The two status bytes are read-only, the bit image behind them is not.
        relay.write(STATUS, b"\xff\xff\x55\xaa")
        self.assertEqual(relay.read(STATUS, 4), b"\x00\x00\x55\xaa")

    def test_command_word(self):
        relay = Relay(self)
        # (bytes written at the command word, RUN afterwards)
        for data, running in [(b"\x03\x00", 1), (b"\x02\x00", 1), (b"\x01\x00", 0),
                              (b"\x03\x01", 0), (b"\x03", 1), (b"\x00\x00", 1), (b"\x01", 0)]:
            with self.subTest(data=data.hex()):
                relay.write(COMMAND, data)
                self.assertEqual(relay.read(STATUS, 1)[0] & 1, running)
                self.assertEqual(relay.read(COMMAND, 2), b"\x00\x00")

    def test_run_option_starts_in_run(self):
        relay = Relay(self, "--run")
        self.assertEqual(relay.read(STATUS, 10), b"\x01" + bytes(9))

    def test_write_lengths(self):
        relay = Relay(self)
        # Inside the window writes count bytes; any length is taken.
        relay.write(0x2A80, pattern(0x2A80, 72))
        relay.write(0x3040, b"\x12\x34")
        relay.write(0x1A44, b"\x56")
        relay.write(0x2000, b"")
        self.assertEqual(relay.read(0x2A80, 36), pattern(0x2A80, 72))
        self.assertEqual(relay.read(0x303F, 2), b"\x00\x12\x34\x00")
        self.assertEqual(relay.read(0x1A43, 3), b"\x00\x56\x00")


class Models(RelaysimTest):
    # Base inputs (digital plus analogue) of every model.
    INPUTS = {
        "SR2A101BD": 6, "SR2A101FU": 6, "SR2B121JD": 8, "SR2B121BD": 8, "SR2B122BD": 8,
        "SR2B121B": 8, "SR2B121FU": 8, "SR2D201BD": 12, "SR2D201FU": 12, "SR2E201BD": 12,
        "SR2E201B": 12, "SR2E201FU": 12, "SR2D101BD": 6, "SR2D101FU": 6, "SR2E121BD": 8,
        "SR2E121B": 8, "SR2E121FU": 8, "SR3B101BD": 6, "SR3B102BD": 6, "SR3B101B": 6,
        "SR3B101FU": 6, "SR2A201BD": 12, "SR2A201FU": 12, "SR2B201JD": 12, "SR2B201BD": 12,
        "SR2B202BD": 12, "SR2B201B": 12, "SR2B201FU": 12, "SR3B261BD": 16, "SR3B262BD": 16,
        "SR3B261B": 16, "SR3B261FU": 16,
    }

    def test_identification_block_of_every_model(self):
        for name, inputs in self.INPUTS.items():
            with self.subTest(model=name):
                relay = Relay(self, "--model", name.lower())
                block = relay.read(ID_BLOCK, 64)
                expected = bytearray(64)
                expected[:len(name)] = name.encode()
                expected[23] = inputs
                self.assertEqual(block, bytes(expected))
                self.assertEqual(chr(block[3]), name[3])
                relay.close()

    def test_unknown_model_is_a_usage_error(self):
        result = run_relaysim("--model", "SR9X")
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"unknown model", result.stderr)
        self.assertEqual(result.stdout, b"")


class RefusedRequests(RelaysimTest):
    # (case, line, trace note)
    CASES = [
        ("bad LRC", STATUS_READ[:-4] + b"88\r\n", "bad LRC"),
        ("station 2", frame([0x02, 0x03, 0, 0, 0x6B, 0, 10]), "wrong station"),
        ("function 4", frame([0x01, 0x04, 0, 0, 0x6B, 0, 10]), "unknown function"),
        ("read with an extra byte", frame([0x01, 0x03, 0, 0, 0x6B, 0, 10, 0]), "bad length"),
        ("write short of its length", frame([0x01, 0x10, 0, 0, 0x6C, 0, 2, 3]), "bad length"),
        ("lower-case digits", STATUS_READ.lower(), "bad character"),
        ("odd digit count", STATUS_READ[:-2] + b"0\r\n", "odd number of digits"),
        ("CR without LF", STATUS_READ[:5] + b"\r" + STATUS_READ[5:], "CR without LF"),
        ("read beyond memory", read_request(0x10000, 1), "address out of range"),
        ("read past the end", read_request(0xFFF8, 16), "address out of range"),
        ("write past the end", write_request(0xFFFF, b"\x01\x02"), "address out of range"),
        ("empty message", b":\r\n", "empty message"),
        ("overlong line", b":" + b"00" * 400 + b"\r\n", "overlong line, 803 characters"),
    ]

    def test_no_reply_and_not_counted(self):
        trace = self.temporary_path("trace")
        # Every refused line is followed by a good request; only the good
        # ones are numbered, so the fault lands on the one after them all.
        relay = Relay(self, "--trace", trace, "--fault", "bad-lrc:%d" % (len(self.CASES) + 1))
        for case, line, _ in self.CASES:
            with self.subTest(case=case):
                self.assertEqual(relay.exchange(line), b"")
                self.assertEqual(relay.exchange(STATUS_READ), STATUS_STOPPED_REPLY)
        self.assertEqual(decode(relay.exchange(STATUS_READ))[-1], 0xF3)
        self.assertEqual(relay.terminate(), 0)
        with open(trace) as file:
            refused = [line.rstrip("\n").split("\t") for line in file if line.startswith("-")]
        self.assertEqual([fields[5] for fields in refused], [note for _, _, note in self.CASES])
        self.assertTrue(all(fields[4] == "no reply" for fields in refused))

    def test_noise_before_the_start_character_is_ignored(self):
        relay = Relay(self)
        self.assertEqual(relay.exchange(b"\x00xyz\r\n" + STATUS_READ), STATUS_STOPPED_REPLY)
        # A new ':' abandons the line begun before it.
        self.assertEqual(relay.exchange(b":0103" + STATUS_READ), STATUS_STOPPED_REPLY)
        self.assertEqual(relay.receive(), b"")


def reframed(message):
    """The line of a message whose last byte is replaced by a fitting LRC."""
    return frame(message[:-1])


NORMAL = STATUS_STOPPED_REPLY
NORMAL_MESSAGE = decode(NORMAL)


class Faults(RelaysimTest):
    # (fault, what request 2 receives in place of the normal reply)
    REPLACED = [
        ("bad-lrc", NORMAL[:-4] + b"F3\r\n"),
        ("lower-case", NORMAL.lower()),
        ("wrong-station", reframed(b"\x02" + NORMAL_MESSAGE[1:])),
        ("wrong-function", reframed(b"\x01\x83" + NORMAL_MESSAGE[2:])),
        ("junk", b"#?!" + NORMAL),
        ("start-char", b"?" + NORMAL[1:]),
        ("cr-no-lf", NORMAL[:3] + b"\r" + NORMAL[3:]),
        ("missing-lf", NORMAL[:-1]),
        ("overlong", NORMAL[:-2] + b"0" * (4400 - (len(NORMAL) - 3)) + b"\r\n"),
        ("empty", b":\r\n"),
        ("no-reply", b""),
        ("split", NORMAL),
        ("delay", NORMAL),
    ]

    def test_each_fault_hits_only_the_request_it_names(self):
        for kind, replaced in self.REPLACED:
            with self.subTest(fault=kind):
                relay = Relay(self, "--fault", kind + ":2")
                self.assertEqual(relay.exchange(STATUS_READ), NORMAL)
                self.assertEqual(relay.exchange(STATUS_READ, quiet=0.8), replaced)
                self.assertEqual(relay.exchange(STATUS_READ), NORMAL)
                relay.close()

    def test_lost_request_is_not_carried_out(self):
        relay = Relay(self, "--fault", "no-reply:1")
        self.assertEqual(relay.exchange(WorkedFrames.RUN), b"")
        self.assertEqual(relay.exchange(STATUS_READ), NORMAL)

    def test_split_reply_arrives_in_three_pieces(self):
        pause_ms = 150
        pause_s = pause_ms / 1000
        relay = Relay(self, "--fault", "split:1=%d" % pause_ms)
        sent = time.monotonic()
        relay.send(STATUS_READ)
        pieces = relay.receive_pieces(quiet=4 * pause_s)
        self.assertEqual(b"".join(data for _, data in pieces), NORMAL)
        self.assertEqual(len(pieces), 3)
        # A loaded machine may let this reader see a piece late, never early:
        # counted from the request, piece n comes n pauses later at least;
        # from the piece before, a pause less what the reader may lag.
        for n, (arrived, _) in enumerate(pieces):
            self.assertGreaterEqual(arrived - sent, n * pause_s)
        for (earlier, _), (later, _) in zip(pieces, pieces[1:]):
            self.assertGreaterEqual(later - earlier, pause_s - READER_LAG_S)

    def test_delay_before_reply(self):
        relay = Relay(self, "--fault", "delay:1=700")
        start = time.monotonic()
        self.assertEqual(relay.exchange(STATUS_READ, quiet=1.0), NORMAL)
        self.assertGreaterEqual(time.monotonic() - start, 0.7)
        start = time.monotonic()
        self.assertEqual(relay.exchange(STATUS_READ), NORMAL)
        self.assertLess(time.monotonic() - start, 0.5)

    def test_count_of_requests(self):
        # (option, request numbers 1 to 6 that get the bad LRC)
        for option, hit in [("bad-lrc:2:3", {2, 3, 4}), ("bad-lrc:3:0", {3, 4, 5, 6}),
                            ("bad-lrc", {1})]:
            with self.subTest(option=option):
                relay = Relay(self, "--fault", option)
                for number in range(1, 7):
                    reply = relay.exchange(STATUS_READ)
                    self.assertEqual(reply != NORMAL, number in hit, number)
                relay.close()

    def test_faults_on_one_request_combine(self):
        relay = Relay(self, "--fault", "wrong-station:1", "--fault", "junk:1")
        self.assertEqual(relay.exchange(STATUS_READ), b"#?!" + reframed(b"\x02" + NORMAL_MESSAGE[1:]))

    def test_fault_armed_at_run_time_counts_from_the_next_request(self):
        relay = Relay(self)
        for _ in range(3):
            relay.exchange(STATUS_READ)
        self.assertEqual(relay.control("fault empty:2"), "ok")
        self.assertEqual(relay.exchange(STATUS_READ), NORMAL)
        self.assertEqual(relay.exchange(STATUS_READ), b":\r\n")
        self.assertEqual(relay.exchange(STATUS_READ), NORMAL)

    def test_bad_fault_options(self):
        for fault in ["nosuch", "bad-lrc:0", "bad-lrc:x", "bad-lrc=5", "delay:1:1:1", "delay=abc", "split:"]:
            with self.subTest(fault=fault):
                result = run_relaysim("--fault", fault)
                self.assertEqual(result.returncode, 2)
                self.assertIn(b"bad fault", result.stderr)


class TraceAndDump(RelaysimTest):
    def test_trace_records_each_exchange(self):
        trace = self.temporary_path("trace")
        relay = Relay(self, "--trace", trace, "--fault", "bad-lrc:2", "--fault", "no-reply:3",
                      "--fault", "delay:4=300")
        relay.exchange(STATUS_READ)
        relay.exchange(STATUS_READ)
        relay.exchange(STATUS_READ)
        relay.exchange(b"noise" + STATUS_READ, quiet=1.0)
        relay.exchange(b":01\x01\\\r\n")
        relay.exchange(WorkedFrames.RUN)
        self.assertEqual(relay.terminate(), 0)
        with open(trace) as file:
            records = [line.rstrip("\n").split("\t") for line in file]
        read = r":010300006B000A87\r\n"
        self.assertEqual([[fields[0]] + fields[3:] for fields in records], [
            ["1", read, r":01030A00000000000000000000F2\r\n", "-"],
            ["2", read, r":01030A00000000000000000000F3\r\n", "bad-lrc"],
            ["3", read, "no reply", "no-reply"],
            ["4", read, r":01030A00000000000000000000F2\r\n", "delay"],
            ["-", r":01\x01\\\r\n", "no reply", "bad character"],
            ["5", r":011000006C000203007E\r\n", r":011000006C000281\r\n", "-"],
        ])
        times = [(float(fields[1]), float(fields[2])) for fields in records]
        self.assertEqual(times, sorted(times))
        self.assertTrue(all(done >= request for request, done in times))
        delayed_request, delayed_done = times[3]
        self.assertGreaterEqual(delayed_done - delayed_request, 0.3)

    def expected_image(self, running):
        image = bytearray(0x10000)
        image[ID_BLOCK:ID_BLOCK + 9] = b"SR2B201BD"
        image[ID_BLOCK + 23] = 12
        image[STATUS] = running
        return image

    def test_dump_on_exit_holds_the_whole_memory(self):
        dump = self.temporary_path("dump")
        relay = Relay(self, "--dump", dump)
        relay.write(0x2A00, pattern(0x2A00, 128))
        relay.write(0x1A44, b"\x5a")
        relay.write(ID_BLOCK, b"\xff")          # read-only: not in the image
        relay.exchange(WorkedFrames.RUN)
        self.assertEqual(relay.control("poke 0x1f00 1 2 0x03"), "ok")
        self.assertEqual(relay.control("counter 16 0xBEEF"), "ok")
        self.assertEqual(relay.terminate(), 0)
        expected = self.expected_image(running=1)
        expected[0x2A00:0x2A80] = pattern(0x2A00, 128)
        expected[0x1A44] = 0x5A
        expected[0x1F00:0x1F03] = b"\x01\x02\x03"
        expected[0x6B7C + 32:0x6B7C + 34] = b"\xef\xbe"
        with open(dump, "rb") as file:
            self.assertEqual(file.read(), bytes(expected))

    def test_dump_command_and_quit(self):
        now = self.temporary_path("now")
        dump = self.temporary_path("dump")
        relay = Relay(self, "--dump", dump)
        relay.write(0x3000, b"\x11\x22")
        self.assertEqual(relay.control("dump " + now), "ok")
        relay.write(0x3000, b"\x33")
        self.assertEqual(relay.control("quit"), "ok")
        self.assertEqual(relay.process.wait(START_TIMEOUT_S), 0)
        with open(now, "rb") as file:
            self.assertEqual(file.read()[0x3000:0x3002], b"\x11\x22")
        with open(dump, "rb") as file:
            self.assertEqual(file.read()[0x3000:0x3002], b"\x33\x22")


class Control(RelaysimTest):
    def test_commands_change_what_the_link_reads(self):
        relay = Relay(self)
        # (command, address, count, bytes read afterwards)
        for command, address, count, expected in [
            ("input 1 1", 0x6B02, 2, b"\x04\x00"),      # input n is bit n + 1
            ("input 12 1", 0x6B02, 2, b"\x04\x20"),
            ("input 1 0", 0x6B02, 2, b"\x00\x20"),
            ("bit 154 1", 0x6B15, 1, b"\x04"),
            ("counter 3 1234", 0x6B82, 2, b"\xd2\x04"),
            ("timer 1 500", 0x6B3E, 2, b"\xf4\x01"),
            ("timer 16 0xffff", 0x6B7A, 2, b"\xff\xff"),
            ("poke 0x6600 0x58", 0x6600, 1, b"X"),
            ("run", STATUS, 1, b"\x01"),
            ("stop", STATUS, 1, b"\x00"),
        ]:
            with self.subTest(command=command):
                self.assertEqual(relay.control(command), "ok")
                self.assertEqual(relay.read(address, count), expected)

    def test_bad_commands_are_refused(self):
        relay = Relay(self, "--model", "SR3B261BD")
        self.assertEqual(relay.control("input 24 1"), "ok")     # 16 base + 8 extension inputs
        for command in ["input 25 1", "input 0 1", "input 1 2", "counter 17 1", "timer 0 1",
                        "counter 1 65536", "poke 0x10000 1", "poke 0xffff 1 2", "poke 1 256",
                        "fault nosuch", "run now", "frobnicate", "", "x" * 300]:
            with self.subTest(command=command[:20]):
                self.assertTrue(relay.control(command).startswith("error: "))
        self.assertEqual(relay.control("input 24 0"), "ok")
        self.assertEqual(relay.read(0x6B02, 4), bytes(4))
        self.assertEqual(relay.read(0xFFFF, 1), b"\x00")

    def test_fifo_control_input(self):
        fifo = self.temporary_path("control")
        process = subprocess.Popen([RELAYSIM, "--control", fifo], stdout=subprocess.PIPE)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        self.addCleanup(process.stdout.close)
        path = process.stdout.readline().decode().strip()
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, fd)
        tty.setraw(fd)
        # Two writers one after the other: the FIFO stays usable.
        for command in ["counter 2 7", "timer 2 9"]:
            with open(fifo, "w") as control:
                control.write(command + "\n")
            self.assertEqual(process.stdout.readline(), b"ok\n")
        os.write(fd, read_request(0x6B80, 2) + read_request(0x6B42, 2))
        replies = b""
        while replies.count(b"\n") < 2:
            select.select([fd], [], [], QUIET_S)
            replies += os.read(fd, 4096)
        self.assertEqual(replies, frame(b"\x01\x03\x02\x07\x00") + frame(b"\x01\x03\x02\x09\x00"))
        process.terminate()
        self.assertEqual(process.wait(START_TIMEOUT_S), 0)
        self.assertFalse(os.path.exists(fifo))


def find_timer_table(area):
    """The table search a download runs over the 384 bytes from 0x2F80."""
    first, last = 0x2F80, 0x30FF

    def at(address):
        return area[address - first] if address <= last else None

    for address in range(first, last):
        if at(address) == 0x20 and at(address + 1) == 0x10:
            break
    else:
        return None
    address += 4
    while at(address) == 0x01:
        address += 1
    for value in (2, 0x61):
        while at(address - 1) == 0x01 and at(address) == value:
            address += 2
            value += 1
    return address - 1


class TimerTableMarker(RelaysimTest):
    def marker_area(self, relay):
        # Six reads of count 64 from 0x2F80, each keeping its first 64 bytes.
        return b"".join(relay.read(address, 64)[:64] for address in range(0x2F80, 0x3100, 0x40))

    def test_search_finds_the_seeded_table(self):
        for option, table in [("--seed-timer-table", 0x3050), ("--seed-timer-table=0x2F8D", 0x2F8D),
                              ("--seed-timer-table=0x30FF", 0x30FF)]:
            with self.subTest(option=option):
                relay = Relay(self, option)
                self.assertEqual(find_timer_table(self.marker_area(relay)), table)
                relay.close()

    def test_no_marker_without_the_option(self):
        relay = Relay(self)
        self.assertIsNone(find_timer_table(self.marker_area(relay)))

    def test_address_outside_the_area_is_refused(self):
        for address in ["0x2F8C", "0x3100", "zero"]:
            with self.subTest(address=address):
                self.assertEqual(run_relaysim("--seed-timer-table=" + address).returncode, 2)


class Lifetime(RelaysimTest):
    def test_idle_exit(self):
        start = time.monotonic()
        process = subprocess.Popen([RELAYSIM, "--idle-exit", "0.4"], stdout=subprocess.PIPE)
        self.addCleanup(process.stdout.close)
        self.assertTrue(process.stdout.readline().startswith(b"/dev/"))
        self.assertEqual(process.wait(START_TIMEOUT_S), 0)
        self.assertGreaterEqual(time.monotonic() - start, 0.4)

    def test_traffic_keeps_it_alive(self):
        # Five exchanges a quarter second apart outlast the idle time; each
        # gap leaves a loaded machine three quarters of a second to spare.
        relay = Relay(self, "--idle-exit", "1.0")
        for _ in range(5):
            time.sleep(0.25)
            self.assertEqual(relay.exchange(STATUS_READ), NORMAL)
        self.assertIsNone(relay.process.poll())
        self.assertEqual(relay.process.wait(START_TIMEOUT_S), 0)

    def test_link_points_at_the_terminal_until_exit(self):
        link = self.temporary_path("com1")
        os.symlink("/nonexistent", link)              # a stale link is replaced
        relay = Relay(self, "--link", link)
        self.assertEqual(os.readlink(link), relay.path)
        fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, fd)
        tty.setraw(fd)
        os.write(fd, STATUS_READ)
        select.select([fd], [], [], QUIET_S)
        self.assertEqual(os.read(fd, 4096), NORMAL)
        self.assertEqual(relay.terminate(), 0)
        self.assertFalse(os.path.lexists(link))

    def test_next_client_finds_the_terminal_free_and_empty(self):
        relay = Relay(self)
        relay.send(STATUS_READ)
        time.sleep(QUIET_S)                     # the reply waits unread
        fcntl.ioctl(relay.fd, termios.TIOCEXCL)  # as the link's port does
        os.close(relay.fd)
        relay.fd = None
        # relaysim deals with a close before it answers a later command.
        self.assertEqual(relay.control("stop"), "ok")
        fd = os.open(relay.path, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, fd)
        # Root could open it anyway, so ask the terminal itself.
        self.assertEqual(struct.unpack("i", fcntl.ioctl(fd, TIOCGEXCL, b"\0" * 4))[0], 0)
        tty.setraw(fd, termios.TCSANOW)         # (the default would flush the input)
        self.assertEqual(select.select([fd], [], [], QUIET_S)[0], [], "the old reply is still there")
        os.write(fd, STATUS_READ)
        select.select([fd], [], [], QUIET_S)
        self.assertEqual(os.read(fd, 4096), NORMAL)

    def test_link_over_a_regular_file_is_refused(self):
        path = self.temporary_path("file")
        with open(path, "w") as file:
            file.write("keep")
        result = run_relaysim("--link", path)
        self.assertEqual(result.returncode, 1)
        with open(path) as file:
            self.assertEqual(file.read(), "keep")

    def test_usage(self):
        help_text = run_relaysim("--help")
        self.assertEqual(help_text.returncode, 0)
        for option in ["--link", "--idle-exit", "--model", "--run", "--seed-timer-table", "--fault",
                       "--baud", "--trace", "--dump", "--control"]:
            self.assertIn(option.encode(), help_text.stdout)
        for kind in ["no-reply", "bad-lrc", "lower-case", "wrong-station", "wrong-function", "junk",
                     "start-char", "cr-no-lf", "missing-lf", "split", "overlong", "empty", "delay"]:
            self.assertIn(kind.encode(), help_text.stdout)
        for arguments in [["--nosuch"], ["--baud", "10"], ["--idle-exit", "-1"], ["--trace"]]:
            with self.subTest(arguments=arguments):
                self.assertEqual(run_relaysim(*arguments).returncode, 2)

    # (arguments, what standard error says); every one is a usage error
    USAGE_ERRORS = [
        (["--nosuch"], "relaysim: unknown option: --nosuch"),
        (["--run=1"], "relaysim: unknown option: --run=1"),        # takes no value
        (["extra"], "relaysim: unknown option: extra"),            # no word that is not an option
        (["--run", "extra"], "relaysim: unknown option: extra"),
        (["--", "extra"], "relaysim: unknown option: extra"),
        (["--model"], "relaysim: --model needs a name"),           # the value missing at the end
        (["--link="], "relaysim: --link needs a path"),
        (["--fault", "nosuch"], "relaysim: bad fault, expected KIND[:N[:COUNT]][=MS]: nosuch"),
        (["--seed-timer-table=0x10"], "relaysim: timer table address outside 0x2F8D-0x30FF: 0x10"),
        (["--bad-cell=0x10000"], "relaysim: --bad-cell needs an address from 0 to 0xFFFF: 0x10000"),
    ]

    def test_usage_errors_name_the_argument(self):
        for arguments, message in self.USAGE_ERRORS:
            with self.subTest(arguments=arguments):
                result = run_relaysim(*arguments)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr.decode().splitlines(), [message, "Try 'relaysim --help'."])
                self.assertEqual(result.stdout, b"")

    def test_values_after_an_equals_sign_or_in_the_next_word(self):
        for arguments in [["--idle-exit=0.1", "--model=SR3B261BD"], ["--idle-exit", "0.1", "--model", "SR3B261BD"]]:
            with self.subTest(arguments=arguments):
                result = run_relaysim(*arguments)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout.startswith(b"/dev/pts/"), result.stdout)


class Pacing(RelaysimTest):
    def transfer_kib(self, relay):
        """Reads 1 KiB in eight 128-byte blocks; returns (seconds, characters on the line)."""
        characters = 0
        start = time.monotonic()
        for block in range(8):
            request = read_request(WINDOW_FIRST + 128 * block, 64)
            reply = relay.exchange(request)
            self.assertEqual(len(decode(reply)), 3 + 128 + 1)
            characters += len(request) + len(reply)
        return time.monotonic() - start, characters

    def test_line_time_matches_the_baud_rate(self):
        for baud in (19200, 38400):
            with self.subTest(baud=baud):
                relay = Relay(self, "--baud", str(baud))
                seconds, characters = self.transfer_kib(relay)
                line_time = characters * 10 / baud
                # A reply cannot end before request and reply have crossed the
                # line; the rest is the client's own overhead, which a loaded
                # machine stretches (the bound, under twice the line time,
                # still tells 19200 from 38400).
                self.assertGreaterEqual(seconds, line_time)
                self.assertLessEqual(seconds, 1.9 * line_time)
                relay.close()

    def test_no_pacing_by_default(self):
        relay = Relay(self)
        seconds, characters = self.transfer_kib(relay)
        self.assertLess(seconds, 0.3 * characters * 10 / 38400)


if __name__ == "__main__":
    unittest.main()
