// The program image store (_MAIN.BIN), the parameter store (_MAIN.K) and the
// end-of-compilation step that completes both.
#pragma once

#include <cstdint>

#include "common/program_image.h"
#include "compiler/codegen/ladder.h"
#include "compiler/frontend/target.h"

enum { IMAGE_MAGIC_BYTES = PROGRAM_MAGIC_SIZE, IMAGE_FILE_BYTES = 1452, STORE_GROWTH = 4096 };

// A growing block of the block store.
struct image_store {
    int block = -1;   // -1 while there is none
    uint32_t length;  // bytes in use
    uint32_t capacity;
};

enum image_result {
    IMAGE_OK = 0,
    IMAGE_NO_MEMORY = -1  // after the fatal MSG_NO_MEMORY
};

// Appends "OVZL2FILE" and a zero byte to the image.
image_result image_write_magic(image_store *image);
// Appends n bytes, growing the store by STORE_GROWTH at a time.
image_result image_append(image_store *store, const void *bytes, uint32_t n);
// Reports the free lines, pads the grid to 120 lines, appends the format word
// and the grid to the image and fills the parameters: timers of the target,
// the comparison table of the ladder.
image_result image_finish(image_store *image, image_store *parameters, ladder_state *ladder,
                          const target_state *target);
// Frees the store: no block, nothing in use.
void image_reset(image_store *store);
