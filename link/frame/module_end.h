// The end routine of the dialogue module: every way out of the process goes
// through here, from any module and any thread.
#pragma once

#include "link/frame/module_constants.h"

// Releases that belong to modules above this one; each module sets its own
// when it takes what the end gives back (unset: nothing to release).
enum module_end_release {
    END_RELEASE_TRAY = 0,      // the tray icon
    END_RELEASE_EXECUTOR = 1,  // the withdraw request to the system library
    END_RELEASES = 2
};
void module_end_set_release(module_end_release which, void (*release)(void));

// The window that had the foreground at start; the end gives it back.
void module_end_remember_foreground(void);

// Cleans up and ends the process with code; from any thread. Never returns.
// When another thread is already ending the process, the caller waits for it.
[[noreturn]] void end_module(int code);
// The executor's own ends: the normal end (128) and its end request (0).
[[noreturn]] void end_module_service(void);
[[noreturn]] void end_module_request(void);
