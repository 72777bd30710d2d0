// The outputs of one compilation: _MAIN.BIN, _MAIN.K, _MAIN.DBG and
// _MAIN.LAP belong together. Each is written to a new file beside its place;
// only when all are complete and on the disk are they put in place, and the
// place of an output this compilation does not write is cleared, so that the
// folder does not hold files of two compilations. After a failure the new
// files go and the earlier outputs stay as they were. Failures are reported
// here, naming the output and the cause.
#pragma once

#include <cstddef>

#include "platform/platform.h"

enum { OUTPUT_IMAGE, OUTPUT_PARAMETERS, OUTPUT_DEBUG, OUTPUT_LISTING, OUTPUT_KINDS };

enum output_result { OUTPUT_OK = 0, OUTPUT_FAILED = -1 };

// The place of output kind; the text must live until outputs_reset.
void outputs_set_place(int kind, const char *path);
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
