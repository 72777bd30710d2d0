// Relay operations over the link's memory reads and writes.
#include "link/device/relay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/catalogue.h"
#include "common/channel_rellink.h"
#include "link/device/link_frames.h"
#include "link/device/link_ui.h"
#include "platform/platform.h"

enum {
    IMAGE_CHUNK = 128,             // bytes per image write
    PROGRESS_IMAGE_SHARE = 90,     // the image phase reports 0 up to below 90
    PROGRESS_DONE = 100,
    MARKER_READ = 64,              // bytes kept per read of the marker area
    MARKER_READ_COUNT = 64,        // the count each of those reads asks for
    MARKER_AREA_SIZE = RELAY_MARKER_AREA_LAST - RELAY_MARKER_AREA + 1,
    MARKER_FIRST = 0x20,           // the marker's first two bytes
    MARKER_SECOND = 0x10,
    MARKER_SKIP = 4,
    MARKER_FILL = 0x01,
    MARKER_RUN_FIRST = 0x02,
    MARKER_RUN_SECOND = 0x61,
    COMPARE_CONSTANT_CODE = 250,   // second operand is a constant
    COMPARE_CONSTANT_BYTE = 0x60,
    COMPARE_OPERAND_OFFSET = 0x3E, // operand byte = 2 x number + 0x3E
    IDENT_INPUT_COUNT = 23,
    IDENT_MODEL_LETTER = 3,
    IDENT_BUFFER = 256,
    SR3_EXTENSION_INPUTS = 8,
    Z_VARIABLES = 4,
    M_VARIABLES = 28,
    BITS_PER_VARIABLE = 5,
    PATH_SIZE = 512,

    MESSAGE_COMMUNICATION_ERROR = 2,
    MESSAGE_DOWNLOADING = 4,
    MESSAGE_OPEN_IMAGE = 9,
    MESSAGE_READ_IMAGE = 10,
    MESSAGE_IMAGE_FORMAT = 11,
    MESSAGE_REFUSED = 50,          // "Nothing was sent to the relay: the file %s %s."
    MESSAGE_CANNOT_OPEN = 51,
    MESSAGE_CANNOT_READ = 52,
    MESSAGE_SIZE = 53,             // "holds %lu bytes instead of %lu"
    MESSAGE_NOT_A_PROGRAM = 54,
    MESSAGE_FORMAT_WORD = 55,      // "(%02lX %02lX)"
    MESSAGE_TIMER_COUNT = 56,      // "names %lu timers instead of %lu"
    MESSAGE_COMPARE_COUNT = 57,    // "names %lu comparison blocks, more than %lu"
    MESSAGE_MAY_NOT_BE_STOPPED = 58,
    MESSAGE_TEXT_SIZE = 1024,
    REASON_SIZE = 256,
};

static const char SR3_PREFIX[] = "SR3";

static const relay_layout INITIAL_LAYOUT = {8, 0, false, 1, 0, 0, 0, RELAY_TIMER_TABLE_INITIAL,
                                            RELAY_IMAGE_OLD_FIRMWARE};
static relay_layout layout = INITIAL_LAYOUT;
static bool layout_computed;
static int firmware_flag;
static void (*progress_callback)(unsigned percentage);
static const link_ui_ops *ui_ops;

void link_ui_set(const link_ui_ops *ops)
{
    ui_ops = ops;
}

const link_ui_ops *link_ui(void)
{
    return ui_ops;
}

static void compute_layout(void)
{
    layout.input_base = 1;
    layout.z_base = layout.input_base + (int)layout.input_count + (int)layout.extension_inputs + 1;
    layout.m_base = layout.z_base + Z_VARIABLES;
    layout.q_base = layout.m_base + M_VARIABLES * BITS_PER_VARIABLE;
    layout_computed = true;
}

const relay_layout *relay_layout_get(void)
{
    if (!layout_computed)
        compute_layout();
    return &layout;
}

void relay_layout_reset(void)
{
    layout = INITIAL_LAYOUT;
    layout_computed = false;
    firmware_flag = 0;
    progress_callback = nullptr;
}

void relay_set_firmware(int flag)
{
    firmware_flag = flag ? 1 : 0;
}

void relay_set_progress_callback(void (*callback)(unsigned percentage))
{
    progress_callback = callback;
}

static void report_progress(unsigned percentage)
{
    if (progress_callback)
        progress_callback(percentage);
}

// The image and timer table addresses by the firmware flag and the model.
static void choose_addresses(void)
{
    layout.image_base = firmware_flag ? RELAY_IMAGE_NEW_FIRMWARE : RELAY_IMAGE_OLD_FIRMWARE;
    if (firmware_flag)
        layout.timer_table = RELAY_TIMER_TABLE_NEW_FIRMWARE;
    else if (layout.ed_model)
        layout.timer_table = RELAY_TIMER_TABLE_ED;
}

int relay_connect(void)
{
    uint8_t ident[IDENT_BUFFER];
    if (mem_read(RELAY_IDENTIFICATION, RELAY_IDENTIFICATION_SIZE, ident, sizeof ident) != LINK_OK)
        return RELAY_FAILED;
    if (memcmp(ident, SR3_PREFIX, strlen(SR3_PREFIX)) == 0)
        layout.extension_inputs = SR3_EXTENSION_INPUTS;
    if (ident[IDENT_MODEL_LETTER] == 'E' || ident[IDENT_MODEL_LETTER] == 'D')
        layout.ed_model = true;
    layout.input_count = ident[IDENT_INPUT_COUNT];
    compute_layout();
    // A run without a download uses the table where a download would put it.
    choose_addresses();
    return RELAY_OK;
}

static int write_command(unsigned command)
{
    uint8_t word[2] = {(uint8_t)command, (uint8_t)(command >> 8)};
    return mem_write(RELAY_COMMAND, sizeof word, word) < 0 ? RELAY_FAILED : RELAY_OK;
}

int relay_run(void)
{
    return write_command(RELAY_COMMAND_RUN);
}

int relay_stop(void)
{
    return write_command(RELAY_COMMAND_STOP);
}

int relay_run_state(void)
{
    uint8_t status[RELAY_STATUS_SIZE];
    if (mem_read(RELAY_STATUS, RELAY_STATUS_SIZE, status, sizeof status) != LINK_OK)
        return RELAY_FAILED;
    return status[0] & 1;
}

// The marker area's byte at address, or -1 outside the area: the search
// never looks past its end while it follows a run.
static int marker_byte(const uint8_t *area, uint32_t address)
{
    if (address < RELAY_MARKER_AREA || address > RELAY_MARKER_AREA_LAST)
        return -1;
    return area[address - RELAY_MARKER_AREA];
}

// Finds the timer table behind the marker the relay lays after an image
// download; without a readable area or a marker the address stays.
static void find_timer_table(void)
{
    uint8_t area[MARKER_AREA_SIZE];
    for (unsigned offset = 0; offset < sizeof area; offset += MARKER_READ)
        if (mem_read(RELAY_MARKER_AREA + offset, MARKER_READ_COUNT, area + offset, MARKER_READ) != LINK_OK)
            return;
    for (uint32_t a = RELAY_MARKER_AREA; a < RELAY_MARKER_AREA_LAST; a++) {
        if (marker_byte(area, a) != MARKER_FIRST || marker_byte(area, a + 1) != MARKER_SECOND)
            continue;
        a += MARKER_SKIP;
        while (marker_byte(area, a) == MARKER_FILL)
            a++;
        for (int v = MARKER_RUN_FIRST; marker_byte(area, a - 1) == MARKER_FILL && marker_byte(area, a) == v; v++)
            a += 2;
        for (int v = MARKER_RUN_SECOND; marker_byte(area, a - 1) == MARKER_FILL && marker_byte(area, a) == v; v++)
            a += 2;
        layout.timer_table = a - 1;
        return;
    }
}

static int write_byte(uint32_t address, uint32_t value)
{
    uint8_t byte = (uint8_t)value;
    return mem_write(address, 1, &byte);
}

static int write_word(uint32_t address, uint32_t value)
{
    uint8_t word[2] = {(uint8_t)value, (uint8_t)(value >> 8)};
    return mem_write(address, sizeof word, word);
}

static int send_image(const uint8_t *payload, size_t length)
{
    report_progress(0);
    for (size_t offset = 0; offset < length; offset += IMAGE_CHUNK) {
        size_t chunk = length - offset < IMAGE_CHUNK ? length - offset : (size_t)IMAGE_CHUNK;
        if (mem_write(layout.image_base + (uint32_t)offset, chunk, payload + offset) != LINK_OK)
            return DOWNLOAD_WRITE_IMAGE;
        report_progress((unsigned)(offset * PROGRESS_IMAGE_SHARE / length));
    }
    return 0;
}

static int send_timers(const relay_program *program)
{
    find_timer_table();
    const uint32_t table = layout.timer_table;
    for (uint32_t i = 0; i < program->timer_count; i++)
        if (write_word(table + RELAY_TIMER_ENTRY_SIZE * i, program->presets[i]) != LINK_OK)
            return DOWNLOAD_WRITE_TIMER;
    for (uint32_t i = 0; i < program->timer_count; i++)
        if (write_byte(table + RELAY_TIMER_ENTRY_SIZE * i + RELAY_TIMER_TIME_BASE, program->time_bases[i]) != LINK_OK)
            return DOWNLOAD_WRITE_TIMER;
    for (uint32_t i = 0; i < program->timer_count; i++)
        if (write_word(table + RELAY_TIMER_ENTRY_SIZE * i + RELAY_TIMER_ENABLE, 1) != LINK_OK)
            return DOWNLOAD_WRITE_TIMER;
    return 0;
}

static int send_comparisons(const relay_program *program)
{
    for (uint32_t j = 0; j < program->compare_count; j++) {
        const program_compare *c = &program->compares[j];
        if (write_byte(RELAY_COMPARE_OPERATOR + RELAY_COMPARE_STEP_TABLE * j, c->op) != LINK_OK)
            return DOWNLOAD_WRITE_OPERATOR;
        if (write_byte(RELAY_COMPARE_FIRST + RELAY_COMPARE_STEP_OPERANDS * j,
                       2 * c->first_number + COMPARE_OPERAND_OFFSET) != LINK_OK)
            return DOWNLOAD_WRITE_FIRST;
        uint32_t second = c->second_code == COMPARE_CONSTANT_CODE ? (uint32_t)COMPARE_CONSTANT_BYTE
                                                                  : 2 * c->second_value + COMPARE_OPERAND_OFFSET;
        if (write_byte(RELAY_COMPARE_SECOND + RELAY_COMPARE_STEP_OPERANDS * j, second) != LINK_OK)
            return DOWNLOAD_WRITE_SECOND;
        uint32_t constant = second == COMPARE_CONSTANT_BYTE ? c->second_value : 0;
        if (write_word(RELAY_COMPARE_CONSTANT + RELAY_COMPARE_STEP_TABLE * j, constant) != LINK_OK)
            return DOWNLOAD_WRITE_CONSTANT;
    }
    return 0;
}

int download_send(const relay_program *program)
{
    choose_addresses();
    int result = send_image(program->image, program->image_length);
    if (result == 0 && program->has_tables) {
        result = send_timers(program);
        if (result == 0)
            result = send_comparisons(program);
    }
    if (result == 0)
        report_progress(PROGRESS_DONE);
    return result;
}

int download_image(const char *image_path, const char *side_path)
{
    choose_addresses();
    static relay_program program;
    int result = program_load(image_path, side_path, PROGRAM_AS_GIVEN, &program, nullptr);
    return result != PROGRAM_OK ? result : download_send(&program);
}

unsigned download_message(int code)
{
    switch (code) {
    case DOWNLOAD_OPEN_IMAGE: return MESSAGE_OPEN_IMAGE;
    case DOWNLOAD_READ_MAGIC:
    case DOWNLOAD_READ_PAYLOAD: return MESSAGE_READ_IMAGE;
    case DOWNLOAD_BAD_MAGIC: return MESSAGE_IMAGE_FORMAT;
    default: return MESSAGE_COMMUNICATION_ERROR;
    }
}

// "<project>/BIN/ZUZOV2/<name>"; 0, or -1 when it does not fit.
static int project_file(char *buffer, size_t size, const char *project, const char *name)
{
    const char s = (char)PLAT_PATH_SEPARATOR;
    int n = snprintf(buffer, size, "%s%cBIN%cZUZOV2%c%s", project ? project : "", s, s, s, name);
    return n < 0 || (size_t)n >= size ? -1 : 0;
}

void program_refusal_text(unsigned message, int code, const program_fault *fault, const char *path, char *text,
                          int size)
{
    char reason[REASON_SIZE];
    switch (code) {
    case PROGRAM_OPEN_IMAGE:
    case PROGRAM_OPEN_SIDE:
        catalogue_load(MESSAGE_CANNOT_OPEN, reason, sizeof reason);
        break;
    case PROGRAM_IMAGE_SIZE:
    case PROGRAM_SIDE_SIZE:
        catalogue_format(reason, sizeof reason, MESSAGE_SIZE, fault->found, fault->expected);
        break;
    case PROGRAM_BAD_MAGIC:
        catalogue_load(MESSAGE_NOT_A_PROGRAM, reason, sizeof reason);
        break;
    case PROGRAM_FORMAT_WORD:
        catalogue_format(reason, sizeof reason, MESSAGE_FORMAT_WORD, fault->found, fault->expected);
        break;
    case PROGRAM_TIMER_COUNT:
        catalogue_format(reason, sizeof reason, MESSAGE_TIMER_COUNT, fault->found, fault->expected);
        break;
    case PROGRAM_COMPARE_COUNT:
        catalogue_format(reason, sizeof reason, MESSAGE_COMPARE_COUNT, fault->found, fault->expected);
        break;
    default:
        catalogue_load(MESSAGE_CANNOT_READ, reason, sizeof reason);
        break;
    }
    catalogue_format(text, size, message, path, reason);
}

static void show_text(const link_ui_ops *ui, const char *text, unsigned fallback)
{
    if (ui && ui->show_message_text)
        ui->show_message_text(text);
    else if (ui)
        ui->show_message(fallback);
}

int download_program(const char *project_path)
{
    char paths[PROGRAM_FILE_DEBUG + 1][PATH_SIZE];
    static const char *const names[PROGRAM_FILE_DEBUG + 1] = {"_MAIN.BIN", "_MAIN.K", "_MAIN.DBG"};
    bool paths_fit = true;
    for (int f = PROGRAM_FILE_IMAGE; f <= PROGRAM_FILE_DEBUG; f++)
        paths_fit = project_file(paths[f], PATH_SIZE, project_path, names[f]) == 0 && paths_fit;
    const link_ui_ops *ui = ui_ops;
    bool host = client_window(0) != 0;

    if (ui)
        ui->show_status(MESSAGE_DOWNLOADING, 0);
    relay_set_progress_callback(ui ? ui->progress : nullptr);
    if (host)
        host_progress_start_number(MESSAGE_DOWNLOADING);
    else if (ui)
        ui->show_progress_bar();

    // Every file the download needs is read and checked before the relay
    // is touched: a file that cannot be used leaves the relay as it was.
    static relay_program program;
    program_fault fault = {PROGRAM_FILE_IMAGE, 0, 0};
    int result = paths_fit ? program_load(paths[PROGRAM_FILE_IMAGE], paths[PROGRAM_FILE_SIDE], PROGRAM_AS_COMPILED,
                                          &program, &fault)
                           : (int)PROGRAM_OPEN_IMAGE;
    if (result == PROGRAM_OK && program_check_debug(paths[PROGRAM_FILE_DEBUG]) != PROGRAM_OK) {
        result = PROGRAM_READ_DEBUG;
        fault.file = PROGRAM_FILE_DEBUG;
    }
    bool refused = result != PROGRAM_OK;
    // A relay that did not confirm its STOP may still run the old program:
    // nothing is written into it.
    if (!refused && relay_stop() != RELAY_OK)
        result = DOWNLOAD_STOP_FAILED;
    if (result == PROGRAM_OK)
        result = download_send(&program);
    if (host)
        host_progress_end();
    relay_set_progress_callback(nullptr);
    if (ui)
        ui->close_status();
    if (result != 0) {
        if (ui) {
            char text[MESSAGE_TEXT_SIZE];
            if (refused)
                program_refusal_text(MESSAGE_REFUSED, result, &fault, paths[fault.file], text, sizeof text);
            else
                catalogue_load(download_message(result), text, sizeof text);
            show_text(ui, text, download_message(result));
            ui->end_module(-1);
        }
        return result;
    }
    // The relay is left in STOP; starting it is the host's request.
    if (relay_stop() != RELAY_OK && ui) {
        char text[MESSAGE_TEXT_SIZE];
        catalogue_load(MESSAGE_MAY_NOT_BE_STOPPED, text, sizeof text);
        show_text(ui, text, MESSAGE_COMMUNICATION_ERROR);
    }
    return 0;
}
