// Message catalogue: every text of both programs, by number, in the user's
// language. Each program's own block counts from 1, the common block from
// 1000; common/message_ids.h names every text.
#pragma once

#include <cstdarg>

enum {
    LANGUAGE_GERMAN = 0x07,
    LANGUAGE_ENGLISH = 0x09,
    LANGUAGE_SPANISH = 0x0A,
    LANGUAGE_FRENCH = 0x0C,
    LANGUAGE_SWEDISH = 0x1D
};

// Loads text number into buffer (size bytes, cut to fit, always terminated).
// Returns the length, or 0 when the number has no text (buffer left empty).
int catalogue_load(unsigned number, char *buffer, int size);
// Loads format number (into a 1024-character buffer) and fills it printf-style.
int catalogue_format(char *buffer, int size, unsigned number, ...);
int catalogue_vformat(char *buffer, int size, unsigned number, va_list values);

// One text of the built-in table, as generated from common/catalogue/*.txt.
struct catalogue_entry {
    unsigned short language;
    unsigned short number;
    const char *text;  // Windows-1252
};
// The program's table (its own block and the common block), ended by an entry
// with number 0.
extern const catalogue_entry catalogue_table[];

// Looks a text up in the built-in table for language, falling back to
// English and then to any language, as the resource lookup does.
const char *catalogue_table_text(unsigned number, int language);
// Forces the language of table lookups (tests); -1 goes back to the user's.
void catalogue_set_language(int language);
