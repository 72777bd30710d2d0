// The outputs of one compilation, written beside their places and put in
// place together.
//
// Renaming four files is not one step: the renames come only after every new
// file is complete and on the disk, and a folder in the way is found before
// the first of them. A rename can still fail in between (a file held open by
// another program on Windows); the outputs then no longer belong together,
// and that is reported too.
#include "compiler/driver/outputs.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/catalogue.h"
#include "common/compilation_record.h"
#include "common/message_ids.h"
#include "compiler/compiler_limits.h"
#include "compiler/report/diagnostics.h"
#include "platform/platform.h"

enum {
    LOCK_WAIT_MS = 20000,  // a compilation's output step takes well under a second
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
    const char *record_place;
    char record_new_name[NEW_NAME_MAX + 1];
    bool record_written;  // record_new_name is complete and on the disk
    compilation_record record;
    plat_lock *lock;
    uint32_t lock_wait_ms;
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

// Reports text id (a format with the path and the cause) for path.
static void report_cause(relcomp_message id, const char *path, plat_file_result cause)
{
    char text[CAUSE_BUFFER];
    file_cause_text(cause, 0, text, sizeof text);
    report_system(id, path, text);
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
    set.record.present[kind] = false;
    set.record.size[kind] = 0;
    set.record.hash[kind] = RECORD_HASH_START;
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
    set.record.size[set.open_kind] += length;
    set.record.hash[set.open_kind] = record_hash(set.record.hash[set.open_kind], bytes, length);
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
    set.record.present[set.open_kind] = true;
    set.open_kind = -1;
    return OUTPUT_OK;
}

void outputs_discard(void)
{
    drop_open_output();
    if (set.record_written)
        plat_file_remove(set.record_new_name);
    set.record_written = false;
    for (int kind = 0; kind < OUTPUT_KINDS; kind++) {
        if (set.outputs[kind].state == OUTPUT_COMPLETE)
            plat_file_remove(set.outputs[kind].new_name);
        set.outputs[kind].state = OUTPUT_NONE;
    }
}

// Fails the commit before anything was changed.
static output_result refuse_commit(relcomp_message id, const char *place, plat_file_result cause)
{
    report_cause(id, place, cause);
    outputs_discard();
    return OUTPUT_FAILED;
}

// Writes the record of the completed outputs to a new file beside its place,
// before any output is put in place, so that only renames remain.
static output_result write_record(void)
{
    if (set.record_place == NULL)
        return OUTPUT_OK;
    for (int kind = 0; kind < OUTPUT_KINDS; kind++)
        set.record.present[kind] = set.outputs[kind].state == OUTPUT_COMPLETE;
    char text[RECORD_TEXT_MAX];
    int length = record_format(&set.record, text, sizeof text);
    plat_file_result cause = PLAT_FILE_OK;
    plat_file *file =
        length < 0 ? NULL
                   : plat_file_create_beside(set.record_place, set.record_new_name, sizeof set.record_new_name, &cause);
    if (file == NULL) {
        report_cause(RELCOMP_MSG_CANNOT_WRITE_OUTPUT, set.record_place, length < 0 ? PLAT_FILE_OTHER : cause);
        return OUTPUT_FAILED;
    }
    cause = plat_file_write(file, text, (size_t)length);
    plat_file_result closed = plat_file_close(file);
    if (cause == PLAT_FILE_OK)
        cause = closed;
    if (cause != PLAT_FILE_OK) {
        report_cause(RELCOMP_MSG_CANNOT_WRITE_OUTPUT, set.record_place, cause);
        plat_file_remove(set.record_new_name);
        return OUTPUT_FAILED;
    }
    set.record_written = true;
    return OUTPUT_OK;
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
    if (set.record_place != NULL && plat_path_kind(set.record_place) == PLAT_PATH_FOLDER)
        return refuse_commit(RELCOMP_MSG_CANNOT_PLACE_OUTPUT, set.record_place, PLAT_FILE_IS_FOLDER);
    if (write_record() != OUTPUT_OK) {
        outputs_discard();
        return OUTPUT_FAILED;
    }
    // The outputs not written go first: when one of them cannot go, the
    // earlier outputs are still all there. Until the new record is in place
    // the earlier one stays, and it matches no mix of the two sets.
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
    if (set.record_written) {
        plat_file_result cause = plat_file_replace(set.record_new_name, set.record_place);
        if (cause != PLAT_FILE_OK) {
            report_cause(RELCOMP_MSG_CANNOT_PLACE_OUTPUT, set.record_place, cause);
            report_system(RELCOMP_MSG_OUTPUTS_MIXED);
            outputs_discard();
            return OUTPUT_FAILED;
        }
        set.record_written = false;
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
    // The record last: while an output is left, the record still tells
    // that the folder holds no complete set.
    if (result == OUTPUT_OK && set.record_place != NULL) {
        plat_file_result cause = plat_file_remove(set.record_place);
        if (cause != PLAT_FILE_OK) {
            report_cause(RELCOMP_MSG_CANNOT_REMOVE_OUTPUT, set.record_place, cause);
            result = OUTPUT_FAILED;
        }
    }
    return result;
}

void outputs_set_record_place(const char *path)
{
    set.record_place = path;
}

void outputs_set_target(const char *model, int32_t firmware_level)
{
    snprintf(set.record.model, sizeof set.record.model, "%s", model ? model : "");
    set.record.firmware_level = firmware_level;
}

void outputs_set_lock_wait(uint32_t milliseconds)
{
    set.lock_wait_ms = milliseconds;
}

// A new file of an output that a killed run left: "_MAIN.<ext>.<digits>-<digits>.tmp".
static bool is_leftover(const char *name)
{
    static const char PREFIX[] = "_MAIN.", SUFFIX[] = ".tmp";
    size_t length = strlen(name);
    if (length < sizeof PREFIX + sizeof SUFFIX || strncmp(name, PREFIX, sizeof PREFIX - 1) != 0 ||
        strcmp(name + length - (sizeof SUFFIX - 1), SUFFIX) != 0)
        return false;
    const char *p = name + length - (sizeof SUFFIX - 1);
    int digits = 0, dashes = 0;
    while (p > name && (isdigit((unsigned char)p[-1]) || (p[-1] == '-' && dashes == 0))) {
        dashes += p[-1] == '-';
        digits += p[-1] != '-';
        p--;
    }
    return dashes == 1 && digits >= 2 && p > name + sizeof PREFIX - 1 && p[-1] == '.';
}

struct leftover_walk {
    const char *folder;
};

static void remove_if_leftover(const char *name, void *context)
{
    if (!is_leftover(name))
        return;
    char path[NEW_NAME_MAX + 1];
    int length = snprintf(path, sizeof path, "%s%c%s", static_cast<leftover_walk *>(context)->folder,
                          (char)PLAT_PATH_SEPARATOR, name);
    if (length > 0 && (size_t)length < sizeof path)
        plat_file_remove(path);
}

output_result outputs_lock(void)
{
    const char *image = set.outputs[OUTPUT_IMAGE].place;
    if (image == NULL)
        return OUTPUT_FAILED;
    char folder[PATH_TEXT_MAX + 1];
    snprintf(folder, sizeof folder, "%s", image);
    char *end = strrchr(folder, PLAT_PATH_SEPARATOR);
    if (end == NULL)
        snprintf(folder, sizeof folder, ".");
    else
        *end = 0;
    plat_lock_result failure = PLAT_LOCK_OK;
    plat_file_result cause = PLAT_FILE_OK;
    uint32_t wait = set.lock_wait_ms ? set.lock_wait_ms : (uint32_t)LOCK_WAIT_MS;
    set.lock = plat_folder_lock(folder, wait, &failure, &cause);
    if (set.lock == NULL) {
        if (failure == PLAT_LOCK_BUSY)
            report_system(RELCOMP_MSG_OUTPUTS_LOCKED, folder, (unsigned)((wait + 999) / 1000));
        else
            report_cause(RELCOMP_MSG_CANNOT_LOCK_OUTPUTS, folder, cause);
        return OUTPUT_FAILED;
    }
    // No compilation holds the folder but this one: every new file in it
    // was left by a run that died.
    leftover_walk walk = {folder};
    plat_folder_each(folder, remove_if_leftover, &walk);
    return OUTPUT_OK;
}

void outputs_unlock(void)
{
    plat_folder_unlock(set.lock);
    set.lock = NULL;
}

void outputs_reset(void)
{
    outputs_discard();
    outputs_unlock();
    uint32_t lock_wait = set.lock_wait_ms;
    set = outputs_state{};
    set.lock_wait_ms = lock_wait;
}
