#include "compiler/driver/decompile.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/catalogue.h"
#include "common/compilation_record.h"
#include "common/message_ids.h"
#include "common/operand.h"
#include "common/project_layout.h"
#include "compiler/compiler_limits.h"
#include "compiler/driver/outputs.h"
#include "compiler/frontend/target.h"
#include "decode/program_decode.h"
#include "platform/platform.h"

enum {
    // _MAIN.BIN and _MAIN.K are read up to far beyond what a compilation
    // writes, so that a file of a wrong size is refused with its size.
    COMPILED_FILE_MAX = 64 << 10,
    MESSAGE_SIZE = 1024,
    REASON_SIZE = 512,
    SHOWN_PATH_MAX = 1024,
    NAMES_MAX = 1024,         // definitions of _MAIN.DBG kept for the comments; more are left out
    NAME_TEXT_MAX = 48,       // "NAME=VALUE" of one definition; a longer one is left out
    NAMES_COMMENT_MAX = 200,  // a comment line of names stops before this length
    OUTPUT_SIZE = 256 << 10   // the whole text or drawing: 120 lines of 1024 characters and their rows
};

// A definition of _MAIN.DBG whose value is an element.
struct debug_name {
    char text[NAME_TEXT_MAX + 1];  // as the file writes it: NAME=VALUE
    uint8_t code, index;
};

// One reading back; large, so allocated for the call.
struct read_back_state {
    char image_path[PATH_TEXT_MAX + 1];
    char parameters_path[PATH_TEXT_MAX + 1];
    char debug_path[PATH_TEXT_MAX + 1];
    char record_path[PATH_TEXT_MAX + 1];
    char *image, *parameters;
    uint64_t image_length, parameters_length;
    char model[RECORD_MODEL_MAX];  // "" for the compiler's default
    decoded_program program;
    debug_name names[NAMES_MAX];
    int name_count;
    char out[OUTPUT_SIZE];
};

// --- messages --------------------------------------------------------------------

static void show(const char *text)
{
    plat_console_error(text);
    plat_console_error(PLAT_CONSOLE_LINE_END);
}

static void show_message(unsigned id, ...)
{
    char text[MESSAGE_SIZE];
    va_list values;
    va_start(values, id);
    catalogue_vformat(text, (int)sizeof text, id, values);
    va_end(values);
    show(text);
}

static void format_reason(char *reason, unsigned id, ...)
{
    va_list values;
    va_start(values, id);
    catalogue_vformat(reason, REASON_SIZE, id, values);
    va_end(values);
}

static unsigned long low_byte(int64_t value)
{
    return (unsigned long)(value & 0xFF);
}

static unsigned long high_byte(int64_t value)
{
    return (unsigned long)((value >> 8) & 0xFF);
}

// The refusal of the reading: the file at fault and what is wrong where.
static void show_refusal(const read_back_state *r, decode_result code, const decode_fault *f)
{
    char reason[REASON_SIZE];
    const char *file = r->image_path;
    unsigned long found = (unsigned long)f->found, expected = (unsigned long)f->expected;
    switch (code) {
    case DECODE_PARAMETERS_SIZE:
        file = r->parameters_path;
        format_reason(reason, RELCOMP_MSG_READ_BACK_SIZE, found, expected);
        break;
    case DECODE_IMAGE_SIZE: format_reason(reason, RELCOMP_MSG_READ_BACK_SIZE, found, expected); break;
    case DECODE_IMAGE_MAGIC: format_reason(reason, RELCOMP_MSG_READ_BACK_MAGIC, found); break;
    case DECODE_FORMAT_WORD:
        format_reason(reason, RELCOMP_MSG_READ_BACK_FORMAT_WORD, low_byte(f->found), high_byte(f->found));
        break;
    case DECODE_TIMER_COUNT:
        file = r->parameters_path;
        format_reason(reason, RELCOMP_MSG_READ_BACK_TIMER_COUNT, found, expected);
        break;
    case DECODE_TIME_BASE:
        file = r->parameters_path;
        format_reason(reason, RELCOMP_MSG_READ_BACK_TIME_BASE, (unsigned long)f->item, found);
        break;
    case DECODE_COMPARISON_COUNT:
        file = r->parameters_path;
        format_reason(reason, RELCOMP_MSG_READ_BACK_COMPARISON_COUNT, found, expected);
        break;
    case DECODE_COMPARISON_RECORD:
        file = r->parameters_path;
        if (f->field == DECODE_FIELD_OPERATOR)
            format_reason(reason, RELCOMP_MSG_READ_BACK_OPERATOR, (unsigned long)f->item, (long)f->found);
        else
            format_reason(reason, RELCOMP_MSG_READ_BACK_COMPARISON_OPERAND, (unsigned long)f->item,
                          f->field <= DECODE_FIELD_FIRST_NUMBER ? 1ul : 2ul, (long)f->found);
        break;
    case DECODE_COMPARISON_PLACE:
        file = r->parameters_path;
        format_reason(reason, RELCOMP_MSG_READ_BACK_BLOCK_PLACE, (unsigned long)f->item);
        break;
    case DECODE_CELL_ADDRESS:
        format_reason(reason, RELCOMP_MSG_READ_BACK_CELL_ADDRESS, (unsigned long)f->grid_line, (unsigned long)f->cell,
                      found);
        break;
    case DECODE_CELL_FLAGS:
        format_reason(reason, RELCOMP_MSG_READ_BACK_CELL_FLAGS, (unsigned long)f->grid_line, (unsigned long)f->cell,
                      low_byte(f->found), high_byte(f->found));
        break;
    case DECODE_COIL_ADDRESS:
        format_reason(reason, RELCOMP_MSG_READ_BACK_COIL_ADDRESS, (unsigned long)f->grid_line, found);
        break;
    case DECODE_SHAPE:
        format_reason(reason, RELCOMP_MSG_READ_BACK_SHAPE, (unsigned long)f->grid_line, (unsigned long)f->cell,
                      low_byte(f->found), high_byte(f->found));
        break;
    case DECODE_LINE_TOO_LONG:
        format_reason(reason, RELCOMP_MSG_READ_BACK_LINE_TOO_LONG, (unsigned long)f->grid_line, found,
                      (unsigned long)DECODE_LINE_TEXT_MAX);
        break;
    case DECODE_TARGET: show_message(RELCOMP_MSG_READ_BACK_TARGET); return;
    default: show_message(MSG_INTERNAL_ERROR, "#D"); return;
    }
    show_message(RELCOMP_MSG_CANNOT_READ_BACK, file, reason);
}

// --- the files -------------------------------------------------------------------

// The path of _MAIN<extension> in folder, the folder of the files itself
// (in_folder) or the project folder. false after the message when it does
// not fit: a path cut to fit would name another file.
static bool compose(char *path, const char *folder, bool in_folder, const char *extension)
{
    const size_t size = PATH_TEXT_MAX + 1;
    int length = in_folder ? snprintf(path, size, "%s%c_MAIN%s", folder, PLAT_PATH_SEPARATOR, extension)
                           : project_main_path(path, size, folder, extension);
    if (length >= 0 && (size_t)length < size)
        return true;
    char shown[SHOWN_PATH_MAX + 1];
    if (in_folder)
        snprintf(shown, sizeof shown, "%s%c_MAIN%s", folder, PLAT_PATH_SEPARATOR, extension);
    else
        project_main_path(shown, sizeof shown, folder, extension);
    show_message(RELCOMP_MSG_PATH_TOO_LONG, shown, (unsigned)PATH_TEXT_MAX);
    return false;
}

static bool compose_all(read_back_state *r, const char *folder, bool in_folder)
{
    return compose(r->image_path, folder, in_folder, PROJECT_EXT_IMAGE) &&
           compose(r->parameters_path, folder, in_folder, PROJECT_EXT_PARAMETERS) &&
           compose(r->debug_path, folder, in_folder, PROJECT_EXT_DEBUG) &&
           compose(r->record_path, folder, in_folder, PROJECT_EXT_RECORD);
}

// Reads the regular file at path whole, up to limit bytes, with a NUL after
// them. A missing file is none (*bytes NULL) when missing_ok; any other
// failure is shown with the path and its cause, and gives false.
static bool read_input(const char *path, unsigned long limit, bool missing_ok, char **bytes, uint64_t *length)
{
    plat_file_result result = plat_file_read_whole(path, limit, 1, bytes, length);
    if (result == PLAT_FILE_OK || (missing_ok && result == PLAT_FILE_MISSING))
        return true;
    char cause[REASON_SIZE];
    file_cause_text(result, limit, cause, (int)sizeof cause);
    show_message(RELCOMP_MSG_CANNOT_READ_INPUT, path, cause);
    return false;
}

// The image and the parameters, from the folder of the files when it holds
// _MAIN.BIN, else from the project folder's BIN/ZUZOV2.
static bool read_compiled(read_back_state *r, const char *folder)
{
    if (!compose_all(r, folder, true))
        return false;
    if (!read_input(r->image_path, COMPILED_FILE_MAX, true, &r->image, &r->image_length))
        return false;
    if (!r->image) {
        if (!compose_all(r, folder, false) ||
            !read_input(r->image_path, COMPILED_FILE_MAX, false, &r->image, &r->image_length))
            return false;
    }
    return read_input(r->parameters_path, COMPILED_FILE_MAX, false, &r->parameters, &r->parameters_length);
}

static bool record_holds(const compilation_record *record, int kind, const char *bytes, uint64_t length)
{
    return record->present[kind] && record->size[kind] == length &&
           record->hash[kind] == record_hash(RECORD_HASH_START, bytes, (size_t)length);
}

// The model of the record beside the files, when there is one; *differs
// when the record describes other files (its model may then not be theirs).
// false after the message when it cannot be read or is no record.
static bool take_record_model(read_back_state *r, bool *differs)
{
    char *text = nullptr;
    uint64_t length = 0;
    *differs = false;
    if (!read_input(r->record_path, RECORD_TEXT_MAX, true, &text, &length))
        return false;
    if (!text)
        return true;
    compilation_record record;
    bool parsed = record_parse(text, (size_t)length, &record);
    free(text);
    if (!parsed) {
        show_message(RELCOMP_MSG_NOT_A_RECORD, r->record_path);
        return false;
    }
    *differs = !record_holds(&record, RECORD_IMAGE, r->image, r->image_length) ||
               !record_holds(&record, RECORD_PARAMETERS, r->parameters, r->parameters_length);
    snprintf(r->model, sizeof r->model, "%s", record.model);
    return true;
}

// --- names of _MAIN.DBG ----------------------------------------------------------

static bool is_name_character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// One line of the definitions text: kept when it defines a plain name as one
// element, such as #ENTRY=I1 or #FULL=/C1.
static void take_name(read_back_state *r, const char *line, size_t length)
{
    if (r->name_count >= NAMES_MAX || length < 4 || length > NAME_TEXT_MAX || line[0] != '#')
        return;
    size_t name = 1;
    while (name < length && is_name_character(line[name]))
        name++;
    if (name == 1 || name >= length || line[name] != '=')
        return;
    char value[NAME_TEXT_MAX + 1];
    snprintf(value, sizeof value, "%.*s", (int)(length - name - 1), line + name + 1);
    int used = 0, negated = 0;
    int32_t number = 0;
    operand_code code = parse_operand(value, &used, &number, &negated);
    if (code == OPERAND_NONE || code == OPERAND_CONSTANT || (size_t)used != strlen(value) || number < 1)
        return;
    debug_name &entry = r->names[r->name_count++];
    snprintf(entry.text, sizeof entry.text, "%.*s", (int)(length - 1), line + 1);
    entry.code = (uint8_t)code;
    entry.index = (uint8_t)number;
}

static void take_names(read_back_state *r, const char *text, uint64_t length)
{
    const char *end = text + length;
    while (text < end) {
        const char *line_end = text;
        while (line_end < end && *line_end != '\n' && *line_end != '\r')
            line_end++;
        take_name(r, text, (size_t)(line_end - text));
        text = line_end + 1;
    }
}

static bool names_element(const debug_name &name, uint8_t code, uint8_t index)
{
    return name.code == code && name.index == index;
}

// Does ladder line l use the element? Its contacts on every row, its coil.
static bool line_uses(const decoded_program *program, const decode_line &l, const debug_name &name)
{
    for (int row = 0; row < l.rows; row++) {
        const decode_grid_line &g = program->grid[l.first + row];
        for (const decode_cell &cell : g.contacts)
            if (cell.kind == DECODE_CELL_ELEMENT && names_element(name, cell.code, cell.index))
                return true;
    }
    const decode_coil &coil = program->grid[l.first].coil;
    return coil.address != 0 && names_element(name, coil.code, coil.index);
}

// A comment line naming the definitions of the elements that ladder line l
// uses ("; ENTRY=I1, BARRIER=Q1"), or "" when it uses none.
static void names_comment(const read_back_state *r, const decode_line &l, char *comment, size_t size)
{
    size_t used = 0;
    comment[0] = '\0';
    for (int i = 0; i < r->name_count; i++) {
        const debug_name &name = r->names[i];
        if (!line_uses(&r->program, l, name))
            continue;
        size_t length = strlen(name.text);
        if (used + length + 2 >= size)
            break;
        used += (size_t)snprintf(comment + used, size - used, "%s%s", used ? ", " : "; ", name.text);
    }
}

// --- the text --------------------------------------------------------------------

// The program text on standard output, each ladder line after the comment
// that names its elements.
static void write_text(read_back_state *r, int32_t length)
{
    const char *line_end = PLAT_CONSOLE_LINE_END;
    size_t lines = 0;
    for (uint32_t n = 1; n <= r->program.line_count; n++)
        lines += strlen(decode_line_text(&r->program, n)) + strlen(line_end);
    size_t directives = (size_t)length - lines;  // the target directives come first
    r->out[directives] = '\0';
    plat_console_write(r->out);
    for (uint32_t n = 1; n <= r->program.line_count; n++) {
        char comment[NAMES_COMMENT_MAX];
        names_comment(r, r->program.lines[n - 1], comment, sizeof comment);
        if (comment[0]) {
            plat_console_write(comment);
            plat_console_write(line_end);
        }
        plat_console_write(decode_line_text(&r->program, n));
        plat_console_write(line_end);
    }
}

static void counts_of(const target_config *config, decode_counts *counts)
{
    *counts = decode_counts{};
    counts->inputs = config->input_count;
    counts->analogue_inputs = config->analogue_input_count;
    counts->outputs = config->output_count;
    counts->keys = config->key_count;
    counts->clocks = config->clock_count;
    counts->texts = config->text_count;
    counts->display = config->display;
    counts->fast_counters = config->fast_counter_count;
    counts->analogue_comparators = config->analogue_comparator_count;
    counts->extension_inputs = config->extension_input_count;
    counts->extension_outputs = config->extension_output_count;
}

static decompile_result read_back(read_back_state *r, const char *folder, const char *model, decompile_form form)
{
    if (!read_compiled(r, folder))
        return DECOMPILE_REFUSED;
    bool record_differs = false;
    if (!model) {
        if (!take_record_model(r, &record_differs))
            return DECOMPILE_REFUSED;
        model = r->model[0] ? r->model : nullptr;
    }
    // The element counts are the model's: capacity directives leave no
    // trace in the image.
    target_state target;
    target_reset(&target);
    if (model && !target_select_model(&target, model)) {
        show_message(RELCOMP_MSG_MODEL_NOT_IN_TABLE, model);
        return DECOMPILE_REFUSED;
    }
    decode_target wanted{};
    wanted.model = target.model_name;
    counts_of(&target.config, &wanted.base);
    wanted.counts = wanted.base;

    decode_fault fault{};
    decode_result decoded = decode_program(reinterpret_cast<const uint8_t *>(r->image), (size_t)r->image_length,
                                           reinterpret_cast<const uint8_t *>(r->parameters),
                                           (size_t)r->parameters_length, &wanted, &r->program, &fault);
    if (decoded != DECODE_OK) {
        show_refusal(r, decoded, &fault);
        return DECOMPILE_REFUSED;
    }
    // Files that read well but are not the record's: what they were
    // compiled for is unknown (a --model names it).
    if (record_differs) {
        show_message(RELCOMP_MSG_OUTPUTS_MIXED);
        return DECOMPILE_REFUSED;
    }
    int32_t length = form == DECOMPILE_DRAWING
                         ? decode_draw(&r->program, PLAT_CONSOLE_LINE_END, r->out, sizeof r->out)
                         : decode_program_text(&r->program, PLAT_CONSOLE_LINE_END, r->out, sizeof r->out);
    if (length < 0) {
        show_refusal(r, (decode_result)length, &fault);
        return DECOMPILE_REFUSED;
    }
    if (form == DECOMPILE_DRAWING) {
        plat_console_write(r->out);
        return DECOMPILE_DONE;
    }
    char *names = nullptr;
    uint64_t names_length = 0;
    if (!read_input(r->debug_path, PROGRAM_TEXT_FILE_MAX, true, &names, &names_length))
        return DECOMPILE_REFUSED;
    if (names) {
        take_names(r, names, names_length);
        free(names);
    }
    write_text(r, length);
    return DECOMPILE_DONE;
}

decompile_result decompile_folder(const char *folder, const char *model, decompile_form form)
{
    read_back_state *r = static_cast<read_back_state *>(calloc(1, sizeof(read_back_state)));
    if (!r) {
        show_message(MSG_NO_MEMORY);
        return DECOMPILE_REFUSED;
    }
    decompile_result result = read_back(r, folder, model, form);
    free(r->image);
    free(r->parameters);
    free(r);
    return result;
}
