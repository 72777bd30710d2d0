// Turns the device link's download and check results into what the user sees.
#include "link/frame/download_view.h"

#include <cstdio>

#include "common/catalogue.h"
#include "common/channel_rellink.h"
#include "common/message_ids.h"
#include "common/project_layout.h"

// Buffer sizes for a path in a message, a whole message text, and the reason placed inside a
// message.
enum { PATH_SIZE = 512, MESSAGE_TEXT_SIZE = 1024, REASON_SIZE = 256 };

// Set once by the frame, kept over resets.
static const download_view_ops *view;

// ops may be null. Every function below checks view before using it and shows nothing without one.
void download_view_set(const download_view_ops *ops)
{
    view = ops;
}

const download_view_ops *download_view(void)
{
    return view;
}

// Only the listed file causes have their own text. Any other cause, PLAT_FILE_OK and
// PLAT_FILE_OTHER among them, returns false, and the caller falls back to the program code. limit
// fills only the too-large message.
bool file_cause_reason(plat_file_result cause, unsigned long limit, char *text, int size)
{
    switch (cause) {
    case PLAT_FILE_MISSING: catalogue_load(RELLINK_MSG_FILE_MISSING, text, size); return true;
    case PLAT_FILE_DENIED: catalogue_load(RELLINK_MSG_FILE_ACCESS_DENIED, text, size); return true;
    case PLAT_FILE_IS_FOLDER: catalogue_load(RELLINK_MSG_FILE_IS_FOLDER, text, size); return true;
    case PLAT_FILE_NOT_REGULAR: catalogue_load(RELLINK_MSG_FILE_NOT_REGULAR, text, size); return true;
    case PLAT_FILE_LINK_LOOP: catalogue_load(RELLINK_MSG_FILE_LINK_LOOP, text, size); return true;
    case PLAT_FILE_TOO_LARGE: catalogue_format(text, size, RELLINK_MSG_FILE_TOO_LARGE, limit); return true;
    default: return false;
    }
}

void program_reason_text(program_result code, const program_fault *fault, char *text, int size)
{
    // A file cause that has its own text takes precedence over code. Otherwise the fault's found
    // and expected values fill the code's message, in that order.
    if (fault->cause != PLAT_FILE_OK && file_cause_reason(fault->cause, fault->expected, text, size))
        return;
    switch (code) {
    case PROGRAM_OPEN_IMAGE:
    case PROGRAM_OPEN_SIDE: catalogue_load(RELLINK_MSG_FILE_CANNOT_OPEN, text, size); break;
    case PROGRAM_IMAGE_SIZE:
    case PROGRAM_SIDE_SIZE: catalogue_format(text, size, RELLINK_MSG_FILE_SIZE, fault->found, fault->expected); break;
    case PROGRAM_BAD_MAGIC: catalogue_load(RELLINK_MSG_FILE_NOT_A_PROGRAM, text, size); break;
    case PROGRAM_FORMAT_WORD:
        catalogue_format(text, size, RELLINK_MSG_FILE_FORMAT_WORD, fault->found, fault->expected);
        break;
    case PROGRAM_TIMER_COUNT:
        catalogue_format(text, size, RELLINK_MSG_FILE_TIMER_COUNT, fault->found, fault->expected);
        break;
    case PROGRAM_COMPARE_COUNT:
        catalogue_format(text, size, RELLINK_MSG_FILE_COMPARE_COUNT, fault->found, fault->expected);
        break;
    case PROGRAM_TIME_BASE:
        catalogue_format(text, size, RELLINK_MSG_FILE_TIME_BASE, fault->found, fault->expected);
        break;
    case PROGRAM_DEBUG_NUL: catalogue_format(text, size, RELLINK_MSG_FILE_NUL_BYTE, fault->found); break;
    // Any other code, PROGRAM_OK included, gives the generic cannot-read text.
    default: catalogue_load(RELLINK_MSG_FILE_CANNOT_READ, text, size); break;
    }
}

void program_refusal_text(unsigned message, program_result code, const program_fault *fault, const char *path,
                          char *text, int size)
{
    char reason[REASON_SIZE];
    // Setting code to PROGRAM_OK makes the switch do nothing, so the cause's text stays in reason.
    if (fault->cause != PLAT_FILE_OK && file_cause_reason(fault->cause, fault->expected, reason, sizeof reason))
        code = PROGRAM_OK;  // the cause says it all
    switch (code) {
    case PROGRAM_OK: break;
    // These two codes are worded here because program_reason_text has no case for them and would
    // give its generic text.
    case PROGRAM_NOT_RECORDED: catalogue_load(RELLINK_MSG_FILE_NOT_RECORDED, reason, sizeof reason); break;
    case PROGRAM_BAD_RECORD: catalogue_load(RELLINK_MSG_FILE_BAD_RECORD, reason, sizeof reason); break;
    default: program_reason_text(code, fault, reason, sizeof reason); break;
    }
    // message is formatted with the file's path, then the reason.
    catalogue_format(text, size, message, path, reason);
}

unsigned download_message(int code)
{
    // Both read failures share one message. Any code not listed reads as a communication error,
    // unknown codes included.
    switch (code) {
    case DOWNLOAD_OPEN_IMAGE: return RELLINK_MSG_CANNOT_OPEN_IMAGE;
    case DOWNLOAD_READ_MAGIC:
    case DOWNLOAD_READ_PAYLOAD: return RELLINK_MSG_CANNOT_READ_IMAGE;
    case DOWNLOAD_BAD_MAGIC: return RELLINK_MSG_IMAGE_FORMAT;
    case DOWNLOAD_TIMER_SEARCH_FAILED: return RELLINK_MSG_TIMER_TABLE_UNREAD;
    case DOWNLOAD_READ_HELD: return RELLINK_MSG_HELD_UNREAD;
    default: return RELLINK_MSG_COMMUNICATION_ERROR;
    }
}

// The path of a program file of the project, for a message.
static void file_path(const char *project_path, program_file file, char *path, size_t size)
{
    project_main_path(path, size, project_path, program_file_extension(file));
}

void download_failure_text(download_result code, const download_outcome *outcome, const char *project_path, char *text,
                           int size)
{
    // The order of precedence is: a refused program file, then another model, then a failed
    // read-back, and otherwise the plain message of the code.
    if (outcome->refusal != PROGRAM_OK) {
        char path[PATH_SIZE];
        file_path(project_path, outcome->fault.file, path, sizeof path);
        program_refusal_text(RELLINK_MSG_NOTHING_SENT, outcome->refusal, &outcome->fault, path, text, size);
    } else if (code == DOWNLOAD_OTHER_MODEL) {
        catalogue_format(text, size, RELLINK_MSG_OTHER_MODEL, outcome->program_model, outcome->relay_model);
    } else if (code == DOWNLOAD_VERIFY_FAILED) {
        // The read-back's address, the word the relay held and the expected word, cast to unsigned
        // for the format.
        catalogue_format(text, size, RELLINK_MSG_VERIFY_FAILED, (unsigned)outcome->verify_address,
                         (unsigned)outcome->verify_held, (unsigned)outcome->verify_expected);
    } else {
        catalogue_load(download_message(code), text, size);
    }
}

static void show_failure_text(const char *text, unsigned fallback)
{
    // When the view has no failure_text, only the fallback message id is shown, without the
    // formatted details.
    if (view && view->failure_text)
        view->failure_text(text);
    else if (view)
        view->failure(fallback);
}

static void show_warning_text(const char *text, unsigned fallback)
{
    // Warnings fall back to the failure display when the view has no warning display.
    if (view && view->warning_text)
        view->warning_text(text);
    else
        show_failure_text(text, fallback);
}

static void show_note_text(const char *text, unsigned fallback)
{
    // Notes fall back to warnings, and from there to failures.
    if (view && view->note_text)
        view->note_text(text);
    else
        show_warning_text(text, fallback);
}

void download_checks_shown(download_result code, const download_outcome *outcome, const char *project_path)
{
    // Nothing is shown without a view, for a refused program file, or for another model.
    // download_failure_text words those last two cases.
    if (!view || outcome->refusal != PROGRAM_OK || code == DOWNLOAD_OTHER_MODEL)
        return;
    char text[MESSAGE_TEXT_SIZE];
    // An unknown model is only logged, and only when the view has a log.
    if (outcome->model_unknown && view->log)
        view->log(RELLINK_MSG_MODEL_UNKNOWN, nullptr);
    if (outcome->model_differs) {
        catalogue_format(text, sizeof text, RELLINK_MSG_MODEL_DIFFERS_SENT, outcome->program_model,
                         outcome->relay_model);
        show_warning_text(text, RELLINK_MSG_MODEL_DIFFERS_SENT);
    }
    if (outcome->firmware_differs) {
        char level[REASON_SIZE];
        // The firmware level's words go into the differs message, with 0 when the image is for the
        // new firmware and 1 otherwise.
        catalogue_load(outcome->image_new_firmware ? RELLINK_MSG_FIRMWARE_4_ON : RELLINK_MSG_FIRMWARE_BELOW_4, level,
                       sizeof level);
        catalogue_format(text, sizeof text, RELLINK_MSG_FIRMWARE_DIFFERS, level, outcome->image_new_firmware ? 0u : 1u);
        show_warning_text(text, RELLINK_MSG_FIRMWARE_DIFFERS);
    }
    if (outcome->stale != DOWNLOAD_TEXT_CURRENT) {
        char changed[PATH_SIZE], image[PATH_SIZE];
        // Names the file that is newer than the image: the symbol file, or else the main file with
        // PROJECT_EXT_PROGRAM.
        if (outcome->stale == DOWNLOAD_SYMBOLS_NEWER)
            project_symbol_path(changed, sizeof changed, project_path);
        else
            project_main_path(changed, sizeof changed, project_path, PROJECT_EXT_PROGRAM);
        project_main_path(image, sizeof image, project_path, PROJECT_EXT_IMAGE);
        catalogue_format(text, sizeof text, RELLINK_MSG_TEXT_NEWER, changed, image);
        show_note_text(text, RELLINK_MSG_TEXT_NEWER);
    }
}

// The device link's progress, whatever its phase, as the view's percentage.
static void forward_progress(unsigned percentage, download_phase)
{
    // The phase is ignored. Only the percentage reaches the view, and only when the view has a
    // progress display.
    if (view && view->progress)
        view->progress(percentage);
}

download_result download_shown(download_runner download, const char *project_path)
{
    // With a host window for client 0, progress goes to the host's progress number; without one,
    // it goes to a bar in the view's status.
    bool host = client_window(0) != 0;
    if (view)
        view->status_open(RELLINK_MSG_DOWNLOADING, 0);
    // The callback is set only for the length of the download and cleared right after it.
    relay_set_progress_callback(view ? forward_progress : nullptr);
    if (host)
        host_progress_start_number(RELLINK_MSG_DOWNLOADING);
    else if (view)
        view->status_add_bar();

    // Zeroed so that flags the runner leaves untouched read as unset.
    download_outcome outcome = {};
    download_result result = download(project_path, &outcome);

    // Progress is ended and the status closed before any message is shown.
    if (host)
        host_progress_end();
    relay_set_progress_callback(nullptr);
    if (view)
        view->status_close();
    // Warnings about the model, the firmware and stale texts are shown even when the download
    // failed.
    download_checks_shown(result, &outcome, project_path);
    if (result != DOWNLOAD_OK) {
        if (view) {
            char text[MESSAGE_TEXT_SIZE];
            download_failure_text(result, &outcome, project_path, text, sizeof text);
            show_failure_text(text, download_message(result));
            // On failure, the view's process is ended with -1. Without a view, the failure is only
            // returned.
            view->end_process(-1);
        }
        return result;
    }
    if (outcome.unchanged && view) {
        char text[MESSAGE_TEXT_SIZE];
        catalogue_load(RELLINK_MSG_ALREADY_HOLDS, text, sizeof text);
        show_note_text(text, RELLINK_MSG_ALREADY_HOLDS);
    }
    if (outcome.stop_unconfirmed && view) {
        char text[MESSAGE_TEXT_SIZE];
        catalogue_load(RELLINK_MSG_MAY_NOT_BE_STOPPED, text, sizeof text);
        // This warning falls back to the communication-error id, not to its own.
        show_warning_text(text, RELLINK_MSG_COMMUNICATION_ERROR);
    }
    return DOWNLOAD_OK;
}

download_result download_program(const char *project_path)
{
    // Runs the device layer's download_project. download_shown takes any runner with the same
    // signature.
    return download_shown(download_project, project_path);
}

// Indexed by the time-base code: 0 gives "-" and 2 gives 100MS, while codes from 6 up read "?".
static const char *const TIME_BASE_TEXTS[] = {"-", "10MS", "100MS", "M:S", "H:M", "H"};

static const char *time_base_text(uint32_t code)
{
    return code < sizeof TIME_BASE_TEXTS / sizeof TIME_BASE_TEXTS[0] ? TIME_BASE_TEXTS[code] : "?";
}

// A text of the program in backquotes, or "-" where that side has none.
static void quoted(const char *text, char *out, size_t size)
{
    // An empty text means that side has none.
    if (text[0])
        snprintf(out, size, "`%s`", text);
    else
        snprintf(out, size, "-");
}

void difference_text(const check_outcome *outcome, char *note, int size)
{
    // Each buffer has two more bytes for the backquotes and one for the terminator.
    char relay[CHECK_TEXT_MAX + 3], project[CHECK_TEXT_MAX + 3];
    // Only comparison blocks quote their texts, while ladder lines are given as they are. Any
    // other kind reports only the difference number.
    switch (outcome->named) {
    case CHECK_COMPARISON:
        quoted(outcome->relay_text, relay, sizeof relay);
        quoted(outcome->project_text, project, sizeof project);
        catalogue_format(note, size, RELLINK_MSG_CHECK_BLOCK_DIFFERS, static_cast<unsigned>(outcome->item), relay,
                         project);
        break;
    case CHECK_LADDER_LINE:
        catalogue_format(note, size, RELLINK_MSG_CHECK_LINE_DIFFERS, static_cast<unsigned>(outcome->item),
                         outcome->relay_text, outcome->project_text);
        break;
    case CHECK_LINE_COUNT:
        catalogue_format(note, size, RELLINK_MSG_CHECK_LINE_COUNT, static_cast<unsigned>(outcome->relay_value),
                         static_cast<unsigned>(outcome->project_value));
        break;
    case CHECK_PRESET:
        catalogue_format(note, size, RELLINK_MSG_CHECK_PRESET_DIFFERS, static_cast<unsigned>(outcome->item),
                         static_cast<unsigned>(outcome->relay_value), static_cast<unsigned>(outcome->project_value));
        break;
    case CHECK_TIME_BASE:
        catalogue_format(note, size, RELLINK_MSG_CHECK_TIME_BASE_DIFFERS, static_cast<unsigned>(outcome->item),
                         time_base_text(outcome->relay_value), time_base_text(outcome->project_value));
        break;
    default: catalogue_format(note, size, RELLINK_MSG_OTHER_PROGRAM, static_cast<unsigned>(outcome->difference)); break;
    }
}

void check_note_text(check_result code, const check_outcome *outcome, const char *project_path, char *note, int size)
{
    // The note is emptied first, so CHECK_SAME and any code not listed leave it empty.
    note[0] = 0;
    switch (code) {
    case CHECK_SAME: break;
    case CHECK_NOT_COMPILED: catalogue_load(RELLINK_MSG_NOT_COMPILED, note, size); break;
    case CHECK_FILE_REFUSED: {
        char path[PATH_SIZE];
        file_path(project_path, outcome->fault.file, path, sizeof path);
        program_refusal_text(RELLINK_MSG_NOT_CHECKED_FILE, outcome->refusal, &outcome->fault, path, note, size);
        break;
    }
    case CHECK_LINK_FAILED: catalogue_load(RELLINK_MSG_NOT_CHECKED_NO_ANSWER, note, size); break;
    case CHECK_DIFFERENT: difference_text(outcome, note, size); break;
    }
}

check_result check_program_noted(const char *project_path, uint32_t *difference, char *note, size_t size)
{
    check_outcome outcome;
    check_result code = relay_check_program(project_path, &outcome);
    *difference = code == CHECK_DIFFERENT ? outcome.difference : 0;
    // size is narrowed to int for the formatter.
    check_note_text(code, &outcome, project_path, note, (int)size);
    return code;
}
