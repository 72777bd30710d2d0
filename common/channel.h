// The host notification channel: one private window message through which
// both programs report to the environment's window. Texts travel as global
// atoms, numbers and colours in the second parameter.
#pragma once

enum { WM_HOST_NOTIFY = 1124 };  // WM_USER + 100

enum {
    HN_TEXT_COLOUR = 0x8001,
    HN_TEXT = 0x8002,
    HN_STOP_QUERY = 0x8005,
    HN_ERROR = 0x8006,
    HN_PROGRESS = 0x8008,
    HN_LINK_SECOND_COLOUR = 0x8009,
    HN_LINK_TEXT_COLOUR = 0x800A,
    HN_LINK_TEXT = 0x800B,
    HN_LINK_CLEAR = 0x800C,
    HN_LINK_INFORMATION = 0x800D,
    HN_LINK_STOP_QUERY = 0x800F,
    HN_LINK_PROGRESS = 0x8015,
    HN_LINK_PROGRESS_START = 0x8016,
    HN_LINK_PROGRESS_END = 0x8017
};

enum { ATOM_TEXT_MAX = 255 };
