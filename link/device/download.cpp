// The download of a compiled program into the relay: the exact sequence of
// writes, or the planned way that writes each block once and reads back
// what it wrote, or the update that reads first and writes only what the
// relay does not hold yet; and the comparison of the relay's memory with a
// program.
#include "link/device/download.h"

#include <cstdio>
#include <cstring>

#include "common/project_layout.h"
#include "common/text.h"
#include "link/device/download_plan.h"
#include "link/device/link_frames.h"
#include "link/device/relay.h"

enum {
    IMAGE_CHUNK = 128,             // bytes per image write
    PROGRESS_IMAGE_SHARE = 90,     // exact: the image phase reports 0 up to below 90
    PROGRESS_FAST_IMAGE = 45,      // planned: the image up to below 45, the tables up to 60,
    PROGRESS_FAST_TABLES = 60,     // the read-back up to 100
    PROGRESS_UPDATE_READ = 40,     // update: the reads of what the relay holds up to 40,
    PROGRESS_UPDATE_WRITTEN = 70,  // the writes up to 70, the read-back up to 100
    PROGRESS_DONE = 100,
    PATH_SIZE = 512,
};

// The download's and the program check's working memory: each one fills
// what it reads before it reads it.
struct download_work {
    download_plan plan;
    uint32_t verify_address;  // the first byte the read-back found different
    uint8_t verify_held, verify_expected;
    uint8_t sent[PLAN_MEMORY_SIZE];  // what the planned download sent, byte by byte
    uint8_t sent_known[PLAN_MEMORY_SIZE];
    uint8_t held[PLAN_MEMORY_SIZE];  // what the relay held before an update, where it was read
    uint8_t held_known[PLAN_MEMORY_SIZE];
    plan_update update;
    bool updating;          // the progress is an update's
    relay_program program;  // the files of one download or check
};

static download_work work;

// What a run sets up; download_reset returns it to its start values.
struct download_state {
    download_progress progress_sink;
    bool fast;
    bool model_check;
};
static const download_state DOWNLOAD_START = {nullptr, true, true};
static download_state download = DOWNLOAD_START;

void download_reset(void)
{
    download = DOWNLOAD_START;
}

void relay_set_fast_download(int flag)
{
    download.fast = flag != 0;
}

void relay_set_model_check(int flag)
{
    download.model_check = flag != 0;
}

void relay_set_progress_callback(download_progress callback)
{
    download.progress_sink = callback;
}

// The phase a percentage belongs to: the tables follow the image, and in the
// planned way the read-back follows them.
static download_phase phase_of(unsigned percentage)
{
    if (work.updating)
        return percentage < PROGRESS_UPDATE_READ      ? DOWNLOAD_PHASE_COMPARE
               : percentage < PROGRESS_UPDATE_WRITTEN ? DOWNLOAD_PHASE_IMAGE
                                                      : DOWNLOAD_PHASE_CHECK;
    if (download.fast)
        return percentage < PROGRESS_FAST_IMAGE    ? DOWNLOAD_PHASE_IMAGE
               : percentage < PROGRESS_FAST_TABLES ? DOWNLOAD_PHASE_TABLES
                                                   : DOWNLOAD_PHASE_CHECK;
    return percentage < PROGRESS_IMAGE_SHARE ? DOWNLOAD_PHASE_IMAGE : DOWNLOAD_PHASE_TABLES;
}

static void report_progress(unsigned percentage)
{
    if (download.progress_sink)
        download.progress_sink(percentage, phase_of(percentage));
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
    plan_exact_image(program, relay_layout_get()->image_base, &work.plan);
    report_progress(0);
    for (size_t k = 0; k < work.plan.exact_image_count; k++) {
        const plan_write *w = &work.plan.exact[k];
        if (mem_write(w->address, w->length, w->data) != MEM_OK)
            return DOWNLOAD_WRITE_IMAGE;
        report_progress((unsigned)((uint64_t)w->image_offset * PROGRESS_IMAGE_SHARE / program->image_length));
    }
    if (!program->has_tables)
        return DOWNLOAD_OK;
    if (!relay_search_timer_table())
        return DOWNLOAD_TIMER_SEARCH_FAILED;
    plan_exact_tables(program, relay_layout_get()->timer_table, &work.plan);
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

// What a read-back reads: whole blocks of the window and spans outside it.
struct read_set {
    const uint32_t *blocks;
    size_t block_count;
    const plan_span *spans;
    size_t span_count;
};

static read_set plan_checks(void)
{
    return {work.plan.check_blocks, work.plan.check_block_count, work.plan.check_spans, work.plan.check_span_count};
}

// The reads that compare the relay's memory with expected[] where known[] is
// set, block by block and span by span in address order. Blocks whose bytes
// are already in `area` (the marker area, read just before) are not read
// again when area is given. READ_BACK_SAME, READ_BACK_LINK_FAILED, or
// READ_BACK_DIFFERENT at the first difference, with verify_address,
// verify_held and verify_expected. With expected NULL every read's bytes go
// into work.held instead, and nothing is compared.

enum read_back_result { READ_BACK_SAME = 0, READ_BACK_DIFFERENT = 1, READ_BACK_LINK_FAILED = -1 };

static read_back_result read_back(read_set reads, const uint8_t *expected, const uint8_t *known, const uint8_t *area,
                                  phase_progress *progress)
{
    size_t b = 0, s = 0;
    while (b < reads.block_count || s < reads.span_count) {
        bool take_block = s == reads.span_count || (b < reads.block_count && reads.blocks[b] < reads.spans[s].address);
        uint32_t address;
        size_t length;
        uint8_t bytes[PLAN_BLOCK_SIZE > PLAN_READ_MAX ? PLAN_BLOCK_SIZE : PLAN_READ_MAX];
        if (take_block) {
            address = reads.blocks[b++];
            length = PLAN_BLOCK_SIZE;
            if (area && address >= PLAN_AREA_FIRST && address <= PLAN_AREA_LAST)
                memcpy(bytes, area + (address - PLAN_AREA_FIRST), length);
            else if (mem_read(address, MEM_BLOCK_WORDS, bytes, length) != MEM_OK)
                return READ_BACK_LINK_FAILED;
        } else {
            address = reads.spans[s].address;
            length = reads.spans[s++].length;
            if (mem_read(address, (unsigned)length, bytes, length) != MEM_OK)
                return READ_BACK_LINK_FAILED;
        }
        if (progress)
            step_done(progress);
        if (!expected) {
            memcpy(work.held + address, bytes, length);
            memset(work.held_known + address, 1, length);
            continue;
        }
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
    const uint32_t table_default = relay_layout_get()->timer_table;
    plan_exact_image(program, relay_layout_get()->image_base, &work.plan);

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
    bool area_read = program->has_tables && relay_read_marker_area(area);
    if (program->has_tables && !area_read) {
        relay_lose_timer_table();
        return DOWNLOAD_TIMER_SEARCH_FAILED;
    }
    // A program beyond what a plan holds goes the exact way, image again included.
    if (plan_build_after_image(program, table_default, area_read ? area : nullptr, &work.plan) != PLAN_OK)
        return send_exact(program);
    relay_take_timer_table(work.plan.timer_table);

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
    read_back_result compared = read_back(plan_checks(), work.sent, work.sent_known, nullptr, &check);
    if (compared == READ_BACK_LINK_FAILED)
        return DOWNLOAD_VERIFY_LINK;
    return compared == READ_BACK_SAME ? DOWNLOAD_OK : DOWNLOAD_VERIFY_FAILED;
}

// --- the update: only what the relay does not hold yet ------------------------------------

// The whole planned download, for a program beyond what an update's plan holds.
static download_result send_whole(const relay_program *program, bool stop_first)
{
    work.updating = false;
    if (stop_first && relay_stop() != RELAY_OK)
        return DOWNLOAD_STOP_FAILED;
    return send_planned(program);
}

// Reads what the relay holds where the download writes (the reads of the
// program check), then writes only the blocks and bytes that differ and
// reads back only those. The memory it leaves is the exact sequence's. The
// timer table is searched as the exact sequence searches it, in the marker
// area with the whole image laid over. With stop_first, the relay is stopped
// before the first write, and not at all when nothing differs.
static download_result send_update(const relay_program *program, bool stop_first, bool *unchanged)
{
    static uint8_t held_area[PLAN_AREA_SIZE], laid_area[PLAN_AREA_SIZE];
    *unchanged = false;
    work.updating = true;
    const relay_layout *layout = relay_layout_get();
    report_progress(0);
    if (program->has_tables) {
        if (!relay_read_marker_area(held_area)) {
            relay_lose_timer_table();
            return DOWNLOAD_READ_HELD;
        }
        memcpy(laid_area, held_area, sizeof laid_area);
        for (size_t i = 0; i < program->image_length; i++) {
            uint32_t a = layout->image_base + (uint32_t)i;
            if (a >= PLAN_AREA_FIRST && a <= PLAN_AREA_LAST)
                laid_area[a - PLAN_AREA_FIRST] = program->image[i];
        }
    }
    const uint8_t *area = program->has_tables ? laid_area : nullptr;
    if (plan_build(program, layout->image_base, layout->timer_table, area, &work.plan) != PLAN_OK)
        return send_whole(program, stop_first);

    // What the relay holds: the check's reads, the marker area's blocks
    // taken from the read just made.
    phase_progress reading = {0, PROGRESS_UPDATE_READ, work.plan.check_block_count + work.plan.check_span_count, 0};
    memset(work.held_known, 0, sizeof work.held_known);
    if (program->has_tables)
        for (uint32_t i = 0; i < PLAN_AREA_SIZE; i++) {
            work.held[PLAN_AREA_FIRST + i] = held_area[i];
            work.held_known[PLAN_AREA_FIRST + i] = 1;
        }
    if (read_back(plan_checks(), nullptr, nullptr, program->has_tables ? held_area : nullptr, &reading) ==
        READ_BACK_LINK_FAILED)
        return DOWNLOAD_READ_HELD;
    if (plan_update_build(&work.plan, work.held, work.held_known, &work.update) != PLAN_OK)
        return send_whole(program, stop_first);
    relay_take_timer_table(work.plan.timer_table);
    if (work.update.differing == 0) {
        *unchanged = true;
        return DOWNLOAD_OK;
    }

    // A relay that did not confirm its STOP may still run the old program:
    // nothing is written into it.
    if (stop_first && relay_stop() != RELAY_OK)
        return DOWNLOAD_STOP_FAILED;
    memset(work.sent_known, 0, sizeof work.sent_known);
    phase_progress writing = {PROGRESS_UPDATE_READ, PROGRESS_UPDATE_WRITTEN, work.update.write_count, 0};
    for (size_t i = 0; i < work.update.write_count; i++) {
        const plan_update_write *w = &work.update.writes[i];
        mem_result written =
            w->pair ? mem_write(w->address, 1, w->data) : planned_write(w->address, w->length, w->data);
        if (written != MEM_OK)
            return w->image ? DOWNLOAD_WRITE_IMAGE : DOWNLOAD_WRITE_TABLES;
        if (w->pair)
            note_sent(w->address, w->data, 1);
        step_done(&writing);
    }
    phase_progress check = {PROGRESS_UPDATE_WRITTEN, PROGRESS_DONE,
                            work.update.check_block_count + work.update.check_span_count, 0};
    read_set written = {work.update.check_blocks, work.update.check_block_count, work.update.check_spans,
                        work.update.check_span_count};
    read_back_result compared = read_back(written, work.sent, work.sent_known, nullptr, &check);
    if (compared == READ_BACK_LINK_FAILED)
        return DOWNLOAD_VERIFY_LINK;
    return compared == READ_BACK_SAME ? DOWNLOAD_OK : DOWNLOAD_VERIFY_FAILED;
}

download_result download_send_changes(const relay_program *program, bool *unchanged)
{
    relay_choose_addresses();
    download_result result = send_update(program, false, unchanged);
    if (result == DOWNLOAD_OK)
        report_progress(PROGRESS_DONE);
    work.updating = false;
    return result;
}

download_result download_send(const relay_program *program)
{
    relay_choose_addresses();
    work.updating = false;
    download_result result = download.fast ? send_planned(program) : send_exact(program);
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
    relay_choose_addresses();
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

// The project's compiled file _MAIN<extension>; false when it does not fit.
static bool project_file(char *buffer, size_t size, const char *project, const char *extension)
{
    int n = project_main_path(buffer, size, project, extension);
    return n >= 0 && (size_t)n < size;
}

// Model names as the compiler takes them: case ignored.
static bool same_model(const char *a, const char *b)
{
    for (; *a && ascii_upper(*a) == ascii_upper(*b); a++, b++) {
    }
    return ascii_upper(*a) == ascii_upper(*b);
}

// The program's model, as its record names it, against the relay's. The
// address map of a program depends on its model: on another model its lines
// drive other outputs than the ones the user wired.
static void compare_models(const compilation_record *record, download_outcome *outcome)
{
    const char *relay_model = relay_layout_get()->model;
    if (!record->model[0] || !relay_model[0]) {
        outcome->model_unknown = true;
        return;
    }
    snprintf(outcome->program_model, sizeof outcome->program_model, "%.*s", (int)sizeof outcome->program_model - 1,
             record->model);
    snprintf(outcome->relay_model, sizeof outcome->relay_model, "%.*s", (int)sizeof outcome->relay_model - 1,
             relay_model);
    outcome->model_differs = !same_model(record->model, relay_model);
}

// The time _MAIN.BIN was written against the program text's and the symbol
// file's. A file whose time cannot be read is taken as current: this only
// warns, and the clocks of two machines may differ anyway.
static download_stale compare_times(const char *project_path, const char *image_path)
{
    char path[PATH_SIZE];
    int64_t image_time = 0, text_time = 0;
    if (plat_file_modified(image_path, &image_time) != PLAT_FILE_OK)
        return DOWNLOAD_TEXT_CURRENT;
    if (project_file(path, sizeof path, project_path, PROJECT_EXT_PROGRAM) &&
        plat_file_modified(path, &text_time) == PLAT_FILE_OK && text_time > image_time)
        return DOWNLOAD_PROGRAM_TEXT_NEWER;
    int n = project_symbol_path(path, sizeof path, project_path);
    if (n >= 0 && (size_t)n < sizeof path && plat_file_modified(path, &text_time) == PLAT_FILE_OK &&
        text_time > image_time)
        return DOWNLOAD_SYMBOLS_NEWER;
    return DOWNLOAD_TEXT_CURRENT;
}

download_result download_project(const char *project_path, download_outcome *outcome)
{
    memset(outcome, 0, sizeof *outcome);
    outcome->fault.file = PROGRAM_FILE_IMAGE;
    outcome->fault.cause = PLAT_FILE_OK;
    char paths[PROGRAM_FILE_RECORD + 1][PATH_SIZE];
    bool paths_fit = true;
    for (int f = PROGRAM_FILE_IMAGE; f <= PROGRAM_FILE_RECORD; f++)
        paths_fit =
            project_file(paths[f], PATH_SIZE, project_path, program_file_extension((program_file)f)) && paths_fit;

    // Every file the download needs is read and checked before the relay
    // is touched: a file that cannot be used leaves the relay as it was.
    relay_program *program = &work.program;
    program_fault *fault = &outcome->fault;
    program_result loaded = paths_fit ? program_load(paths[PROGRAM_FILE_IMAGE], paths[PROGRAM_FILE_SIDE],
                                                     PROGRAM_AS_COMPILED, program, fault)
                                      : PROGRAM_OPEN_IMAGE;
    if (loaded == PROGRAM_OK)
        loaded = program_check_debug(paths[PROGRAM_FILE_DEBUG], fault);
    // The files of two compilations would put one's presets under the other's image.
    compilation_record record;
    int recorded = PROGRAM_NO_RECORD;
    if (loaded == PROGRAM_OK) {
        recorded = program_check_record(project_path, fault, &record);
        if (recorded < 0)
            loaded = static_cast<program_result>(recorded);
    }
    outcome->refusal = loaded;
    if (loaded != PROGRAM_OK)
        return download_code(loaded);
    // Outputs without a record are already taken unchecked (the frame says
    // so before the port is opened): their model is not known either.
    if (recorded == PROGRAM_OK)
        compare_models(&record, outcome);
    if (outcome->model_differs && download.model_check)
        return DOWNLOAD_OTHER_MODEL;
    // The format word's second byte says which firmware the image was made for.
    outcome->image_new_firmware = program->image[1] == PROGRAM_FORMAT_WORD_NEW;
    outcome->firmware_differs = outcome->image_new_firmware != (relay_firmware_flag() != 0);
    outcome->stale = compare_times(project_path, paths[PROGRAM_FILE_IMAGE]);
    download_result result;
    if (download.fast) {
        // Only what differs; a relay that already holds the program is
        // neither written nor stopped, and keeps running if it ran.
        relay_choose_addresses();
        result = send_update(program, true, &outcome->unchanged);
        work.updating = false;
        if (result == DOWNLOAD_OK)
            report_progress(PROGRESS_DONE);
        if (result == DOWNLOAD_OK && outcome->unchanged)
            return DOWNLOAD_OK;
    } else {
        // A relay that did not confirm its STOP may still run the old
        // program: nothing is written into it.
        if (relay_stop() != RELAY_OK)
            return DOWNLOAD_STOP_FAILED;
        result = download_send(program);
    }
    if (result == DOWNLOAD_VERIFY_FAILED)
        download_verify_failure(&outcome->verify_address, &outcome->verify_held, &outcome->verify_expected);
    if (result != DOWNLOAD_OK)
        return result;
    // The relay is left in STOP; starting it is the host's request.
    outcome->stop_unconfirmed = relay_stop() != RELAY_OK;
    return DOWNLOAD_OK;
}

check_result download_compare(const relay_program *program, uint32_t base, uint32_t table, uint8_t *area,
                              bool area_known, uint32_t *difference)
{
    read_back_result compared = READ_BACK_LINK_FAILED;
    if ((area_known || relay_read_marker_area(area)) && plan_build(program, base, table, area, &work.plan) == PLAN_OK)
        compared = read_back(plan_checks(), work.plan.target, work.plan.target_known, area, nullptr);
    if (compared == READ_BACK_LINK_FAILED)
        return CHECK_LINK_FAILED;
    if (compared == READ_BACK_SAME)
        return CHECK_SAME;
    *difference = work.verify_address;
    return CHECK_DIFFERENT;
}
