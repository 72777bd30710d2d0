/*
 * Keeps two counters in one file-static struct that every caller shares through these functions:
 * the non-empty ladder lines of the current pass, cleared by pass_counters_start_pass, and the
 * listed lines, which only pass_counters_reset clears.
 */
#include "compiler/frontend/pass_counters.h"

struct pass_counters_state {
    uint32_t lines_in_pass;
    uint32_t listed_lines;  // never reset between the passes
};

static pass_counters_state counters;

void pass_counters_start_pass(void)
{
    counters.lines_in_pass = 0;
}
void pass_count_ladder_line(void)
{
    ++counters.lines_in_pass;
}
void pass_count_listed_line(void)
{
    ++counters.listed_lines;
}
uint32_t ladder_lines_in_pass(void)
{
    return counters.lines_in_pass;
}
uint32_t listing_counter(void)
{
    return counters.listed_lines;
}
void pass_counters_reset(void)
{
    counters = pass_counters_state{};
}
