/*
 * Keeps heap blocks in a fixed table of slots and hands callers small integer handles instead of
 * pointers. Every read, write, copy and map goes through slot_of and range_fits, so a stale handle
 * or an out-of-range span fails with BLOCK_ERR_FAIL rather than touching memory. Resizing
 * allocates a new block, copies and frees the old one, so the handle changes and callers must keep
 * the returned handle.
 */
#include "compiler/storage/block_store.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

enum { SLOT_FREE = 0, SLOT_MEMORY = 1 };

struct block_slot {
    uint8_t kind;
    uint32_t size;
    uint8_t *memory;
};

// Slot 0 is never handed out, so valid handles run from 1 to BLOCK_SLOTS - 1.
static block_slot slots[BLOCK_SLOTS];

static block_slot *slot_of(int handle)
{
    if (handle < 1 || handle >= BLOCK_SLOTS || slots[handle].kind != SLOT_MEMORY)
        return nullptr;
    return &slots[handle];
}

// position + length inside the block, computed without overflow.
static int range_fits(const block_slot *slot, uint32_t position, uint32_t length)
{
    // Comparing against size - position keeps position + length from wrapping: with size 10,
    // position 8 and length 3, 3 <= 2 fails.
    return position <= slot->size && length <= slot->size - position;
}

int block_alloc(uint32_t size)
{
    // A zero size is raised to 1, so every live block owns memory and a NULL memory pointer never
    // marks a block in use.
    if (size == 0)
        size = 1;
    int handle = 1;
    // The lowest free handle is reused first.
    while (handle < BLOCK_SLOTS && slots[handle].kind != SLOT_FREE)
        handle++;
    if (handle == BLOCK_SLOTS)
        return BLOCK_ERR_FAIL;
    // The memory check comes before malloc, so an allocation is refused when it would leave less
    // than BLOCK_MEMORY_MARGIN available.
    if (plat_available_memory() < (uint64_t)size + BLOCK_MEMORY_MARGIN)
        return BLOCK_ERR_MEMORY;
    uint8_t *memory = (uint8_t *)malloc(size);
    if (!memory)
        return BLOCK_ERR_MEMORY;
    slots[handle].kind = SLOT_MEMORY;
    slots[handle].size = size;
    slots[handle].memory = memory;
    return handle;
}

block_result block_free(int handle)
{
    block_slot *slot = slot_of(handle);
    if (!slot)
        return BLOCK_ERR_FAIL;
    free(slot->memory);
    // Clearing the fields returns the slot to SLOT_FREE, after which slot_of rejects the handle.
    slot->memory = nullptr;
    slot->size = 0;
    slot->kind = SLOT_FREE;
    return BLOCK_OK;
}

int block_resize(int handle, uint32_t size)
{
    if (size == 0)
        size = 1;
    // Handle -1 stands for "no block yet", so resizing it is plain allocation.
    if (handle == -1) {
        int fresh = block_alloc(size);
        return fresh < 0 ? BLOCK_ERR_FAIL : fresh;
    }
    block_slot *slot = slot_of(handle);
    if (!slot)
        return BLOCK_ERR_FAIL;
    if (slot->size == size)
        return handle;
    int fresh = block_alloc(size);
    if (fresh < 0)
        return BLOCK_ERR_FAIL;
    // Only the smaller size is copied: shrinking 100 to 40 keeps the first 40 bytes, and growing
    // leaves the new tail as malloc returned it.
    uint32_t keep = slot->size < size ? slot->size : size;
    if (block_copy(handle, fresh, 0, 0, keep) != BLOCK_OK) {
        block_free(fresh);
        return BLOCK_ERR_FAIL;
    }
    // The old block is freed only after the copy succeeded; on any failure the caller's handle
    // still holds its data.
    block_free(handle);
    return fresh;
}

// Short moves of 1, 2 and 4 bytes take one load and one store: the line store
// reads a 4-byte entry for every line it hands out.
static void move_bytes(uint8_t *to, const uint8_t *from, uint32_t length)
{
    switch (length) {
    case 1: *to = *from; break;
    case 2: {
        uint16_t v;
        memcpy(&v, from, 2);
        memcpy(to, &v, 2);
        break;
    }
    case 4: {
        uint32_t v;
        memcpy(&v, from, 4);
        memcpy(to, &v, 4);
        break;
    }
    default: memmove(to, from, length); break;
    }
}

block_result block_read(int handle, void *destination, uint32_t position, uint32_t length)
{
    block_slot *slot = slot_of(handle);
    if (!slot || !range_fits(slot, position, length))
        return BLOCK_ERR_FAIL;
    move_bytes((uint8_t *)destination, slot->memory + position, length);
    return BLOCK_OK;
}

block_result block_write(int handle, const void *source, uint32_t position, uint32_t length)
{
    block_slot *slot = slot_of(handle);
    if (!slot || !range_fits(slot, position, length))
        return BLOCK_ERR_FAIL;
    move_bytes(slot->memory + position, (const uint8_t *)source, length);
    return BLOCK_OK;
}

block_result block_read_entry(int handle, uint32_t *destination, uint32_t index)
{
    // A larger index would make index * 4 wrap past 32 bits.
    if (index > UINT32_MAX / 4)
        return BLOCK_ERR_FAIL;
    return block_read(handle, destination, index * 4, 4);
}

block_result block_write_entry(int handle, uint32_t value, uint32_t index)
{
    if (index > UINT32_MAX / 4)
        return BLOCK_ERR_FAIL;
    return block_write(handle, &value, index * 4, 4);
}

block_result block_copy(int source, int destination, uint32_t source_position, uint32_t destination_position,
                        uint32_t length)
{
    block_slot *from = slot_of(source);
    block_slot *to = slot_of(destination);
    if (!from || !to || !range_fits(from, source_position, length) || !range_fits(to, destination_position, length))
        return BLOCK_ERR_FAIL;
    memmove(to->memory + destination_position, from->memory + source_position, length);
    return BLOCK_OK;
}

block_result block_open_gap(int handle, uint32_t position, uint32_t length)
{
    block_slot *slot = slot_of(handle);
    if (!slot || length == 0 || !range_fits(slot, position, length))
        return BLOCK_ERR_FAIL;
    // A gap ending at the block's end needs no shift. Otherwise, with size 10, position 4 and
    // length 3, bytes 4..6 move to 7..9, the old bytes 7..9 are lost and bytes 4..6 keep their old
    // values.
    if (position + length == slot->size)
        return BLOCK_OK;
    memmove(slot->memory + position + length, slot->memory + position, slot->size - length - position);
    return BLOCK_OK;
}

uint8_t *block_pointer(int handle)
{
    block_slot *slot = slot_of(handle);
    return slot ? slot->memory : nullptr;
}

uint8_t *block_map(int handle, uint32_t position, uint32_t length, uint32_t *mapped)
{
    block_slot *slot = slot_of(handle);
    if (!slot || position >= slot->size)
        return nullptr;
    // A length of 0 or all ones maps the rest of the block: size 100 and position 30 map 70 bytes.
    // A position at or past the end returns NULL even then.
    if (length == 0 || length == 0xFFFFFFFFu) {
        length = slot->size - position;
    } else if (!range_fits(slot, position, length)) {
        return nullptr;
    }
    if (mapped)
        *mapped = length;
    return slot->memory + position;
}

uint32_t block_size(int handle)
{
    block_slot *slot = slot_of(handle);
    return slot ? slot->size : 0;
}

block_result block_from_file(FILE *file, int handle, long file_position, uint32_t block_position, uint32_t length)
{
    // An empty read succeeds before the file or handle is checked.
    if (length == 0)
        return BLOCK_OK;
    block_slot *slot = slot_of(handle);
    if (!file || !slot || !range_fits(slot, block_position, length))
        return BLOCK_ERR_FAIL;
    if (fseek(file, file_position, SEEK_SET) != 0)
        return BLOCK_ERR_FAIL;
    // A short read fails, but the bytes already read stay in the block.
    if (fread(slot->memory + block_position, 1, length, file) != length)
        return BLOCK_ERR_FAIL;
    return BLOCK_OK;
}

int block_count_in_use(void)
{
    int count = 0;
    // Counts live blocks, for instance to check that every block has been freed.
    for (int handle = 1; handle < BLOCK_SLOTS; handle++)
        count += slots[handle].kind == SLOT_MEMORY;
    return count;
}
