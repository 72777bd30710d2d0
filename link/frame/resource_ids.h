// Resources of rellink that its own code refers to: the settings dialog and
// the tray icons, both named resources, and the dialog's control ids. Read by
// the resource compiler as well as by the C++ code, so only #define here.
#ifndef RELLINK_RESOURCE_IDS_H
#define RELLINK_RESOURCE_IDS_H

// The settings dialog, resource name IDD_PROP. OK is 1 and Cancel 2.
#define IDC_DEFINE_DEFAULT     3   // "Define as parameters by default"
#define IDC_ATTEMPT_CONNECTION 4   // "Attempt connection"
#define IDC_USE_DEFAULT        5   // "Use the parameters by default"
#define IDC_PORT_LIST          26  // COM1..COM4
#define IDC_NEW_FIRMWARE       31  // "Firmware>=4"
#define IDC_FAST_DOWNLOAD      32  // "Fast download"
#define IDC_CHECK_PROGRAM      33  // "Check the program when connecting"
#define IDC_MODEL_CHECK        34  // "Refuse a program of another model"

#ifndef RC_INVOKED
// Names of the resources as the code loads them.
#define SETTINGS_DIALOG_RESOURCE "IDD_PROP"
// The tray icon of activity state n (0..3) is named "SHOWCOM" followed by n.
#define TRAY_ICON_RESOURCE_PREFIX "SHOWCOM"
#endif

#endif
