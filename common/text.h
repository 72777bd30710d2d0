// Text helpers shared by both programs: ASCII upper-casing (a to z only, so
// that Windows-1252 letters beyond ASCII stay as they are) and hexadecimal
// digits. Inline, so that a source compiled into either program needs no
// library for them.
#pragma once

#include <cstddef>

// c upper-cased when it is a to z, else c.
inline char ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

// Upper-cases a to z in place, up to the terminating NUL.
inline void ascii_upper_text(char *text)
{
    for (; *text != '\0'; ++text)
        *text = ascii_upper(*text);
}

// Upper-cases a to z in length bytes, NUL bytes included.
inline void ascii_upper_bytes(void *bytes, size_t length)
{
    char *b = (char *)bytes;
    for (size_t i = 0; i < length; ++i)
        b[i] = ascii_upper(b[i]);
}

enum {
    NOT_A_HEX_DIGIT = -1,  // hex_digit_value
    HEX_NOT_DECODED = -1,  // hex_decode_text
};

// Value 0 to 15 of a hexadecimal digit in either case, or NOT_A_HEX_DIGIT.
inline int hex_digit_value(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return NOT_A_HEX_DIGIT;
}

// Decodes pairs of hexadecimal digits into text, terminated. Returns the
// number of bytes, or HEX_NOT_DECODED at a character that is no digit, an odd
// count, or more bytes than fit in size (text then holds those decoded so far).
inline int hex_decode_text(const char *hex, char *text, size_t size)
{
    size_t n = 0;
    if (size == 0)
        return HEX_NOT_DECODED;
    text[0] = '\0';
    for (; hex[0] != '\0'; hex += 2) {
        int high = hex_digit_value(hex[0]);
        int low = hex[1] != '\0' ? hex_digit_value(hex[1]) : NOT_A_HEX_DIGIT;
        if (high == NOT_A_HEX_DIGIT || low == NOT_A_HEX_DIGIT || n + 1 >= size)
            return HEX_NOT_DECODED;
        text[n++] = (char)(high * 16 + low);
        text[n] = '\0';
    }
    return (int)n;
}
