// The number of an INI value as both settings backends read it: optional
// blanks and sign, then 0x hexadecimal or decimal digits up to the first
// other character; no digits read as 0. A number beyond the 32-bit range
// reads as the nearest 32-bit value, so that a number too large still counts
// as large (a wrapped one could read as 0 or as a small port number).
#pragma once

#include <cstdint>

inline int32_t profile_number(const char *text)
{
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    const uint64_t beyond = (uint64_t)INT32_MAX + 2;  // held there once passed
    uint64_t result = 0;
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    for (;; p++) {
        int digit;
        if (*p >= '0' && *p <= '9')
            digit = *p - '0';
        else if (base == 16 && *p >= 'a' && *p <= 'f')
            digit = *p - 'a' + 10;
        else if (base == 16 && *p >= 'A' && *p <= 'F')
            digit = *p - 'A' + 10;
        else
            break;
        result = result * (uint64_t)base + (uint64_t)digit;
        if (result > beyond)
            result = beyond;
    }
    if (negative)
        return result > (uint64_t)INT32_MAX ? INT32_MIN : -(int32_t)result;
    return result > (uint64_t)INT32_MAX ? INT32_MAX : (int32_t)result;
}
