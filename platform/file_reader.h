// The reading loop both file backends share for plat_file_read_whole: the
// bytes of an opened regular file into one growing buffer, never more than
// the reader's limit. Each backend keeps only its own read of a part.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

// Reads at most size bytes of file into bytes: *got is what was read, 0 at
// the end of the file. PLAT_FILE_OK or the cause.
typedef plat_file_result (*file_read_part)(void *file, char *bytes, size_t size, size_t *got);

// Reads file, whose size the system gives as size, to its end (a file can
// grow while it is read: the size is only the first guess). The answers of
// plat_file_read_whole; limit must be below SIZE_MAX / 2.
inline plat_file_result file_read_all(void *file, file_read_part read_part, uint64_t size, uint64_t limit, size_t room,
                                      char **bytes, uint64_t *length)
{
    *bytes = NULL;
    *length = 0;
    if (size > limit) {
        *length = size;
        return PLAT_FILE_TOO_LARGE;
    }
    // One byte more than the size: a read that fills it shows a file that grew.
    size_t capacity = (size_t)size + 1;
    char *buffer = static_cast<char *>(malloc(capacity + room));
    if (buffer == NULL)
        return PLAT_FILE_NO_MEMORY;
    size_t count = 0;
    for (;;) {
        if (count == capacity) {
            if (count > limit) {
                free(buffer);
                *length = count;
                return PLAT_FILE_TOO_LARGE;
            }
            uint64_t wanted = 2 * (uint64_t)capacity;
            if (wanted > limit + 1)
                wanted = limit + 1;
            char *larger = static_cast<char *>(realloc(buffer, (size_t)wanted + room));
            if (larger == NULL) {
                free(buffer);
                return PLAT_FILE_NO_MEMORY;
            }
            buffer = larger;
            capacity = (size_t)wanted;
        }
        size_t got = 0;
        plat_file_result cause = read_part(file, buffer + count, capacity - count, &got);
        if (cause != PLAT_FILE_OK) {
            free(buffer);
            return cause;
        }
        if (got == 0)
            break;
        count += got;
    }
    memset(buffer + count, 0, room);
    *bytes = buffer;
    *length = count;
    return PLAT_FILE_OK;
}
