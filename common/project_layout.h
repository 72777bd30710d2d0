// Where the files of a project lie: the program text and the compiler's
// outputs in <project>/BIN/ZUZOV2/_MAIN.<ext>, the symbol file in
// <project>/SYMBOLS/_MAIN.SYM, with the platform's path separator.
#pragma once

#include <cstddef>

// Extensions of the files in the target folder.
constexpr char PROJECT_EXT_PROGRAM[] = ".ZL2";
constexpr char PROJECT_EXT_IMAGE[] = ".BIN";
constexpr char PROJECT_EXT_PARAMETERS[] = ".K";
constexpr char PROJECT_EXT_DEBUG[] = ".DBG";
constexpr char PROJECT_EXT_LISTING[] = ".LAP";

// Writes "<project>/BIN/ZUZOV2/_MAIN<extension>" (extension with its dot)
// into buffer, cut to size. Returns the length of the whole path, as snprintf
// does: the path fits when that is below size.
int project_main_path(char *buffer, size_t size, const char *project, const char *extension);
// Writes "<project>/SYMBOLS/_MAIN.SYM" likewise.
int project_symbol_path(char *buffer, size_t size, const char *project);
