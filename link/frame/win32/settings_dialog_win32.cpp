// The communication settings dialog IDD_PROP: the port list COM1..COM4, the
// firmware check box and the buttons that save, restore and try the
// settings. What each button does with the values is the caller's (ops);
// this file moves the values in and out of the controls.
#include "common/message_ids.h"
#include "link/frame/frame_ui.h"
#include "platform/platform_link.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "link/frame/resource_ids.h"

// The box texts come from the program's string table (the catalogue's
// resource form), read through the platform's own loader.
enum {
    PORT_COUNT = 4,
    CAPTION_SIZE = 128,  // the dialog's title, at most 127 characters
    TEXT_SIZE = 256,
    DETAIL_SIZE = 1024  // the line under a failed connection attempt
};

struct dialog_context {
    const char *title;  // appended to the dialog's caption
    uint32_t port;
    uint32_t firmware;
    const settings_dialog_ops *ops;
    int accept_result;  // what OK's save gave
};

static void fill_controls(HWND dialog, uint32_t port, uint32_t firmware, const settings_dialog_options *options)
{
    HWND list = GetDlgItem(dialog, IDC_PORT_LIST);
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    for (unsigned number = 1; number <= PORT_COUNT; number++) {
        char name[16];
        snprintf(name, sizeof name, "COM%u", number);
        SendMessageA(list, LB_ADDSTRING, 0, (LPARAM)name);
    }
    // A port outside the list selects nothing.
    SendMessageA(list, LB_SETCURSEL, (WPARAM)(port - 1), 0);
    CheckDlgButton(dialog, IDC_NEW_FIRMWARE, firmware == 1 ? BST_CHECKED : BST_UNCHECKED);
    if (options) {
        CheckDlgButton(dialog, IDC_FAST_DOWNLOAD, options->fast_download == 1 ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(dialog, IDC_CHECK_PROGRAM, options->check_program == 1 ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(dialog, IDC_MODEL_CHECK, options->model_check == 1 ? BST_CHECKED : BST_UNCHECKED);
    }
}

// No selection reads as port 1.
static void read_controls(HWND dialog, uint32_t *port, uint32_t *firmware, settings_dialog_options *options)
{
    LRESULT index = SendDlgItemMessageA(dialog, IDC_PORT_LIST, LB_GETCURSEL, 0, 0);
    uint32_t number = index == LB_ERR || index < 0 ? 1 : (uint32_t)index + 1;
    if (number > PORT_COUNT)
        number = PORT_COUNT;
    *port = number;
    *firmware = IsDlgButtonChecked(dialog, IDC_NEW_FIRMWARE) == BST_CHECKED ? 1 : 0;
    if (options) {
        options->fast_download = IsDlgButtonChecked(dialog, IDC_FAST_DOWNLOAD) == BST_CHECKED ? 1 : 0;
        options->check_program = IsDlgButtonChecked(dialog, IDC_CHECK_PROGRAM) == BST_CHECKED ? 1 : 0;
        options->model_check = IsDlgButtonChecked(dialog, IDC_MODEL_CHECK) == BST_CHECKED ? 1 : 0;
    }
}

// The dialog's own caption, in its language, followed by the caller's text
// (the module's version).
static void set_caption(HWND dialog, const char *suffix)
{
    char own[CAPTION_SIZE];
    if (GetWindowTextA(dialog, own, sizeof own) <= 0)
        own[0] = 0;
    char caption[CAPTION_SIZE + TEXT_SIZE];
    snprintf(caption, sizeof caption, "%s%s", own, suffix ? suffix : "");
    SetWindowTextA(dialog, caption);
}

static void attempt_connection(HWND dialog, const dialog_context *context)
{
    HCURSOR previous = SetCursor(LoadCursorA(NULL, (LPCSTR)IDC_WAIT));
    uint32_t port, firmware;
    read_controls(dialog, &port, &firmware, context->ops->options);
    connection_attempt result =
        context->ops->attempt_connection ? context->ops->attempt_connection(port, firmware) : CONNECTION_IMPOSSIBLE;
    SetCursor(previous ? previous : LoadCursorA(NULL, (LPCSTR)IDC_ARROW));
    char text[TEXT_SIZE + DETAIL_SIZE], caption[TEXT_SIZE];
    plat_load_string(result == CONNECTION_CORRECT ? RELLINK_MSG_CONNECTION_CORRECT : RELLINK_MSG_CONNECTION_IMPOSSIBLE,
                     text, TEXT_SIZE);
    // Under a failure, the line that names the device and the reason.
    const char *detail =
        result != CONNECTION_CORRECT && context->ops->attempt_detail ? context->ops->attempt_detail() : "";
    if (detail && detail[0])
        snprintf(text + strlen(text), sizeof text - strlen(text), "\n%.*s", static_cast<int>(DETAIL_SIZE - 2), detail);
    plat_load_string(RELLINK_MSG_MODULE_TITLE, caption, sizeof caption);
    MessageBoxA(dialog, text, caption,
                result == CONNECTION_CORRECT ? MB_ICONINFORMATION | MB_OK : MB_ICONERROR | MB_OK);
}

static INT_PTR CALLBACK dialog_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    dialog_context *context = (dialog_context *)GetWindowLongPtrA(dialog, DWLP_USER);
    switch (message) {
    case WM_INITDIALOG:
        context = (dialog_context *)lparam;
        SetWindowLongPtrA(dialog, DWLP_USER, (LONG_PTR)context);
        set_caption(dialog, context->title);
        fill_controls(dialog, context->port, context->firmware, context->ops->options);
        return TRUE;  // the focus goes to the first control that takes it
    case WM_COMMAND: {
        if (!context || HIWORD(wparam) != BN_CLICKED)
            return FALSE;
        const settings_dialog_ops *ops = context->ops;
        uint32_t port = context->port, firmware = context->firmware;
        switch (LOWORD(wparam)) {
        case IDOK:
            read_controls(dialog, &port, &firmware, ops->options);
            if (ops->accept)
                context->accept_result = ops->accept(port, firmware);
            EndDialog(dialog, IDOK);
            return TRUE;
        case IDCANCEL:  // also the close box
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        case IDC_DEFINE_DEFAULT:
            read_controls(dialog, &port, &firmware, ops->options);
            if (ops->define_default)
                ops->define_default(port, firmware);
            return TRUE;
        case IDC_USE_DEFAULT:
            if (ops->use_defaults) {
                ops->use_defaults(&port, &firmware);
                fill_controls(dialog, port, firmware, ops->options);
            }
            return TRUE;
        case IDC_ATTEMPT_CONNECTION: attempt_connection(dialog, context); return TRUE;
        default: return FALSE;
        }
    }
    default: return FALSE;
    }
}

int ui_settings_dialog(const char *title, uint32_t port, uint32_t firmware, const settings_dialog_ops *ops)
{
    static const settings_dialog_ops no_ops = {NULL, NULL, NULL, NULL, NULL, NULL, NULL};
    dialog_context context = {title, port, firmware, ops ? ops : &no_ops, 0};
    DialogBoxParamA(GetModuleHandleA(NULL), SETTINGS_DIALOG_RESOURCE, NULL, dialog_procedure, (LPARAM)&context);
    return context.accept_result;
}
