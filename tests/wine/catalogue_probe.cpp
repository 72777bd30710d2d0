// Prints every text that the program's string table gives for the numbers
// 0 to 2047, one "NUMBER HEX" line each (the bytes in hexadecimal), as
// loaded through the platform layer. Built once per program's catalogue.
#include "platform/platform.h"

#include <cstdio>

enum { LAST_NUMBER = 2047, TEXT_BUFFER = 4096 };

int main(void)
{
    static char text[TEXT_BUFFER];
    for (unsigned number = 0; number <= LAST_NUMBER; number++) {
        int length = plat_load_string(number, text, sizeof text);
        if (length <= 0)
            continue;
        printf("%u ", number);
        for (int i = 0; i < length; i++)
            printf("%02X", (unsigned char)text[i]);
        printf("\n");
    }
    return 0;
}
