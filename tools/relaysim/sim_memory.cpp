/*
 * Holds the 64 KiB relay image in a file-level array with two ways in: sim_memory_write stands for
 * writes over the link, skipping read-only bytes, inverting bytes at cells marked bad and carrying
 * out a command once the command word is touched, while sim_memory_poke and the helpers built on
 * it store bytes as given. sim_memory_init must succeed first; it picks the model, clears the
 * image and fills the identification block, and sim_memory_input_count reads the model through a
 * pointer that is null until then. The bad-cell list is never cleared, so it survives a later
 * init.
 */
#include "tools/relaysim/sim_memory.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

struct model_row {
    const char *name;
    int base_inputs;  // digital plus analogue inputs
    // Only base_inputs goes into the identification block; extension inputs count only in
    // sim_memory_input_count.
    int extension_inputs;
};

// The 32 relay models the compiler knows, with the inputs that the
// identification block and the bit image depend on.
static const model_row model_table[] = {
    {"SR2A101BD", 6, 0},  {"SR2A101FU", 6, 0},  {"SR2B121JD", 8, 0},  {"SR2B121BD", 8, 0},  {"SR2B122BD", 8, 0},
    {"SR2B121B", 8, 0},   {"SR2B121FU", 8, 0},  {"SR2D201BD", 12, 0}, {"SR2D201FU", 12, 0}, {"SR2E201BD", 12, 0},
    {"SR2E201B", 12, 0},  {"SR2E201FU", 12, 0}, {"SR2D101BD", 6, 0},  {"SR2D101FU", 6, 0},  {"SR2E121BD", 8, 0},
    {"SR2E121B", 8, 0},   {"SR2E121FU", 8, 0},  {"SR3B101BD", 6, 8},  {"SR3B102BD", 6, 8},  {"SR3B101B", 6, 8},
    {"SR3B101FU", 6, 8},  {"SR2A201BD", 12, 0}, {"SR2A201FU", 12, 0}, {"SR2B201JD", 12, 0}, {"SR2B201BD", 12, 0},
    {"SR2B202BD", 12, 0}, {"SR2B201B", 12, 0},  {"SR2B201FU", 12, 0}, {"SR3B261BD", 16, 8}, {"SR3B262BD", 16, 8},
    {"SR3B261B", 16, 8},  {"SR3B261FU", 16, 8},
};
enum { MODEL_COUNT = sizeof model_table / sizeof model_table[0] };
static const char DEFAULT_MODEL[] = "SR2B201BD";

static uint8_t memory[SIM_MEMORY_SIZE];
static const model_row *model;

static int in_range(uint32_t address, uint32_t length)
{
    // The address test comes first so the subtraction cannot wrap; 0xFFFF with 2 bytes fails
    // because 2 > 1.
    return address <= SIM_MEMORY_SIZE && length <= SIM_MEMORY_SIZE - address;
}

static int is_read_only(uint32_t address)
{
    if (address >= SIM_ID_BLOCK && address < SIM_ID_BLOCK + SIM_ID_BLOCK_SIZE)
        return 1;
    // Covers the two status bytes 0x6B00 and 0x6B01; the bit image from 0x6B02 on stays writable.
    return address >= SIM_STATUS && address < SIM_BIT_IMAGE;
}

int sim_model_count(void)
{
    return MODEL_COUNT;
}

const char *sim_model_name(int index)
{
    if (index < 0 || index >= MODEL_COUNT)
        return nullptr;
    return model_table[index].name;
}

const char *sim_default_model(void)
{
    return DEFAULT_MODEL;
}

sim_memory_result sim_memory_init(const char *model_name)
{
    const model_row *found = nullptr;
    for (int i = 0; i < MODEL_COUNT; i++)
        if (strcasecmp(model_table[i].name, model_name) == 0)
            found = &model_table[i];
    // An unknown name returns before anything is cleared, so the previous model and image stay as
    // they were.
    if (!found)
        return SIM_MEMORY_UNKNOWN_MODEL;
    model = found;

    memset(memory, 0, sizeof memory);
    uint8_t *id = memory + SIM_ID_BLOCK;
    // Copied without its NUL; the bytes after it stay 0 from the memset, and no table name is long
    // enough to reach offset 23.
    memcpy(id, model->name, strlen(model->name));
    id[SIM_ID_INPUT_COUNT] = (uint8_t)model->base_inputs;
    return SIM_MEMORY_OK;
}

int sim_memory_input_count(void)
{
    // Dereferences model, so it needs an earlier successful sim_memory_init.
    return model->base_inputs + model->extension_inputs;
}

int sim_in_block_window(uint32_t address)
{
    return address >= SIM_BLOCK_WINDOW_FIRST && address <= SIM_BLOCK_WINDOW_LAST;
}

sim_memory_result sim_memory_read(uint32_t address, uint32_t length, uint8_t *out)
{
    if (!in_range(address, length))
        return SIM_MEMORY_OUT_OF_RANGE;
    memcpy(out, memory + address, length);
    return SIM_MEMORY_OK;
}

void sim_memory_set_running(int running)
{
    if (running)
        memory[SIM_STATUS] |= SIM_STATUS_RUN;
    else
        memory[SIM_STATUS] &= (uint8_t)~SIM_STATUS_RUN;
}

int sim_memory_running(void)
{
    return (memory[SIM_STATUS] & SIM_STATUS_RUN) != 0;
}

// The relay takes the command and clears the word, so it always reads 0.
static void carry_out_command(void)
{
    // Low byte first: 03 00 written at 0x6C00 gives 3, run. It runs after the whole write, so a
    // two-byte write is seen as one word.
    unsigned command = memory[SIM_COMMAND_WORD] | (unsigned)memory[SIM_COMMAND_WORD + 1] << 8;
    if (command == SIM_COMMAND_RUN)
        sim_memory_set_running(1);
    else if (command == SIM_COMMAND_STOP)
        sim_memory_set_running(0);
    // Cleared whatever the value, so unknown commands are simply dropped.
    memory[SIM_COMMAND_WORD] = 0;
    memory[SIM_COMMAND_WORD + 1] = 0;
}

static uint32_t bad_cells[SIM_BAD_CELLS_MAX];
static int bad_cell_count;

sim_memory_result sim_memory_add_bad_cell(uint32_t address)
{
    if (address >= SIM_MEMORY_SIZE)
        return SIM_MEMORY_OUT_OF_RANGE;
    // A repeated address takes no slot, so the limit counts distinct cells.
    for (int i = 0; i < bad_cell_count; i++)
        if (bad_cells[i] == address)
            return SIM_MEMORY_OK;
    if (bad_cell_count == SIM_BAD_CELLS_MAX)
        return SIM_MEMORY_TOO_MANY_CELLS;
    bad_cells[bad_cell_count++] = address;
    return SIM_MEMORY_OK;
}

static int is_bad_cell(uint32_t address)
{
    for (int i = 0; i < bad_cell_count; i++)
        if (bad_cells[i] == address)
            return 1;
    return 0;
}

sim_memory_result sim_memory_write(uint32_t address, uint32_t length, const uint8_t *data)
{
    if (!in_range(address, length))
        return SIM_MEMORY_OUT_OF_RANGE;
    int command_touched = 0;
    for (uint32_t i = 0; i < length; i++) {
        uint32_t at = address + i;
        // Skipped with no error: a write across the identification block returns OK with those
        // bytes unchanged.
        if (is_read_only(at))
            continue;
        // A bad cell stores the complement: writing 0x5A leaves 0xA5.
        memory[at] = is_bad_cell(at) ? (uint8_t)~data[i] : data[i];
        if (at == SIM_COMMAND_WORD || at == SIM_COMMAND_WORD + 1)
            command_touched = 1;
    }
    if (command_touched)
        carry_out_command();
    return SIM_MEMORY_OK;
}

sim_memory_result sim_memory_poke(uint32_t address, uint32_t length, const uint8_t *data)
{
    if (!in_range(address, length))
        return SIM_MEMORY_OUT_OF_RANGE;
    // Bypasses read-only ranges, bad cells and command handling; a poke to the command word stays
    // there and runs nothing.
    memcpy(memory + address, data, length);
    return SIM_MEMORY_OK;
}

sim_memory_result sim_memory_set_state_bit(int bit, int value)
{
    if (bit < 0)
        return SIM_MEMORY_OUT_OF_RANGE;
    // Eight bits per byte, lowest first: bit 10 is mask 0x04 at 0x6B03. The bit image runs 0x6B02
    // to 0x6B39, so bits 0 to 447 are accepted.
    uint32_t address = SIM_BIT_IMAGE + (uint32_t)bit / 8;
    if (address >= SIM_TIMER_VALUES)
        return SIM_MEMORY_OUT_OF_RANGE;
    uint8_t mask = (uint8_t)(1u << (bit % 8));
    if (value)
        memory[address] |= mask;
    else
        memory[address] &= (uint8_t)~mask;
    return SIM_MEMORY_OK;
}

sim_memory_result sim_memory_set_word(uint32_t address, unsigned value)
{
    // 0x1234 is stored as 34 12.
    uint8_t bytes[2] = {(uint8_t)(value & 0xFF), (uint8_t)(value >> 8 & 0xFF)};
    return sim_memory_poke(address, 2, bytes);
}

// Marker layout: 0x20 0x10, two bytes the search skips, a run of 0x01 bytes,
// then (0x01, v) pairs counting up from 2 and from 0x61. The table starts on
// the byte that follows the last pair.
static const uint8_t timer_table_marker[SIM_MARKER_LENGTH] = {
    0x20, 0x10, 0x00, 0x00, 0x01, 0x01, 0x02, 0x01, 0x03, 0x01, 0x61, 0x01, 0x62,
};

sim_memory_result sim_memory_seed_timer_table(uint32_t table_address)
{
    // The marker takes the 13 bytes just below the table, so table_address from 0x2F8D to 0x30FF
    // keeps it inside the marker area; the default 0x3050 puts it at 0x3043 to 0x304F.
    if (table_address < SIM_MARKER_AREA_FIRST + SIM_MARKER_LENGTH || table_address > SIM_MARKER_AREA_LAST)
        return SIM_MEMORY_OUT_OF_RANGE;
    return sim_memory_poke(table_address - SIM_MARKER_LENGTH, SIM_MARKER_LENGTH, timer_table_marker);
}

sim_memory_result sim_memory_dump(const char *path)
{
    char temporary[4096];
    int length = snprintf(temporary, sizeof temporary, "%s.tmp", path);
    // A path too long for the buffer fails here instead of writing a truncated temporary name.
    if (length < 0 || length >= (int)sizeof temporary)
        return SIM_MEMORY_FILE_ERROR;
    FILE *file = fopen(temporary, "wb");
    if (!file)
        return SIM_MEMORY_FILE_ERROR;
    size_t written = fwrite(memory, 1, sizeof memory, file);
    int closed = fclose(file);
    // fclose is checked as well, since buffered data can fail only on close; path is replaced only
    // by a complete image, and a failed temporary file is removed.
    if (written != sizeof memory || closed != 0 || rename(temporary, path) != 0) {
        remove(temporary);
        return SIM_MEMORY_FILE_ERROR;
    }
    return SIM_MEMORY_OK;
}
