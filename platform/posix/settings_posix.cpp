// Linux forms of the dialogue module's settings storage: a settings file in
// place of the registry, and INI files read and written by the rules of the
// Windows profile functions.
#include "platform/platform_link.h"

#include "platform/platform.h"
#include "platform/profile_number.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

enum {
    STORE_ENTRIES = 64,  // values of the user's settings file
    STORE_NAME_MAX = 64,
    // Longer than any value is read as (a device path of 259 characters), so
    // that a value too long for its reader reaches it too long, not cut to fit.
    STORE_VALUE_MAX = 1024,
    SETTINGS_FILE_MAX = PLAT_SETTINGS_FILE_MAX,  // larger settings or INI files are refused
    PATH_BUFFER = 4096,
    NEW_NAME_MAX = PATH_BUFFER + 48,  // the path, a dot, the process number, a count, ".tmp"
};

// Editors on Windows may begin a UTF-8 file with this mark.
static const char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";

// --- small file helpers -------------------------------------------------------------

enum file_read_result { FILE_READ = 0, FILE_UNREADABLE = -1, FILE_TOO_LARGE = -2, FILE_NOT_A_FILE = -3 };

static plat_file_result refused_cause;  // of the last FILE_NOT_A_FILE

// The whole file into text: FILE_READ, FILE_UNREADABLE (also when missing),
// FILE_TOO_LARGE, or FILE_NOT_A_FILE for a folder, a pipe, a device or a loop
// of links, which is never opened for reading (a pipe would wait for ever).
static file_read_result read_whole_file(const char *path, std::string *text)
{
    char *bytes = nullptr;
    uint64_t length = 0;
    plat_file_result read = plat_file_read_whole(path, SETTINGS_FILE_MAX, 0, &bytes, &length);
    if (read == PLAT_FILE_OK)
        text->assign(bytes, (size_t)length);
    free(bytes);
    switch (read) {
    case PLAT_FILE_OK: return FILE_READ;
    case PLAT_FILE_TOO_LARGE: return FILE_TOO_LARGE;
    case PLAT_FILE_IS_FOLDER:
    case PLAT_FILE_NOT_REGULAR:
    case PLAT_FILE_LINK_LOOP: refused_cause = read; return FILE_NOT_A_FILE;
    default: return FILE_UNREADABLE;
    }
}

// The plat_settings_result of a settings file that was not read.
static plat_settings_result unread_result(file_read_result read)
{
    return read == FILE_TOO_LARGE    ? PLAT_SETTINGS_TOO_LARGE
           : read == FILE_NOT_A_FILE ? PLAT_SETTINGS_NOT_A_FILE
                                     : PLAT_SETTINGS_UNAVAILABLE;
}

plat_file_result plat_settings_refused_cause(void)
{
    return refused_cause;
}

// Replaces path with text through a new file beside it, made under a name no
// file has (a link in its place is never followed) and renamed over path once
// complete, so that a failed write never leaves half a file.
static plat_settings_result write_whole_file(const char *path, const std::string &text)
{
    char name[NEW_NAME_MAX];
    plat_file_result cause;
    plat_file *file = plat_file_create_beside(path, name, sizeof name, &cause);
    if (!file)
        return PLAT_SETTINGS_UNAVAILABLE;
    bool written = plat_file_write(file, text.data(), text.size()) == PLAT_FILE_OK;
    written = plat_file_close(file) == PLAT_FILE_OK && written;
    if (!written || plat_file_replace(name, path) != PLAT_FILE_OK) {
        plat_file_remove(name);
        return PLAT_SETTINGS_UNAVAILABLE;
    }
    return PLAT_SETTINGS_OK;
}

// Lines end with CR LF, LF or a lone CR (as older Mac editors write them).
struct text_line {
    size_t start, end;  // the line in the text, its end excluded
};

// Where the lines of a file's text begin: after a byte order mark.
static size_t text_start(const std::string &text)
{
    return text.compare(0, sizeof BYTE_ORDER_MARK - 1, BYTE_ORDER_MARK) == 0 ? sizeof BYTE_ORDER_MARK - 1 : 0;
}

static bool next_line(const std::string &text, size_t *position, text_line *line)
{
    if (*position >= text.size())
        return false;
    size_t end = text.find_first_of("\r\n", *position);
    if (end == std::string::npos)
        end = text.size();
    line->start = *position;
    line->end = end;
    *position = end;
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
        *position += 2;
    else if (end < text.size())
        *position += 1;
    return true;
}

// The line end that lines added to text get: the file's own.
static const char *line_end_of(const std::string &text)
{
    size_t end = text.find_first_of("\r\n");
    if (end == std::string::npos || text[end] == '\n')
        return "\n";
    return end + 1 < text.size() && text[end + 1] == '\n' ? "\r\n" : "\r";
}

static std::string trim(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

static bool same_name(const std::string &a, const char *b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// --- the user's settings file ---------------------------------------------------------
// $XDG_CONFIG_HOME/VOSK/ORVAN7/target19.conf (or ~/.config/...): one
// "name=value" a line, the registry's value names; '#' or ';' begin a comment.

static const char STORE_FOLDERS[][8] = {"VOSK", "ORVAN7"};
static const char STORE_FILE[] = "target19.conf";

struct store_entry {
    char name[STORE_NAME_MAX];
    char value[STORE_VALUE_MAX];
};
static store_entry store[STORE_ENTRIES];
static int store_count;

// The folder of the store, or false when neither variable gives one.
static bool store_folder(std::string *folder)
{
    const char *config = getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') {
        *folder = config;
    } else {
        const char *home = getenv("HOME");
        if (!home || home[0] != '/')
            return false;
        *folder = std::string(home) + "/.config";
    }
    for (const char *part : STORE_FOLDERS)
        *folder += std::string("/") + part;
    return folder->size() < PATH_BUFFER / 2;
}

static bool store_path(std::string *path)
{
    if (!store_folder(path))
        return false;
    *path += std::string("/") + STORE_FILE;
    return true;
}

static void copy_cut(char *buffer, size_t size, const char *text)
{
    snprintf(buffer, size, "%s", text ? text : "");
}

plat_settings_result plat_user_settings_open_read(void)
{
    store_count = 0;
    std::string path, text;
    if (!store_path(&path))
        return PLAT_SETTINGS_UNAVAILABLE;
    file_read_result read = read_whole_file(path.c_str(), &text);
    if (read != FILE_READ)
        return unread_result(read);
    size_t position = text_start(text);
    text_line at;
    while (store_count < STORE_ENTRIES && next_line(text, &position, &at)) {
        std::string line = trim(text.substr(at.start, at.end - at.start));
        size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || line[0] == ';' || equals == std::string::npos)
            continue;
        std::string name = trim(line.substr(0, equals));
        if (name.empty() || name.size() >= STORE_NAME_MAX)
            continue;
        copy_cut(store[store_count].name, STORE_NAME_MAX, name.c_str());
        copy_cut(store[store_count].value, STORE_VALUE_MAX, trim(line.substr(equals + 1)).c_str());
        store_count++;
    }
    return PLAT_SETTINGS_OK;
}

static const char *store_value(const char *name)
{
    // A name given twice keeps its later value, as an edited file would mean.
    for (int i = store_count - 1; i >= 0; i--)
        if (strcmp(store[i].name, name) == 0)
            return store[i].value;
    return nullptr;
}

// A 32-bit number in decimal or 0x hexadecimal, as a DWORD value holds it;
// anything else is a value of another type. A number beyond 32 bits is the
// largest one, still large: a port above 4 counts as 4, a flag as 1.
static bool store_number(const char *text, uint32_t *value)
{
    if (!text || !*text)
        return false;
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    if (!*text)
        return false;
    uint64_t result = 0;
    for (; *text; text++) {
        int digit;
        if (*text >= '0' && *text <= '9')
            digit = *text - '0';
        else if (base == 16 && *text >= 'a' && *text <= 'f')
            digit = *text - 'a' + 10;
        else if (base == 16 && *text >= 'A' && *text <= 'F')
            digit = *text - 'A' + 10;
        else
            return false;
        result = result * (uint64_t)base + (uint64_t)digit;
        if (result > UINT32_MAX)
            result = UINT32_MAX;
    }
    *value = (uint32_t)result;
    return true;
}

plat_settings_result plat_user_setting_read(const char *name, uint32_t *value)
{
    return store_number(store_value(name), value) ? PLAT_SETTINGS_OK : PLAT_SETTINGS_UNAVAILABLE;
}

plat_settings_result plat_user_setting_read_text(const char *name, char *buffer, size_t size)
{
    const char *text = store_value(name);
    if (!text || size == 0)
        return PLAT_SETTINGS_UNAVAILABLE;
    copy_cut(buffer, size, text);
    return PLAT_SETTINGS_OK;
}

void plat_user_settings_close(void)
{
    store_count = 0;
}

void plat_user_settings_place(char *buffer, size_t size)
{
    std::string path;
    copy_cut(buffer, size, store_path(&path) ? path.c_str() : "~/.config/VOSK/ORVAN7/target19.conf");
}

// Makes the store's folders (only ours below the configuration folder).
static bool make_store_folder(void)
{
    std::string folder;
    if (!store_folder(&folder))
        return false;
    for (size_t slash = 1; slash <= folder.size(); slash++) {
        if (slash < folder.size() && folder[slash] != '/')
            continue;
        std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// Sets name=value in the file's text, replacing the line of the name when
// there is one and keeping every other line, its line ends and a byte order
// mark.
static void set_line(std::string *text, const char *name, const std::string &value)
{
    const char *line_end = line_end_of(*text);
    size_t position = text_start(*text);
    std::string result = text->substr(0, position);
    bool done = false;
    text_line at;
    while (next_line(*text, &position, &at)) {
        std::string body = trim(text->substr(at.start, at.end - at.start));
        size_t equals = body.find('=');
        bool comment = !body.empty() && (body[0] == '#' || body[0] == ';');
        if (!comment && equals != std::string::npos && trim(body.substr(0, equals)) == name) {
            if (!done)
                result += std::string(name) + "=" + value + line_end;
            done = true;
        } else {
            result += text->substr(at.start, position - at.start);
            if (at.end == position)  // the last line, without its end
                result += line_end;
        }
    }
    if (!done)
        result += std::string(name) + "=" + value + line_end;
    *text = result;
}

plat_settings_result plat_user_settings_write(const char *names[], const uint32_t values[], int count)
{
    std::string path, text;
    if (!store_path(&path) || !make_store_folder())
        return PLAT_SETTINGS_UNAVAILABLE;
    if (read_whole_file(path.c_str(), &text) != FILE_READ) {
        if (access(path.c_str(), F_OK) == 0)
            return PLAT_SETTINGS_UNAVAILABLE;  // there but unreadable or too large: left alone
        text.clear();
    }
    for (int i = 0; i < count; i++)
        set_line(&text, names[i], std::to_string(values[i]));
    return write_whole_file(path.c_str(), text);
}

plat_settings_result plat_user_settings_write_text(const char *name, const char *value)
{
    std::string path, text;
    if (!value || strpbrk(value, "\r\n") || !store_path(&path) || !make_store_folder())
        return PLAT_SETTINGS_UNAVAILABLE;
    if (read_whole_file(path.c_str(), &text) != FILE_READ) {
        if (access(path.c_str(), F_OK) == 0)
            return PLAT_SETTINGS_UNAVAILABLE;
        text.clear();
    }
    set_line(&text, name, value);
    return write_whole_file(path.c_str(), text);
}

// --- INI files ----------------------------------------------------------------------------
// Sections and keys compare without regard to case; a value in double quotes
// loses them; lines beginning with ';' are comments.

// Is this line the header of section? Sets *header when it is any header.
static bool section_header(const std::string &line, const char *section, bool *header)
{
    std::string body = trim(line);
    *header = body.size() >= 2 && body[0] == '[';
    if (!*header)
        return false;
    size_t close = body.find(']');
    if (close == std::string::npos)
        return false;
    return same_name(trim(body.substr(1, close - 1)), section);
}

static bool key_line(const std::string &line, const char *key, std::string *value)
{
    std::string body = trim(line);
    if (body.empty() || body[0] == ';')
        return false;
    size_t equals = body.find('=');
    if (equals == std::string::npos || !same_name(trim(body.substr(0, equals)), key))
        return false;
    *value = trim(body.substr(equals + 1));
    if (value->size() >= 2 && (*value)[0] == '"' && value->back() == '"')
        *value = value->substr(1, value->size() - 2);
    return true;
}

plat_settings_result plat_ini_file_state(const char *path)
{
    std::string text;
    file_read_result read = path ? read_whole_file(path, &text) : FILE_UNREADABLE;
    return read == FILE_TOO_LARGE || read == FILE_NOT_A_FILE ? unread_result(read) : PLAT_SETTINGS_OK;
}

// The value of key in section of the INI file at path, as the first line
// that names it gives it; false when the file or the key is not there.
static bool ini_find_value(const char *path, const char *section, const char *key, std::string *value)
{
    std::string text;
    if (read_whole_file(path, &text) != FILE_READ)
        return false;
    bool inside = false;
    size_t position = text_start(text);
    text_line line;
    while (next_line(text, &position, &line)) {
        std::string body = text.substr(line.start, line.end - line.start);
        bool header;
        bool match = section_header(body, section, &header);
        if (header) {
            inside = match;
            continue;
        }
        if (inside && key_line(body, key, value))
            return true;
    }
    return false;
}

plat_settings_result plat_ini_read_text(const char *path, const char *section, const char *key, char *buffer,
                                        size_t size)
{
    std::string value;
    if (!path || size == 0 || !ini_find_value(path, section, key, &value))
        return PLAT_SETTINGS_UNAVAILABLE;
    copy_cut(buffer, size, value.c_str());
    return PLAT_SETTINGS_OK;
}

int32_t plat_ini_read_int(const char *path, const char *section, const char *key, int32_t fallback)
{
    std::string value;
    if (!path || !ini_find_value(path, section, key, &value))
        return fallback;
    return profile_number(value.c_str());
}

plat_settings_result plat_ini_write(const char *path, const char *section, const char *key, const char *value)
{
    std::string text;
    if (!path)
        return PLAT_SETTINGS_UNAVAILABLE;
    if (read_whole_file(path, &text) != FILE_READ) {
        if (access(path, F_OK) == 0)
            return PLAT_SETTINGS_UNAVAILABLE;
        text.clear();  // a new file; its folder must exist
    }
    std::string entry = std::string(key) + "=" + value;
    bool inside = false, found_section = false;
    size_t insert_at = std::string::npos;  // after the section's last non-blank line
    text_line found = {std::string::npos, 0};
    size_t position = text_start(text);
    text_line line;
    while (next_line(text, &position, &line)) {
        std::string body = text.substr(line.start, line.end - line.start);
        bool header;
        bool match = section_header(body, section, &header);
        if (header) {
            if (inside)
                break;
            inside = match;
            if (match) {
                found_section = true;
                insert_at = position;
            }
            continue;
        }
        if (!inside)
            continue;
        std::string old;
        if (key_line(body, key, &old)) {
            if (found.start == std::string::npos) {
                found = line;
            } else {
                // A second line of the key (as an earlier save could add to a
                // file of other line ends) goes: the file keeps one.
                text.erase(line.start, position - line.start);
                position = line.start;
            }
            continue;
        }
        if (!trim(body).empty())
            insert_at = position;
    }
    if (found.start != std::string::npos) {
        text.replace(found.start, found.end - found.start, entry);
        return write_whole_file(path, text);
    }
    // New lines end the way the file's lines do.
    const char *end = line_end_of(text);
    size_t old_size = text.size();
    if (text.size() > text_start(text) && text.back() != '\n' && text.back() != '\r')
        text += end;
    if (!found_section) {
        text += "[" + std::string(section) + "]" + end + entry + end;
    } else {
        if (insert_at >= old_size)  // after the last line, and the end it was given
            insert_at = text.size();
        text.insert(insert_at, entry + end);
    }
    return write_whole_file(path, text);
}
