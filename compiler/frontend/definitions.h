// The definitions text: #NAME=value lines ended by CR LF, written as
// _MAIN.DBG, and the lookups of the symbol references in it.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    DEFINITIONS_GROWTH = 65536  // the text's first capacity and its unit of growth
};

struct stretch_entry;
struct automaton_state;
struct automaton_edge;
// The definitions text and the index its lookups use (this module's own
// fields from entries on).
struct definitions_state {
    int text_block = -1;   // -1 while there is none
    uint32_t text_length;  // bytes in use
    uint32_t text_capacity;
    stretch_entry *entries;  // entries[0] is not used
    uint32_t entry_count;
    uint32_t entry_capacity;
    uint32_t *stretch_slots;  // entry numbers, 0 for a free slot
    size_t stretch_slot_count;
    // Positions of the '#' characters after the last '=': their stretches are
    // completed by the next '='.
    uint32_t *open_marks;
    uint32_t open_mark_count;
    uint32_t open_mark_capacity;
    // Cleared when the index could not follow the text (memory short): every
    // lookup then takes the plain search.
    int index_complete = 1;
    automaton_state *automaton_states;
    uint32_t automaton_state_count;
    uint32_t automaton_state_capacity;
    automaton_edge *automaton_edges;  // automaton_edges[0] is not used
    uint32_t automaton_edge_count;
    uint32_t automaton_edge_capacity;
    uint32_t automaton_last;
    uint32_t automaton_taken;  // bytes of the text taken in
    int automaton_failed;
};

enum add_definition_result {
    DEFINITION_ADDED = 0,
    DEFINITION_DUPLICATE = 1,  // refused (MSG_DEFINED_TWICE reported)
    DEFINITION_NO_MEMORY = -1  // MSG_NO_MEMORY reported: the compilation stops
};

// What a definition line (#, ##, ###, @) came to, for the directives and the
// tables that handle one.
enum definition_line_result {
    LINE_NOT_DEFINITION = 0,
    LINE_CONSUMED = 1,
    LINE_CONSUMED_AFTER_ERROR = 2,
    LINE_EMPTIED = 3,  // to be stored back empty (labels)
    LINE_FATAL = -1
};

// Appends "#NAME=value" and CR LF. An add_definition_result.
add_definition_result definitions_add(definitions_state *definitions, const char *text, uint32_t line);
// Position of the first occurrence of text anywhere in the definitions text
// (not only at line starts), or -1. Keys "#NAME=" are answered from an index
// kept by definitions_add: the block must not be written by anyone else while
// lookups go on (the upper-casing for _MAIN.DBG comes after the last one).
int64_t definitions_find(definitions_state *definitions, const char *text);
// Frees the definitions text and its index: empty again.
void definitions_reset(definitions_state *definitions);
