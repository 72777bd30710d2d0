// The relay model table: the models that $CPU= names and their element
// counts. The compiler takes a model's configuration from it, the link the
// counts of the relay it identified.
#pragma once

#include <cstdint>

struct model_row {
    const char *name;
    int32_t digital_inputs, analogue_inputs, outputs, display, clock, fast_counters, analogue_comparators,
        extension_inputs, extension_outputs;
};

enum { MODEL_COUNT = 32 };
extern const model_row model_table[MODEL_COUNT];
