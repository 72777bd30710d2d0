// The cross-reference of a compiled program: one line per use of an element,
// for a shell's user who looks for where an element is driven and read.
#pragma once

#include "compiler/driver/compilation.h"

enum xref_result {
    XREF_PRINTED = 0,
    XREF_NO_MEMORY = -1  // the definitions text could not be read for the names
};

// Prints every use of the second pass as "ELEMENT<TAB>USE<TAB>LADDER
// LINE<TAB>TEXT LINE<TAB>NAMES", sorted by element class in the relay's
// order, index and ladder line; NAMES are the definitions whose value is
// the element, comma-separated. An xref_result.
xref_result xref_print(compilation *c);
