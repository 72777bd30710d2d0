// Relay operations over the link's memory reads and writes.
#include "link/device/relay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/channel_rellink.h"
#include "link/device/link_frames.h"
#include "link/device/link_ui.h"
#include "platform/platform.h"

enum {
    IMAGE_MAGIC_SIZE = 10,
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
};

static const uint8_t IMAGE_MAGIC[IMAGE_MAGIC_SIZE] = {'O', 'V', 'Z', 'L', '2', 'F', 'I', 'L', 'E', 0};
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

static int read_u16(FILE *file, uint32_t *value)
{
    uint8_t bytes[2];
    if (fread(bytes, 1, sizeof bytes, file) != sizeof bytes)
        return -1;
    *value = (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8;
    return 0;
}

static int read_u32(FILE *file, uint32_t *value)
{
    uint8_t bytes[4];
    if (fread(bytes, 1, sizeof bytes, file) != sizeof bytes)
        return -1;
    *value = (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
    return 0;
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

// Reads the image file's payload into a new buffer. 0 or -1 to -5.
static int load_image(const char *path, uint8_t **payload, size_t *length)
{
    FILE *file = fopen(path, "rb");
    if (!file)
        return DOWNLOAD_OPEN_IMAGE;
    uint8_t magic[IMAGE_MAGIC_SIZE];
    int result = 0;
    long size = -1;
    if (fread(magic, 1, sizeof magic, file) != sizeof magic)
        result = DOWNLOAD_READ_MAGIC;
    else if (memcmp(magic, IMAGE_MAGIC, sizeof magic) != 0)
        result = DOWNLOAD_BAD_MAGIC;
    else if (fseek(file, 0, SEEK_END) != 0 || (size = ftell(file)) < 0
             || fseek(file, IMAGE_MAGIC_SIZE, SEEK_SET) != 0)
        result = DOWNLOAD_READ_PAYLOAD;
    // An image larger than any program area would run over the relay's
    // other memory; an empty one is no program.
    else if (size <= IMAGE_MAGIC_SIZE || size - IMAGE_MAGIC_SIZE > RELAY_IMAGE_PAYLOAD_MAX)
        result = DOWNLOAD_READ_PAYLOAD;
    else {
        *length = (size_t)(size - IMAGE_MAGIC_SIZE);
        *payload = (uint8_t *)malloc(*length);
        if (!*payload)
            result = DOWNLOAD_NO_MEMORY;
        else if (fread(*payload, 1, *length, file) != *length) {
            free(*payload);
            *payload = nullptr;
            result = DOWNLOAD_READ_PAYLOAD;
        }
    }
    fclose(file);
    return result;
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

static int send_timers(FILE *side)
{
    uint32_t count;
    // The relay has 16 timer entries; more would write over what follows.
    if (read_u32(side, &count) != 0 || count > RELAY_TIMERS_MAX)
        return DOWNLOAD_READ_TIMER_COUNT;
    find_timer_table();
    const uint32_t table = layout.timer_table;
    uint32_t value;
    for (uint32_t i = 0; i < count; i++) {
        if (read_u16(side, &value) != 0)
            return DOWNLOAD_READ_TIMER;
        if (write_word(table + RELAY_TIMER_ENTRY_SIZE * i, value) != LINK_OK)
            return DOWNLOAD_WRITE_TIMER;
    }
    for (uint32_t i = 0; i < count; i++) {
        if (read_u16(side, &value) != 0)
            return DOWNLOAD_READ_TIMER;
        if (write_byte(table + RELAY_TIMER_ENTRY_SIZE * i + RELAY_TIMER_TIME_BASE, value) != LINK_OK)
            return DOWNLOAD_WRITE_TIMER;
    }
    for (uint32_t i = 0; i < count; i++)
        if (write_word(table + RELAY_TIMER_ENTRY_SIZE * i + RELAY_TIMER_ENABLE, 1) != LINK_OK)
            return DOWNLOAD_WRITE_TIMER;
    return 0;
}

static int send_comparisons(FILE *side)
{
    uint32_t count;
    if (read_u32(side, &count) != 0 || count > RELAY_COMPARES_MAX)
        return DOWNLOAD_READ_COMPARE_COUNT;
    for (uint32_t j = 0; j < count; j++) {
        uint32_t op, first_code, first_number, second_code, second_value;
        if (read_u32(side, &op) != 0)
            return DOWNLOAD_READ_OPERATOR;
        if (read_u32(side, &first_code) != 0)
            return DOWNLOAD_READ_FIRST_CODE;
        if (read_u32(side, &first_number) != 0)
            return DOWNLOAD_READ_FIRST_NUMBER;
        if (read_u32(side, &second_code) != 0)
            return DOWNLOAD_READ_SECOND_CODE;
        if (read_u32(side, &second_value) != 0)
            return DOWNLOAD_READ_SECOND_VALUE;
        if (write_byte(RELAY_COMPARE_OPERATOR + RELAY_COMPARE_STEP_TABLE * j, op) != LINK_OK)
            return DOWNLOAD_WRITE_OPERATOR;
        if (write_byte(RELAY_COMPARE_FIRST + RELAY_COMPARE_STEP_OPERANDS * j,
                       2 * first_number + COMPARE_OPERAND_OFFSET) != LINK_OK)
            return DOWNLOAD_WRITE_FIRST;
        uint32_t second = second_code == COMPARE_CONSTANT_CODE ? (uint32_t)COMPARE_CONSTANT_BYTE
                                                               : 2 * second_value + COMPARE_OPERAND_OFFSET;
        if (write_byte(RELAY_COMPARE_SECOND + RELAY_COMPARE_STEP_OPERANDS * j, second) != LINK_OK)
            return DOWNLOAD_WRITE_SECOND;
        if (second != COMPARE_CONSTANT_BYTE)
            second_value = 0;
        if (write_word(RELAY_COMPARE_CONSTANT + RELAY_COMPARE_STEP_TABLE * j, second_value) != LINK_OK)
            return DOWNLOAD_WRITE_CONSTANT;
    }
    return 0;
}

int download_image(const char *image_path, const char *side_path)
{
    choose_addresses();
    uint8_t *payload = nullptr;
    size_t length = 0;
    int result = load_image(image_path, &payload, &length);
    if (result != 0)
        return result;
    result = send_image(payload, length);
    free(payload);
    if (result != 0 || !side_path) {
        if (result == 0)
            report_progress(PROGRESS_DONE);
        return result;
    }
    FILE *side = fopen(side_path, "rb");
    if (!side)
        return DOWNLOAD_OPEN_SIDE;
    result = send_timers(side);
    if (result == 0)
        result = send_comparisons(side);
    fclose(side);
    if (result == 0)
        report_progress(PROGRESS_DONE);
    return result;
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

int download_program(const char *project_path)
{
    char image_path[PATH_SIZE];
    char side_path[PATH_SIZE];
    int paths_fit = project_file(image_path, sizeof image_path, project_path, "_MAIN.BIN") == 0
                    && project_file(side_path, sizeof side_path, project_path, "_MAIN.K") == 0;
    const link_ui_ops *ui = ui_ops;
    bool host = client_window(0) != 0;

    if (ui)
        ui->show_status(MESSAGE_DOWNLOADING, 0);
    relay_set_progress_callback(ui ? ui->progress : nullptr);
    if (host)
        host_progress_start_number(MESSAGE_DOWNLOADING);
    else if (ui)
        ui->show_progress_bar();
    relay_stop();
    int result = paths_fit ? download_image(image_path, side_path) : DOWNLOAD_OPEN_IMAGE;
    if (host)
        host_progress_end();
    relay_set_progress_callback(nullptr);
    if (ui)
        ui->close_status();
    if (result != 0) {
        if (ui) {
            ui->show_message(download_message(result));
            ui->end_module(-1);
        }
        return result;
    }
    // The relay is left in STOP; starting it is the host's request.
    relay_stop();
    return 0;
}
