// The upload with its progress, its files and its messages.
#include "link/frame/upload_view.h"

#include <cstdio>
#include <cstring>

#include "common/catalogue.h"
#include "common/channel_rellink.h"
#include "common/message_ids.h"
#include "common/project_layout.h"
#include "link/device/program.h"
#include "link/device/relay.h"
#include "link/device/upload.h"
#include "link/frame/device_access.h"
#include "link/frame/download_view.h"
#include "link/frame/status.h"
#include "platform/platform.h"

// Reads the program held by the relay, composes from it the image, parameter and program-text
// files, and writes them into a folder, with every message going through the download view.
// upload_program drives the whole path: it reads through the device operations and forwards
// progress to the view, loads the project's own compiled files as a donor for upload_compose, and
// decodes the program text. write_files then puts the files in place. It writes each file to a
// temporary file beside its target under a folder lock, and renames only after every file is
// written, so a failure while writing leaves the earlier files untouched. All buffers live in the
// single static state that the helpers share.
enum {
    PATH_SIZE = 1024,
    MESSAGE_SIZE = 2048,
    REASON_SIZE = 512,
    FILES = 3,            // _MAIN.BIN, _MAIN.K, _MAIN.ZL2
    LOCK_WAIT_MS = 5000,  // a relcomp writing the same folder is let finish
    TEXT_SIZE = DECODE_GRID_LINES * (DECODE_LINE_TEXT_MAX + 2) + 4096,
};

// One upload's state, kept out of the stack.
struct upload_state {
    relay_held_program held;
    relay_program donor;
    upload_files files;
    char text[TEXT_SIZE];
    // Index i of paths and temporary goes with EXTENSIONS[i] and with the bytes and lengths in
    // write_files; the program text comes last, so a count of FILES - 1 leaves only it out.
    char paths[FILES][PATH_SIZE];
    char temporary[FILES][PATH_SIZE];
};
static upload_state state;

static const char *const EXTENSIONS[FILES] = {PROJECT_EXT_IMAGE, PROJECT_EXT_PARAMETERS, PROJECT_EXT_PROGRAM};

static void forward_progress(unsigned percentage)
{
    // Without a view or its progress hook the percentage is dropped.
    const download_view_ops *view = download_view();
    if (view && view->progress)
        view->progress(percentage);
}

// The reason of a file that could not be written, to follow "the file %s".
static void write_reason(plat_file_result cause, char *text, int size)
{
    switch (cause) {
    case PLAT_FILE_FULL: catalogue_load(RELLINK_MSG_FILE_DISK_FULL, text, size); break;
    case PLAT_FILE_NO_FOLDER: catalogue_load(RELLINK_MSG_FILE_NO_FOLDER, text, size); break;
    case PLAT_FILE_DENIED: catalogue_load(RELLINK_MSG_FILE_ACCESS_DENIED, text, size); break;
    case PLAT_FILE_IS_FOLDER: catalogue_load(RELLINK_MSG_FILE_IS_FOLDER, text, size); break;
    // PLAT_FILE_OTHER and every cause without a message of its own get the general cannot-write
    // text.
    default: catalogue_load(RELLINK_MSG_FILE_CANNOT_WRITE, text, size); break;
    }
}

// Why the relay's program has no text, after "no program that relcomp writes".
static void refusal_reason(const upload_files *files, const char *model, char *text, int size)
{
    const decode_fault &f = files->fault;
    // The two bytes of found, low first: found 0x1234 gives low 0x34 and high 0x12.
    unsigned long low = static_cast<unsigned long>(f.found & 0xFF),
                  high = static_cast<unsigned long>((f.found >> 8) & 0xFF);
    switch (files->decoded) {
    case DECODE_FORMAT_WORD: catalogue_format(text, size, RELLINK_MSG_UPLOAD_REASON_FORMAT_WORD, low, high); break;
    case DECODE_TIME_BASE:
        catalogue_format(text, size, RELLINK_MSG_UPLOAD_REASON_TIME_BASE, static_cast<unsigned>(f.item),
                         static_cast<unsigned>(f.found));
        break;
    case DECODE_COMPARISON_PLACE:
        catalogue_format(text, size, RELLINK_MSG_UPLOAD_REASON_BLOCK, static_cast<unsigned>(f.item));
        break;
    case DECODE_LINE_TOO_LONG:
        catalogue_format(text, size, RELLINK_MSG_UPLOAD_REASON_LINE_TOO_LONG, static_cast<unsigned>(f.grid_line),
                         static_cast<unsigned>(f.found), static_cast<unsigned>(DECODE_LINE_TEXT_MAX));
        break;
    // model is null when upload_program found the relay layout's model empty.
    case DECODE_TARGET: catalogue_format(text, size, RELLINK_MSG_UPLOAD_REASON_MODEL, model ? model : ""); break;
    // Every other decode result is reported as a fault at a grid line and cell.
    default:
        catalogue_format(text, size, RELLINK_MSG_UPLOAD_REASON_CELL, static_cast<unsigned>(f.grid_line),
                         static_cast<unsigned>(f.cell), low, high);
        break;
    }
}

static void remove_temporaries(int count)
{
    // Only the first count temporaries exist when this is called, so only those are removed.
    for (int i = 0; i < count; i++)
        plat_file_remove(state.temporary[i]);
}

// Writes bytes beside path into a new file; its name into temporary.
static plat_file_result write_beside(const char *path, const void *bytes, size_t length, char *temporary)
{
    plat_file_result cause = PLAT_FILE_OK;
    // The temporary file is created beside path, so the later replace stays inside the same
    // folder.
    plat_file *file = plat_file_create_beside(path, temporary, PATH_SIZE, &cause);
    if (!file)
        return cause;
    cause = plat_file_write(file, bytes, length);
    // The file is closed even after a failed write; a write failure is returned ahead of a close
    // failure.
    plat_file_result closed = plat_file_close(file);
    if (cause != PLAT_FILE_OK || closed != PLAT_FILE_OK) {
        plat_file_remove(temporary);
        return cause != PLAT_FILE_OK ? cause : closed;
    }
    return PLAT_FILE_OK;
}

// Writes the files (count of them: two without the text) all or none; a
// program text of an earlier upload is removed when this one has none. On
// failure *failed is the file at fault.
static plat_file_result write_files(const char *folder, int count, int *failed)
{
    const void *bytes[FILES] = {state.files.image_file, state.files.parameters, state.text};
    // With no text, state.text is "" and its length is 0, though the text is then not written at
    // all.
    size_t lengths[FILES] = {sizeof state.files.image_file, state.files.parameters_length, strlen(state.text)};
    plat_lock_result locked = PLAT_LOCK_OK;
    plat_file_result cause = PLAT_FILE_OK;
    *failed = 0;
    // A lock refused with no file cause is reported as access denied.
    plat_lock *lock = plat_folder_lock(folder, LOCK_WAIT_MS, &locked, &cause);
    if (!lock)
        return cause != PLAT_FILE_OK ? cause : PLAT_FILE_DENIED;
    int written = 0;
    for (; written < count; written++) {
        cause = write_beside(state.paths[written], bytes[written], lengths[written], state.temporary[written]);
        if (cause != PLAT_FILE_OK) {
            *failed = written;
            remove_temporaries(written);
            plat_folder_unlock(lock);
            return cause;
        }
    }
    // A folder in the way would stop a rename half-way.
    for (int i = 0; i < FILES; i++) {
        // All FILES paths are checked, the text path too, because it is either replaced or removed
        // below.
        if (plat_path_kind(state.paths[i]) == PLAT_PATH_FOLDER) {
            *failed = i;
            remove_temporaries(count);
            plat_folder_unlock(lock);
            return PLAT_FILE_IS_FOLDER;
        }
    }
    for (int i = 0; i < count; i++) {
        cause = plat_file_replace(state.temporary[i], state.paths[i]);
        if (cause != PLAT_FILE_OK) {
            *failed = i;
            remove_temporaries(count);
            plat_folder_unlock(lock);
            return cause;
        }
    }
    // Without a text this run, a program text left by an earlier upload is removed so it cannot be
    // taken for this program's. A failed removal is blamed on that path.
    if (count < FILES)
        cause = plat_file_remove(state.paths[FILES - 1]);
    plat_folder_unlock(lock);
    if (cause != PLAT_FILE_OK)
        *failed = FILES - 1;
    return cause;
}

static void show_text(const char *text, bool failure)
{
    const download_view_ops *view = download_view();
    if (!view)
        return;
    // Without failure_text or note_text the text falls back to warning_text.
    if (failure && view->failure_text)
        view->failure_text(text);
    else if (!failure && view->note_text)
        view->note_text(text);
    else if (view->warning_text)
        view->warning_text(text);
}

static upload_outcome finish(upload_outcome outcome)
{
    const download_view_ops *view = download_view();
    // The view learns only success (0) or failure (-1), by the sign of outcome.
    if (view && view->end_process)
        view->end_process(outcome >= 0 ? 0 : -1);
    return outcome;
}

upload_outcome upload_program(const char *project_path, const char *folder)
{
    const download_view_ops *view = download_view();
    const frame_device *device = frame_device_ops();
    char message[MESSAGE_SIZE], reason[REASON_SIZE];
    // With a host window for client 0 the host shows progress; otherwise the view's status bar
    // does.
    bool host = client_window(0) != 0;
    status_set_progress_title(RELLINK_MSG_UPLOADING);
    if (view)
        view->status_open(RELLINK_MSG_UPLOADING, 0);
    if (host)
        host_progress_start_number(RELLINK_MSG_UPLOADING);
    else if (view)
        view->status_add_bar();
    // The timer table behind the marker, as at a connection without download.
    upload_result read = UPLOAD_LINK_FAILED;
    // Without read_held, or when the timer table cannot be located, read stays UPLOAD_LINK_FAILED
    // and the upload ends as not read.
    if (device->read_held && (!device->locate_timer_table || device->locate_timer_table() == RELAY_OK))
        read = device->read_held(&state.held, forward_progress);
    if (host)
        host_progress_end();
    if (view)
        view->status_close();
    // The title goes back to the download's before any return, so a later download does not say
    // uploading.
    status_set_progress_title(RELLINK_MSG_DOWNLOADING);
    if (read != UPLOAD_OK) {
        catalogue_load(RELLINK_MSG_UPLOAD_NO_ANSWER, message, sizeof message);
        show_text(message, true);
        return finish(UPLOAD_NOT_READ);
    }

    // The project's blocks, when its files load as relcomp writes them.
    char image_path[PATH_SIZE], side_path[PATH_SIZE];
    project_main_path(image_path, sizeof image_path, project_path, PROJECT_EXT_IMAGE);
    project_main_path(side_path, sizeof side_path, project_path, PROJECT_EXT_PARAMETERS);
    program_fault fault;
    // The donor is used only when the project's files load without fault; otherwise upload_compose
    // gets null.
    bool donor = program_load(image_path, side_path, PROGRAM_AS_COMPILED, &state.donor, &fault) == PROGRAM_OK;
    // An empty model is passed as null.
    const char *model = relay_layout_get()->model;
    upload_compose(&state.held, donor ? &state.donor : nullptr, model[0] ? model : nullptr, &state.files);

    state.text[0] = 0;
    // A text exists only when decoding succeeded and the text fit into state.text.
    bool has_text = state.files.decoded == DECODE_OK &&
                    decode_program_text(&state.files.program, "\r\n", state.text, sizeof state.text) >= 0;
    for (int i = 0; i < FILES; i++) {
        int n = snprintf(state.paths[i], PATH_SIZE, "%s%c_MAIN%s", folder, PLAT_PATH_SEPARATOR, EXTENSIONS[i]);
        if (n < 0 || n >= PATH_SIZE) {
            write_reason(PLAT_FILE_OTHER, reason, sizeof reason);
            // No file path was composed, so the folder itself stands in the message for the file
            // at fault.
            catalogue_format(message, sizeof message, RELLINK_MSG_UPLOAD_NOT_WRITTEN, folder, folder, reason);
            show_text(message, true);
            return finish(UPLOAD_NOT_WRITTEN);
        }
    }
    int failed = 0;
    // The text file is written only when has_text; otherwise only the image and parameters are.
    plat_file_result written = write_files(folder, has_text ? FILES : FILES - 1, &failed);
    if (written != PLAT_FILE_OK) {
        write_reason(written, reason, sizeof reason);
        catalogue_format(message, sizeof message, RELLINK_MSG_UPLOAD_NOT_WRITTEN, folder, state.paths[failed], reason);
        show_text(message, true);
        return finish(UPLOAD_NOT_WRITTEN);
    }
    // Image and parameters were written; the missing text is a note with its reason, not a
    // failure.
    if (!has_text) {
        refusal_reason(&state.files, model, reason, sizeof reason);
        catalogue_format(message, sizeof message, RELLINK_MSG_UPLOADED_WITHOUT_TEXT, folder, reason);
        show_text(message, false);
        return finish(UPLOAD_IMAGE_ONLY);
    }
    catalogue_format(message, sizeof message, RELLINK_MSG_UPLOADED, folder);
    show_text(message, false);
    // A second note names the text file whose codes upload_compose had to guess.
    if (state.files.codes_guessed) {
        catalogue_format(message, sizeof message, RELLINK_MSG_UPLOAD_CODES_GUESSED, state.paths[FILES - 1]);
        show_text(message, false);
    }
    return finish(UPLOAD_WRITTEN);
}
