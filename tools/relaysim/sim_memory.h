// The relay's memory as relaysim holds it: one 64 KiB image addressed as the
// link addresses it, with the identification block, the status bytes, the
// bit image, timers, counters, the command word and the program and
// parameter areas at their relay addresses. The map is relaysim's own, apart
// from the link's on purpose (see relaysim_main.cpp).
#pragma once

#include <cstdint>

enum {
    SIM_MEMORY_SIZE = 0x10000,

    SIM_BLOCK_WINDOW_FIRST = 0x2A00,  // reads count 16-bit words in here
    SIM_BLOCK_WINDOW_LAST = 0x65FF,

    SIM_MARKER_AREA_FIRST = 0x2F80,  // where the timer table marker lives
    SIM_MARKER_AREA_LAST = 0x30FF,
    SIM_MARKER_LENGTH = 13,  // marker bytes in front of the table
    SIM_DEFAULT_TIMER_TABLE = 0x3050,

    SIM_ID_BLOCK = 0x6600,
    SIM_ID_BLOCK_SIZE = 64,
    SIM_ID_INPUT_COUNT = 23,  // offset of the number of inputs

    SIM_STATUS = 0x6B00,
    SIM_STATUS_SIZE = 10,
    SIM_STATUS_RUN = 0x01,  // bit of the first status byte
    SIM_BIT_IMAGE = 0x6B02,
    SIM_TIMER_VALUES = 0x6B3A,    // timer n at + 4 n
    SIM_COUNTER_VALUES = 0x6B7C,  // counter n at + 2 n
    SIM_TIMER_COUNT = 16,
    SIM_COUNTER_COUNT = 16,

    SIM_COMMAND_WORD = 0x6C00,
    SIM_COMMAND_STOP = 1,
    SIM_COMMAND_RUN = 3,
};

enum sim_memory_result {
    SIM_MEMORY_OK = 0,
    SIM_MEMORY_UNKNOWN_MODEL = -1,
    SIM_MEMORY_OUT_OF_RANGE = -2,
    SIM_MEMORY_FILE_ERROR = -3,
    SIM_MEMORY_TOO_MANY_CELLS = -4,
};

enum { SIM_BAD_CELLS_MAX = 16 };

// Fills the identification block for the named model (case ignored) and
// clears everything else. Returns SIM_MEMORY_OK or SIM_MEMORY_UNKNOWN_MODEL.
sim_memory_result sim_memory_init(const char *model_name);
// The built-in model names, index 0 to sim_model_count() - 1.
int sim_model_count(void);
const char *sim_model_name(int index);
// The default model's name.
const char *sim_default_model(void);
// Inputs of the chosen model: base inputs plus extension inputs.
int sim_memory_input_count(void);

// Non-zero when the address lies in the block window.
int sim_in_block_window(uint32_t address);
// Copies length bytes at address. Returns SIM_MEMORY_OK or SIM_MEMORY_OUT_OF_RANGE.
sim_memory_result sim_memory_read(uint32_t address, uint32_t length, uint8_t *out);
// A write from the link: the identification block and the two status bytes
// are read-only and keep their contents; a write that reaches the command
// word carries the command out. Returns SIM_MEMORY_OK or SIM_MEMORY_OUT_OF_RANGE.
sim_memory_result sim_memory_write(uint32_t address, uint32_t length, const uint8_t *data);
// A write from the control input: every byte is taken as given.
sim_memory_result sim_memory_poke(uint32_t address, uint32_t length, const uint8_t *data);
// Makes the cell at address faulty: what a link write puts there is stored
// inverted (pokes are taken as given). SIM_MEMORY_OK, SIM_MEMORY_OUT_OF_RANGE, or
// SIM_MEMORY_TOO_MANY_CELLS beyond SIM_BAD_CELLS_MAX cells.
sim_memory_result sim_memory_add_bad_cell(uint32_t address);

void sim_memory_set_running(int running);
int sim_memory_running(void);
// Sets or clears bit number bit of the bit image. SIM_MEMORY_OK or SIM_MEMORY_OUT_OF_RANGE.
sim_memory_result sim_memory_set_state_bit(int bit, int value);
// Stores a 16-bit value low byte first.
sim_memory_result sim_memory_set_word(uint32_t address, unsigned value);

// Lays the timer table marker into the marker area so that the table
// search of a download lands on table_address. SIM_MEMORY_OK or SIM_MEMORY_OUT_OF_RANGE.
sim_memory_result sim_memory_seed_timer_table(uint32_t table_address);

// Writes the whole image (SIM_MEMORY_SIZE bytes, byte i = address i) to
// path, through a temporary file renamed into place. SIM_MEMORY_OK or SIM_MEMORY_FILE_ERROR.
sim_memory_result sim_memory_dump(const char *path);
