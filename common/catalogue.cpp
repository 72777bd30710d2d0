/*
 * Fetches numbered texts from the platform's string resources or, when those are absent or a
 * language is forced, from the built-in table, then fills format texts printf-style;
 * catalogue_format and catalogue_vformat build on catalogue_load, and forced_language is the only
 * shared state.
 */
#include "common/catalogue.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

enum { FORMAT_BUFFER = 1024 };

// -1 means none forced; any value from 0 up makes catalogue_load skip the resources and search the
// table for that language alone.
static int forced_language = -1;

void catalogue_set_language(int language)
{
    forced_language = language;
}

// The resource lookup's order: the wanted language, then English, then the
// first language that has the number.
const char *catalogue_table_text(unsigned number, int language)
{
    const char *english = nullptr;
    const char *any = nullptr;
    for (const catalogue_entry *entry = catalogue_table; entry->number != 0; entry++) {
        if (entry->number != number)
            continue;
        if (entry->language == language)
            return entry->text;
        // english ends up with the last English entry of the number, any with its first entry in
        // any language.
        if (entry->language == LANGUAGE_ENGLISH)
            english = entry->text;
        if (!any)
            any = entry->text;
    }
    return english ? english : any;
}

int catalogue_load(unsigned number, char *buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    buffer[0] = 0;
    if (forced_language < 0) {
        int length = plat_load_string(number, buffer, size);
        if (length != PLAT_NO_STRING_RESOURCES)
            return length;
    }
    int language = forced_language >= 0 ? forced_language : plat_user_language();
    const char *text = catalogue_table_text(number, language);
    if (!text)
        return 0;
    snprintf(buffer, (size_t)size, "%s", text);
    return (int)strlen(buffer);
}

int catalogue_vformat(char *buffer, int size, unsigned number, va_list values)
{
    char format[FORMAT_BUFFER];
    // Loaded before buffer is checked; an unknown number leaves format empty, so the result is an
    // empty text.
    catalogue_load(number, format, sizeof format);
    if (!buffer || size <= 0)
        return 0;
    int length = vsnprintf(buffer, (size_t)size, format, values);
    if (length < 0) {
        buffer[0] = 0;
        return 0;
    }
    // vsnprintf returns the untruncated length: with size 8 and a 20-character result this gives
    // 7, the characters actually stored.
    return length < size ? length : size - 1;
}

int catalogue_format(char *buffer, int size, unsigned number, ...)
{
    va_list values;
    va_start(values, number);
    int length = catalogue_vformat(buffer, size, number, values);
    va_end(values);
    return length;
}
