// Exercises the Windows backend of the platform layer from the tests. One
// command per run; results go to standard output as "name value" lines.
//   console HEX          plat_console_write of the bytes HEX, nothing else
//   direct TEXT          plat_console_direct of TEXT, then "done"
//   time                 "slept MS" measured with the tick count around a 300 ms sleep
//   memory               "available BYTES"
//   language             "language N"
//   keys                 "waiting N" and "read N" without blocking
//   load NUMBER SIZE     "length N" and "text HEX" of plat_load_string
//   atoms                "atom N" and "empty N" for a text and the empty text
//   windows              "alive N" for window 0 and for a made-up handle
//   box KIND TEXT        a message box (1 error, 2 information, 3 question): "answer N"
//   read PATH LIMIT      plat_file_read_whole: "result N" (a plat_file_result), "length N", and
//                        for a file read "text HEX" (its first 64 bytes) and "room N" (the byte after it)
#include "common/text.h"
#include "platform/platform.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static void print_hex(const char *text, int length)
{
    for (int i = 0; i < length; i++)
        printf("%02X", (unsigned char)text[i]);
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "platform_probe: no command\n");
        return 2;
    }
    const char *command = argv[1];
    if (strcmp(command, "console") == 0 && argc == 3) {
        size_t length = strlen(argv[2]) / 2;
        char *text = (char *)malloc(length + 1);
        if (!text)
            return 3;
        if (hex_decode_text(argv[2], text, length + 1) < 0)
            return 2;
        plat_console_write(text);
        free(text);
    } else if (strcmp(command, "direct") == 0 && argc == 3) {
        plat_console_direct(argv[2]);
        plat_console_write("done\n");
    } else if (strcmp(command, "time") == 0) {
        plat_raise_thread_priority();
        uint32_t start = plat_tick_count();
        plat_sleep(300);
        printf("slept %" PRIu32 "\n", plat_tick_count() - start);
    } else if (strcmp(command, "memory") == 0) {
        printf("available %" PRIu64 "\n", plat_available_memory());
    } else if (strcmp(command, "language") == 0) {
        printf("language %d\n", plat_user_language());
    } else if (strcmp(command, "keys") == 0) {
        printf("waiting %d\n", plat_console_key_waiting());
        printf("read %d\n", plat_console_read_key());
    } else if (strcmp(command, "load") == 0 && argc == 4) {
        int size = atoi(argv[3]);
        // A guard byte past the buffer shows any write beyond its size.
        char *buffer = (char *)malloc((size_t)size + 1);
        if (!buffer)
            return 3;
        memset(buffer, 0x5A, (size_t)size + 1);
        int length = plat_load_string((unsigned)atoi(argv[2]), buffer, size);
        printf("length %d\n", length);
        printf("text ");
        print_hex(buffer, length > 0 ? length : 0);
        printf("\n");
        printf("terminated %d\n", size > 0 ? buffer[length > 0 ? length : 0] == 0 : -1);
        printf("guard %d\n", (unsigned char)buffer[size] == 0x5A);
        free(buffer);
    } else if (strcmp(command, "atoms") == 0) {
        printf("atom %u\n", (unsigned)plat_atom_add("platform_probe atom"));
        printf("empty %u\n", (unsigned)plat_atom_add(""));
    } else if (strcmp(command, "windows") == 0) {
        printf("alive %d\n", plat_window_alive(0));
        printf("alive %d\n", plat_window_alive((plat_window)0x7FFF1234));
        printf("hosts %d\n", plat_host_windows());
    } else if (strcmp(command, "read") == 0 && argc == 4) {
        char *bytes = NULL;
        uint64_t length = 0;
        int result = plat_file_read_whole(argv[2], strtoull(argv[3], NULL, 10), 1, &bytes, &length);
        printf("result %d\n", result);
        if (result == PLAT_FILE_OTHER)
            printf("error %d\n", plat_file_error());
        printf("length %" PRIu64 "\n", length);
        if (bytes) {
            printf("text ");
            print_hex(bytes, length < 64 ? (int)length : 64);
            printf("\n");
            printf("room %d\n", bytes[length]);
        }
        free(bytes);
    } else if (strcmp(command, "box") == 0 && argc == 4) {
        printf("answer %d\n", plat_message_box(argv[3], "platform_probe", atoi(argv[2])));
    } else {
        fprintf(stderr, "platform_probe: unknown command %s\n", command);
        return 2;
    }
    fflush(stdout);
    return 0;
}
