/*
 * Tries "<path>.<process>-<n>.tmp" names with make until one is created; a taken name moves on to
 * the next n, while any other failure ends the search.
 */
#include "platform/file_beside.h"

#include <cstdio>

enum {
    NAME_ATTEMPTS = 100  // endings tried before creating is given up
};

bool file_create_beside(const char *path, unsigned long process, char *name, size_t size, new_file_maker make,
                        plat_file *file, plat_file_result name_too_long, plat_file_result *failure)
{
    static unsigned made;
    for (int attempt = 0; attempt < NAME_ATTEMPTS; attempt++) {
        // Path "out", process 42 and made at 6 give "out.42-7.tmp"; made is static, so n never
        // repeats within a run.
        int length = snprintf(name, size, "%s.%lu-%u.tmp", path, process, ++made);
        if (length < 0 || (size_t)length >= size) {
            *failure = name_too_long;
            return false;
        }
        switch (make(name, file, failure)) {
        case NEW_FILE_MADE: return true;
        case NEW_FILE_NAME_TAKEN: break;
        case NEW_FILE_FAILED: return false;
        }
    }
    return false;
}
