// The outputs of one compilation, written beside their places and put in
// place together.
//
// Renaming four files is not one step: the renames come only after every new
// file is complete and on the disk, and a folder in the way is found before
// the first of them. A rename can still fail in between (a file held open by
// another program on Windows); the outputs then no longer belong together,
// and that is reported too.
#include "compiler/driver/outputs.h"

#include <cstdio>

#include "common/catalogue.h"
#include "common/message_ids.h"
#include "compiler/compiler_limits.h"
#include "compiler/report/diagnostics.h"
#include "platform/platform.h"

enum {
    CAUSE_BUFFER = 256,
    NEW_NAME_MAX = PATH_TEXT_MAX + 48  // the place, a dot, the process number, a count, ".tmp"
};

enum { OUTPUT_NONE, OUTPUT_OPEN, OUTPUT_COMPLETE };

struct output_entry {
    const char *place;
    char new_name[NEW_NAME_MAX + 1];
    int state;
};

struct outputs_state {
    output_entry outputs[OUTPUT_KINDS];
    plat_file *open_file;
    int open_kind = -1;
};

static outputs_state set;

void file_cause_text(plat_file_result cause, unsigned long limit, char *text, int size)
{
    switch (cause) {
    case PLAT_FILE_FULL: catalogue_load(RELCOMP_MSG_DISK_FULL, text, size); break;
    case PLAT_FILE_DENIED: catalogue_load(RELCOMP_MSG_ACCESS_DENIED, text, size); break;
    case PLAT_FILE_NO_FOLDER: catalogue_load(RELCOMP_MSG_NO_SUCH_FOLDER, text, size); break;
    case PLAT_FILE_IS_FOLDER: catalogue_load(RELCOMP_MSG_NAME_IS_A_FOLDER, text, size); break;
    case PLAT_FILE_MISSING: catalogue_load(RELCOMP_MSG_FILE_MISSING, text, size); break;
    case PLAT_FILE_NOT_REGULAR: catalogue_load(RELCOMP_MSG_NOT_A_REGULAR_FILE, text, size); break;
    case PLAT_FILE_TOO_LARGE: catalogue_format(text, size, RELCOMP_MSG_FILE_TOO_LARGE, limit); break;
    case PLAT_FILE_LINK_LOOP: catalogue_load(RELCOMP_MSG_LINK_LOOP, text, size); break;
    case PLAT_FILE_READ_ONLY_MEDIUM: catalogue_load(RELCOMP_MSG_READ_ONLY_MEDIUM, text, size); break;
    case PLAT_FILE_NO_MEMORY: catalogue_load(MSG_NO_MEMORY, text, size); break;
    default: catalogue_format(text, size, RELCOMP_MSG_SYSTEM_ERROR, (unsigned long)plat_file_error()); break;
    }
}

// Reports message number (a format with the path and the cause) for path.
static void report_cause(unsigned number, const char *path, plat_file_result cause)
{
    char text[CAUSE_BUFFER];
    file_cause_text(cause, 0, text, sizeof text);
    report_system(number, path, text);
}

void outputs_set_place(int kind, const char *path)
{
    if (kind >= 0 && kind < OUTPUT_KINDS)
        set.outputs[kind].place = path;
}

// Drops the output being written: its file is closed and removed.
static void drop_open_output(void)
{
    if (set.open_file == NULL)
        return;
    plat_file_close(set.open_file);
    set.open_file = NULL;
    plat_file_remove(set.outputs[set.open_kind].new_name);
    set.outputs[set.open_kind].state = OUTPUT_NONE;
    set.open_kind = -1;
}

output_result output_open(int kind)
{
    if (kind < 0 || kind >= OUTPUT_KINDS || set.outputs[kind].place == NULL)
        return OUTPUT_FAILED;
    drop_open_output();
    plat_file_result cause = PLAT_FILE_OK;
    set.open_file = plat_file_create_beside(set.outputs[kind].place, set.outputs[kind].new_name,
                                            sizeof set.outputs[kind].new_name, &cause);
    if (set.open_file == NULL) {
        report_cause(RELCOMP_MSG_CANNOT_WRITE_OUTPUT, set.outputs[kind].place, cause);
        return OUTPUT_FAILED;
    }
    set.open_kind = kind;
    set.outputs[kind].state = OUTPUT_OPEN;
    return OUTPUT_OK;
}

output_result output_write(const void *bytes, size_t length)
{
    if (set.open_file == NULL)
        return OUTPUT_FAILED;
    plat_file_result cause = plat_file_write(set.open_file, bytes, length);
    if (cause != PLAT_FILE_OK) {
        report_cause(RELCOMP_MSG_CANNOT_WRITE_OUTPUT, set.outputs[set.open_kind].place, cause);
        drop_open_output();
        return OUTPUT_FAILED;
    }
    return OUTPUT_OK;
}

output_result output_close(void)
{
    if (set.open_file == NULL)
        return OUTPUT_FAILED;
    plat_file_result cause = plat_file_close(set.open_file);
    set.open_file = NULL;
    if (cause != PLAT_FILE_OK) {
        report_cause(RELCOMP_MSG_CANNOT_WRITE_OUTPUT, set.outputs[set.open_kind].place, cause);
        plat_file_remove(set.outputs[set.open_kind].new_name);
        set.outputs[set.open_kind].state = OUTPUT_NONE;
        set.open_kind = -1;
        return OUTPUT_FAILED;
    }
    set.outputs[set.open_kind].state = OUTPUT_COMPLETE;
    set.open_kind = -1;
    return OUTPUT_OK;
}

void outputs_discard(void)
{
    drop_open_output();
    for (int kind = 0; kind < OUTPUT_KINDS; kind++) {
        if (set.outputs[kind].state == OUTPUT_COMPLETE)
            plat_file_remove(set.outputs[kind].new_name);
        set.outputs[kind].state = OUTPUT_NONE;
    }
}

// Fails the commit before anything was changed.
static output_result refuse_commit(unsigned number, const char *place, plat_file_result cause)
{
    report_cause(number, place, cause);
    outputs_discard();
    return OUTPUT_FAILED;
}

output_result outputs_commit(void)
{
    drop_open_output();
    // A folder in the way would stop a rename or a removal half-way.
    for (int kind = 0; kind < OUTPUT_KINDS; kind++) {
        const char *place = set.outputs[kind].place;
        if (place != NULL && plat_path_kind(place) == PLAT_PATH_FOLDER)
            return refuse_commit(set.outputs[kind].state == OUTPUT_COMPLETE ? RELCOMP_MSG_CANNOT_PLACE_OUTPUT
                                                                            : RELCOMP_MSG_CANNOT_REMOVE_OUTPUT,
                                 place, PLAT_FILE_IS_FOLDER);
    }
    // The outputs not written go first: when one of them cannot go, the
    // earlier outputs are still all there.
    for (int kind = 0; kind < OUTPUT_KINDS; kind++) {
        const char *place = set.outputs[kind].place;
        if (place == NULL || set.outputs[kind].state == OUTPUT_COMPLETE)
            continue;
        plat_file_result cause = plat_file_remove(place);
        if (cause != PLAT_FILE_OK)
            return refuse_commit(RELCOMP_MSG_CANNOT_REMOVE_OUTPUT, place, cause);
    }
    int placed = 0;
    for (int kind = 0; kind < OUTPUT_KINDS; kind++) {
        if (set.outputs[kind].state != OUTPUT_COMPLETE)
            continue;
        plat_file_result cause = plat_file_replace(set.outputs[kind].new_name, set.outputs[kind].place);
        if (cause != PLAT_FILE_OK) {
            report_cause(RELCOMP_MSG_CANNOT_PLACE_OUTPUT, set.outputs[kind].place, cause);
            if (placed > 0)
                report_system(RELCOMP_MSG_OUTPUTS_MIXED);
            outputs_discard();
            return OUTPUT_FAILED;
        }
        set.outputs[kind].state = OUTPUT_NONE;
        placed++;
    }
    return OUTPUT_OK;
}

output_result outputs_remove(void)
{
    static const int order[OUTPUT_KINDS] = {OUTPUT_IMAGE, OUTPUT_LISTING, OUTPUT_PARAMETERS, OUTPUT_DEBUG};
    outputs_discard();
    output_result result = OUTPUT_OK;
    for (int kind : order) {
        const char *place = set.outputs[kind].place;
        if (place == NULL)
            continue;
        plat_file_result cause = plat_file_remove(place);
        if (cause != PLAT_FILE_OK) {
            report_cause(RELCOMP_MSG_CANNOT_REMOVE_OUTPUT, place, cause);
            result = OUTPUT_FAILED;
        }
    }
    return result;
}

void outputs_reset(void)
{
    outputs_discard();
    set = outputs_state{};
}
