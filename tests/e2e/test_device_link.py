"""End-to-end tests of the dialogue module's device link against relaysim.

linkprobe runs the link's operations on the terminal that relaysim opened
(named to the link by RELLINK_PORT1); relaysim's trace shows every line that
crossed, its dump the relay's memory. ctest names the programs in the
environment: linkprobe, relaysim, RELCOMP.
"""

import hashlib
import itertools
import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

from relaysim_fixture import (IDENT_FRAME, LINKPROBE, RELAYSIM, RELCOMP, RUN_FRAME, STATE_FRAME, STOP_FRAME, probe,
                              run_linkprobe, traced, word)
import relaysim_fixture

SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
DEVICE_PROJECT = os.path.join(SOURCE_DIR, "tests", "e2e", "device_link")

SHORT_BYTE_TIMEOUT_MS = "250"   # line faults wait this long instead of 3 s


def frame(message):
    """A request line as relaysim's trace writes it."""
    return traced(relaysim_fixture.frame(message))


def read_frame(address, count):
    return frame([0x01, 0x03, *address.to_bytes(4, "big"), count])


class Relay(relaysim_fixture.Relay):
    """One relaysim with its trace; control commands go to its standard input."""

    def __init__(self, test, *args):
        super().__init__(test, *args, trace=True)


def compiled_device_project(test):
    """The device test program compiled by relcomp in a project of its own."""
    path = tempfile.mkdtemp(prefix="device-project-")
    test.addCleanup(shutil.rmtree, path, True)
    shutil.copytree(os.path.join(DEVICE_PROJECT, "BIN"), os.path.join(path, "BIN"))
    result = subprocess.run([RELCOMP, "/PROJECTPATH=" + path], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=120)
    test.assertEqual(result.returncode, 0, result.stdout.decode())
    files = {}
    for name in ("_MAIN.BIN", "_MAIN.K"):
        with open(os.path.join(path, "BIN", "ZUZOV2", name), "rb") as f:
            files[name] = f.read()
    return path, files


@unittest.skipUnless(LINKPROBE and RELAYSIM and RELCOMP, "needs linkprobe, relaysim and relcomp")
class DeviceLink(unittest.TestCase):

    def test_identification_run_and_stop_with_worked_frames(self):
        rows = [
            # model, inputs, extension, ed, z_base, m_base, q_base, timer table
            ("SR2B121BD", 8, 0, 0, 10, 14, 154, 0x303B),
            ("SR3B261BD", 16, 8, 0, 26, 30, 170, 0x303B),
            ("SR2E201BD", 12, 0, 1, 14, 18, 158, 0x3046),
            ("SR2D101BD", 6, 0, 1, 8, 12, 152, 0x3046),
        ]
        for model, inputs, extension, ed, z, m, q, table in rows:
            with self.subTest(model=model):
                relay = Relay(self, "--model", model)
                out = probe(relay.path, "open", "connect", "state", "run", "state", "stop", "state")
                self.assertEqual(out, [
                    "open 0",
                    "connect 0 inputs=%d extension=%d ed=%d input_base=1 z_base=%d m_base=%d q_base=%d "
                    "timer_table=0x%04X" % (inputs, extension, ed, z, m, q, table),
                    "state 0", "run 0", "state 1", "stop 0", "state 0"])
                self.assertEqual(relay.requests(), [IDENT_FRAME, STATE_FRAME, RUN_FRAME, STATE_FRAME,
                                                    STOP_FRAME, STATE_FRAME])
        relay = Relay(self)
        out = probe(relay.path, "--firmware", "1", "open", "connect")
        self.assertTrue(out[1].endswith("timer_table=0x3398"), out)

    def test_line_faults_are_retried_and_reply_faults_are_not(self):
        relay = Relay(self)
        rows = [
            # fault, result of the read, attempts
            ("lower-case", 0, 2),
            ("cr-no-lf", 0, 1),
            ("junk", 0, 2),
            ("start-char", 0, 1),
            ("missing-lf", 0, 2),
            ("split=30", 0, 1),
            ("delay=100", 0, 1),
            ("overlong", 0, 2),
            ("no-reply:1:3", 0, 4),
            ("no-reply:1:4", -1, 4),
            ("empty", -2, 1),
            ("bad-lrc", -2, 1),
            ("wrong-station", -3, 1),
            ("wrong-function", -4, 1),
        ]
        relay.control("counter 3 0x1234")
        for fault, code, attempts in rows:
            with self.subTest(fault=fault):
                relay.control("fault " + fault)
                started = time.monotonic()
                out = probe(relay.path, "open", "read", "0x6B82", "2", "2", "activity",
                            options=("--byte-timeout", SHORT_BYTE_TIMEOUT_MS))
                elapsed = time.monotonic() - started
                self.assertEqual(out[1], "read %d %s" % (code, "3412" if code == 0 else ""), out)
                self.assertEqual(out[2], "activity %d %d" % (attempts, 0 if code == -1 else 1))
                if fault == "no-reply:1:4":
                    self.assertGreaterEqual(elapsed, 4 * (0.25 + 0.02))

    def test_retry_after_a_broken_reply_on_a_paced_line(self):
        # At line speed the rest of a broken reply is still coming in when
        # the link gives up on it; the retry must not take it for its reply.
        relay = Relay(self, "--baud", "115200")
        for fault in ("junk", "lower-case", "overlong"):
            with self.subTest(fault=fault):
                relay.control("fault " + fault)
                out = probe(relay.path, "open", "read", "0x6600", "64", "64", "activity",
                            options=("--byte-timeout", SHORT_BYTE_TIMEOUT_MS))
                self.assertTrue(out[1].startswith("read 0 53523242323031424400"), out)
                self.assertEqual(out[2], "activity 2 1")

    def test_memory_window_rules(self):
        relay = Relay(self)
        relay.control("poke 0x1A45 0x5A")
        out = probe(relay.path, "open",
                    "write", "0x3040", "A1",
                    "write", "0x3042", "B1B2",
                    "read", "0x3000", "64", "128",
                    "write", "0x2A00", "C3" * 128,
                    "write", "0x6C00", "00",
                    "write", "0x1A44", "77",
                    "write", "0x307F", "D1D2")
        self.assertEqual(out[1:3], ["write 0", "write 0"])
        self.assertEqual(out[3], "read 0 " + "00" * 64 + "A100B1B2" + "00" * 60)
        self.assertEqual(out[4:], ["write 0"] * 4)
        requests = relay.requests()
        block_read = read_frame(0x3000, 64)
        # One and two bytes: read the block at 0x3000, write 128 bytes back there.
        self.assertEqual(requests[0], block_read)
        self.assertTrue(requests[1].startswith(":01100000300080"))
        self.assertEqual(requests[2], block_read)
        self.assertTrue(requests[3].startswith(":01100000300080"))
        self.assertEqual(requests[4], block_read)
        # 128 bytes at 0x2A00: one request.
        self.assertTrue(requests[5].startswith(":011000002A0080C3C3"))
        # One byte outside the window: its neighbour first, then the pair.
        self.assertEqual(requests[6], read_frame(0x6C01, 1))
        self.assertTrue(requests[7].startswith(":011000006C000200"))
        self.assertEqual(requests[8], read_frame(0x1A45, 1))
        self.assertEqual(requests[9], frame([0x01, 0x10, 0, 0, 0x1A, 0x44, 2, 0x77, 0x5A]))
        # A pair across two blocks: each block read and written.
        self.assertEqual(requests[10], block_read)
        self.assertEqual(requests[12], read_frame(0x3080, 64))
        self.assertEqual(len(requests), 14)
        memory = relay.memory()
        self.assertEqual(memory[0x303F:0x3045], bytes([0, 0xA1, 0, 0xB1, 0xB2, 0]))
        self.assertEqual(memory[0x307E:0x3082], bytes([0, 0xD1, 0xD2, 0]))
        self.assertEqual(memory[0x2A00:0x2A80], b"\xC3" * 128)
        self.assertEqual(memory[0x1A44:0x1A46], bytes([0x77, 0x5A]))

    def test_download_puts_the_compiled_program_and_tables_into_memory(self):
        project, files = compiled_device_project(self)
        image = files["_MAIN.BIN"]
        side = files["_MAIN.K"]
        self.assertEqual(len(image), 1452)
        timers = struct.unpack_from("<I", side, 0)[0]
        presets = struct.unpack_from("<%dH" % timers, side, 4)
        bases = struct.unpack_from("<%dH" % timers, side, 4 + 2 * timers)
        count = struct.unpack_from("<I", side, 4 + 4 * timers)[0]
        blocks = [struct.unpack_from("<5i", side, 8 + 4 * timers + 20 * j) for j in range(count)]
        self.assertEqual((timers, count), (16, 8))
        payload = len(image) - 10
        progress = [0] + [offset * 90 // payload for offset in range(0, payload, 128)] + [100]
        rows = [
            # model, firmware, seeded table, image base, timer table
            ("SR2D201BD", 0, None, 0x1F00, 0x3046),
            ("SR2B201BD", 0, 0x3050, 0x1F00, 0x3050),
            ("SR2B201BD", 1, None, 0x2A00, 0x3398),
        ]
        for (model, firmware, seed, base, table), fast in itertools.product(rows, (0, 1)):
            with self.subTest(model=model, firmware=firmware, seed=seed, fast=fast):
                args = ["--model", model] + (["--seed-timer-table=0x%04X" % seed] if seed else [])
                relay = Relay(self, *args)
                out = probe(relay.path, "open", "connect", "download", project,
                            options=("--firmware", str(firmware), "--fast", str(fast)))
                shown = out[2].split(" progress=")[1].split(" ")[0]
                if fast:
                    # Monotonic from 0 to 100, with the read-back's share at the end.
                    shown = list(map(int, shown.split(",")))
                    self.assertEqual((shown[0], shown[-1]), (0, 100))
                    self.assertEqual(shown, sorted(shown))
                else:
                    self.assertEqual(shown, ",".join(map(str, progress)))
                self.assertTrue(out[2].endswith(" timer_table=0x%04X image_base=0x%04X" % (table, base)), out[2])
                memory = relay.memory()
                self.assertEqual(memory[base:base + payload], image[10:])
                for i in range(timers):
                    entry = table + 9 * i
                    self.assertEqual(word(memory, entry), presets[i], "preset %d" % i)
                    self.assertEqual(memory[entry + 4], bases[i] & 0xFF, "time base %d" % i)
                    self.assertEqual(word(memory, entry + 7), 1, "enable %d" % i)
                for j, (op, _, first, second_code, second) in enumerate(blocks):
                    operand = 0x60 if second_code == 250 else 2 * second + 0x3E
                    self.assertEqual(memory[0x3122 + 6 * j], op & 0xFF, "operator %d" % j)
                    self.assertEqual(memory[0x1A44 + 15 * j], (2 * first + 0x3E) & 0xFF, "first %d" % j)
                    self.assertEqual(memory[0x1A46 + 15 * j], operand & 0xFF, "second %d" % j)
                    constant = second if operand == 0x60 else 0
                    self.assertEqual(word(memory, 0x3120 + 6 * j), constant & 0xFFFF, "constant %d" % j)
                # The image went out in 128-byte writes, the last one shorter.
                writes = [r for r in relay.requests() if r.startswith(":0110")]
                for k in range(12):
                    length = min(128, payload - 128 * k)
                    head = frame([0x01, 0x10, *(base + 128 * k).to_bytes(4, "big"), length])[:15]
                    self.assertEqual(writes[k][:15], head, "image write %d" % k)

    def test_download_refuses_bad_images_and_leaves_the_relay_in_stop(self):
        project, files = compiled_device_project(self)
        bad = tempfile.mkdtemp(prefix="device-images-")
        self.addCleanup(shutil.rmtree, bad, True)
        magic_only = os.path.join(bad, "magic.BIN")
        wrong_nul = os.path.join(bad, "nul.BIN")
        with open(magic_only, "wb") as f:
            f.write(b"OVZL2FILE\0")
        with open(wrong_nul, "wb") as f:
            f.write(b"OVZL2FILE " + files["_MAIN.BIN"][10:])
        relay = Relay(self)
        out = probe(relay.path, "open", "download-image", magic_only, "-", "download-image", wrong_nul, "-",
                    "run", "program", project, "state")
        self.assertEqual(out[1:4], ["download-image -5 progress=", "download-image -3 progress=", "run 0"])
        ui = out[4:]
        self.assertEqual(ui[:3], ["ui status 4 0", "ui bar", "ui progress 0"])
        self.assertEqual(ui[-4:], ["ui progress 100", "ui close", "program 0", "state 0"])
        requests = relay.requests()
        # The planned download reads what the relay holds first (after the
        # RUN above): its first write is the stop before the transfer.
        writes = [r for r in requests[1:] if r.startswith(":0110")]
        self.assertTrue(all(r.startswith(":0103") for r in requests[1:requests.index(writes[0])]))
        self.assertEqual(writes[0], STOP_FRAME)
        self.assertEqual(requests[-2], STOP_FRAME)       # and after it
        # A download that fails ends the module with its message.
        os.remove(os.path.join(project, "BIN", "ZUZOV2", "_MAIN.BIN"))
        result = run_linkprobe(relay.path, "open", "program", project)
        path = os.path.join(project, "BIN", "ZUZOV2", "_MAIN.BIN")
        self.assertEqual(result.stdout.decode().splitlines(),
                         ["open 0", "ui status 4 0", "ui bar", "ui close",
                          "ui text Nothing was sent to the relay: the file %s does not exist." % path,
                          "ui end -1"])
        self.assertEqual(result.returncode, 1)
        # Nothing of it reached the relay, not even the stop.
        self.assertEqual(len(relay.requests()), len(requests))

    # Settings of the relay for the downloads compared below: model, firmware
    # flag, seeded timer table (0x30ED puts timer 3's preset across 0x30FF).
    DOWNLOAD_SETUPS = [
        ("SR2B201BD", 0, None),
        ("SR2B201BD", 1, None),
        ("SR2E121BD", 0, None),
        ("SR2E121BD", 1, 0x30ED),
        ("SR2D201BD", 0, None),
        ("SR2D201BD", 1, None),
        ("SR3B261BD", 0, 0x30ED),
    ]

    def relay_for(self, model, seed, *more):
        return Relay(self, "--model", model, *(["--seed-timer-table=0x%04X" % seed] if seed else []), *more)

    def test_fast_download_leaves_the_memory_of_the_exact_one(self):
        project, files = compiled_device_project(self)
        image = os.path.join(project, "BIN", "ZUZOV2", "_MAIN.BIN")
        side = os.path.join(project, "BIN", "ZUZOV2", "_MAIN.K")
        short = os.path.join(project, "short.BIN")
        with open(short, "wb") as f:
            f.write(files["_MAIN.BIN"][:10 + 129])
        programs = [("full", image, side), ("without _MAIN.K", image, "-"), ("129 bytes", short, side)]
        for (model, firmware, seed), (what, program_image, program_side) in itertools.product(
                self.DOWNLOAD_SETUPS, programs):
            with self.subTest(model=model, firmware=firmware, seed=seed, program=what):
                dumps, counts = [], []
                for fast in (0, 1):
                    relay = self.relay_for(model, seed)
                    out = probe(relay.path, "open", "connect", "download-image", program_image, program_side,
                                options=("--firmware", str(firmware), "--fast", str(fast)))
                    self.assertTrue(out[2].startswith("download-image 0 "), out)
                    dumps.append(relay.memory())
                    counts.append(len(relay.requests()))
                self.assertEqual(dumps[0], dumps[1])
                if what == "full":
                    self.assertLess(counts[1], counts[0] / 3)

    # The exact sequence as the download sent it before the planned one came:
    # SHA-256 of its request lines, identification included.
    EXACT_TRACES = {
        ("SR2D201BD", 0, None): (179, "b728ff0f3a433eb60d52b57f983452ab067f0b9b661b94aaf835e7bc6c24e4c8"),
        ("SR2E121BD", 0, None): (179, "b728ff0f3a433eb60d52b57f983452ab067f0b9b661b94aaf835e7bc6c24e4c8"),
        ("SR2B201BD", 0, 0x3050): (179, "1637847f8e9c5968e2a168b5caafff1557a2ed424afba62d4070c855069b3c99"),
        ("SR2B201BD", 1, None): (179, "d85e9e6cbbf78bf8821bee3e5207046791c5ac988c401168cab94d29a1a8de88"),
        ("SR2E121BD", 1, 0x30ED): (181, "61dad74a9d431e0096001a656463d2503c69d1a37f91ac527692c8732f66fc92"),
        ("SR3B261BD", 0, 0x30ED): (181, "100cf398fa3edf5d900980948bd4f82146b0e379886adf96591473544606c485"),
    }

    def test_exact_download_sends_the_request_sequence_unchanged(self):
        project, _ = compiled_device_project(self)
        for (model, firmware, seed), (count, digest) in self.EXACT_TRACES.items():
            with self.subTest(model=model, firmware=firmware, seed=seed):
                relay = self.relay_for(model, seed)
                probe(relay.path, "open", "connect", "download", project,
                      options=("--firmware", str(firmware), "--fast", "0"))
                requests = relay.requests()
                self.assertEqual(len(requests), count)
                self.assertEqual(hashlib.sha256("".join(requests).encode()).hexdigest(), digest)

    def test_read_back_reports_a_byte_the_relay_did_not_store(self):
        project, files = compiled_device_project(self)
        # A byte of the grid image that the fresh relay does not hold (0):
        # the download writes it.
        offset = next(i for i in range(len(files["_MAIN.BIN"]) - 12) if files["_MAIN.BIN"][12 + i])
        cell = 0x1F00 + 2 + offset
        written = files["_MAIN.BIN"][12 + offset]
        relay = Relay(self, "--model", "SR2D201BD", "--bad-cell", "0x%04X" % cell)
        result = run_linkprobe(relay.path, "open", "connect", "program", project)
        lines = result.stdout.decode().splitlines()
        self.assertEqual(lines[-2:], [
            "ui text Verification failed at address 0x%04X: the relay holds %02X instead of %02X"
            % (cell, written ^ 0xFF, written), "ui end -1"])
        self.assertEqual(result.returncode, 1)
        # The relay stays in STOP: its first write was the STOP, and the last
        # request is a read of the read-back.
        self.assertEqual(next(r for r in relay.requests() if r.startswith(":0110")), STOP_FRAME)
        self.assertTrue(relay.requests()[-1].startswith(":0103"))
        # Without the read-back the same relay takes the download.
        relay = Relay(self, "--model", "SR2D201BD", "--bad-cell", "0x%04X" % cell)
        out = probe(relay.path, "open", "connect", "program", project, options=("--fast", "0"))
        self.assertEqual(out[-1], "program 0")

    def test_lost_reply_during_the_read_back_is_retried(self):
        project, _ = compiled_device_project(self)
        relay = Relay(self, "--model", "SR2D201BD")
        probe(relay.path, "open", "connect", "download", project)
        requests = relay.requests()
        first_read_back = max(i for i, r in enumerate(requests) if r.startswith(":0110")) + 2   # numbered from 1
        relay = Relay(self, "--model", "SR2D201BD", "--fault", "no-reply:%d" % (first_read_back + 1))
        out = probe(relay.path, "open", "connect", "download", project,
                    options=("--byte-timeout", SHORT_BYTE_TIMEOUT_MS))
        self.assertTrue(out[2].startswith("download 0 "), out)
        retried = relay.requests()
        self.assertEqual(len(retried), len(requests) + 1)
        self.assertEqual(retried[first_read_back], retried[first_read_back + 1])

    def test_lost_reply_costs_its_byte_timeout_and_the_wait_for_a_late_one(self):
        # The link waits out the lost reply and retries; once the retry is
        # answered it listens about as long again in case the first reply was
        # only late and still comes: more than two byte timeouts, less than three.
        timeout_ms = 1500
        relay = Relay(self)
        relay.control("counter 3 0x1234")
        relay.control("fault no-reply:1")
        started = time.monotonic()
        out = probe(relay.path, "open", "read", "0x6B82", "2", "2", "activity",
                    options=("--byte-timeout", str(timeout_ms)))
        elapsed = time.monotonic() - started
        self.assertEqual(out[1:], ["read 0 3412", "activity 2 1"])
        self.assertGreaterEqual(elapsed, 2 * timeout_ms / 1000)
        self.assertLess(elapsed, 3 * timeout_ms / 1000)

    def write_debug_text(self, text):
        path = os.path.join(tempfile.mkdtemp(prefix="device-debug-"), "_MAIN.DBG")
        self.addCleanup(shutil.rmtree, os.path.dirname(path), True)
        with open(path, "wb") as f:
            f.write(text.encode())
        return path

    def test_online_reads_and_writes(self):
        debug = self.write_debug_text(
            "#I1=I1\r\n#I2=I3\r\n#BI2=I2\r\n#O1=Q1\r\n#B1=M1\r\n#B2=Z1\r\n#B7=250\r\n"
            "#T1=T1\r\n#T2=T2\r\n#C3=C3\r\n#M4=c3\r\n")
        relay = Relay(self, "--model", "SR2B121BD")
        relay.control("input 1 1")
        relay.control("input 2 1")
        relay.control("bit 10 1")           # Z1
        relay.control("counter 3 1234")
        relay.control("timer 1 100")
        relay.control("poke 0x303B 150 0 0 0 1 0")   # T1: preset 150, time base 1
        out = probe(relay.path, "debug", debug, "open", "connect",
                    "host-read", "0000", "0001", "0009", "0100",   # I1 set, selector 1
                    "host-read", "0000", "0002", "0000", "0100",   # #I2 is I3: clear
                    "host-read", "0000", "0002", "0000", "0101",   # #BI2 is I2: set
                    "host-read", "0002", "0002", "0000", "0100",   # Z1
                    "host-read", "0002", "0007", "0000", "0100",   # a constant reads -1
                    "host-read", "0003", "0001", "0000", "0000",   # T1: 1500 ms preset, 1000 ms
                    "host-read", "0004", "0003", "04D2", "0001",   # C3 equal to 1234
                    "host-read", "0005", "0004", "0000", "0002",   # lower-case operand c3
                    "host-read", "0000", "0009", "0000", "0100",   # no key
                    "host-write", "0000", "0001", "0101", "0000",  # Q1 set
                    "host-write", "0000", "0001", "0502", "0000",  # M1 invert
                    "host-write", "0000", "0003", "0004", "1E61",  # C3 = 7777
                    "host-write", "0000", "0001", "0000", "0000",  # I1: not writable
                    "var-read", "Q1", "var-read", "M1", "var-read", "C3")
        self.assertEqual(out[3:], [
            "host-read 00FF 0001 0000 0100",
            "host-read 0000 0002 0000 0100",
            "host-read 00FF 0002 0000 0101",
            "host-read 00FF 0002 0000 0100",
            "host-read 00FF 0007 0000 0100",
            "host-read 00FF 0001 01F4 0000",
            "host-read 00FF 0003 04D2 0001",
            "host-read 00FF 0004 04D2 0002",
            "host-read FFFE 0009 0000 0100",
            "host-write 0000 0001 0101 0000",
            "host-write 0000 0001 0502 0000",
            "host-write 0000 0003 0004 1E61",
            "host-write FF00 0001 0000 0000",
            "var-read 0 1", "var-read 0 1", "var-read 0 7777"])
        memory = relay.memory()
        self.assertEqual(memory[0x6B15] & 0x04, 0x04)     # Q1 is bit 154
        self.assertEqual(memory[0x6B03] & 0x40, 0x40)     # M1 is bit 14

    def test_online_timer_presets_on_an_e_model(self):
        debug = self.write_debug_text("#T1=T1\r\n#T2=T2\r\n#T3=T3\r\n#O1=Q1\r\n#B1=M1\r\n")
        relay = Relay(self, "--model", "SR2E121BD")
        ms = [1500, 100000, 6000000]
        operations = ["debug", debug, "open", "connect"]
        for number, t in enumerate(ms, 1):
            operations += ["host-write", "%04X" % (t >> 16 & 0xFF), "%04X" % number,
                           "%04X" % ((t >> 24) << 8 | 3), "%04X" % (t & 0xFFFF)]
        operations += ["host-write", "0000", "0001", "0701", "0000",   # Q1: action 7 sets
                       "host-write", "0000", "0001", "0102", "0000"]   # M1 set
        out = probe(relay.path, *operations)
        self.assertTrue(out[2].endswith("ed=1 input_base=1 z_base=10 m_base=14 q_base=154 timer_table=0x3046"))
        self.assertTrue(all(line.startswith("host-write 0000") for line in out[3:]), out)
        memory = relay.memory()
        for number, (preset, time_base) in enumerate([(150, 1), (1000, 2), (100, 4)], 1):
            entry = 0x3046 + 9 * (number - 1)
            self.assertEqual((word(memory, entry), word(memory, entry + 4)), (preset, time_base))
        self.assertEqual(memory[0x6B14] & 0x01, 0x01)     # Q1 is bit 144
        self.assertEqual(memory[0x6B02] & 0x10, 0x10)     # M1 is bit 4

    def test_run_state_is_polled_at_most_every_half_second(self):
        relay = Relay(self, "--run")
        out = probe(relay.path, "open",
                    "host-read", "0002", "000B", "0000", "0100",
                    "host-read", "0002", "000B", "0000", "0000",
                    "sleep", "600",
                    "host-read", "0002", "000B", "0000", "0100")
        self.assertEqual([line for line in out if line.startswith("host-read")], [
            "host-read 00FF 000B 0000 0100",
            "host-read 0000 000B 0000 0000",
            "host-read 00FF 000B 0000 0100"])
        self.assertEqual(relay.requests(), [STATE_FRAME, STATE_FRAME])

    def test_serial_port_open_and_close(self):
        self.assertEqual(probe("/nonexistent/tty", "open", "close", "open"), ["open -1", "close 0", "open -1"])
        relay = Relay(self)
        self.assertEqual(probe(relay.path, "open-stop-bits", "3", "state", "open-stop-bits", "2", "open", "open",
                               "state", options=("--byte-timeout", "50")),
                         ["open-stop-bits -1", "state -1", "open-stop-bits 0", "open 0", "open 0", "state 0"])
        # The port is not shared: a second process cannot open it meanwhile.
        env = dict(os.environ, RELLINK_PORT1=relay.path)
        holder = subprocess.Popen([LINKPROBE, "open", "sleep", "1500"], env=env, stdout=subprocess.PIPE)
        self.assertEqual(holder.stdout.readline().decode().strip(), "open 0")
        self.assertEqual(probe(relay.path, "open"), ["open -1"])
        holder.wait(10)
        holder.stdout.close()


if __name__ == "__main__":
    unittest.main()
