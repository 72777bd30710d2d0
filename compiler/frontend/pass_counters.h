// Counters of the current pass that pass-1 work and the ladder compiler both
// read: the ladder lines met in this pass and the listing counter.
#pragma once

#include <cstdint>

// Start of a pass: the ladder lines of the pass back to 0 (the listing
// counter runs on through both passes).
void pass_counters_start_pass(void);
// A non-empty ladder line was met in this pass.
void pass_count_ladder_line(void);
// A line was given its number in the listing.
void pass_count_listed_line(void);

// Non-empty ladder lines met since the pass began (labels take it in the
// first pass, where the listing counter has not moved yet).
uint32_t ladder_lines_in_pass(void);
// Lines listed so far; the next one is listing_counter() + 1.
uint32_t listing_counter(void);

// Both counters back to 0 (a new compilation).
void pass_counters_reset(void);
