// Target directives, the relay model table and the address map.
#pragma once

#include <cstdint>

#include "common/model_table.h"
#include "compiler/frontend/definitions.h"

struct target_config {
    int32_t input_count;
    int32_t analogue_input_count;
    int32_t output_count;
    int32_t key_count;
    int32_t clock_count;
    int32_t text_count;
    int32_t display;
    int32_t fast_counter_count;
    int32_t analogue_comparator_count;
    int32_t extension_input_count;
    int32_t extension_output_count;
    int32_t firmware_level;
};

// First address of each element class in the relay's element numbering.
struct address_map {
    int32_t input;                // input n is input + n (input is 1)
    int32_t key;                  // Z
    int32_t aux;                  // M, 5 addresses each
    int32_t output;               // Q, 5 addresses each
    int32_t timer;                // T, 3 addresses each
    int32_t counter;              // C, 4 addresses each
    int32_t fast_counter;         // K, 3 addresses each
    int32_t comparison;           // V
    int32_t analogue_comparator;  // A
    int32_t clock;                // H
    int32_t w;                    // W
    int32_t text;                 // TX
    int32_t text_reset;           // RX
};

enum { TIMER_COUNT = 16 };
// Capacities that are the same for every model.
enum { AUX_RELAY_COUNT = 28, TIMER_ELEMENT_COUNT = 16, COUNTER_COUNT = 16, COMPARISON_BLOCK_COUNT = 8 };

// The relay the program text is compiled for: its configuration, the address
// map derived from it and the timer tables of _MAIN.K.
struct target_state {
    target_config config;
    address_map map;
    uint16_t presets[TIMER_COUNT];     // timer 1 first
    uint16_t time_bases[TIMER_COUNT];  // codes 0..5
    const char *model_name;            // the model table's spelling of the last $CPU=; NULL: none named
    uint32_t presets_given;            // bit n - 1: a $TPRED gave timer n its preset
    uint32_t time_bases_given;         // bit n - 1: a $TTB gave timer n its time base
};

// The target at program start: the default configuration and its map, no
// model named, every timer 0.
void target_reset(target_state *target);
enum target_directive_result {
    TARGET_NOT_DIRECTIVE = 0,
    TARGET_DIRECTIVE_HANDLED = 1,  // errors reported
    TARGET_NO_MEMORY = -1          // a timer definition was not recorded (reported)
};
// Handles a '$' line that is none of $END, $ENDIF and $IF; the timer
// directives also define their values in the definitions text. A
// target_directive_result.
target_directive_result target_directive(target_state *target, definitions_state *definitions, const char *text,
                                         uint32_t line, int pass);
// Takes the configuration of the model table's row name (any case), as
// $CPU= does. false, the target unchanged, for a name the table lacks.
bool target_select_model(target_state *target, const char *name);
// Derives the address map from the configuration (key count 0 without display).
void target_recompute_map(target_state *target);
