// What every fuzz target shares.
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_input.h"

void fuzz_finding(const char *what)
{
    fprintf(stderr, "fuzz finding: %s\n", what);
    abort();
}
