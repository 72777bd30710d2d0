// The image store (_MAIN.BIN) and the parameter store (_MAIN.K): growing
// blocks of the block store, completed by image_finish at the end of a
// compilation without errors.
#include "compiler/codegen/image.h"

#include "common/catalogue.h"
#include "common/message_ids.h"
#include "compiler/report/diagnostics.h"
#include "compiler/storage/block_store.h"

namespace {

// FIRMWARE_NEW_FORMAT is the lowest firmware level that takes the new format word.
// PARAMETER_TIMERS is the timer count written at the head of _MAIN.K.
enum { SUMMARY_TEXT_SIZE = 256, FIRMWARE_NEW_FORMAT = 4, PARAMETER_TIMERS = 16 };

// Appends n bytes, creating the block or growing it by STORE_GROWTH while
// length + n + 1 would reach the capacity. IMAGE_NO_MEMORY after MSG_NO_MEMORY.
image_result store_append(image_store *s, const void *bytes, uint32_t n)
{
    // At least one byte past the data always stays free. The sum is taken in 64 bits so that
    // length + n cannot wrap: length 4090 and n 10 need 4101, so a 4096 block grows to 8192.
    uint64_t needed = (uint64_t)s->length + n + 1;
    uint64_t capacity = s->block < 0 ? (uint64_t)STORE_GROWTH : s->capacity;
    while (needed >= capacity)
        capacity += STORE_GROWTH;
    if (capacity > UINT32_MAX) {
        report_system(MSG_NO_MEMORY);
        return IMAGE_NO_MEMORY;
    }
    // The block is allocated or resized only when the capacity changed; otherwise the bytes go
    // into the existing block.
    if (s->block < 0 || capacity != s->capacity) {
        int block = s->block < 0 ? block_alloc((uint32_t)capacity) : block_resize(s->block, (uint32_t)capacity);
        if (block < 0) {
            report_system(MSG_NO_MEMORY);
            return IMAGE_NO_MEMORY;
        }
        s->block = block;
        s->capacity = (uint32_t)capacity;
    }
    // With n of zero, the call only makes sure that a block exists.
    if (n > 0 && block_write(s->block, bytes, s->length, n) != BLOCK_OK) {
        report_system(MSG_NO_MEMORY);
        return IMAGE_NO_MEMORY;
    }
    s->length += n;
    return IMAGE_OK;
}

// Little-endian fields of _MAIN.K, whatever the host's byte order.
image_result append_parameter_word(image_store *parameters, uint32_t value)
{
    // Low byte first: 0x01020304 becomes 04 03 02 01.
    uint8_t bytes[4] = {(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16), (uint8_t)(value >> 24)};
    return store_append(parameters, bytes, sizeof bytes);
}

image_result append_parameter_half(image_store *parameters, uint16_t value)
{
    uint8_t bytes[2] = {(uint8_t)value, (uint8_t)(value >> 8)};
    return store_append(parameters, bytes, sizeof bytes);
}

// The timer count, presets, time bases, comparison count and records.
image_result fill_parameters(image_store *parameters, const ladder_state *ladder, const target_state *target)
{
    // The layout of _MAIN.K is the timer count word, then TIMER_COUNT presets and TIMER_COUNT time
    // bases as 16-bit halves. The comparison count follows, then five 32-bit words for each
    // comparison.
    if (append_parameter_word(parameters, PARAMETER_TIMERS) != IMAGE_OK)
        return IMAGE_NO_MEMORY;
    const uint16_t *presets = target->presets;
    for (int i = 0; i < TIMER_COUNT; ++i)
        if (append_parameter_half(parameters, presets[i]) != IMAGE_OK)
            return IMAGE_NO_MEMORY;
    const uint16_t *time_bases = target->time_bases;
    for (int i = 0; i < TIMER_COUNT; ++i)
        if (append_parameter_half(parameters, time_bases[i]) != IMAGE_OK)
            return IMAGE_NO_MEMORY;
    uint32_t count = ladder->comparisons_used;
    if (append_parameter_word(parameters, count) != IMAGE_OK)
        return IMAGE_NO_MEMORY;
    const comparison_entry *table = ladder->comparisons;
    for (uint32_t i = 0; i < count; ++i) {
        const comparison_entry &e = table[i];
        // Negative fields are written as their two's-complement words.
        const int32_t fields[] = {e.operator_code, e.first_code, e.first_number, e.second_code, e.second_number};
        for (int32_t field : fields)
            if (append_parameter_word(parameters, (uint32_t)field) != IMAGE_OK)
                return IMAGE_NO_MEMORY;
    }
    return IMAGE_OK;
}

}  // namespace

image_result image_write_magic(image_store *image)
{
    return store_append(image, program_magic, IMAGE_MAGIC_BYTES);
}

image_result image_append(image_store *store, const void *bytes, uint32_t n)
{
    return store_append(store, bytes, n);
}

image_result image_finish(image_store *image, image_store *parameters, ladder_state *ladder, const target_state *target)
{
    char text[SUMMARY_TEXT_SIZE];
    // The free line count is taken before the grid is padded to GRID_LINES.
    catalogue_format(text, sizeof text, RELCOMP_MSG_LINES_FREE, (unsigned)(GRID_LINES - ladder->grid_lines));
    print_summary(text);

    ladder_pad_grid(ladder, target);
    // A negative level counts as new firmware: the level is compared unsigned.
    uint8_t format_word[2] = {PROGRAM_FORMAT_WORD_FIRST, PROGRAM_FORMAT_WORD_OLD};
    // Level 3 gives 78 0E; level 4 or -1 gives 78 0F.
    if ((uint32_t)target->config.firmware_level >= FIRMWARE_NEW_FORMAT)
        format_word[1] = PROGRAM_FORMAT_WORD_NEW;
    if (store_append(image, format_word, sizeof format_word) != IMAGE_OK)
        return IMAGE_NO_MEMORY;
    if (store_append(image, &ladder->grid[0][0], GRID_IMAGE_BYTES) != IMAGE_OK)
        return IMAGE_NO_MEMORY;
    // The parameters are filled only after both image appends succeeded; a failure partway leaves
    // the stores partly written.
    return fill_parameters(parameters, ladder, target);
}

void image_reset(image_store *store)
{
    // Value-initialising brings block back to -1 and zeroes length and capacity.
    if (store->block >= 0)
        block_free(store->block);
    *store = image_store{};
}
