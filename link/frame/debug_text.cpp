#include "link/frame/debug_text.h"
#include "link/frame/download_view.h"

#include <cstdio>
#include <cstdlib>

#include "common/project_layout.h"
#include "common/text.h"
#include "link/device/online.h"
#include "link/device/program.h"
#include "link/frame/settings.h"

struct debug_text_state {
    char *text;              // owned; NULL when not loaded
    program_result refusal;  // why the last load failed, with its fault
    program_fault fault;
};

static debug_text_state debug_state;

const char *debug_text(void)
{
    return debug_state.text;
}

// The project's compiled file _MAIN<extension>; false when it does not fit.
static bool compiled_file_path(const char *project_path, const char *extension, char *buffer, int size)
{
    int length = project_main_path(buffer, static_cast<size_t>(size), project_path, extension);
    return length >= 0 && length < size;
}

debug_text_path_result debug_text_path(const char *project_path, char *buffer, int size)
{
    if (!compiled_file_path(project_path, PROJECT_EXT_DEBUG, buffer, size))
        return DEBUG_TEXT_PATH_TOO_LONG;
    return DEBUG_TEXT_PATH_FITS;
}

static void debug_text_set(char *text)
{
    free(debug_state.text);
    debug_state.text = text;
    online_set_debug_text(debug_state.text);
}

// relcomp writes no _MAIN.DBG for a program without definitions: beside its
// _MAIN.BIN, a missing debug text is an empty one.
static debug_text_result debug_text_absent(const char *project_path)
{
    char image_path[SETTINGS_PATH_MAX];
    if (!compiled_file_path(project_path, PROJECT_EXT_IMAGE, image_path, sizeof image_path))
        return DEBUG_TEXT_NOT_OPENED;
    // The image as a download would take it: a regular file, not too large.
    char *image = nullptr;
    uint64_t length = 0;
    plat_file_result read = plat_file_read_whole(image_path, PROGRAM_FILE_MAX, 0, &image, &length);
    free(image);
    if (read != PLAT_FILE_OK)
        return DEBUG_TEXT_NOT_OPENED;
    char *empty = (char *)calloc(1, 1);
    if (!empty)
        return DEBUG_TEXT_NO_MEMORY;
    debug_text_set(empty);
    return DEBUG_TEXT_OK;
}

debug_text_result debug_text_load(const char *project_path)
{
    char path[SETTINGS_PATH_MAX];
    debug_state.refusal = PROGRAM_READ_DEBUG;
    debug_state.fault = program_fault{PROGRAM_FILE_DEBUG, 0, 0, PLAT_FILE_OTHER};
    if (debug_text_path(project_path, path, sizeof path) != DEBUG_TEXT_PATH_FITS)
        return DEBUG_TEXT_NOT_OPENED;
    // Read whole, only a regular file, never beyond its limit, and refused
    // when a NUL would end its text early.
    char *text = nullptr;
    size_t count = 0;
    debug_state.refusal = program_read_debug(path, &text, &count, &debug_state.fault);
    if (debug_state.refusal != PROGRAM_OK) {
        if (debug_state.refusal == PROGRAM_READ_DEBUG && debug_state.fault.cause == PLAT_FILE_MISSING)
            return debug_text_absent(project_path);
        if (debug_state.refusal == PROGRAM_READ_DEBUG && debug_state.fault.cause == PLAT_FILE_NO_MEMORY)
            return DEBUG_TEXT_NO_MEMORY;
        return debug_state.refusal == PROGRAM_READ_DEBUG && debug_state.fault.cause != PLAT_FILE_OTHER
                   ? DEBUG_TEXT_NOT_OPENED
                   : DEBUG_TEXT_NOT_READ;
    }
    // As a text: a CR LF pair is one line feed; letters are upper-cased.
    size_t kept = 0;
    for (size_t i = 0; i < count; i++) {
        char c = text[i];
        if (c == '\r' && i + 1 < count && text[i + 1] == '\n')
            continue;
        text[kept++] = ascii_upper(c);
    }
    text[kept] = 0;
    debug_text_set(text);
    return DEBUG_TEXT_OK;
}

void debug_text_refusal(char *text, int size)
{
    program_reason_text(debug_state.refusal, &debug_state.fault, text, size);
}

void debug_text_free(void)
{
    online_set_debug_text(nullptr);
    free(debug_state.text);
    debug_state.text = nullptr;
}
