#include "link/frame/debug_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/project_layout.h"
#include "common/text.h"
#include "link/device/online.h"
#include "link/frame/settings.h"

enum {
    DEBUG_TEXT_CHUNK = 4096  // the debug text is read in pieces of this size
};

struct debug_text_state {
    char *text;  // owned; NULL when not loaded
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
    if (errno != ENOENT || !compiled_file_path(project_path, PROJECT_EXT_IMAGE, image_path, sizeof image_path))
        return DEBUG_TEXT_NOT_OPENED;
    FILE *image = fopen(image_path, "rb");
    if (!image)
        return DEBUG_TEXT_NOT_OPENED;
    fclose(image);
    char *empty = (char *)calloc(1, 1);
    if (!empty)
        return DEBUG_TEXT_NO_MEMORY;
    debug_text_set(empty);
    return DEBUG_TEXT_OK;
}

debug_text_result debug_text_load(const char *project_path)
{
    char path[SETTINGS_PATH_MAX];
    if (debug_text_path(project_path, path, sizeof path) != DEBUG_TEXT_PATH_FITS)
        return DEBUG_TEXT_NOT_OPENED;
    errno = 0;
    FILE *file = fopen(path, "rb");
    if (!file)
        return debug_text_absent(project_path);
    // Read to its end in pieces: the size a file reports is not trusted (a
    // folder reports one and reads nothing).
    char *text = nullptr;
    size_t count = 0, capacity = 0;
    for (;;) {
        if (capacity - count < DEBUG_TEXT_CHUNK + 1) {
            size_t grown = capacity ? 2 * capacity : (size_t)2 * DEBUG_TEXT_CHUNK;
            char *larger = (char *)realloc(text, grown);
            if (!larger) {
                free(text);
                fclose(file);
                return DEBUG_TEXT_NO_MEMORY;
            }
            text = larger;
            capacity = grown;
        }
        size_t got = fread(text + count, 1, DEBUG_TEXT_CHUNK, file);
        count += got;
        if (got < DEBUG_TEXT_CHUNK)
            break;
    }
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
        free(text);
        return DEBUG_TEXT_NOT_READ;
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

void debug_text_free(void)
{
    online_set_debug_text(nullptr);
    free(debug_state.text);
    debug_state.text = nullptr;
}
