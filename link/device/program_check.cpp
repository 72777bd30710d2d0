// The program check with reads only, as a download would compare.
#include "link/device/program_check.h"

#include <cstdio>
#include <cstring>

#include "common/operand.h"
#include "common/project_layout.h"
#include "decode/program_decode.h"
#include "link/device/relay.h"
#include "link/device/upload.h"

// A project path whose _MAIN files do not fit this size is reported as not compiled.
enum { PATH_SIZE = 512 };

// The project's compiled file _MAIN<extension>; false when it does not fit.
static bool project_file(char *buffer, size_t size, const char *project, const char *extension)
{
    int n = project_main_path(buffer, size, project, extension);
    return n >= 0 && (size_t)n < size;
}

// The files of one check, kept out of the stack.
static relay_program checked_program;
// The marker area is taken at the start of a check and passed on to the relay read when a
// difference is named.
static uint8_t check_area[RELAY_MARKER_AREA_BYTES];
static relay_held_program held_program;
static upload_files relay_files;
static decoded_program project_read_back;

static const char ELLIPSIS[] = "...";

// A text cut to CHECK_TEXT_MAX characters, ending in "..." when cut.
static void copy_shown(char *out, const char *text)
{
    size_t n = strlen(text);
    if (n <= CHECK_TEXT_MAX) {
        memcpy(out, text, n + 1);
        return;
    }
    // keep bytes, the three dots and the NUL together fill exactly CHECK_TEXT_MAX + 1 bytes, so
    // out must have room for that.
    size_t keep = CHECK_TEXT_MAX - (sizeof ELLIPSIS - 1);
    memcpy(out, text, keep);
    memcpy(out + keep, ELLIPSIS, sizeof ELLIPSIS);
}

// Operator codes 1 to 6 index this table; block_text shows any other code as "?".
static const char *const OPERATOR_TEXTS[] = {"", ">", ">=", "=", "<>", "<=", "<"};

static void append(char *out, size_t size, const char *text)
{
    size_t used = strlen(out);
    // Text is added only while there is room for a character and the NUL; snprintf cuts the rest.
    if (used + 1 < size)
        snprintf(out + used, size - used, "%s", text);
}

static void append_operand(char *out, size_t size, int32_t code, int32_t number)
{
    char part[32];
    // A constant is printed as its decimal value; any other operand as the code's letters followed
    // by index_digit of its number.
    if (code == OPERAND_CONSTANT)
        snprintf(part, sizeof part, "%ld", static_cast<long>(number));
    else
        snprintf(part, sizeof part, "%s%c", operand_code_letters(code), index_digit(static_cast<unsigned>(number)));
    append(out, size, part);
}

// A block as the program text writes it: [C1>=5].
static void block_text(const decode_comparison &c, char *out, size_t size)
{
    // Writing "[" first gives append a terminated string to extend.
    snprintf(out, size, "[");
    append_operand(out, size, c.first_code, c.first_number);
    append(out, size, c.operator_code >= 1 && c.operator_code <= 6 ? OPERATOR_TEXTS[c.operator_code] : "?");
    append_operand(out, size, c.second_code, c.second_number);
    append(out, size, "]");
}

static bool same_block(const decode_comparison &a, const decode_comparison &b)
{
    return a.operator_code == b.operator_code && a.first_code == b.first_code && a.first_number == b.first_number &&
           a.second_code == b.second_code && a.second_number == b.second_number;
}

bool check_name_difference(const decoded_program *relay, const decoded_program *project, check_outcome *outcome)
{
    // A block that one side lacks is compared as this all-zero block, and its text is shown empty.
    static const decode_comparison none = {0, 0, 0, 0, 0};
    char text[64];
    uint32_t blocks =
        relay->comparison_count > project->comparison_count ? relay->comparison_count : project->comparison_count;
    // The first difference found is reported, in this order: comparison blocks, ladder lines, line
    // count, timers.
    for (uint32_t j = 0; j < blocks; j++) {
        const decode_comparison &r = j < relay->comparison_count ? relay->comparisons[j] : none;
        const decode_comparison &p = j < project->comparison_count ? project->comparisons[j] : none;
        if (same_block(r, p))
            continue;
        outcome->named = CHECK_COMPARISON;
        outcome->item = j + 1;
        block_text(r, text, sizeof text);
        copy_shown(outcome->relay_text, j < relay->comparison_count ? text : "");
        block_text(p, text, sizeof text);
        copy_shown(outcome->project_text, j < project->comparison_count ? text : "");
        return true;
    }
    // Lines are compared from 1 up to the shorter count. Extra lines on one side are reported
    // afterwards as a line-count difference.
    uint32_t lines = relay->line_count < project->line_count ? relay->line_count : project->line_count;
    for (uint32_t n = 1; n <= lines; n++) {
        const char *r = decode_line_text(relay, n), *p = decode_line_text(project, n);
        if (strcmp(r, p) == 0)
            continue;
        outcome->named = CHECK_LADDER_LINE;
        outcome->item = n;
        copy_shown(outcome->relay_text, r);
        copy_shown(outcome->project_text, p);
        return true;
    }
    if (relay->line_count != project->line_count) {
        outcome->named = CHECK_LINE_COUNT;
        outcome->relay_value = relay->line_count;
        outcome->project_value = project->line_count;
        return true;
    }
    for (uint32_t i = 0; i < DECODE_TIMERS; i++) {
        const decode_timer &r = relay->timers[i], &p = project->timers[i];
        if (r.preset == p.preset && r.time_base == p.time_base)
            continue;
        // When both differ, the preset difference is reported rather than the time base.
        outcome->named = r.preset != p.preset ? CHECK_PRESET : CHECK_TIME_BASE;
        outcome->item = i + 1;
        outcome->relay_value = r.preset != p.preset ? r.preset : r.time_base;
        outcome->project_value = r.preset != p.preset ? p.preset : p.time_base;
        return true;
    }
    return false;
}

// The model both programs are read back for: the one the project was
// compiled for, else the relay's, else the compiler's default.
static const char *read_back_model(const char *project_path)
{
    // Static, so the model pointer returned from it stays valid after the call.
    static compilation_record record;
    program_fault fault;
    decode_counts counts;
    if (program_check_record(project_path, &fault, &record) == PROGRAM_OK && record.model[0])
        return record.model;
    const char *relay_model = relay_layout_get()->model;
    // The relay's model is used only when upload_model_counts accepts it; otherwise nullptr is
    // passed on.
    return relay_model[0] && upload_model_counts(relay_model, &counts, nullptr) ? relay_model : nullptr;
}

// After a difference: the relay's program read as an upload reads it, both
// read back and compared by their texts. The address alone stays when a
// read fails or either program cannot be read back.
static void name_difference(const char *project_path, const relay_program *program, check_outcome *outcome)
{
    // Set first, so every early return leaves only the address named.
    outcome->named = CHECK_AT_ADDRESS;
    if (relay_read_held_after(&held_program, check_area, nullptr) != UPLOAD_OK)
        return;
    const char *model = read_back_model(project_path);
    upload_compose(&held_program, program, model, &relay_files);
    if (relay_files.decoded != DECODE_OK)
        return;
    static uint8_t image_file[UPLOAD_IMAGE_FILE_BYTES];
    static uint8_t parameters[UPLOAD_PARAMETERS_MAX];
    // The project's image file is rebuilt from the relay file's magic and the project image, cut
    // to UPLOAD_IMAGE_BYTES, so that both are decoded from the same form.
    memcpy(image_file, relay_files.image_file, PROGRAM_MAGIC_SIZE);
    const size_t image_most = UPLOAD_IMAGE_BYTES;
    size_t image_length = program->image_length < image_most ? program->image_length : image_most;
    memcpy(image_file + PROGRAM_MAGIC_SIZE, program->image, image_length);
    // The project's tables are laid out as an upload writes them, so decode_program reads both
    // sides alike.
    size_t parameters_length = upload_parameters_of(program, parameters);
    decode_target target{};
    if (!upload_model_counts(model, &target.base, &target.model))
        return;
    // The decode counts start out as the model's base counts.
    target.counts = target.base;
    if (decode_program(image_file, PROGRAM_MAGIC_SIZE + image_length, parameters, parameters_length, &target,
                       &project_read_back, nullptr) != DECODE_OK)
        return;
    if (!check_name_difference(&relay_files.program, &project_read_back, outcome))
        outcome->named = CHECK_AT_ADDRESS;
}

check_result relay_check_program(const char *project_path, check_outcome *outcome)
{
    memset(outcome, 0, sizeof *outcome);
    outcome->fault.file = PROGRAM_FILE_IMAGE;
    outcome->fault.cause = PLAT_FILE_OK;
    relay_program *program = &checked_program;
    char image_path[PATH_SIZE], side_path[PATH_SIZE];
    bool paths_fit = project_file(image_path, sizeof image_path, project_path, PROJECT_EXT_IMAGE) &&
                     project_file(side_path, sizeof side_path, project_path, PROJECT_EXT_PARAMETERS);
    // The connection area is taken before the files are loaded; area_known tells download_compare
    // whether it is valid.
    bool area_known = relay_take_connection_area(check_area);

    program_fault *fault = &outcome->fault;
    program_result loaded =
        paths_fit ? program_load(image_path, side_path, PROGRAM_AS_COMPILED, program, fault) : PROGRAM_OPEN_IMAGE;
    // A missing image or an overlong path means not compiled. A missing side file leaves the fault
    // on the side file and is refused as a file instead.
    if (!paths_fit || (fault->file == PROGRAM_FILE_IMAGE && fault->cause == PLAT_FILE_MISSING))
        return CHECK_NOT_COMPILED;
    // The record is consulted only after both files load.
    if (loaded == PROGRAM_OK)
        loaded = program_record_refusal(project_path, fault);
    outcome->refusal = loaded;
    if (loaded != PROGRAM_OK)
        return CHECK_FILE_REFUSED;
    // Where a download would put the program: the base and the default table
    // it would take, the marker found as it would find it.
    const relay_layout *layout = relay_layout_get();
    const bool new_firmware = relay_firmware_flag() != 0;
    const uint32_t base = new_firmware ? RELAY_IMAGE_NEW_FIRMWARE : RELAY_IMAGE_OLD_FIRMWARE;
    // New firmware takes the new-firmware table; otherwise an ED model takes the ED table, and any
    // other model takes the layout's table.
    const uint32_t table = new_firmware       ? (uint32_t)RELAY_TIMER_TABLE_NEW_FIRMWARE
                           : layout->ed_model ? (uint32_t)RELAY_TIMER_TABLE_ED
                                              : layout->timer_table;
    check_result compared = download_compare(program, base, table, check_area, area_known, &outcome->difference);
    // Only a difference is worth the extra relay read that names it.
    if (compared == CHECK_DIFFERENT)
        name_difference(project_path, program, outcome);
    return compared;
}
