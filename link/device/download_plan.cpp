// The planned download: the exact sequence of writes and the fewest requests
// that leave the same memory.
#include "link/device/download_plan.h"

#include <cstring>

// Table layout used by the exact sequence: timer i's entry starts nine bytes after timer i-1's,
// comparison j's operands are 15 bytes apart and its operator and constant 6 bytes apart. For j =
// 2, for example, the operator byte goes to 0x3122 + 6 × 2 = 0x312E and the first operand to
// 0x1A44 + 30 = 0x1A62.
enum {
    IMAGE_CHUNK = 128,
    TIMER_ENTRY_SIZE = 9,  // +0 preset, +4 time base, +7 the value 1
    TIMER_TIME_BASE = 4,
    TIMER_ENABLE = 7,
    COMPARE_FIRST = 0x1A44,  // + 15 j
    COMPARE_SECOND = 0x1A46,
    COMPARE_STEP_OPERANDS = 15,
    COMPARE_CONSTANT = 0x3120,  // + 6 j
    COMPARE_OPERATOR = 0x3122,
    COMPARE_STEP_TABLE = 6,
    COMPARE_CONSTANT_CODE = 250,
    COMPARE_CONSTANT_BYTE = 0x60,
    COMPARE_OPERAND_OFFSET = 0x3E,  // operand byte = 2 x number + 0x3E

    // The byte pattern that plan_find_timer_table follows through the marker area.
    MARKER_FIRST = 0x20,
    MARKER_SECOND = 0x10,
    MARKER_SKIP = 4,
    MARKER_FILL = 0x01,
    MARKER_RUN_FIRST = 0x02,
    MARKER_RUN_SECOND = 0x61,

    // What the exact sequence does to a byte outside the window.
    OUTSIDE_UNTOUCHED = 0,
    OUTSIDE_CHANGED = 1,  // new data
    OUTSIDE_KEPT = 2,     // written back as read (a pair's neighbour)
};

// Both ends are inclusive.
bool plan_in_window(uint32_t address)
{
    return address >= PLAN_WINDOW_FIRST && address <= PLAN_WINDOW_LAST;
}

// --- the timer table search --------------------------------------------------------

enum { OUTSIDE_AREA = -1 };

// The area's byte at address, or OUTSIDE_AREA: the search never looks past
// its end while it follows a run.
static int area_byte(const uint8_t *area, uint32_t address)
{
    // OUTSIDE_AREA is negative, so it never equals a marker byte, and every loop of the search
    // stops at the area's edge.
    if (address < PLAN_AREA_FIRST || address > PLAN_AREA_LAST)
        return OUTSIDE_AREA;
    return area[address - PLAN_AREA_FIRST];
}

// Only the first MARKER_FIRST, MARKER_SECOND pair counts. From it the search skips four bytes and
// then a row of fill bytes. It then follows pairs (fill, v), with v rising from 2 and then from
// 0x61, two bytes per step. Example: bytes 01 02 01 03 05 after the skip, starting at p. The
// search stops at p+1, takes p+1..p+2 and p+3..p+4, and stops at p+5 because the byte before it is
// 05, not a fill. It returns a-1 = p+4, the byte after the last value matched. *found is set even
// when no run matched.
uint32_t plan_find_timer_table(const uint8_t *area, uint32_t table_default, bool *found)
{
    *found = false;
    for (uint32_t a = PLAN_AREA_FIRST; a < PLAN_AREA_LAST; a++) {
        if (area_byte(area, a) != MARKER_FIRST || area_byte(area, a + 1) != MARKER_SECOND)
            continue;
        a += MARKER_SKIP;
        while (area_byte(area, a) == MARKER_FILL)
            a++;
        for (int v = MARKER_RUN_FIRST; area_byte(area, a - 1) == MARKER_FILL && area_byte(area, a) == v; v++)
            a += 2;
        for (int v = MARKER_RUN_SECOND; area_byte(area, a - 1) == MARKER_FILL && area_byte(area, a) == v; v++)
            a += 2;
        *found = true;
        return a - 1;
    }
    return table_default;
}

// --- the exact sequence ------------------------------------------------------------------

static void add_write(download_plan *plan, plan_phase phase, uint32_t address, const uint8_t *data, size_t length,
                      uint32_t image_offset)
{
    // Appends one write and copies data into the write's own buffer, so the caller's buffer may go
    // away afterwards.
    plan_write *w = &plan->exact[plan->exact_count++];
    w->address = address;
    w->length = (uint16_t)length;
    memcpy(w->data, data, length);
    w->phase = phase;
    w->image_offset = image_offset;
}

// Only the low byte of value is kept.
static void add_byte(download_plan *plan, plan_phase phase, uint32_t address, uint32_t value)
{
    uint8_t byte = (uint8_t)value;
    add_write(plan, phase, address, &byte, 1, 0);
}

// Low byte first: 0x1234 becomes 34 12.
static void add_word(download_plan *plan, plan_phase phase, uint32_t address, uint32_t value)
{
    uint8_t word[2] = {(uint8_t)value, (uint8_t)(value >> 8)};
    add_write(plan, phase, address, word, sizeof word, 0);
}

// Splits the image into 128-byte writes. A 300-byte image gives writes of 128, 128 and 44 bytes at
// offsets 0, 128 and 256. exact_image_count marks where the image's writes end, which
// plan_exact_tables relies on.
void plan_exact_image(const relay_program *program, uint32_t image_base, download_plan *plan)
{
    plan->image_base = image_base;
    plan->exact_count = 0;
    for (size_t offset = 0; offset < program->image_length; offset += IMAGE_CHUNK) {
        size_t chunk =
            program->image_length - offset < IMAGE_CHUNK ? program->image_length - offset : (size_t)IMAGE_CHUNK;
        add_write(plan, PLAN_PHASE_IMAGE, image_base + (uint32_t)offset, program->image + offset, chunk,
                  (uint32_t)offset);
    }
    plan->exact_image_count = plan->exact_count;
}

// The image must come first: plan_exact_tables cuts the list back to the image's writes before it
// appends.
void plan_exact_sequence(const relay_program *program, uint32_t image_base, uint32_t timer_table, download_plan *plan)
{
    plan_exact_image(program, image_base, plan);
    plan_exact_tables(program, timer_table, plan);
}

// Resetting to exact_image_count drops any tables appended before, so the tables can be planned
// again for a timer table found later. The timers go in three passes: every preset word, then
// every time base byte, then every enable word. They are not written entry by entry.
void plan_exact_tables(const relay_program *program, uint32_t timer_table, download_plan *plan)
{
    plan->exact_count = plan->exact_image_count;
    if (!program->has_tables)
        return;
    const uint32_t n = program->timer_count;
    for (uint32_t i = 0; i < n; i++)
        add_word(plan, PLAN_PHASE_TIMERS, timer_table + TIMER_ENTRY_SIZE * i, program->presets[i]);
    for (uint32_t i = 0; i < n; i++)
        add_byte(plan, PLAN_PHASE_TIMERS, timer_table + TIMER_ENTRY_SIZE * i + TIMER_TIME_BASE, program->time_bases[i]);
    for (uint32_t i = 0; i < n; i++)
        add_word(plan, PLAN_PHASE_TIMERS, timer_table + TIMER_ENTRY_SIZE * i + TIMER_ENABLE, 1);
    // For each comparison: operator byte, first operand byte, second operand byte, then the
    // constant word. A first operand numbered 5 becomes 2 × 5 + 0x3E = 0x48.
    for (uint32_t j = 0; j < program->compare_count; j++) {
        const program_compare *c = &program->compares[j];
        add_byte(plan, PLAN_PHASE_COMPARES, COMPARE_OPERATOR + COMPARE_STEP_TABLE * j, c->op);
        add_byte(plan, PLAN_PHASE_COMPARES, COMPARE_FIRST + COMPARE_STEP_OPERANDS * j,
                 2 * c->first_number + COMPARE_OPERAND_OFFSET);
        // The operand byte of a constant; a second operand whose byte happens
        // to be the same is taken as one all the same.
        uint32_t second = c->second_code == COMPARE_CONSTANT_CODE ? (uint32_t)COMPARE_CONSTANT_BYTE
                                                                  : 2 * c->second_value + COMPARE_OPERAND_OFFSET;
        add_byte(plan, PLAN_PHASE_COMPARES, COMPARE_SECOND + COMPARE_STEP_OPERANDS * j, second);
        // The word carries second_value only when the operand byte is the constant byte; otherwise
        // it is written as 0.
        add_word(plan, PLAN_PHASE_COMPARES, COMPARE_CONSTANT + COMPARE_STEP_TABLE * j,
                 second == COMPARE_CONSTANT_BYTE ? c->second_value : 0);
    }
}

// --- the plan ----------------------------------------------------------------------------

bool plan_whole_request(const plan_write *w)
{
    // Inside the window a write of three or more bytes stands as its own request. Outside it, any
    // write but a single byte does. Shorter writes go through blocks or runs instead.
    return plan_in_window(w->address) ? w->length > 2 : w->length != 1;
}

// Rounds down by mask, which needs PLAN_BLOCK_SIZE to be a power of two. It reuses a block already
// listed or starts a zeroed one; nullptr when PLAN_BLOCKS_MAX blocks are in use.
static plan_block *block_for(download_plan *plan, uint32_t address)
{
    uint32_t block = address & ~(uint32_t)(PLAN_BLOCK_SIZE - 1);
    for (size_t i = 0; i < plan->block_count; i++)
        if (plan->blocks[i].address == block)
            return &plan->blocks[i];
    if (plan->block_count == PLAN_BLOCKS_MAX)
        return nullptr;
    plan_block *b = &plan->blocks[plan->block_count++];
    memset(b, 0, sizeof *b);
    b->address = block;
    return b;
}

// Groups marked bytes into spans. A span starts at a marked byte and takes unmarked gaps up to the
// last marked byte within PLAN_READ_MAX bytes, stopping at the window. Marks at 10 and 12 give one
// span {10, 3}. PLAN_TOO_LARGE when more than PLAN_SPANS_MAX spans would be needed.
plan_result plan_group_spans(const uint8_t *mark, plan_span *spans, size_t *count)
{
    *count = 0;
    for (uint32_t a = 0; a < PLAN_MEMORY_SIZE; a++) {
        if (!mark[a])
            continue;
        if (*count == PLAN_SPANS_MAX)
            return PLAN_TOO_LARGE;
        uint32_t last = a;
        for (uint32_t b = a + 1; b < a + PLAN_READ_MAX && b < PLAN_MEMORY_SIZE && !plan_in_window(b); b++)
            if (mark[b])
                last = b;
        spans[(*count)++] = {a, (uint16_t)(last - a + 1)};
        a = last;
    }
    return PLAN_OK;
}

// Insertion sort; the lists are short.
static void sort_addresses(uint32_t *addresses, size_t count)
{
    for (size_t i = 1; i < count; i++)
        for (size_t j = i; j > 0 && addresses[j - 1] > addresses[j]; j--) {
            uint32_t t = addresses[j];
            addresses[j] = addresses[j - 1];
            addresses[j - 1] = t;
        }
}

static void sort_blocks(plan_block *blocks, size_t count)
{
    for (size_t i = 1; i < count; i++)
        for (size_t j = i; j > 0 && blocks[j - 1].address > blocks[j].address; j--) {
            plan_block t = blocks[j];
            blocks[j] = blocks[j - 1];
            blocks[j - 1] = t;
        }
}

// Plans the image from image_base, then the tables and the requests after it.
plan_result plan_build(const relay_program *program, uint32_t image_base, uint32_t table_default, const uint8_t *area,
                       download_plan *plan)
{
    plan_exact_image(program, image_base, plan);
    return plan_build_after_image(program, table_default, area, plan);
}

plan_result plan_build_after_image(const relay_program *program, uint32_t table_default, const uint8_t *area,
                                   download_plan *plan)
{
    // Function-local statics keep these memory-sized arrays off the stack. Each call clears or
    // overwrites them before use, so two calls must not run at once.
    static uint8_t outside[PLAN_MEMORY_SIZE];
    static uint8_t written_outside[PLAN_MEMORY_SIZE];
    static uint8_t searched[PLAN_AREA_SIZE];
    plan->has_tables = program->has_tables;
    plan->table_found = false;
    plan->timer_table = table_default;

    // The search sees the area as the exact sequence leaves it before its
    // search: the image's short tail, which the plan writes later, laid over.
    if (program->has_tables && area) {
        memcpy(searched, area, sizeof searched);
        for (size_t k = 0; k < plan->exact_image_count; k++) {
            const plan_write *w = &plan->exact[k];
            // Whole requests are left out: they are written before the marker area is read, so the
            // area as read holds them already.
            for (uint32_t i = 0; !plan_whole_request(w) && i < w->length; i++)
                if (w->address + i >= PLAN_AREA_FIRST && w->address + i <= PLAN_AREA_LAST)
                    searched[w->address + i - PLAN_AREA_FIRST] = w->data[i];
        }
        plan->timer_table = plan_find_timer_table(searched, table_default, &plan->table_found);
    }
    // The tables now go to the table found, or to table_default.
    plan_exact_tables(program, plan->timer_table, plan);

    memset(plan->target_known, 0, sizeof plan->target_known);
    memset(outside, OUTSIDE_UNTOUCHED, sizeof outside);
    memset(written_outside, 0, sizeof written_outside);
    plan->image_write_count = 0;
    plan->block_count = 0;
    plan->run_count = 0;
    static uint32_t touched_blocks[PLAN_BLOCKS_MAX];
    size_t touched_count = 0;
    // Every exact write sets the target memory. Whole image requests are kept as they stand and
    // only noted for the read-back. Every other write is split into block bytes inside the window
    // and run bytes outside it.
    for (size_t k = 0; k < plan->exact_count; k++) {
        const plan_write *w = &plan->exact[k];
        for (uint32_t i = 0; i < w->length; i++) {
            // Addresses wrap by mask, which needs PLAN_MEMORY_SIZE to be a power of two.
            uint32_t a = (w->address + i) & (PLAN_MEMORY_SIZE - 1);
            plan->target[a] = w->data[i];
            plan->target_known[a] = 1;
        }
        if (k < plan->exact_image_count && plan_whole_request(w)) {
            // Written as it stands, before the marker area is read.
            plan->image_writes[plan->image_write_count++] = k;
            for (uint32_t i = 0; i < w->length; i++) {
                uint32_t a = (w->address + i) & (PLAN_MEMORY_SIZE - 1);
                if (plan_in_window(a)) {
                    uint32_t block = a & ~(uint32_t)(PLAN_BLOCK_SIZE - 1);
                    bool seen = false;
                    for (size_t t = 0; t < touched_count && !seen; t++)
                        seen = touched_blocks[t] == block;
                    if (!seen)
                        touched_blocks[touched_count++] = block;
                } else {
                    written_outside[a] = 1;
                }
            }
            continue;
        }
        for (uint32_t i = 0; i < w->length; i++) {
            uint32_t a = (w->address + i) & (PLAN_MEMORY_SIZE - 1);
            if (plan_in_window(a)) {
                plan_block *b = block_for(plan, a);
                if (!b)
                    return PLAN_TOO_LARGE;
                b->changed[a - b->address] = 1;
                b->value[a - b->address] = w->data[i];
            } else {
                outside[a] = OUTSIDE_CHANGED;
            }
        }
        // A single byte outside the window goes with its neighbour as found.
        if (!plan_in_window(w->address) && w->length == 1) {
            uint32_t neighbour = w->address + 1;
            if (neighbour >= PLAN_MEMORY_SIZE || plan_in_window(neighbour))
                return PLAN_TOO_LARGE;
            if (outside[neighbour] == OUTSIDE_UNTOUCHED)
                outside[neighbour] = OUTSIDE_KEPT;
        }
    }

    // Blocks: in address order; those of the marker area were read already.
    sort_blocks(plan->blocks, plan->block_count);
    for (size_t i = 0; i < plan->block_count; i++) {
        plan_block *b = &plan->blocks[i];
        // Blocks in the marker area were read during the search when an area was given for a
        // program with tables.
        b->searched = area && program->has_tables && b->address >= PLAN_AREA_FIRST && b->address <= PLAN_AREA_LAST;
        // Adds each block not yet listed, so the read-back names each block once, whether an image
        // request or a block write touched it.
        for (size_t t = 0; t <= touched_count; t++) {
            if (t == touched_count) {
                if (touched_count == PLAN_BLOCKS_MAX)
                    return PLAN_TOO_LARGE;
                touched_blocks[touched_count++] = b->address;
                break;
            }
            if (touched_blocks[t] == b->address)
                break;
        }
    }

    // Runs of adjacent bytes outside the window, one write each.
    static uint8_t kept[PLAN_MEMORY_SIZE];
    memset(kept, 0, sizeof kept);
    // Window bytes are never marked in outside, so a run cannot cross into the window. Outside
    // marks 100 CHANGED, 101 KEPT, 102 CHANGED give one three-byte run with changed 1, 0, 1. A run
    // is cut at PLAN_WRITE_MAX bytes.
    for (uint32_t a = 0; a < PLAN_MEMORY_SIZE; a++) {
        if (outside[a] == OUTSIDE_UNTOUCHED)
            continue;
        if (plan->run_count == PLAN_RUNS_MAX)
            return PLAN_TOO_LARGE;
        plan_run *r = &plan->runs[plan->run_count++];
        memset(r, 0, sizeof *r);
        r->address = a;
        while (a < PLAN_MEMORY_SIZE && outside[a] != OUTSIDE_UNTOUCHED && r->length < PLAN_WRITE_MAX) {
            r->changed[r->length] = outside[a] == OUTSIDE_CHANGED;
            r->value[r->length] = plan->target[a];
            kept[a] = outside[a] == OUTSIDE_KEPT;
            written_outside[a] = 1;
            r->length++;
            a++;
        }
        // The for loop's a++ would skip the byte that ended the run; this steps back so it is
        // checked again.
        a--;
    }
    // The kept bytes are grouped into neighbour_reads.
    if (plan_group_spans(kept, plan->neighbour_reads, &plan->neighbour_read_count) != PLAN_OK)
        return PLAN_TOO_LARGE;

    // What to read back afterwards.
    sort_addresses(touched_blocks, touched_count);
    memcpy(plan->check_blocks, touched_blocks, touched_count * sizeof touched_blocks[0]);
    plan->check_block_count = touched_count;
    return plan_group_spans(written_outside, plan->check_spans, &plan->check_span_count);
}

// --- the update of a relay that already holds some of it ---------------------------------

// True for a byte of the image as the plan writes it.
static bool image_byte(const download_plan *plan, uint32_t address)
{
    // The image runs from image_base to the end of its last chunk; with no image written, no byte
    // belongs to it.
    if (plan->exact_image_count == 0)
        return false;
    const plan_write *last = &plan->exact[plan->exact_image_count - 1];
    return address >= plan->image_base && address < last->address + last->length;
}

// A byte differs when the download writes it and its held value is unknown or another. Example:
// target 0x48 with held 0x48 known is not counted; with held unknown it is.
plan_result plan_update_build(const download_plan *plan, const uint8_t *held, const uint8_t *held_known,
                              plan_update *update)
{
    static uint8_t differs[PLAN_MEMORY_SIZE];
    static uint8_t written[PLAN_MEMORY_SIZE];
    memset(differs, 0, sizeof differs);
    memset(written, 0, sizeof written);
    update->write_count = 0;
    update->differing = 0;
    update->check_block_count = 0;
    update->check_span_count = 0;
    for (uint32_t a = 0; a < PLAN_MEMORY_SIZE; a++)
        if (plan->target_known[a] && (!held_known[a] || held[a] != plan->target[a])) {
            differs[a] = 1;
            update->differing++;
        }
    // A byte's new value where the download writes one, else the relay's own.
    auto value = [&](uint32_t a) { return plan->target_known[a] ? plan->target[a] : held[a]; };

    // The window's blocks, each written whole: the rest of a block goes back
    // as it was read.
    for (uint32_t block = PLAN_WINDOW_FIRST; block <= PLAN_WINDOW_LAST; block += PLAN_BLOCK_SIZE) {
        bool changed = false;
        for (uint32_t k = 0; k < PLAN_BLOCK_SIZE && !changed; k++)
            changed = differs[block + k] != 0;
        if (!changed)
            continue;
        if (update->write_count == PLAN_UPDATE_WRITES_MAX)
            return PLAN_TOO_LARGE;
        plan_update_write *w = &update->writes[update->write_count++];
        w->address = block;
        w->length = PLAN_BLOCK_SIZE;
        w->pair = false;
        w->image = false;
        for (uint32_t k = 0; k < PLAN_BLOCK_SIZE; k++) {
            uint32_t a = block + k;
            if (!held_known[a] && !plan->target_known[a])
                return PLAN_TOO_LARGE;  // a byte of the block that was not read
            w->data[k] = value(a);
            w->image = w->image || (plan->target_known[a] && image_byte(plan, a));
        }
        update->check_blocks[update->check_block_count++] = block;
    }

    // Outside the window: runs of adjacent bytes over the differing ones,
    // with short gaps of bytes that were read; a single byte takes a read
    // neighbour along, since the relay is not written one byte at a time.
    for (uint32_t a = 0; a < PLAN_MEMORY_SIZE; a++) {
        if (plan_in_window(a) || !differs[a])
            continue;
        uint32_t first = a, last = a;
        for (uint32_t b = a + 1; b < PLAN_MEMORY_SIZE && !plan_in_window(b) && b - first < PLAN_WRITE_MAX &&
                                 b - last - 1 <= PLAN_UPDATE_GAP_MAX;
             b++) {
            if (differs[b])
                last = b;
            else if (!held_known[b])
                break;
        }
        // A lone differing byte takes the next byte when that byte was read, else the one before.
        // With neither, the write stays one byte and is flagged pair.
        if (first == last) {
            if (last + 1 < PLAN_MEMORY_SIZE && !plan_in_window(last + 1) && held_known[last + 1])
                last++;
            else if (first > 0 && !plan_in_window(first - 1) && held_known[first - 1])
                first--;
        }
        if (update->write_count == PLAN_UPDATE_WRITES_MAX)
            return PLAN_TOO_LARGE;
        plan_update_write *w = &update->writes[update->write_count++];
        w->address = first;
        w->length = (uint16_t)(last - first + 1);
        w->pair = w->length == 1;
        w->image = false;
        for (uint32_t k = 0; k < w->length; k++) {
            w->data[k] = value(first + k);
            w->image = w->image || (plan->target_known[first + k] && image_byte(plan, first + k));
            written[first + k] = 1;
        }
        // The outer loop's a++ then continues after the write.
        a = last;
    }
    // The read-back spans cover exactly the bytes written outside the window.
    return plan_group_spans(written, update->check_spans, &update->check_span_count);
}
