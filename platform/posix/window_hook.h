// Linux has no window system; tests install a stand-in host window here so
// that the channel's window forms can be exercised natively.
#pragma once

#include "platform/platform.h"

struct plat_window_hook {
    // A window counts as alive when this answers non-zero.
    int (*alive)(plat_window window);
    void (*post)(plat_window window, unsigned message, uintptr_t wparam, intptr_t lparam);
    intptr_t (*send)(plat_window window, unsigned message, uintptr_t wparam, intptr_t lparam);
};

// Installs the hook (NULL removes it). While a hook is installed the platform
// reports host windows as available and routes posts and sends to it.
void plat_set_window_hook(const plat_window_hook *hook);
// The text of an atom made by plat_atom_add, or NULL.
const char *plat_atom_text(uint16_t atom);
// Replaces the console key source (tests): returns the next key or -1.
void plat_set_key_source(int (*next_key)(void));
