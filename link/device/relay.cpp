// Relay operations over the link's memory reads and writes.
#include "link/device/relay.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/catalogue.h"
#include "common/channel_rellink.h"
#include "common/message_ids.h"
#include "common/project_layout.h"
#include "link/device/download_plan.h"
#include "link/device/link_frames.h"
#include "link/device/link_ui.h"
#include "platform/platform.h"

enum {
    IMAGE_CHUNK = 128,          // bytes per image write
    PROGRESS_IMAGE_SHARE = 90,  // exact: the image phase reports 0 up to below 90
    PROGRESS_FAST_IMAGE = 45,   // planned: the image up to below 45, the tables up to 60,
    PROGRESS_FAST_TABLES = 60,  // the read-back up to 100
    PROGRESS_DONE = 100,
    MARKER_READ = 64,        // bytes kept per read of the marker area
    MARKER_READ_COUNT = 64,  // the count each of those reads asks for
    MARKER_AREA_SIZE = RELAY_MARKER_AREA_LAST - RELAY_MARKER_AREA + 1,
    MARKER_READ_ATTEMPTS = 4,  // a bad reply to a marker area read is asked again, as a lost one is
    IDENT_INPUT_COUNT = 23,
    IDENT_MODEL_LETTER = 3,
    IDENT_BUFFER = 256,
    SR3_EXTENSION_INPUTS = 8,
    Z_VARIABLES = 4,
    M_VARIABLES = 28,
    BITS_PER_VARIABLE = 5,
    PATH_SIZE = 512,
    MESSAGE_TEXT_SIZE = 1024,
    REASON_SIZE = 256,
};

static const char SR3_PREFIX[] = "SR3";

static const relay_layout INITIAL_LAYOUT = {
    8, 0, false, 1, 0, 0, 0, RELAY_TIMER_TABLE_INITIAL, RELAY_IMAGE_OLD_FIRMWARE};
// What a run sets up; relay_layout_reset returns it to its start values.
struct relay_state {
    relay_layout layout;
    bool layout_computed;
    int firmware_flag;
    void (*progress_sink)(unsigned percentage);
    bool fast_download;
    // The last search of the marker area could not read it: the table is not
    // known, and the default would be another program's table.
    bool timer_table_unknown;
};

static const relay_state RELAY_START = {INITIAL_LAYOUT, false, 0, nullptr, true, false};
static relay_state relay = RELAY_START;
// The program's ways of showing things: set once, kept over resets.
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
    relay_layout *l = &relay.layout;
    l->input_base = 1;
    l->z_base = l->input_base + (int)l->input_count + (int)l->extension_inputs + 1;
    l->m_base = l->z_base + Z_VARIABLES;
    l->q_base = l->m_base + M_VARIABLES * BITS_PER_VARIABLE;
    relay.layout_computed = true;
}

const relay_layout *relay_layout_get(void)
{
    if (!relay.layout_computed)
        compute_layout();
    return &relay.layout;
}

void relay_layout_reset(void)
{
    relay = RELAY_START;
}

void relay_set_firmware(int flag)
{
    relay.firmware_flag = flag ? 1 : 0;
}

void relay_set_progress_callback(void (*callback)(unsigned percentage))
{
    relay.progress_sink = callback;
}

static void report_progress(unsigned percentage)
{
    if (relay.progress_sink)
        relay.progress_sink(percentage);
}

// The image and timer table addresses by the firmware flag and the model.
static void choose_addresses(void)
{
    relay.layout.image_base = relay.firmware_flag ? RELAY_IMAGE_NEW_FIRMWARE : RELAY_IMAGE_OLD_FIRMWARE;
    if (relay.firmware_flag)
        relay.layout.timer_table = RELAY_TIMER_TABLE_NEW_FIRMWARE;
    else if (relay.layout.ed_model)
        relay.layout.timer_table = RELAY_TIMER_TABLE_ED;
}

relay_result relay_connect(void)
{
    uint8_t ident[IDENT_BUFFER];
    if (mem_read(RELAY_IDENTIFICATION, RELAY_IDENTIFICATION_SIZE, ident, sizeof ident) != MEM_OK)
        return RELAY_FAILED;
    if (memcmp(ident, SR3_PREFIX, strlen(SR3_PREFIX)) == 0)
        relay.layout.extension_inputs = SR3_EXTENSION_INPUTS;
    if (ident[IDENT_MODEL_LETTER] == 'E' || ident[IDENT_MODEL_LETTER] == 'D')
        relay.layout.ed_model = true;
    relay.layout.input_count = ident[IDENT_INPUT_COUNT];
    compute_layout();
    // A run without a download uses the table where a download would put it.
    choose_addresses();
    return RELAY_OK;
}

static relay_result write_command(unsigned command)
{
    uint8_t word[2] = {(uint8_t)command, (uint8_t)(command >> 8)};
    return mem_write(RELAY_COMMAND, sizeof word, word) != MEM_OK ? RELAY_FAILED : RELAY_OK;
}

relay_result relay_run(void)
{
    return write_command(RELAY_COMMAND_RUN);
}

relay_result relay_stop(void)
{
    return write_command(RELAY_COMMAND_STOP);
}

int relay_run_state(void)
{
    uint8_t status[RELAY_STATUS_SIZE];
    if (mem_read(RELAY_STATUS, RELAY_STATUS_SIZE, status, sizeof status) != MEM_OK)
        return RELAY_FAILED;
    return status[0] & 1;
}

// --- the exact download ------------------------------------------------------------------

// The download's and the program check's working memory: each one fills
// what it reads before it reads it.
struct download_work {
    download_plan plan;
    uint32_t verify_address;  // the first byte the read-back found different
    uint8_t verify_held, verify_expected;
    uint8_t sent[PLAN_MEMORY_SIZE];  // what the planned download sent, byte by byte
    uint8_t sent_known[PLAN_MEMORY_SIZE];
    uint8_t connection_area[PLAN_AREA_SIZE];  // the marker area as relay_locate_timer_table read it
    bool connection_area_fresh;
    relay_program program;  // the files of one download or check
    uint8_t check_area[PLAN_AREA_SIZE];
};

static download_work work;

void relay_set_fast_download(int flag)
{
    relay.fast_download = flag != 0;
}

// One read of the marker area: a bad reply is asked for again, as a
// missing one already was inside the exchange.
static bool read_marker_block(uint32_t address, unsigned count, uint8_t *bytes, size_t length)
{
    for (int attempt = 0; attempt < MARKER_READ_ATTEMPTS; attempt++) {
        mem_result read = mem_read(address, count, bytes, length);
        if (read == MEM_OK)
            return true;
        if (read == LINK_FAILED)
            return false;
    }
    return false;
}

// Finds the timer table behind the marker the relay lays after an image
// download, with six reads of 64 bytes over the marker area; without a
// marker the address stays. False when the area could not be read: the
// table is then unknown, never taken to be the default.
static bool find_timer_table(void)
{
    uint8_t area[MARKER_AREA_SIZE];
    for (unsigned offset = 0; offset < sizeof area; offset += MARKER_READ)
        if (!read_marker_block(RELAY_MARKER_AREA + offset, MARKER_READ_COUNT, area + offset, MARKER_READ)) {
            relay.timer_table_unknown = true;
            return false;
        }
    bool found;
    relay.layout.timer_table = plan_find_timer_table(area, relay.layout.timer_table, &found);
    relay.timer_table_unknown = false;
    return true;
}

// The code of a failed write of the exact sequence: by phase, and within a
// comparison block by field.
static download_result exact_failure(size_t index, const relay_program *program)
{
    const plan_write *w = &work.plan.exact[index];
    if (w->phase == PLAN_PHASE_IMAGE)
        return DOWNLOAD_WRITE_IMAGE;
    if (w->phase == PLAN_PHASE_TIMERS)
        return DOWNLOAD_WRITE_TIMER;
    static const download_result fields[] = {DOWNLOAD_WRITE_OPERATOR, DOWNLOAD_WRITE_FIRST, DOWNLOAD_WRITE_SECOND,
                                             DOWNLOAD_WRITE_CONSTANT};
    size_t first = work.plan.exact_image_count + 3 * (size_t)program->timer_count;
    return fields[(index - first) % 4];
}

// Every write of the sequence through mem_write, one after the other.
static download_result send_exact(const relay_program *program)
{
    plan_exact_sequence(program, relay.layout.image_base, relay.layout.timer_table, &work.plan);
    report_progress(0);
    for (size_t k = 0; k < work.plan.exact_image_count; k++) {
        const plan_write *w = &work.plan.exact[k];
        if (mem_write(w->address, w->length, w->data) != MEM_OK)
            return DOWNLOAD_WRITE_IMAGE;
        report_progress((unsigned)((uint64_t)w->image_offset * PROGRESS_IMAGE_SHARE / program->image_length));
    }
    if (!program->has_tables)
        return DOWNLOAD_OK;
    if (!find_timer_table())
        return DOWNLOAD_TIMER_SEARCH_FAILED;
    plan_exact_sequence(program, relay.layout.image_base, relay.layout.timer_table, &work.plan);
    for (size_t k = work.plan.exact_image_count; k < work.plan.exact_count; k++) {
        const plan_write *w = &work.plan.exact[k];
        if (mem_write(w->address, w->length, w->data) != MEM_OK)
            return exact_failure(k, program);
    }
    return DOWNLOAD_OK;
}

// --- the planned download -------------------------------------------------------------------

static void note_sent(uint32_t address, const uint8_t *data, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        work.sent[(address + i) & (PLAN_MEMORY_SIZE - 1)] = data[i];
        work.sent_known[(address + i) & (PLAN_MEMORY_SIZE - 1)] = 1;
    }
}

static mem_result planned_write(uint32_t address, size_t length, const uint8_t *data)
{
    mem_result written = mem_write_block(address, length, data);
    if (written == MEM_OK)
        note_sent(address, data, length);
    return written;
}

// Reads the marker area as three whole blocks; false when a read failed.
static bool read_marker_area(uint8_t *area)
{
    for (unsigned b = 0; b < PLAN_AREA_BLOCKS; b++)
        if (!read_marker_block(PLAN_AREA_FIRST + PLAN_BLOCK_SIZE * b, MEM_BLOCK_WORDS,
                               area + (size_t)PLAN_BLOCK_SIZE * b, PLAN_BLOCK_SIZE))
            return false;
    return true;
}

// Progress over `steps` exchanges of one phase, from `from` to `to` percent.
struct phase_progress {
    unsigned from, to;
    size_t steps, done;
};

static void step_done(phase_progress *p)
{
    p->done++;
    report_progress(p->from + (unsigned)((p->to - p->from) * (p->done < p->steps ? p->done : p->steps) /
                                         (p->steps ? p->steps : 1)));
}

// The reads that compare the relay's memory with expected[] where known[] is
// set, block by block and span by span in address order. Blocks whose bytes
// are already in `area` (the marker area, read just before) are not read
// again when area is given. READ_BACK_SAME, READ_BACK_LINK_FAILED, or
// READ_BACK_DIFFERENT at the first difference, with verify_address,
// verify_held and verify_expected.
enum read_back_result { READ_BACK_SAME = 0, READ_BACK_DIFFERENT = 1, READ_BACK_LINK_FAILED = -1 };

static read_back_result read_back(const uint8_t *expected, const uint8_t *known, const uint8_t *area,
                                  phase_progress *progress)
{
    size_t b = 0, s = 0;
    while (b < work.plan.check_block_count || s < work.plan.check_span_count) {
        bool take_block =
            s == work.plan.check_span_count ||
            (b < work.plan.check_block_count && work.plan.check_blocks[b] < work.plan.check_spans[s].address);
        uint32_t address;
        size_t length;
        uint8_t bytes[PLAN_BLOCK_SIZE > PLAN_READ_MAX ? PLAN_BLOCK_SIZE : PLAN_READ_MAX];
        if (take_block) {
            address = work.plan.check_blocks[b++];
            length = PLAN_BLOCK_SIZE;
            if (area && address >= PLAN_AREA_FIRST && address <= PLAN_AREA_LAST)
                memcpy(bytes, area + (address - PLAN_AREA_FIRST), length);
            else if (mem_read(address, MEM_BLOCK_WORDS, bytes, length) != MEM_OK)
                return READ_BACK_LINK_FAILED;
        } else {
            address = work.plan.check_spans[s].address;
            length = work.plan.check_spans[s++].length;
            if (mem_read(address, (unsigned)length, bytes, length) != MEM_OK)
                return READ_BACK_LINK_FAILED;
        }
        if (progress)
            step_done(progress);
        for (size_t i = 0; i < length; i++) {
            uint32_t a = address + (uint32_t)i;
            if (known[a] && bytes[i] != expected[a]) {
                work.verify_address = a;
                work.verify_held = bytes[i];
                work.verify_expected = expected[a];
                return READ_BACK_DIFFERENT;
            }
        }
    }
    return READ_BACK_SAME;
}

static download_result send_planned(const relay_program *program)
{
    static uint8_t area[PLAN_AREA_SIZE];
    memset(work.sent_known, 0, sizeof work.sent_known);
    const uint32_t table_default = relay.layout.timer_table;
    plan_exact_sequence(program, relay.layout.image_base, table_default, &work.plan);

    // The image's chunks go as they are, before the marker area is read.
    report_progress(0);
    for (size_t k = 0; k < work.plan.exact_image_count; k++) {
        const plan_write *w = &work.plan.exact[k];
        if (!plan_whole_request(w))
            continue;
        if (planned_write(w->address, w->length, w->data) != MEM_OK)
            return DOWNLOAD_WRITE_IMAGE;
        report_progress((unsigned)((uint64_t)w->image_offset * PROGRESS_FAST_IMAGE / program->image_length));
    }
    bool area_read = program->has_tables && read_marker_area(area);
    if (program->has_tables && !area_read) {
        relay.timer_table_unknown = true;
        return DOWNLOAD_TIMER_SEARCH_FAILED;
    }
    // A program beyond what a plan holds goes the exact way, image again included.
    if (plan_build(program, relay.layout.image_base, table_default, area_read ? area : nullptr, &work.plan) != PLAN_OK)
        return send_exact(program);
    relay.layout.timer_table = work.plan.timer_table;
    relay.timer_table_unknown = false;

    // Each block of the window once, the runs below it with one read for
    // the neighbours they keep.
    phase_progress tables = {PROGRESS_FAST_IMAGE, PROGRESS_FAST_TABLES, 0, 0};
    for (size_t i = 0; i < work.plan.block_count; i++)
        tables.steps += work.plan.blocks[i].searched ? 1 : 2;
    tables.steps += work.plan.neighbour_read_count + work.plan.run_count;
    for (size_t i = 0; i < work.plan.block_count; i++) {
        const plan_block *b = &work.plan.blocks[i];
        uint8_t image[PLAN_BLOCK_SIZE];
        if (b->searched) {
            memcpy(image, area + (b->address - PLAN_AREA_FIRST), sizeof image);
        } else {
            if (mem_read(b->address, MEM_BLOCK_WORDS, image, sizeof image) != MEM_OK)
                return DOWNLOAD_WRITE_TABLES;
            step_done(&tables);
        }
        for (size_t k = 0; k < PLAN_BLOCK_SIZE; k++)
            if (b->changed[k])
                image[k] = b->value[k];
        if (planned_write(b->address, sizeof image, image) != MEM_OK)
            return DOWNLOAD_WRITE_TABLES;
        step_done(&tables);
    }
    static uint8_t found[PLAN_MEMORY_SIZE];
    for (size_t i = 0; i < work.plan.neighbour_read_count; i++) {
        const plan_span *s = &work.plan.neighbour_reads[i];
        if (mem_read(s->address, s->length, found + s->address, s->length) != MEM_OK)
            return DOWNLOAD_WRITE_TABLES;
        step_done(&tables);
    }
    for (size_t i = 0; i < work.plan.run_count; i++) {
        const plan_run *r = &work.plan.runs[i];
        uint8_t bytes[PLAN_WRITE_MAX];
        for (size_t k = 0; k < r->length; k++)
            bytes[k] = r->changed[k] ? r->value[k] : found[r->address + k];
        if (planned_write(r->address, r->length, bytes) != MEM_OK)
            return DOWNLOAD_WRITE_TABLES;
        step_done(&tables);
    }

    // Everything written is read back and compared.
    phase_progress check = {PROGRESS_FAST_TABLES, PROGRESS_DONE,
                            work.plan.check_block_count + work.plan.check_span_count, 0};
    read_back_result compared = read_back(work.sent, work.sent_known, nullptr, &check);
    if (compared == READ_BACK_LINK_FAILED)
        return DOWNLOAD_VERIFY_LINK;
    return compared == READ_BACK_SAME ? DOWNLOAD_OK : DOWNLOAD_VERIFY_FAILED;
}

download_result download_send(const relay_program *program)
{
    choose_addresses();
    download_result result = relay.fast_download ? send_planned(program) : send_exact(program);
    if (result == DOWNLOAD_OK)
        report_progress(PROGRESS_DONE);
    return result;
}

// A refused file's code as a download's: the same value (see relay.h).
static download_result download_code(program_result loaded)
{
    return static_cast<download_result>(loaded);
}

download_result download_image(const char *image_path, const char *side_path)
{
    choose_addresses();
    relay_program *program = &work.program;
    program_result loaded = program_load(image_path, side_path, PROGRAM_AS_GIVEN, program, nullptr);
    return loaded != PROGRAM_OK ? download_code(loaded) : download_send(program);
}

void download_verify_failure(uint32_t *address, uint8_t *held, uint8_t *expected)
{
    *address = work.verify_address;
    *held = work.verify_held;
    *expected = work.verify_expected;
}

unsigned download_message(int code)
{
    switch (code) {
    case DOWNLOAD_OPEN_IMAGE: return RELLINK_MSG_CANNOT_OPEN_IMAGE;
    case DOWNLOAD_READ_MAGIC:
    case DOWNLOAD_READ_PAYLOAD: return RELLINK_MSG_CANNOT_READ_IMAGE;
    case DOWNLOAD_BAD_MAGIC: return RELLINK_MSG_IMAGE_FORMAT;
    case DOWNLOAD_TIMER_SEARCH_FAILED: return RELLINK_MSG_TIMER_TABLE_UNREAD;
    default: return RELLINK_MSG_COMMUNICATION_ERROR;
    }
}

// The project's compiled file _MAIN<extension>; false when it does not fit.
static bool project_file(char *buffer, size_t size, const char *project, const char *extension)
{
    int n = project_main_path(buffer, size, project, extension);
    return n >= 0 && (size_t)n < size;
}

// --- the program check ----------------------------------------------------------------------

relay_result relay_locate_timer_table(void)
{
    work.connection_area_fresh = false;
    if (!read_marker_area(work.connection_area)) {
        relay.timer_table_unknown = true;
        return RELAY_FAILED;
    }
    relay.timer_table_unknown = false;
    work.connection_area_fresh = true;
    bool found;
    uint32_t table = plan_find_timer_table(work.connection_area, relay.layout.timer_table, &found);
    if (found)
        relay.layout.timer_table = table;
    return RELAY_OK;
}

relay_result relay_timer_table(uint32_t *address)
{
    if (relay.timer_table_unknown && relay_locate_timer_table() != RELAY_OK)
        return RELAY_FAILED;
    *address = relay.layout.timer_table;
    return RELAY_OK;
}

check_result relay_check_program(const char *project_path, uint32_t *difference, char *note, size_t size)
{
    relay_program *program = &work.program;
    uint8_t *area = work.check_area;
    char image_path[PATH_SIZE], side_path[PATH_SIZE];
    bool paths_fit = project_file(image_path, sizeof image_path, project_path, PROJECT_EXT_IMAGE) &&
                     project_file(side_path, sizeof side_path, project_path, PROJECT_EXT_PARAMETERS);
    bool area_known = work.connection_area_fresh;
    work.connection_area_fresh = false;
    *difference = 0;
    note[0] = 0;

    program_fault fault = {PROGRAM_FILE_IMAGE, 0, 0, PLAT_FILE_OK};
    program_result loaded =
        paths_fit ? program_load(image_path, side_path, PROGRAM_AS_COMPILED, program, &fault) : PROGRAM_OPEN_IMAGE;
    if (!paths_fit || (fault.file == PROGRAM_FILE_IMAGE && fault.cause == PLAT_FILE_MISSING)) {
        catalogue_load(RELLINK_MSG_NOT_COMPILED, note, (int)size);
        return CHECK_NOT_COMPILED;
    }
    char fault_path[PATH_SIZE];
    if (loaded == PROGRAM_OK) {
        int recorded = program_check_record(project_path, &fault);
        if (recorded < 0)
            loaded = static_cast<program_result>(recorded);
    }
    if (loaded != PROGRAM_OK) {
        project_file(fault_path, sizeof fault_path, project_path, program_file_extension(fault.file));
        program_refusal_text(RELLINK_MSG_NOT_CHECKED_FILE, loaded, &fault, fault_path, note, (int)size);
        return CHECK_FILE_REFUSED;
    }
    if (area_known)
        memcpy(area, work.connection_area, sizeof work.check_area);
    // Where a download would put the program: the base and the default table
    // it would take, the marker found as it would find it.
    const uint32_t base = relay.firmware_flag ? RELAY_IMAGE_NEW_FIRMWARE : RELAY_IMAGE_OLD_FIRMWARE;
    const uint32_t table = relay.firmware_flag     ? (uint32_t)RELAY_TIMER_TABLE_NEW_FIRMWARE
                           : relay.layout.ed_model ? (uint32_t)RELAY_TIMER_TABLE_ED
                                                   : relay.layout.timer_table;
    read_back_result compared = READ_BACK_LINK_FAILED;
    if ((area_known || read_marker_area(area)) && plan_build(program, base, table, area, &work.plan) == PLAN_OK)
        compared = read_back(work.plan.target, work.plan.target_known, area, nullptr);
    if (compared == READ_BACK_LINK_FAILED) {
        catalogue_load(RELLINK_MSG_NOT_CHECKED_NO_ANSWER, note, (int)size);
        return CHECK_LINK_FAILED;
    }
    if (compared == READ_BACK_SAME)
        return CHECK_SAME;
    *difference = work.verify_address;
    catalogue_format(note, (int)size, RELLINK_MSG_OTHER_PROGRAM, (unsigned)work.verify_address);
    return CHECK_DIFFERENT;
}

void program_refusal_text(unsigned message, program_result code, const program_fault *fault, const char *path,
                          char *text, int size)
{
    char reason[REASON_SIZE];
    switch (code) {
    case PROGRAM_NOT_RECORDED: catalogue_load(RELLINK_MSG_FILE_NOT_RECORDED, reason, sizeof reason); break;
    case PROGRAM_BAD_RECORD: catalogue_load(RELLINK_MSG_FILE_BAD_RECORD, reason, sizeof reason); break;
    default: program_reason_text(code, fault, reason, sizeof reason); break;
    }
    catalogue_format(text, size, message, path, reason);
}

static void show_failure_text(const link_ui_ops *ui, const char *text, unsigned fallback)
{
    if (ui && ui->failure_text)
        ui->failure_text(text);
    else if (ui)
        ui->failure(fallback);
}

static void show_warning_text(const link_ui_ops *ui, const char *text, unsigned fallback)
{
    if (ui && ui->warning_text)
        ui->warning_text(text);
    else
        show_failure_text(ui, text, fallback);
}

download_result download_program(const char *project_path)
{
    char paths[PROGRAM_FILE_RECORD + 1][PATH_SIZE];
    bool paths_fit = true;
    for (int f = PROGRAM_FILE_IMAGE; f <= PROGRAM_FILE_RECORD; f++)
        paths_fit =
            project_file(paths[f], PATH_SIZE, project_path, program_file_extension((program_file)f)) && paths_fit;
    const link_ui_ops *ui = ui_ops;
    bool host = client_window(0) != 0;

    if (ui)
        ui->status_open(RELLINK_MSG_DOWNLOADING, 0);
    relay_set_progress_callback(ui ? ui->progress : nullptr);
    if (host)
        host_progress_start_number(RELLINK_MSG_DOWNLOADING);
    else if (ui)
        ui->status_add_bar();

    // Every file the download needs is read and checked before the relay
    // is touched: a file that cannot be used leaves the relay as it was.
    relay_program *program = &work.program;
    program_fault fault = {PROGRAM_FILE_IMAGE, 0, 0, PLAT_FILE_OK};
    program_result loaded = paths_fit ? program_load(paths[PROGRAM_FILE_IMAGE], paths[PROGRAM_FILE_SIDE],
                                                     PROGRAM_AS_COMPILED, program, &fault)
                                      : PROGRAM_OPEN_IMAGE;
    if (loaded == PROGRAM_OK)
        loaded = program_check_debug(paths[PROGRAM_FILE_DEBUG], &fault);
    // The files of two compilations would put one's presets under the other's image.
    if (loaded == PROGRAM_OK) {
        int recorded = program_check_record(project_path, &fault);
        if (recorded < 0)
            loaded = static_cast<program_result>(recorded);
    }
    bool refused = loaded != PROGRAM_OK;
    download_result result = download_code(loaded);
    // A relay that did not confirm its STOP may still run the old program:
    // nothing is written into it.
    if (!refused && relay_stop() != RELAY_OK)
        result = DOWNLOAD_STOP_FAILED;
    if (result == DOWNLOAD_OK)
        result = download_send(program);
    if (host)
        host_progress_end();
    relay_set_progress_callback(nullptr);
    if (ui)
        ui->status_close();
    if (result != DOWNLOAD_OK) {
        if (ui) {
            char text[MESSAGE_TEXT_SIZE];
            if (refused) {
                program_refusal_text(RELLINK_MSG_NOTHING_SENT, loaded, &fault, paths[fault.file], text, sizeof text);
            } else if (result == DOWNLOAD_VERIFY_FAILED) {
                uint32_t address;
                uint8_t held, expected;
                download_verify_failure(&address, &held, &expected);
                catalogue_format(text, sizeof text, RELLINK_MSG_VERIFY_FAILED, (unsigned)address, (unsigned)held,
                                 (unsigned)expected);
            } else {
                catalogue_load(download_message(result), text, sizeof text);
            }
            show_failure_text(ui, text, download_message(result));
            ui->end_process(-1);
        }
        return result;
    }
    // The relay is left in STOP; starting it is the host's request.
    if (relay_stop() != RELAY_OK && ui) {
        char text[MESSAGE_TEXT_SIZE];
        catalogue_load(RELLINK_MSG_MAY_NOT_BE_STOPPED, text, sizeof text);
        show_warning_text(ui, text, RELLINK_MSG_COMMUNICATION_ERROR);
    }
    return DOWNLOAD_OK;
}
