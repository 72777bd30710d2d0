// A scripted program for hostsim's own tests: it reports to the window named
// by /MESSAGEHANDLE= through the platform layer, one action per argument:
//   text:CODE:HEX    post CODE with a new atom of the bytes HEX
//   post:CODE:VALUE  post CODE with VALUE (both hexadecimal)
//   query:CODE       send CODE with 0 and post 0x9000 with the answer
//   burst:N          post 0x8008 N times with the values 0 .. N-1
//   alive            post 0x9001 with the live-window test of the host window
//   wait:MS          sleep MS milliseconds
//   exit:N           end at once with exit code N (decimal, may be negative)
// Without exit: the exit code is 0.
#include "common/text.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

enum { MESSAGE = 1124, ANSWER_CODE = 0x9000, ALIVE_CODE = 0x9001 };

int main(int argc, char **argv)
{
    plat_window host = 0;
    const char *prefix = "/MESSAGEHANDLE=";
    for (int i = 1; i < argc; i++)
        if (strncmp(argv[i], prefix, strlen(prefix)) == 0)
            host = (plat_window)strtoull(argv[i] + strlen(prefix), NULL, 16);
    if (!host) {
        fprintf(stderr, "host_child: no /MESSAGEHANDLE=\n");
        return 100;
    }
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        static char bytes[4096];
        unsigned code;
        if (strncmp(a, "text:", 5) == 0) {
            code = (unsigned)strtoul(a + 5, NULL, 16);
            const char *hex = strchr(a + 5, ':');
            if (!hex || hex_decode_text(hex + 1, bytes, sizeof bytes) < 0) {
                fprintf(stderr, "host_child: bad %s\n", a);
                return 101;
            }
            plat_post(host, MESSAGE, code, plat_atom_add(bytes));
        } else if (strncmp(a, "post:", 5) == 0) {
            char *end;
            code = (unsigned)strtoul(a + 5, &end, 16);
            intptr_t value = *end == ':' ? (intptr_t)strtoull(end + 1, NULL, 16) : 0;
            plat_post(host, MESSAGE, code, value);
        } else if (strncmp(a, "query:", 6) == 0) {
            code = (unsigned)strtoul(a + 6, NULL, 16);
            intptr_t answer = plat_send(host, MESSAGE, code, 0);
            plat_post(host, MESSAGE, ANSWER_CODE, answer);
        } else if (strncmp(a, "burst:", 6) == 0) {
            long n = strtol(a + 6, NULL, 10);
            for (long k = 0; k < n; k++)
                plat_post(host, MESSAGE, 0x8008, (intptr_t)k);
        } else if (strcmp(a, "alive") == 0) {
            plat_post(host, MESSAGE, ALIVE_CODE, plat_window_alive(host));
        } else if (strncmp(a, "wait:", 5) == 0) {
            plat_sleep((uint32_t)strtoul(a + 5, NULL, 10));
        } else if (strncmp(a, "exit:", 5) == 0) {
            return (int)strtol(a + 5, NULL, 10);
        }
    }
    return 0;
}
