// The tray icon on Linux: there is no notification area on a console.
#include "link/frame/frame_ui.h"
#include "link/frame/posix/console_posix.h"
#include "platform/platform_link.h"

#include <cstdio>

#include <string>

enum {
    INPUT_LINE_MAX = 256,  // console answers, cut to fit
    QUESTION_MAX = 512,
    CAPTION_TEXT = 256
};

static void copy_cut(char *buffer, size_t size, const char *text)
{
    snprintf(buffer, size, "%s", text ? text : "");
}

// No notification area on a console. Its question is asked when the user
// presses Ctrl-C during the executor service.

static void (*uninstall_handler)(void);
static char question_text[QUESTION_MAX];
static char question_caption[CAPTION_TEXT];

tray_result ui_tray_add(const char *tip)
{
    return TRAY_NONE;
}

void ui_tray_set_state(int state) {}

void ui_tray_remove(void) {}

void ui_tray_set_uninstall_handler(void (*on_yes)(void), const char *question, const char *caption)
{
    copy_cut(question_text, sizeof question_text, question);
    copy_cut(question_caption, sizeof question_caption, caption);
    uninstall_handler = on_yes;
}

// The question on the terminal; a further Ctrl-C answers Yes. Without a
// terminal to answer from, Ctrl-C and a termination request mean Yes.
static int ask_uninstall(int kind)
{
    if (kind != PLAT_INTERRUPT_KEYBOARD || !plat_stdin_terminal())
        return 1;
    console_set_shown(CONSOLE_QUESTION, 1);
    console_finish_status_line();
    plat_console_write((std::string("\n") + question_caption + ": " + question_text + " [y/N] ").c_str());
    char answer[INPUT_LINE_MAX];
    console_line got = console_read_line(answer, sizeof answer);
    console_set_shown(CONSOLE_QUESTION, 0);
    if (got == LINE_INTERRUPTED) {
        console_take_interrupt();
        plat_console_write("\n");
        return 1;
    }
    return got == LINE_READ && (answer[0] == 'y' || answer[0] == 'Y');
}

void ui_tray_pump_one(void)
{
    int kind = console_take_interrupt();
    if (!kind || !uninstall_handler)
        return;
    if (ask_uninstall(kind))
        uninstall_handler();
}
