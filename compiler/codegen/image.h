// The program image store (_MAIN.BIN), the parameter store (_MAIN.K) and the
// end-of-compilation step that completes both.
#pragma once

#include <cstdint>

enum { IMAGE_MAGIC_BYTES = 10, IMAGE_FILE_BYTES = 1452, STORE_GROWTH = 4096 };

enum image_result {
    IMAGE_OK = 0,
    IMAGE_NO_MEMORY = -1  // after the fatal MSG_NO_MEMORY
};

// Appends "OVZL2FILE" and a zero byte to the image store.
image_result write_image_magic(void);
image_result append_image(const void *bytes, uint32_t n);
image_result append_parameters(const void *bytes, uint32_t n);
// Reports the free lines, pads the grid to 120 lines and fills the image and
// parameter stores.
image_result finish_outputs(void);
// Appends RELCOMP_MSG_CODE_ORIGIN with name to the listing.
image_result write_code_origin(const char *name);

int image_block(void);  // -1 while there is none
uint32_t image_length(void);
int parameter_block(void);
uint32_t parameter_length(void);
// Frees both stores (the end routine, tests).
void image_free_stores(void);
