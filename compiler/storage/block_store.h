// Block store: numbered, bounds-checked blocks of bytes. Every growing buffer
// of the compiler is a block reached through a small handle (1 to 511) and
// read and written at byte offsets; no address is held across calls.
#pragma once

#include <cstdint>
#include <cstdio>

enum {
    BLOCK_SLOTS = 512,          // slot 0 is never handed out
    BLOCK_MEMORY_MARGIN = 4096  // a block may not leave less than this available
};

enum block_result {
    BLOCK_OK = 0,
    BLOCK_ERR_FAIL = -1,   // bad handle, range outside the block, no slot
    BLOCK_ERR_MEMORY = -2  // not enough memory (block_alloc only)
};

// Allocates a block of size bytes (0 is taken as 1), contents not cleared.
// Returns its handle, BLOCK_ERR_FAIL when every slot is taken,
// BLOCK_ERR_MEMORY when memory is short.
int block_alloc(uint32_t size);
// Releases a block; BLOCK_ERR_FAIL for a bad handle.
block_result block_free(int handle);
// Gives the block a new size, keeping min(old, new) bytes. handle -1 means a
// new block. Returns the block's handle (a new one when the size changed), or
// BLOCK_ERR_FAIL; on failure the old block stays valid.
int block_resize(int handle, uint32_t size);
// Copy length bytes between a buffer and the block at position.
block_result block_read(int handle, void *destination, uint32_t position, uint32_t length);
block_result block_write(int handle, const void *source, uint32_t position, uint32_t length);
// 32-bit entries at index * 4.
block_result block_read_entry(int handle, uint32_t *destination, uint32_t index);
block_result block_write_entry(int handle, uint32_t value, uint32_t index);
// Moves length bytes between blocks (or within one, overlap allowed).
block_result block_copy(int source, int destination, uint32_t source_position, uint32_t destination_position,
                        uint32_t length);
// Opens a gap of length bytes at position by moving the bytes behind it up;
// the block keeps its size, so its last length bytes are lost.
block_result block_open_gap(int handle, uint32_t position, uint32_t length);
// Address of byte 0 of the block, or NULL.
uint8_t *block_pointer(int handle);
// Address of the byte at position, or NULL. length 0 or 0xFFFFFFFF maps the
// rest of the block; mapped receives the length mapped.
uint8_t *block_map(int handle, uint32_t position, uint32_t length, uint32_t *mapped);
// Size of a block in bytes, 0 for a bad handle.
uint32_t block_size(int handle);
// Reads exactly length bytes of a file (at file_position from its start)
// into the block. A length of 0 succeeds at once. BLOCK_ERR_FAIL on a bad
// range or a short read.
block_result block_from_file(FILE *file, int handle, long file_position, uint32_t block_position, uint32_t length);
// Number of blocks in use (tests and the end routine's checks).
int block_count_in_use(void);
