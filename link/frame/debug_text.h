// The project's _MAIN.DBG as the online variables' name text.
#pragma once

// The project's upper-cased _MAIN.DBG, NUL-terminated; NULL before loading
// and after the executor's end request.
const char *debug_text(void);
enum debug_text_result {
    DEBUG_TEXT_OK = 0,
    DEBUG_TEXT_NOT_OPENED = -1,
    DEBUG_TEXT_NO_MEMORY = -2,
    DEBUG_TEXT_NOT_READ = -3,
};
// Loads the debug text of the project at project_path. DEBUG_TEXT_OK, also
// when there is no _MAIN.DBG beside the project's _MAIN.BIN: a program
// without definitions, served with an empty text. Otherwise the code of a
// debug text that is there but cannot be opened or read, or of a missing one
// without a program beside it (DEBUG_TEXT_NOT_OPENED).
debug_text_result debug_text_load(const char *project_path);
// Why the last debug_text_load failed, as the reason that follows the file's
// path: the cause of a file that cannot be read (missing, a folder, a pipe or
// a device, a loop of links, too large) or a NUL byte in it.
void debug_text_refusal(char *text, int size);
void debug_text_free(void);
enum debug_text_path_result { DEBUG_TEXT_PATH_FITS = 0, DEBUG_TEXT_PATH_TOO_LONG = -1 };
// The path of the debug text, for its message.
debug_text_path_result debug_text_path(const char *project_path, char *buffer, int size);
