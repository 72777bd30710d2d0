// The write buffer both file backends keep in front of the system's writes:
// bytes gather here and go to the file a buffer at a time. The first failure
// stays in the buffer, so that every later write and the close report it.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/platform.h"

enum { FILE_BUFFER_SIZE = 65536 };

struct file_buffer {
    size_t used;
    plat_file_result cause;  // of an earlier failed write, kept for the close
    unsigned char bytes[FILE_BUFFER_SIZE];
};

// Empties the buffer of `file` into the file: PLAT_FILE_OK, or the cause,
// which it also keeps in the buffer.
typedef plat_file_result (*file_buffer_drain)(void *file);

// Adds length bytes, draining the buffer each time it fills; planned is the
// failure a test planned for this write (PLAT_FILE_OK: none).
inline plat_file_result file_buffer_add(file_buffer *buffer, plat_file_result planned, const void *bytes, size_t length,
                                        file_buffer_drain drain, void *file)
{
    if (planned != PLAT_FILE_OK)
        return buffer->cause = planned;
    if (buffer->cause != PLAT_FILE_OK)
        return buffer->cause;
    const unsigned char *from = static_cast<const unsigned char *>(bytes);
    while (length > 0) {
        size_t room = sizeof buffer->bytes - buffer->used;
        size_t part = length < room ? length : room;
        memcpy(buffer->bytes + buffer->used, from, part);
        buffer->used += part;
        from += part;
        length -= part;
        if (buffer->used == sizeof buffer->bytes && drain(file) != PLAT_FILE_OK)
            return buffer->cause;
    }
    return PLAT_FILE_OK;
}

// The first step of a close: the failure planned for it, else an earlier
// write's, else the last drain's.
inline plat_file_result file_buffer_flush(file_buffer *buffer, plat_file_result planned, file_buffer_drain drain,
                                          void *file)
{
    if (planned != PLAT_FILE_OK)
        return planned;
    if (buffer->cause != PLAT_FILE_OK)
        return buffer->cause;
    return drain(file);
}
