#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target under the folder given, from the
example projects and the expected outputs in tests/fixtures, plus a few
hand-made inputs for the link's replies and the command line, and the inputs
of earlier findings kept in fuzz/regressions/<target>/.

Usage: make_seeds.py OUTPUT_FOLDER
"""
import os
import struct
import sys

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
MARK = b"\n--8<--\n"   # fuzz_input.h: FUZZ_SECTION_MARK

# Fault modes of the fake relay (fake_relay.h).
CORRECT, SILENT, RAW, CHANGED, CUT, FRAMED, LATE, TWICE = range(8)


def read(*parts):
    with open(os.path.join(TOP, *parts), "rb") as f:
        return f.read()


def examples():
    folder = os.path.join(TOP, "examples")
    return sorted(name for name in os.listdir(folder) if os.path.isdir(os.path.join(folder, name)))


def fixture(name, output):
    path = os.path.join(TOP, "tests", "fixtures", name, output)
    return read(path) if os.path.exists(path) else None


def frame(message):
    lrc = (-sum(message)) & 0xFF
    return b":" + (bytes(message) + bytes([lrc])).hex().upper().encode() + b"\r\n"


def u16(value):
    return struct.pack("<H", value)


def u32(value):
    return struct.pack("<I", value)


# A script with every fault once, between right replies.
FAULTS = bytes([CORRECT, SILENT, CORRECT, RAW, 5]) + b":01FF\r" + bytes([CHANGED, 3, ord("G"), CUT, 9,
               FRAMED, 3, 1, 3, 0, LATE, 200, TWICE, CORRECT])


def relcomp_seeds():
    seeds = {}
    for name in examples():
        program = read("examples", name, "BIN", "ZUZOV2", "_MAIN.ZL2")
        symbols = os.path.join(TOP, "examples", name, "SYMBOLS", "_MAIN.SYM")
        seeds[name] = program + (MARK + read(symbols) if os.path.exists(symbols) else b"")
    seeds["directives"] = (b"$CPU=SR3B261BD\r\n$IF A\r\n#A=I1\r\n$ELSE\r\n#A=I2\r\n$ENDIF\r\n"
                           b"_A_.|MOTOR|=Q1\r\n[C1>=10]=M2\r\n" + MARK + b"_MOTOR_ : I3\r\n")
    return seeds


def link_seeds():
    receive = lambda line, capacity=4096: bytes([0]) + u16(capacity) + u16(len(line)) + line
    read_op = lambda address, count, capacity: bytes([1]) + u32(address) + bytes([count]) + u16(capacity)
    write_op = lambda address, data, op=2: bytes([op]) + u32(address) + u16(len(data)) + data
    return {
        "receive": receive(frame([1, 3, 2, 0x12, 0x34])) + receive(b":0103\rG\r\n", 1),
        "identification": read_op(0x6600, 64, 256),
        "block": read_op(0x3000, 64, 128) + write_op(0x3040, b"\x12\x34"),
        "command": write_op(0x6C00, b"\x01") + write_op(0x6C00, b"\x03\x00"),
        "image": write_op(0x2A00, bytes(range(128)), 3) + write_op(0x307F, b"\xAA\xBB"),
        "faults": read_op(0x6B00, 10, 10) + write_op(0x6C00, b"\x01") + write_op(0x3398, b"\x10\x00")
                  + MARK + FAULTS,
    }


def download_seeds():
    seeds = {}
    marker = bytes(0x40) + bytes([0x20, 0x10, 0, 0, 1, 1, 2, 1, 3, 1, 0x61, 1, 0x62, 1])
    for name in examples():
        image, side = fixture(name, "_MAIN.BIN"), fixture(name, "_MAIN.K")
        if image is None:
            continue
        side = side or b""
        for flags in (0x06, 0x07, 0x0E, 0x16, 0x26, 0x02):
            settings = bytes([flags, 12]) + (marker if flags & 8 else b"")
            seeds["%s_%02x" % (name, flags)] = settings + MARK + image + MARK + side + MARK
        seeds[name + "_faults"] = bytes([0x07, 8]) + MARK + image + MARK + side + MARK + FAULTS
    return seeds


def online_seeds():
    seeds = {}
    requests = (bytes([0, 0, 1, 0, 0]) + bytes([2]) + u32(1)          # #I1=, write then read
                + bytes([0, 1, 2, 0, 1]) + bytes([2]) + u32(2)        # #O2= for a write
                + bytes([1, 3, 1, 0, 1])                              # #T1=, second form
                + bytes([3, 2]) + b"C3" + u32(0x1234)
                + bytes([3, 2]) + b"T1" + u32(0x00020064)
                + bytes([4]) + u16(2) + u16(11) + u16(0) + u16(0x100)   # the RUN bit
                + bytes([4]) + u16(3) + u16(1) + u16(0) + u16(0x100)
                + bytes([5]) + u16(0) + u16(1) + u16(0x0103) + u16(0))
    for name in examples():
        debug = fixture(name, "_MAIN.DBG")
        if debug is None:
            continue
        seeds[name] = debug + MARK + requests
        seeds[name + "_faults"] = debug + MARK + requests + MARK + FAULTS
    seeds["lines"] = b"#I1=Q1\r\n#BI2=M3\n#T1=T2\r#C4=C1\r\n#TCONSIMS1=250\r\n" + MARK + requests
    return seeds


def options_seeds():
    line = b'"/MESSAGEHANDLE=1A2B" "/PROJECTPATH=C:\\projects\\hall" "/PROJECTNAME=hall" ' \
           b'"/EXECUTORINSTANCE=1" "/CLIENTINSTANCE=2" "/CONNECTOPTION=1"'
    argv = b"\0".join([b"/PROJECTPATH=/tmp/hall", b"/MESSAGEHANDLE=0x10", b"/SETUP"])
    settings = b"[rellink]\r\ncomport=2\r\nnewfirmware=1\r\n"
    store = b"rellink_port=3\nrellink_newfirmware=0\nrellink_device1=/dev/pts/4\n"
    return {
        "full": line + MARK + argv + MARK + settings + MARK + store,
        "setup": b'"/SETUP" "/PROJECTPATH=x"' + MARK + b"/PROJECTPATH=x\0/SETUP" + MARK
                 + b"[rellink]\ncomport=-7\n" + MARK + b"; nothing\n",
    }


SEEDS = {
    "relcomp_fuzz": relcomp_seeds,
    "link_fuzz": link_seeds,
    "download_fuzz": download_seeds,
    "online_fuzz": online_seeds,
    "options_fuzz": options_seeds,
}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    for target, make in SEEDS.items():
        folder = os.path.join(sys.argv[1], target)
        os.makedirs(folder, exist_ok=True)
        for name, data in make().items():
            with open(os.path.join(folder, "seed_" + name), "wb") as f:
                f.write(data)
        kept = os.path.join(TOP, "fuzz", "regressions", target)
        if os.path.isdir(kept):
            for name in sorted(os.listdir(kept)):
                with open(os.path.join(kept, name), "rb") as f:
                    data = f.read()
                with open(os.path.join(folder, "regression_" + name), "wb") as f:
                    f.write(data)


if __name__ == "__main__":
    main()
