// The download as a plan, worked out before the relay's tables are written.
//
// The exact download is a fixed sequence of memory writes (the image in
// 128-byte chunks, the timer fields, the comparison bytes and words), each
// carried out by the link's rules: one or two bytes inside the block window
// as a read-modify-write of their 128-byte block, a single byte below it as
// a pair that keeps its neighbour. The plan lists that sequence and, from it,
// the shortest way to leave the relay's memory byte for byte as the sequence
// leaves it: every touched block of the window read once (a block already
// read for the timer table search counts) and written once, the bytes below
// the window written as runs of adjacent bytes with one read for the
// neighbours they keep, and the reads that check afterwards what was written.
//
// Nothing here talks to the relay: the plan is built from the program and
// the bytes of the marker area as the relay holds them after the image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/device/program.h"

enum {
    PLAN_WINDOW_FIRST = 0x2A00,  // the block window of the link
    PLAN_WINDOW_LAST = 0x65FF,
    PLAN_BLOCK_SIZE = 128,
    PLAN_MEMORY_SIZE = 0x10000,
    PLAN_AREA_FIRST = 0x2F80,  // the marker area, three whole blocks
    PLAN_AREA_LAST = 0x30FF,
    PLAN_AREA_SIZE = PLAN_AREA_LAST - PLAN_AREA_FIRST + 1,
    PLAN_AREA_BLOCKS = PLAN_AREA_SIZE / PLAN_BLOCK_SIZE,
    PLAN_READ_MAX = 128,   // data bytes per read outside the window, as a reply carries them
    PLAN_WRITE_MAX = 128,  // data bytes per write request

    PLAN_EXACT_WRITES_MAX = PROGRAM_PAYLOAD_MAX / PLAN_BLOCK_SIZE + 3 * PROGRAM_TIMERS + 4 * PROGRAM_COMPARES_MAX,
    PLAN_BLOCKS_MAX = (PLAN_WINDOW_LAST + 1 - PLAN_WINDOW_FIRST) / PLAN_BLOCK_SIZE,
    PLAN_RUNS_MAX = 64,
    PLAN_SPANS_MAX = 96,
    PLAN_UPDATE_WRITES_MAX = PLAN_BLOCKS_MAX + PLAN_RUNS_MAX,
    // An update joins two differing bytes below the window into one write
    // while the bytes between them are at most this many: a request of its
    // own and its read-back cost more than that on the line.
    PLAN_UPDATE_GAP_MAX = 16,
};

// Where a write of the exact sequence belongs.
enum plan_phase { PLAN_PHASE_IMAGE, PLAN_PHASE_TIMERS, PLAN_PHASE_COMPARES };

// One write of the exact sequence, as it is handed to the link's mem_write.
struct plan_write {
    uint32_t address;
    uint16_t length;
    uint8_t data[PLAN_WRITE_MAX];
    plan_phase phase;
    uint32_t image_offset;  // image chunks: the chunk's offset in the image
};

// A block of the window that the tables change: read (unless the search read
// it), changed and written back whole.
struct plan_block {
    uint32_t address;
    bool searched;                     // one of the marker area's blocks
    uint8_t changed[PLAN_BLOCK_SIZE];  // 1 where the download puts a byte
    uint8_t value[PLAN_BLOCK_SIZE];
};

// Adjacent bytes below the window written in one request; the bytes not
// changed are neighbours that the exact sequence writes back as it finds them.
struct plan_run {
    uint32_t address;
    uint16_t length;
    uint8_t changed[PLAN_WRITE_MAX];
    uint8_t value[PLAN_WRITE_MAX];
};

// A read outside the window: length bytes (at most PLAN_READ_MAX).
struct plan_span {
    uint32_t address;
    uint16_t length;
};

struct download_plan {
    uint32_t image_base;
    uint32_t timer_table;  // where the tables' timer fields go
    bool table_found;      // the marker was found in the area
    bool has_tables;

    // The exact sequence, in its order.
    plan_write exact[PLAN_EXACT_WRITES_MAX];
    size_t exact_count;
    size_t exact_image_count;  // the first ones: the image chunks

    // The planned download: the image chunks that are whole requests (in
    // order, before the marker area is read), then blocks and runs.
    size_t image_writes[PROGRAM_PAYLOAD_MAX / PLAN_BLOCK_SIZE];  // indexes into exact
    size_t image_write_count;
    plan_block blocks[PLAN_BLOCKS_MAX];
    size_t block_count;
    plan_run runs[PLAN_RUNS_MAX];
    size_t run_count;
    plan_span neighbour_reads[PLAN_SPANS_MAX];  // reads for the runs' kept bytes
    size_t neighbour_read_count;

    // What to read back: the window's blocks that were written, and spans
    // below it, in address order.
    uint32_t check_blocks[PLAN_BLOCKS_MAX];
    size_t check_block_count;
    plan_span check_spans[PLAN_SPANS_MAX];
    size_t check_span_count;

    // Every byte the exact sequence writes as new data, with its final value
    // (its kept neighbours and the rest of its blocks not included).
    uint8_t target[PLAN_MEMORY_SIZE];
    uint8_t target_known[PLAN_MEMORY_SIZE];
};

enum plan_result {
    PLAN_OK = 0,
    PLAN_TOO_LARGE = -1,  // more blocks, runs or spans than a plan holds
};

// One write of an update: a whole block of the window, or adjacent bytes
// below it, as the relay holds them with the download's bytes laid over; or
// (pair) a single byte whose neighbour was not read, which the link sends
// with its neighbour as it finds it.
struct plan_update_write {
    uint32_t address;
    uint16_t length;
    uint8_t data[PLAN_BLOCK_SIZE];
    bool image;  // holds a byte of the image (else only the tables')
    bool pair;
};

// What an update writes, and what it reads back afterwards: only the
// blocks and bytes it wrote.
struct plan_update {
    plan_update_write writes[PLAN_UPDATE_WRITES_MAX];
    size_t write_count;
    size_t differing;  // bytes of the download the relay holds otherwise
    uint32_t check_blocks[PLAN_BLOCKS_MAX];
    size_t check_block_count;
    plan_span check_spans[PLAN_SPANS_MAX];
    size_t check_span_count;
};

// The timer table behind the marker in the 384 bytes of the marker area
// (0x2F80 to 0x30FF); *found tells whether there was one. Without a marker
// the table stays at table_default. The search never looks past the area.
uint32_t plan_find_timer_table(const uint8_t *area, uint32_t table_default, bool *found);

// The exact sequence of writes for program with its image at image_base and
// its timer fields at timer_table, into plan->exact (and the counts).
void plan_exact_sequence(const relay_program *program, uint32_t image_base, uint32_t timer_table, download_plan *plan);
// Its two parts: the image's chunks (which start the sequence anew), and the
// tables' writes for the timer table at timer_table (which replace those of
// an earlier table), so that a download builds each once.
void plan_exact_image(const relay_program *program, uint32_t image_base, download_plan *plan);
void plan_exact_tables(const relay_program *program, uint32_t timer_table, download_plan *plan);

// Builds the whole plan. area holds the marker area as the relay holds it
// once the image's chunks of more than two bytes are written (the rest of the
// image is laid over it here, as the exact sequence would have written it
// before its search), or is NULL when it could not be read: the table then
// stays at table_default and those blocks are read like any other.
// PLAN_OK or PLAN_TOO_LARGE.
plan_result plan_build(const relay_program *program, uint32_t image_base, uint32_t table_default, const uint8_t *area,
                       download_plan *plan);
// The same for a plan that already holds the image's chunks (plan_exact_image).
plan_result plan_build_after_image(const relay_program *program, uint32_t table_default, const uint8_t *area,
                                   download_plan *plan);

// The update of a relay that holds held[] (read where held_known[] is set:
// every byte of plan's read-back) to the memory the exact sequence leaves:
// only the blocks and bytes that hold a byte of plan->target the relay does
// not hold are written. No write at all when update->differing is 0.
// PLAN_OK or PLAN_TOO_LARGE.
plan_result plan_update_build(const download_plan *plan, const uint8_t *held, const uint8_t *held_known,
                              plan_update *update);
// Groups the marked addresses outside the window (mark[a] != 0) into reads
// of at most PLAN_READ_MAX bytes, gaps included, in address order.
// PLAN_OK, or PLAN_TOO_LARGE for more than PLAN_SPANS_MAX of them.
plan_result plan_group_spans(const uint8_t *mark, plan_span *spans, size_t *count);

// True for an address inside the block window.
bool plan_in_window(uint32_t address);
// True for a write the link sends as one request as it stands: more than two
// bytes inside the window, anything but a single byte outside it.
bool plan_whole_request(const plan_write *w);
