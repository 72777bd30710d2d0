// Reading a compiled program back from its folder: _MAIN.BIN and _MAIN.K
// become the program text that compiles to them, or a drawing of the grid,
// on standard output; _MAIN.REC names the model and _MAIN.DBG the names that
// the text gives in comments.
#pragma once

enum decompile_result {
    DECOMPILE_DONE = 0,
    DECOMPILE_REFUSED = -1  // a file missing, unreadable or no compilation's: one message on standard error
};

enum decompile_form {
    DECOMPILE_TEXT,    // the program text
    DECOMPILE_DRAWING  // every ladder line as the grid holds it
};

// Reads the compiled program in folder, which is either the project folder
// (the files in its BIN/ZUZOV2) or the folder of the files itself, for model
// (NULL: the model its _MAIN.REC names, and without a record the compiler's
// default), and writes form to standard output. DECOMPILE_DONE, or
// DECOMPILE_REFUSED after the message that says what and where.
decompile_result decompile_folder(const char *folder, const char *model, decompile_form form);
