#!/usr/bin/env python3
"""Builds one program's message catalogue from common/catalogue/*.txt.

Writes the Windows string-table resource (.rc, one LANGUAGE block per
language, Windows-1252) and the same texts as a C++ table for platforms
without string resources. Usage:
    gen_catalogue.py PROGRAM CATALOGUE_DIR OUT_RC OUT_CPP
PROGRAM is relcomp or rellink: its own block and the common block are taken.
    gen_catalogue.py --ids CATALOGUE_DIR OUT_H
writes the header of message identifiers from names.txt, one enum per block,
after checking that every English text has exactly one name.
"""
import os
import re
import sys

LANGUAGES = [("de", 0x07, "LANG_GERMAN"), ("en", 0x09, "LANG_ENGLISH"),
             ("es", 0x0A, "LANG_SPANISH"), ("fr", 0x0C, "LANG_FRENCH"),
             ("sv", 0x1D, "LANG_SWEDISH")]
LINE = re.compile(r'^(\d+) "(.*)"$')
NAME_LINE = re.compile(r'^(\d+) ([A-Z][A-Z0-9_]*)$')
# Block, enum type and the prefix of its names: the programs' own blocks
# reuse numbers, so each block has names of its own.
ID_BLOCKS = [("relcomp", "relcomp_message", "RELCOMP_MSG_"),
             ("rellink", "rellink_message", "RELLINK_MSG_"),
             ("common", "common_message", "MSG_")]
ESCAPES = {"r": "\r", "n": "\n", "t": "\t", "\\": "\\", '"': '"'}


def unescape(text, where):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\":
            if i + 1 >= len(text) or text[i + 1] not in ESCAPES:
                sys.exit("%s: unknown escape" % where)
            out.append(ESCAPES[text[i + 1]])
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def block_lines(path, blocks):
    """Yields (where, block, line) for each entry of a catalogue file, with
    its [block] already in blocks; skips blank and comment lines."""
    block = None
    with open(path, encoding="utf-8") as f:
        for n, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            if line.startswith("[") and line.endswith("]"):
                block = line[1:-1]
                blocks.setdefault(block, {})
                continue
            yield "%s:%d" % (path, n), block, line


def read_language(path):
    """Returns {block: {number: text}} of one language file."""
    blocks = {}
    for where, block, line in block_lines(path, blocks):
        m = LINE.match(line)
        if not m or block is None:
            sys.exit("%s: expected NUMBER \"text\"" % where)
        text = unescape(m.group(2), where)
        text.encode("cp1252")  # every text must fit the ANSI code page
        blocks[block][int(m.group(1))] = text
    return blocks


def c_literal(data):
    out = []
    for b in data:
        if b == 0x5C:
            out.append("\\\\")
        elif b == 0x22:
            out.append('\\"')
        elif 0x20 <= b < 0x7F and b != 0x3F:  # '?' escaped: no trigraphs
            out.append(chr(b))
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def rc_literal(data):
    out = []
    for b in data:
        if b == 0x22:
            out.append('""')
        elif b == 0x5C:
            out.append("\\\\")
        elif 0x20 <= b < 0x7F:
            out.append(chr(b))
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def read_names(path):
    """Returns {block: {number: name}} of the names file, stopping at a line
    it cannot read or a name or number given twice in a block."""
    blocks = {}
    for where, block, line in block_lines(path, blocks):
        m = NAME_LINE.match(line)
        if not m or block is None:
            sys.exit("%s: expected NUMBER NAME" % where)
        number, name = int(m.group(1)), m.group(2)
        if number in blocks[block]:
            sys.exit("%s: %d has a name already" % (where, number))
        if name in blocks[block].values():
            sys.exit("%s: the name %s stands twice in [%s]" % (where, name, block))
        blocks[block][number] = name
    return blocks


def write_ids(folder, out_h):
    names = read_names(os.path.join(folder, "names.txt"))
    texts = read_language(os.path.join(folder, "en.txt"))
    problems = []
    for block in sorted(set(names) | set(texts)):
        named, written = names.get(block, {}), texts.get(block, {})
        if block not in [b for b, _, _ in ID_BLOCKS]:
            problems.append("[%s] is no block of the catalogue" % block)
        problems += ["[%s] %d has a text but no name" % (block, n) for n in sorted(set(written) - set(named))]
        problems += ["[%s] %d has a name but no text" % (block, n) for n in sorted(set(named) - set(written))]
    if problems:
        sys.exit("%s: %s" % (os.path.join(folder, "names.txt"), "; ".join(problems)))
    with open(out_h, "w", encoding="ascii", newline="\n") as h:
        h.write("// Generated from common/catalogue/names.txt by gen_catalogue.py.\n")
        h.write("// The catalogue number of every text, by name.\n#pragma once\n")
        for block, type_name, prefix in ID_BLOCKS:
            h.write("\n// [%s]\nenum %s : unsigned {\n" % (block, type_name))
            entries = sorted(names.get(block, {}).items())
            for i, (number, name) in enumerate(entries):
                comma = "," if i + 1 < len(entries) else ""
                h.write("    %s%s = %d%s\n" % (prefix, name, number, comma))
            h.write("};\n")


def main():
    if sys.argv[1:2] == ["--ids"]:
        write_ids(sys.argv[2], sys.argv[3])
        return
    program, folder, out_rc, out_cpp = sys.argv[1:5]
    entries = []  # (language id, rc language, number, cp1252 bytes)
    for code, language, rc_name in LANGUAGES:
        blocks = read_language(os.path.join(folder, code + ".txt"))
        for block in (program, "common"):
            for number, text in sorted(blocks.get(block, {}).items()):
                entries.append((language, rc_name, number, text.encode("cp1252")))
    with open(out_rc, "w", encoding="ascii", newline="\n") as rc:
        rc.write("// Generated from common/catalogue by gen_catalogue.py.\n")
        rc.write("#include <winresrc.h>\n#pragma code_page(1252)\n")
        current = None
        for language, rc_name, number, data in entries:
            if rc_name != current:
                if current is not None:
                    rc.write("END\n")
                rc.write("\nLANGUAGE %s, SUBLANG_NEUTRAL\nSTRINGTABLE\nBEGIN\n" % rc_name)
                current = rc_name
            rc.write("    %d, %s\n" % (number, rc_literal(data)))
        if current is not None:
            rc.write("END\n")
    with open(out_cpp, "w", encoding="ascii", newline="\n") as cpp:
        cpp.write("// Generated from common/catalogue by gen_catalogue.py.\n")
        cpp.write('#include "common/catalogue.h"\n\n')
        cpp.write("const catalogue_entry catalogue_table[] = {\n")
        for language, _, number, data in entries:
            cpp.write("    {0x%02X, %d, %s},\n" % (language, number, c_literal(data)))
        cpp.write("    {0, 0, nullptr}\n};\n")


if __name__ == "__main__":
    main()
