// Reading the relay's program back into the files relcomp writes.
#include "link/device/upload.h"

#include <cstring>

#include "common/model_table.h"
#include "common/operand.h"
#include "link/device/download_plan.h"
#include "link/device/link_frames.h"
#include "link/device/relay.h"

enum {
    OPERAND_BYTE_OFFSET = 0x3E,  // operand byte = 2 x number + 0x3E
    CONSTANT_BYTE = 0x60,
    NUMBER_MAX = 31,  // the highest index an operand has
    TIMER_ENTRY = RELAY_TIMER_ENTRY_SIZE,
    // The first operand of the last block sits at 15 × (UPLOAD_COMPARISONS − 1) and its second two
    // bytes later, so the span ends one byte past that second operand.
    OPERANDS_SPAN = RELAY_COMPARE_STEP_OPERANDS * (UPLOAD_COMPARISONS - 1) + 3,
    CONSTANTS_SPAN = RELAY_COMPARE_STEP_TABLE * UPLOAD_COMPARISONS,
    TIMERS_SPAN = TIMER_ENTRY * UPLOAD_TIMERS,
    PERCENT_IMAGE = 80,  // the image takes this much of the progress, the tables the rest
    DISPLAY_KEYS = 4,
    DISPLAY_TEXTS = 16,
    CLOCKS_WITH_CLOCK = 8,
};

// The compiler's configuration without $CPU=.
static const char DEFAULT_MODEL[] = "SR2B201B";

// --- reading ------------------------------------------------------------------------

// The marker area as read just before (NULL: none): its blocks are not read again.
static const uint8_t *known_area;

// Reads length bytes from address into out: whole blocks of 128 bytes inside
// the block window, reads of at most 128 bytes below it.
static bool read_range(uint32_t address, size_t length, uint8_t *out)
{
    // Each pass copies at most one block's worth and advances done. Inside the window, a read that
    // starts mid-block skips the block's first bytes: at = block + 40 gives offset 40 and at most
    // MEM_BLOCK_SIZE − 40 bytes.
    size_t done = 0;
    while (done < length) {
        uint32_t at = address + static_cast<uint32_t>(done);
        uint8_t bytes[MEM_BLOCK_SIZE];
        size_t offset = 0, count;
        if (plan_in_window(at)) {
            // Rounding down by the mask relies on MEM_BLOCK_SIZE being a power of two.
            uint32_t block = at & ~static_cast<uint32_t>(MEM_BLOCK_SIZE - 1);
            // The marker area's blocks are aligned and lie wholly inside it, so a known area
            // supplies each one without a link read.
            if (known_area && block >= RELAY_MARKER_AREA && block <= RELAY_MARKER_AREA_LAST)
                memcpy(bytes, known_area + (block - RELAY_MARKER_AREA), sizeof bytes);
            else if (mem_read(block, MEM_BLOCK_WORDS, bytes, sizeof bytes) != MEM_OK)
                return false;
            offset = at - block;
            count = MEM_BLOCK_SIZE - offset;
        } else {
            // Below the window, up to a block is read at a time. A read that would cross
            // PLAN_WINDOW_FIRST is cut there: 10 bytes before the window with 200 left reads just
            // those 10, and the rest goes by blocks.
            count = length - done < MEM_BLOCK_SIZE ? length - done : static_cast<size_t>(MEM_BLOCK_SIZE);
            // Stop at the window: its bytes are read as blocks.
            if (at < PLAN_WINDOW_FIRST && at + count > PLAN_WINDOW_FIRST)
                count = PLAN_WINDOW_FIRST - at;
            if (mem_read(at, static_cast<unsigned>(count), bytes, count) != MEM_OK)
                return false;
        }
        // A window block can reach past the requested end, so the copy is trimmed to what is still
        // wanted.
        if (count > length - done)
            count = length - done;
        memcpy(out + done, bytes + offset, count);
        done += count;
    }
    return true;
}

// A null progress callback means no reports are made.
static void report(upload_progress progress, unsigned percentage)
{
    if (progress)
        progress(percentage);
}

static upload_result read_held(relay_held_program *held, const uint8_t *area, upload_progress progress);

// Without a known area, every block is read over the link.
upload_result relay_read_held(relay_held_program *held, upload_progress progress)
{
    return relay_read_held_after(held, nullptr, progress);
}

upload_result relay_read_held_after(relay_held_program *held, const uint8_t *area, upload_progress progress)
{
    // known_area is cleared on every return of read_held, so later reads never use a caller's
    // buffer that may be gone.
    upload_result result = read_held(held, area, progress);
    known_area = nullptr;
    return result;
}

static upload_result read_held(relay_held_program *held, const uint8_t *area, upload_progress progress)
{
    known_area = area;
    // held is zeroed before any read, so an early failure leaves the unread fields zero.
    memset(held, 0, sizeof *held);
    // The image base follows the firmware flag alone, as a download would place it.
    held->image_base = relay_firmware_flag() ? RELAY_IMAGE_NEW_FIRMWARE : RELAY_IMAGE_OLD_FIRMWARE;
    report(progress, 0);
    for (size_t at = 0; at < UPLOAD_IMAGE_BYTES; at += MEM_BLOCK_SIZE) {
        size_t n =
            UPLOAD_IMAGE_BYTES - at < MEM_BLOCK_SIZE ? UPLOAD_IMAGE_BYTES - at : static_cast<size_t>(MEM_BLOCK_SIZE);
        if (!read_range(held->image_base + static_cast<uint32_t>(at), n, held->image + at))
            return UPLOAD_LINK_FAILED;
        // The image takes 0 to 80 percent in proportion to the bytes read, so halfway through the
        // image reports 40.
        report(progress, static_cast<unsigned>((at + n) * PERCENT_IMAGE / UPLOAD_IMAGE_BYTES));
    }
    // The table behind the marker, as the online access finds it.
    if (relay_timer_table(&held->timer_table) != RELAY_OK)
        return UPLOAD_TABLE_UNKNOWN;
    uint8_t timers[TIMERS_SPAN];
    if (!read_range(held->timer_table, sizeof timers, timers))
        return UPLOAD_LINK_FAILED;
    for (size_t i = 0; i < UPLOAD_TIMERS; i++) {
        const uint8_t *entry = timers + TIMER_ENTRY * i;
        // The preset is little-endian in entry bytes 0 and 1, and the time base is at byte 4. The
        // enable byte at 7 is not kept.
        held->presets[i] = static_cast<uint16_t>(entry[0] | entry[1] << 8);
        held->time_bases[i] = entry[RELAY_TIMER_TIME_BASE];
    }
    // With the timers read, the report is 80 + 20 / 2 = 90.
    report(progress, PERCENT_IMAGE + (100 - PERCENT_IMAGE) / 2);
    uint8_t operands[OPERANDS_SPAN], constants[CONSTANTS_SPAN];
    // Operand bytes come from 15-byte steps and constants from 6-byte steps, so the two tables are
    // read as separate ranges.
    if (!read_range(RELAY_COMPARE_FIRST, sizeof operands, operands) ||
        !read_range(RELAY_COMPARE_CONSTANT, sizeof constants, constants))
        return UPLOAD_LINK_FAILED;
    for (size_t j = 0; j < UPLOAD_COMPARISONS; j++) {
        held_comparison *c = &held->comparisons[j];
        const uint8_t *entry = constants + RELAY_COMPARE_STEP_TABLE * j;
        // The operator byte is 2 bytes into each constant entry, which is the distance from
        // RELAY_COMPARE_CONSTANT to RELAY_COMPARE_OPERATOR.
        c->op = entry[RELAY_COMPARE_OPERATOR - RELAY_COMPARE_CONSTANT];
        c->constant = static_cast<uint16_t>(entry[0] | entry[1] << 8);
        c->first = operands[RELAY_COMPARE_STEP_OPERANDS * j];
        // The second operand byte is 2 bytes after the first within the same 15-byte step.
        c->second = operands[RELAY_COMPARE_STEP_OPERANDS * j + (RELAY_COMPARE_SECOND - RELAY_COMPARE_FIRST)];
    }
    report(progress, 100);
    return UPLOAD_OK;
}

// --- the files --------------------------------------------------------------------------

bool upload_model_counts(const char *model, decode_counts *counts, const char **spelling)
{
    // A null or empty model falls back to the compiler's default configuration.
    const char *name = model && model[0] ? model : DEFAULT_MODEL;
    for (const model_row &row : model_table) {
        size_t i = 0;
        // Lowercase letters of the given name match the table's uppercase ones, so "sr2b201b"
        // finds the row "SR2B201B".
        while (name[i] && row.name[i] &&
               (name[i] == row.name[i] || (name[i] >= 'a' && name[i] <= 'z' && name[i] - 'a' + 'A' == row.name[i])))
            i++;
        // Both names must end together: a prefix or an extension of a table name is no match.
        if (name[i] || row.name[i])
            continue;
        *counts = decode_counts{};
        // Analogue inputs are counted within the inputs and also on their own.
        counts->inputs = row.digital_inputs + row.analogue_inputs;
        counts->analogue_inputs = row.analogue_inputs;
        counts->outputs = row.outputs;
        counts->display = row.display;
        // Only models with a display get the 4 keys and 16 texts.
        counts->keys = row.display ? DISPLAY_KEYS : 0;
        counts->texts = row.display ? DISPLAY_TEXTS : 0;
        counts->clocks = row.clock ? CLOCKS_WITH_CLOCK : 0;
        counts->fast_counters = row.fast_counters;
        counts->analogue_comparators = row.analogue_comparators;
        counts->extension_inputs = row.extension_inputs;
        counts->extension_outputs = row.extension_outputs;
        if (spelling)
            *spelling = model && model[0] ? row.name : nullptr;
        return true;
    }
    // An unknown model leaves counts untouched.
    return false;
}

// The operand byte a download writes for an operand number.
static uint8_t operand_byte(uint32_t number)
{
    // Operand 3, for example, gives 2 × 3 + 0x3E = 0x44.
    return static_cast<uint8_t>(2 * number + OPERAND_BYTE_OFFSET);
}

// The entry a download leaves for block c, as download_plan writes it.
static held_comparison held_of(const program_compare &c)
{
    held_comparison h{};
    h.op = static_cast<uint8_t>(c.op);
    h.first = operand_byte(c.first_number);
    // A constant second operand is marked by CONSTANT_BYTE with its value in the constant field;
    // an indexed one leaves the constant at 0.
    h.second = c.second_code == OPERAND_CONSTANT ? static_cast<uint8_t>(CONSTANT_BYTE) : operand_byte(c.second_value);
    h.constant = h.second == CONSTANT_BYTE ? static_cast<uint16_t>(c.second_value) : 0;
    return h;
}

static bool same_entry(const held_comparison &a, const held_comparison &b)
{
    return a.op == b.op && a.first == b.first && a.second == b.second && a.constant == b.constant;
}

// The number whose operand byte is byte, 1 to 31; 0 when none has it.
static uint32_t number_of(uint8_t byte)
{
    // This inverts operand_byte: 0x44 gives 6 and so 3. Odd offsets, offsets below 2 (such as 0x3E
    // itself) and numbers above 31 give 0.
    int twice = byte - OPERAND_BYTE_OFFSET;
    if (twice < 2 || twice % 2 != 0 || twice / 2 > NUMBER_MAX)
        return 0;
    return static_cast<uint32_t>(twice / 2);
}

// The record of an entry: the donor's codes where its operand bytes are the
// entry's, else a counter (or a constant for a first byte no index gives).
// False for an entry no download writes.
static bool record_of(const held_comparison &h, const program_compare *donor, program_compare *record, bool *guessed)
{
    // Only operators 1 to 6 are accepted.
    if (h.op < 1 || h.op > 6)
        return false;
    record->op = h.op;
    // The donor's operand code is kept only when its number yields the same byte. Otherwise the
    // index is taken as a counter and marked guessed.
    if (donor && operand_byte(donor->first_number) == h.first) {
        record->first_code = donor->first_code;
        record->first_number = donor->first_number;
    } else if (number_of(h.first)) {
        record->first_code = OPERAND_C;
        record->first_number = number_of(h.first);
        *guessed = true;
    } else if ((h.first - OPERAND_BYTE_OFFSET) % 2 == 0) {
        record->first_code = OPERAND_CONSTANT;
        record->first_number = static_cast<uint8_t>(h.first - OPERAND_BYTE_OFFSET) / 2u;
        *guessed = true;
    } else {
        // A first byte with an odd offset is one no download writes.
        return false;
    }
    held_comparison donor_entry = donor ? held_of(*donor) : held_comparison{};
    // The donor's second operand is kept only when both its byte and its constant match the entry.
    if (donor && donor_entry.second == h.second && donor_entry.constant == h.constant) {
        record->second_code = donor->second_code;
        record->second_value = donor->second_value;
    } else if (h.second == CONSTANT_BYTE) {
        record->second_code = OPERAND_CONSTANT;
        record->second_value = h.constant;
    } else if (number_of(h.second) && h.constant == 0) {
        record->second_code = OPERAND_C;
        record->second_value = number_of(h.second);
        *guessed = true;
    } else {
        return false;
    }
    return true;
}

// The values are stored least significant byte first.
static void put_u16(uint8_t *at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

static void put_u32(uint8_t *at, uint32_t value)
{
    put_u16(at, value);
    put_u16(at + 2, value >> 16);
}

size_t upload_parameters_of(const relay_program *program, uint8_t *out)
{
    // The timer count goes at 0, presets at 4 + 2i and time bases at PROGRAM_TIME_BASES + 2i. The
    // block count sits just before PROGRAM_SIDE_HEADER, followed by 20-byte records of five 32-bit
    // fields.
    put_u32(out, UPLOAD_TIMERS);
    for (size_t i = 0; i < UPLOAD_TIMERS; i++) {
        put_u16(out + 4 + 2 * i, program->presets[i]);
        put_u16(out + PROGRAM_TIME_BASES + 2 * i, program->time_bases[i]);
    }
    // A count above UPLOAD_COMPARISONS writes no blocks at all.
    uint32_t count = program->compare_count <= UPLOAD_COMPARISONS ? program->compare_count : 0;
    put_u32(out + PROGRAM_SIDE_HEADER - 4, count);
    for (uint32_t j = 0; j < count; j++) {
        uint8_t *record = out + PROGRAM_SIDE_HEADER + PROGRAM_COMPARE_RECORD * static_cast<size_t>(j);
        const program_compare &c = program->compares[j];
        put_u32(record, c.op);
        put_u32(record + 4, c.first_code);
        put_u32(record + 8, c.first_number);
        put_u32(record + 12, c.second_code);
        put_u32(record + 16, c.second_value);
    }
    // The length covers the header and only the blocks written, so two blocks give
    // PROGRAM_SIDE_HEADER + 2 × PROGRAM_COMPARE_RECORD.
    return PROGRAM_SIDE_HEADER + PROGRAM_COMPARE_RECORD * static_cast<size_t>(count);
}

// _MAIN.K of the held timers and the given blocks.
static size_t write_parameters(const relay_held_program *held, const program_compare *records, uint32_t count,
                               uint8_t *out)
{
    // One static relay_program is reused by every call. Only the first count block slots are
    // refreshed, and upload_parameters_of writes no others.
    static relay_program tables;
    tables.timer_count = UPLOAD_TIMERS;
    for (int i = 0; i < UPLOAD_TIMERS; i++) {
        tables.presets[i] = held->presets[i];
        tables.time_bases[i] = held->time_bases[i];
    }
    tables.compare_count = count;
    for (uint32_t j = 0; j < count; j++)
        tables.compares[j] = records[j];
    return upload_parameters_of(&tables, out);
}

// The highest index of a V contact in the grid read back.
static uint32_t highest_v_contact(const decoded_program *program)
{
    uint32_t highest = 0;
    for (int line = 0; line < DECODE_GRID_LINES; line++)
        for (int cell = 0; cell < DECODE_CONTACTS; cell++) {
            const decode_cell &c = program->grid[line].contacts[cell];
            // Negated V contacts do not raise the highest index.
            if (c.kind == DECODE_CELL_ELEMENT && c.code == OPERAND_V && !c.negated && c.index > highest)
                highest = c.index;
        }
    return highest;
}

void upload_compose(const relay_held_program *held, const relay_program *donor, const char *model, upload_files *files)
{
    // _MAIN.BIN is the program magic followed by the held image.
    memcpy(files->image_file, program_magic, sizeof program_magic);
    memcpy(files->image_file + PROGRAM_MAGIC_SIZE, held->image, UPLOAD_IMAGE_BYTES);
    files->codes_guessed = false;
    decode_target target{};
    // For an unknown model, the parameters hold the timers but no blocks, and decoded reports
    // DECODE_TARGET with an empty fault.
    if (!upload_model_counts(model, &target.base, &target.model)) {
        files->parameters_length = write_parameters(held, nullptr, 0, files->parameters);
        files->decoded = DECODE_TARGET;
        files->fault = decode_fault{};
        return;
    }
    target.counts = target.base;

    program_compare records[UPLOAD_COMPARISONS] = {};
    bool guessed[UPLOAD_COMPARISONS] = {};
    uint32_t readable = 0;  // leading entries a download can have written
    // Records are built from the first entry and stop at the first one no download writes, so
    // later entries are never used.
    for (; readable < UPLOAD_COMPARISONS; readable++) {
        // A donor block is lent only when the donor has tables and the index is within its count.
        const program_compare *lent =
            donor && donor->has_tables && readable < donor->compare_count ? &donor->compares[readable] : nullptr;
        if (!record_of(held->comparisons[readable], lent, &records[readable], &guessed[readable]))
            break;
    }
    // The donor's count when the relay holds its blocks as a download leaves
    // them; otherwise the blocks up to the highest V contact of the grid.
    bool donor_held = donor && donor->has_tables && donor->compare_count <= readable;
    // Every donor block must match the relay's entry byte for byte as held_of would write it.
    for (uint32_t j = 0; donor_held && j < donor->compare_count; j++)
        donor_held = same_entry(held_of(donor->compares[j]), held->comparisons[j]);
    uint32_t count;
    if (donor_held) {
        count = donor->compare_count;
    } else {
        files->parameters_length = write_parameters(held, nullptr, 0, files->parameters);
        // The grid is decoded once without blocks just to find the highest V contact. With highest
        // 5 and readable 3, count becomes 3.
        decode_result grid = decode_program(files->image_file, sizeof files->image_file, files->parameters,
                                            files->parameters_length, &target, &files->program, &files->fault);
        uint32_t highest = grid == DECODE_OK ? highest_v_contact(&files->program) : 0;
        count = highest < readable ? highest : readable;
    }
    // Only guesses among the blocks kept mark the files as guessed.
    for (uint32_t j = 0; j < count; j++)
        files->codes_guessed = files->codes_guessed || guessed[j];
    // The final parameters carry the chosen count, and the program is decoded again against them.
    files->parameters_length = write_parameters(held, records, count, files->parameters);
    files->decoded = decode_program(files->image_file, sizeof files->image_file, files->parameters,
                                    files->parameters_length, &target, &files->program, &files->fault);
}
