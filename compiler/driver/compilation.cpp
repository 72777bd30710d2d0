/*
 * Starts and releases a compilation. Start zeroes every field and then resets the target, while
 * release frees each store and restarts the object for reuse.
 */
#include "compiler/driver/compilation.h"

void compilation_start(compilation *c)
{
    *c = compilation{};
    target_reset(&c->target);
}

void compilation_release(compilation *c)
{
    if (line_store_exists(&c->program))
        line_store_free(&c->program);
    symbols_reset(&c->symbols);
    definitions_reset(&c->definitions);
    listing_reset(&c->listing);
    image_reset(&c->image);
    image_reset(&c->parameters);
    compilation_start(c);
}
