// The settings dialog on Linux: the choices of the dialog IDD_PROP as
// numbered console commands.
#include "common/message_ids.h"
#include "link/frame/frame_ui.h"
#include "link/frame/posix/console_posix.h"
#include "platform/platform_link.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include <string>

#include "common/catalogue.h"

enum {
    INPUT_LINE_MAX = 256,  // console answers, cut to fit
    CAPTION_TEXT = 256,
    DEVICE_SHOWN = 80,  // a port's device path, cut to fit with "..." behind
    DETAIL_TEXT = 1024  // the line under a failed connection attempt
};

// Strips spaces, tabs and carriage returns at both ends; an all-blank string gives "", e.g. "
// 2\r" gives "2".
static std::string trim(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The texts of the dialog, in the user's language.
enum { DIALOG_TEXT_MAX = 128 };

// One catalogue text per field, each cut to DIALOG_TEXT_MAX - 1 characters.
struct dialog_texts {
    char caption[DIALOG_TEXT_MAX], group[DIALOG_TEXT_MAX], port[DIALOG_TEXT_MAX], firmware[DIALOG_TEXT_MAX],
        define[DIALOG_TEXT_MAX], use[DIALOG_TEXT_MAX], attempt[DIALOG_TEXT_MAX], cancel[DIALOG_TEXT_MAX],
        ok[DIALOG_TEXT_MAX], choice[DIALOG_TEXT_MAX], fast_download[DIALOG_TEXT_MAX], check_program[DIALOG_TEXT_MAX],
        model_check[DIALOG_TEXT_MAX], trace_file[DIALOG_TEXT_MAX];
};

// Called once per dialog, so every redraw reuses the same texts.
static void dialog_load_texts(dialog_texts *t)
{
    catalogue_load(RELLINK_MSG_DIALOG_CAPTION, t->caption, sizeof t->caption);
    catalogue_load(RELLINK_MSG_DIALOG_GROUP, t->group, sizeof t->group);
    catalogue_load(RELLINK_MSG_DIALOG_PORT, t->port, sizeof t->port);
    catalogue_load(RELLINK_MSG_DIALOG_FIRMWARE, t->firmware, sizeof t->firmware);
    catalogue_load(RELLINK_MSG_DIALOG_DEFINE, t->define, sizeof t->define);
    catalogue_load(RELLINK_MSG_DIALOG_USE, t->use, sizeof t->use);
    catalogue_load(RELLINK_MSG_DIALOG_ATTEMPT, t->attempt, sizeof t->attempt);
    catalogue_load(RELLINK_MSG_DIALOG_CANCEL, t->cancel, sizeof t->cancel);
    catalogue_load(RELLINK_MSG_DIALOG_OK, t->ok, sizeof t->ok);
    catalogue_load(RELLINK_MSG_DIALOG_CHOICE, t->choice, sizeof t->choice);
    catalogue_load(RELLINK_MSG_DIALOG_FAST_DOWNLOAD, t->fast_download, sizeof t->fast_download);
    catalogue_load(RELLINK_MSG_DIALOG_CHECK_PROGRAM, t->check_program, sizeof t->check_program);
    catalogue_load(RELLINK_MSG_DIALOG_MODEL_CHECK, t->model_check, sizeof t->model_check);
    catalogue_load(RELLINK_MSG_DIALOG_TRACE_FILE, t->trace_file, sizeof t->trace_file);
}

// The four ports COM1 to COM4: the port row, the digit commands and selected_port all use this
// bound.
enum { DIALOG_PORTS = 4 };

// The commands of the ports, each with the device it opens when the ops name
// one: a port number means nothing on Linux until its device is seen.
static void ports_print(std::string *out, const settings_dialog_ops *ops)
{
    // Without ops or port_device, a single line stands for all four port commands.
    if (!ops || !ops->port_device) {
        *out += "  1-4  COM1-COM4\n";
        return;
    }
    for (uint32_t n = 1; n <= DIALOG_PORTS; n++) {
        char device[DEVICE_SHOWN];
        // fits is 0 when the whole path fit; non-zero with a path shown adds "..." to mark it as
        // cut.
        int fits = ops->port_device(n, device, sizeof device);
        // 32 bytes beyond the path cover the indent, the COM name, the separator and the "...".
        char line[DEVICE_SHOWN + 32];
        // An empty device drops the two-blank separator, leaving just "COMn".
        snprintf(line, sizeof line, "  %u    COM%u%s%s%s\n", (unsigned)n, (unsigned)n, device[0] ? "  " : "", device,
                 fits != 0 && device[0] ? "..." : "");
        *out += line;
    }
}

static void dialog_print(const dialog_texts *t, const char *title, uint32_t port, uint32_t firmware,
                         const settings_dialog_ops *ops)
{
    // With no options, the option rows and the s, p, m and t commands are left out.
    const settings_dialog_options *options = ops ? ops->options : nullptr;
    char line[DIALOG_TEXT_MAX * 8];  // the longest line: five texts
    // The title is appended to the caption as given, so it must carry its own leading blank.
    std::string out = std::string("\n") + t->caption + (title ? title : "") + "\n";
    snprintf(line, sizeof line, "  %s / %s:", t->group, t->port);
    out += line;
    for (uint32_t n = 1; n <= DIALOG_PORTS; n++) {
        // The selected port is bracketed, e.g. with port 2 the row reads "  COM1  [COM2]  COM3
        // COM4 ".
        snprintf(line, sizeof line, " %sCOM%u%s", n == port ? "[" : " ", (unsigned)n, n == port ? "]" : " ");
        out += line;
    }
    // Only the value 1 ticks the box; any other value shows as unticked.
    snprintf(line, sizeof line, "\n  %s: [%c]\n", t->firmware, firmware == 1 ? 'x' : ' ');
    out += line;
    if (options) {
        snprintf(line, sizeof line, "  %s: [%c]\n", t->fast_download, options->fast_download == 1 ? 'x' : ' ');
        out += line;
        snprintf(line, sizeof line, "  %s: [%c]\n", t->check_program, options->check_program == 1 ? 'x' : ' ');
        out += line;
        snprintf(line, sizeof line, "  %s: [%c]\n", t->model_check, options->model_check == 1 ? 'x' : ' ');
        out += line;
        // "-" stands for no trace file.
        out += std::string("  ") + t->trace_file + ": " + (options->trace_file[0] ? options->trace_file : "-") + "\n";
    }
    ports_print(&out, ops);
    snprintf(line, sizeof line, "  f    %s\n", t->firmware);
    out += line;
    if (options) {
        snprintf(line, sizeof line, "  s    %s\n  p    %s\n  m    %s\n  t    %s\n", t->fast_download, t->check_program,
                 t->model_check, t->trace_file);
        out += line;
    }
    // The prompt ends without a line feed, so the answer is typed on the same line.
    snprintf(line, sizeof line, "  d    %s\n  u    %s\n  a    %s\n  o    %s\n  c    %s\n%s> ", t->define, t->use,
             t->attempt, t->ok, t->cancel, t->choice);
    out += line;
    plat_console_write(out.c_str());
}

// The trace file from the next line: its blanks around cut off, an empty
// line for none. A line too long to hold is kept too long for the trace to
// take, never cut to another name.
static void ask_trace_file(const dialog_texts *t, settings_dialog_options *options)
{
    plat_console_write((std::string(t->trace_file) + "> ").c_str());
    char answer[UI_TRACE_FILE_MAX + 1];
    // On end of input or an interrupt the trace file keeps its value.
    if (console_read_line(answer, sizeof answer) != LINE_READ)
        return;
    // An answer that is empty after trimming clears the trace file.
    snprintf(options->trace_file, sizeof options->trace_file, "%s", trim(answer).c_str());
}

// The list's selection as the port: none reads as port 1.
static uint32_t selected_port(uint32_t shown)
{
    // e.g. 0 or 7 reads as port 1, while 3 stays 3.
    return shown >= 1 && shown <= DIALOG_PORTS ? shown : 1;
}

// The result, with the device and the reason under a failure.
static void dialog_result_box(connection_attempt result, const settings_dialog_ops *ops)
{
    // Sized for the message, a line feed and up to DETAIL_TEXT characters of detail.
    char text[2 * CAPTION_TEXT + DETAIL_TEXT], caption[CAPTION_TEXT];
    // Loaded into the first CAPTION_TEXT bytes only, leaving the rest for the detail.
    catalogue_load(result == CONNECTION_CORRECT ? RELLINK_MSG_CONNECTION_CORRECT : RELLINK_MSG_CONNECTION_IMPOSSIBLE,
                   text, CAPTION_TEXT);
    // The detail is asked for only after a failure; a null detail counts as none.
    const char *detail = result != CONNECTION_CORRECT && ops && ops->attempt_detail ? ops->attempt_detail() : "";
    if (detail && detail[0])
        snprintf(text + strlen(text), sizeof text - strlen(text), "\n%.*s", static_cast<int>(DETAIL_TEXT), detail);
    catalogue_load(RELLINK_MSG_MODULE_TITLE, caption, sizeof caption);
    // An information box on success, an error box otherwise.
    plat_message_box(text, caption, result == CONNECTION_CORRECT ? PLAT_BOX_INFORMATION : PLAT_BOX_ERROR);
}

// Returns 0 unless OK was chosen and accept returned non-zero.
int ui_settings_dialog(const char *title, uint32_t port, uint32_t firmware, const settings_dialog_ops *ops)
{
    dialog_texts texts;
    dialog_load_texts(&texts);
    const dialog_texts *t = &texts;
    int result = 0;
    // While the dialog is marked shown, a second interrupt does not stop the module; a pending
    // interrupt makes the read give up instead.
    console_set_shown(CONSOLE_DIALOG, 1);
    // Drops an interrupt left from earlier, which would otherwise end the dialog at its first
    // read.
    console_take_interrupt();
    for (;;) {
        // Read on every pass, so the option commands act on the ops' current options.
        settings_dialog_options *options = ops ? ops->options : nullptr;
        dialog_print(t, title, port, firmware, ops);
        char answer[INPUT_LINE_MAX];
        if (console_read_line(answer, sizeof answer) != LINE_READ)
            break;  // end of input or Ctrl-C: the close box
        std::string choice = trim(answer);
        // Commands are matched without regard to case.
        for (char &c : choice)
            c = (char)tolower((unsigned char)c);
        // "com3" becomes "3"; only four-character answers are cut, so "com12" stays unmatched.
        if (choice.size() == 4 && choice.compare(0, 3, "com") == 0)
            choice = choice.substr(3);
        // Only digits 1 to 4 select a port; "0" or "5" matches nothing and the dialog is printed
        // again.
        if (choice.size() == 1 && choice[0] >= '1' && choice[0] <= '0' + DIALOG_PORTS) {
            port = (uint32_t)(choice[0] - '0');
        } else if (choice == "f") {
            // Toggles between 0 and 1; any other stored value becomes 1, e.g. 2 gives 1.
            firmware = firmware == 1 ? 0 : 1;
        } else if (choice == "s" && options) {
            options->fast_download = options->fast_download == 1 ? 0 : 1;
        } else if (choice == "p" && options) {
            options->check_program = options->check_program == 1 ? 0 : 1;
        } else if (choice == "m" && options) {
            options->model_check = options->model_check == 1 ? 0 : 1;
        } else if (choice == "t" && options) {
            ask_trace_file(t, options);
        } else if (choice == "d") {
            // Normalised before it reaches define_default, so an out-of-range port is stored as 1.
            port = selected_port(port);
            if (ops && ops->define_default)
                ops->define_default(port, firmware);
        } else if (choice == "u") {
            // use_defaults may return values other than 0 and 1, so the flags are normalised after
            // it.
            if (ops && ops->use_defaults)
                ops->use_defaults(&port, &firmware);
            firmware = firmware == 1 ? 1 : 0;  // the box is ticked only for 1
            if (options) {
                options->fast_download = options->fast_download == 1 ? 1 : 0;
                options->check_program = options->check_program == 1 ? 1 : 0;
                options->model_check = options->model_check == 1 ? 1 : 0;
            }
        } else if (choice == "a") {
            port = selected_port(port);
            // Without an attempt_connection operation the box reports the connection as
            // impossible.
            dialog_result_box(
                ops && ops->attempt_connection ? ops->attempt_connection(port, firmware) : CONNECTION_IMPOSSIBLE, ops);
        } else if (choice == "o") {
            // Without accept the result stays 0, and the dialog still closes.
            if (ops && ops->accept)
                result = ops->accept(selected_port(port), firmware);
            break;
        } else if (choice == "c") {
            // Any answer that matches no branch above falls through, and the loop prints the
            // dialog again.
            break;
        }
    }
    // Ends the prompt line left open by the last read.
    plat_console_write("\n");
    // Consumes an interrupt that closed the dialog, so it does not carry over to the next form,
    // where a pending interrupt would stop the module.
    console_take_interrupt();
    // From here a second interrupt stops the module again.
    console_set_shown(CONSOLE_DIALOG, 0);
    return result;
}
