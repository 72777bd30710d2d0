// The naming of a new file beside its place, which both file backends share:
// "<path>.<process>-<n>.tmp", tried until the system makes one that no file
// had, so that two runs never write the same new file.
#pragma once

#include <cstddef>

#include "platform/platform.h"

enum new_file_attempt { NEW_FILE_MADE, NEW_FILE_NAME_TAKEN, NEW_FILE_FAILED };
// Makes the file name, which must not exist yet, open for writing into file;
// *failure the cause when it does not.
typedef new_file_attempt (*new_file_maker)(const char *name, plat_file *file, plat_file_result *failure);

// Tries the names in turn with make. True when one was made (its name in
// name, size bytes); false with the cause in *failure (name_too_long when
// the name does not fit).
bool file_create_beside(const char *path, unsigned long process, char *name, size_t size, new_file_maker make,
                        plat_file *file, plat_file_result name_too_long, plat_file_result *failure);
