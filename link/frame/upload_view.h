// The upload: the relay's program read (link/device/upload.h) with the
// progress of a download, written into a folder as _MAIN.BIN, _MAIN.K and
// the program text _MAIN.ZL2, all or none, and what it shows. It goes through
// the download's view (download_view.h).
#pragma once

#include <cstddef>

// Results of upload_program.
enum upload_outcome {
    UPLOAD_WRITTEN = 0,       // the three files
    UPLOAD_IMAGE_ONLY = 1,    // _MAIN.BIN and _MAIN.K: the text could not be read back
    UPLOAD_NOT_READ = -1,     // the relay stopped answering: nothing written
    UPLOAD_NOT_WRITTEN = -2,  // a file could not be written: nothing written
};

// Reads the relay's program and writes it into folder; the project's
// compiled files (when they load) lend the comparison blocks' operand codes.
// Shows the result through the view and ends the module with 0 after a
// write, -1 otherwise; without a view it returns the outcome.
upload_outcome upload_program(const char *project_path, const char *folder);
