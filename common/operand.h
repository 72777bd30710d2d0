// Operand parser: operands such as I1, QA, /M4, CC2 and constants such as 100
// or $1F. Shared by the compiler and the dialogue module, so it knows nothing
// of either.
#pragma once

#include <cstdint>

enum operand_code {
    OPERAND_NONE = -1,
    OPERAND_Q = 1,
    OPERAND_M = 2,
    OPERAND_Z = 3,
    OPERAND_TL = 4,
    OPERAND_C = 5,
    OPERAND_TX = 6,
    OPERAND_W = 7,
    OPERAND_V = 8,
    OPERAND_RX = 9,
    OPERAND_H = 10,
    OPERAND_CC = 11,
    OPERAND_DC = 12,
    OPERAND_RC = 13,
    OPERAND_K = 14,
    OPERAND_TK = 15,
    OPERAND_RK = 16,
    OPERAND_A = 17,
    OPERAND_T = 18,
    OPERAND_I = 21,
    OPERAND_CONSTANT = 250
};

// Parses one operand at the start of text, which is upper-cased in place to
// its end. Returns the operand code, OPERAND_CONSTANT, or OPERAND_NONE. length receives
// the characters consumed (blanks included), number the index (1..31) or the
// constant's value; negated is set to 1 after a '/' and left alone otherwise.
operand_code parse_operand(char *text, int *length, int32_t *number, int *negated);
// The index character for n: '1'..'9', then 'A' for 10 ... 'V' for 31.
char index_digit(unsigned n);
// The letters of operand code ("CC" for OPERAND_CC), or "" for a code that is
// no operand.
const char *operand_code_letters(int code);
