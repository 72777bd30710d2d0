// The frame of a program image file (_MAIN.BIN): the magic, then the format
// word, then the relay's grid. relcomp writes it; rellink and the decoding
// read it back.
#pragma once

#include <cstdint>

enum {
    PROGRAM_MAGIC_SIZE = 10,           // "OVZL2FILE" and a NUL
    PROGRAM_FORMAT_WORD_FIRST = 0x78,  // format word: 78 0E below firmware 4, 78 0F from 4 on
    PROGRAM_FORMAT_WORD_OLD = 0x0E,
    PROGRAM_FORMAT_WORD_NEW = 0x0F,
};

inline constexpr uint8_t program_magic[PROGRAM_MAGIC_SIZE] = {'O', 'V', 'Z', 'L', '2', 'F', 'I', 'L', 'E', 0};
