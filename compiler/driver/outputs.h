// The outputs of one compilation: _MAIN.BIN, _MAIN.K, _MAIN.DBG and
// _MAIN.LAP belong together. Each is written to a new file beside its place;
// only when all are complete and on the disk are they put in place, and the
// place of an output this compilation does not write is cleared, so that the
// folder does not hold files of two compilations. After a failure the new
// files go and the earlier outputs stay as they were. Failures are reported
// here, naming the output and the cause.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

enum { OUTPUT_IMAGE, OUTPUT_PARAMETERS, OUTPUT_DEBUG, OUTPUT_LISTING, OUTPUT_KINDS };

enum output_result { OUTPUT_OK = 0, OUTPUT_FAILED = -1 };

// The place of output kind; the text must live until outputs_reset.
void outputs_set_place(int kind, const char *path);
// The place of the record of the set (common/compilation_record.h), written
// after the last output is in place; the text must live until outputs_reset.
void outputs_set_record_place(const char *path);
// The model (NULL: none named) and firmware level the record names.
void outputs_set_target(const char *model, int32_t firmware_level);
// Takes the lock of the outputs' folder for the whole output step, so that a
// second compilation of the project waits for this one's set to be complete,
// and removes the new files that a killed run left. OUTPUT_FAILED after
// reporting that the lock could not be had (after waiting, when another
// compilation holds it).
output_result outputs_lock(void);
// Lets the lock go (also done by outputs_reset).
void outputs_unlock(void);
// Test hook: the longest wait for the lock, in milliseconds (0: the default).
void outputs_set_lock_wait(uint32_t milliseconds);
// Starts output kind in a new file beside its place.
output_result output_open(int kind);
// Appends to the output opened last.
output_result output_write(const void *bytes, size_t length);
// Completes the output opened last: written to the disk and closed.
output_result output_close(void);
// Puts every completed output in its place and removes the outputs that
// were not written. After a failure the new files are removed.
output_result outputs_commit(void);
// Removes the new files of an unfinished set; the places stay as they were.
void outputs_discard(void);
// Removes every output (after errors). OUTPUT_FAILED when one could not be
// removed (reported with its path).
output_result outputs_remove(void);
// Forgets the set (new files not yet committed are removed).
void outputs_reset(void);

// The text of a file's cause, for a message that names the file and why:
// limit is the size limit a PLAT_FILE_TOO_LARGE names.
void file_cause_text(plat_file_result cause, unsigned long limit, char *text, int size);
