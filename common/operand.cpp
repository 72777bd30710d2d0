// Operand parser shared by the compiler and the dialogue module.
#include "common/operand.h"

#include <cstdint>

#include "common/text.h"

namespace {

struct operand_entry {
    const char *letters;
    operand_code code;
};

// Two-letter entries stand before the one-letter entries that begin them:
// the first entry whose letters (and a valid index) fit wins.
const operand_entry operand_table[] = {
    {"TK", OPERAND_TK}, {"RK", OPERAND_RK}, {"K", OPERAND_K}, {"TL", OPERAND_TL}, {"CC", OPERAND_CC},
    {"TX", OPERAND_TX}, {"W", OPERAND_W},   {"V", OPERAND_V}, {"RX", OPERAND_RX}, {"H", OPERAND_H},
    {"DC", OPERAND_DC}, {"RC", OPERAND_RC}, {"I", OPERAND_I}, {"Q", OPERAND_Q},   {"M", OPERAND_M},
    {"Z", OPERAND_Z},   {"T", OPERAND_T},   {"C", OPERAND_C}, {"A", OPERAND_A},
};

const int INDEX_FIRST = '1';
const int INDEX_LAST = 'V';

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}


// Decimal constant with an optional '-'. Values beyond 32 bits saturate, as
// the 32-bit standard conversion does, so every build reads the same value.
int32_t read_decimal(const char *text, int *consumed)
{
    int i = 0;
    bool minus = false;
    if (text[i] == '-') {
        minus = true;
        ++i;
    }
    int64_t value = 0;
    for (; is_digit(text[i]); ++i)
        if (value <= INT32_MAX)
            value = value * 10 + (text[i] - '0');
    if (minus)
        value = -value;
    if (value > INT32_MAX)
        value = INT32_MAX;
    if (value < INT32_MIN)
        value = INT32_MIN;
    *consumed = i;
    return (int32_t)value;
}

// Hexadecimal digits after '$'; none gives 0. Saturates like the decimal form.
int32_t read_hexadecimal(const char *text, int *consumed)
{
    int i = 0;
    int64_t value = 0;
    for (int digit; (digit = hex_digit_value(text[i])) != NOT_A_HEX_DIGIT; ++i)
        if (value <= INT32_MAX)
            value = value * 16 + digit;
    *consumed = i;
    return value > INT32_MAX ? INT32_MAX : (int32_t)value;
}

}  // namespace

// Returns the operand code, OPERAND_CONSTANT or OPERAND_NONE (no operand at text).
operand_code parse_operand(char *text, int *length, int32_t *number, int *negated)
{
    ascii_upper_text(text);
    int pos = 0;
    while (is_blank(text[pos]))
        ++pos;

    if (is_digit(text[pos]) || text[pos] == '-') {
        int consumed = 0;
        *number = read_decimal(text + pos, &consumed);
        *length = pos + consumed;
        return OPERAND_CONSTANT;
    }
    if (text[pos] == '$') {
        int consumed = 0;
        *number = read_hexadecimal(text + pos + 1, &consumed);
        *length = pos + 1 + consumed;
        return OPERAND_CONSTANT;
    }
    if (text[pos] == '/') {
        *negated = 1;
        ++pos;  // the operand must follow at once
    }

    for (const operand_entry &entry : operand_table) {
        int at = pos;
        const char *letter = entry.letters;
        while (*letter && text[at] == *letter) {
            ++at;
            ++letter;
        }
        if (*letter)
            continue;
        while (is_blank(text[at]))
            ++at;
        int c = (unsigned char)text[at];
        if (c < INDEX_FIRST || c > INDEX_LAST)
            continue;
        // ':' to '@' lie between '9' and 'A' and count as 3 to 9.
        *number = c <= '9' ? c - '0' : c - 55;
        ++at;
        while (is_blank(text[at]))
            ++at;
        *length = at;
        return entry.code;
    }
    return OPERAND_NONE;
}

// '0'..'9' up to 9, then the character n + 55 ('A' for 10 ... 'V' for 31).
char index_digit(unsigned n)
{
    return n <= 9 ? (char)('0' + n) : (char)(n + 55);
}

const char *operand_code_letters(int code)
{
    for (const operand_entry &entry : operand_table)
        if (entry.code == code)
            return entry.letters;
    return "";
}
