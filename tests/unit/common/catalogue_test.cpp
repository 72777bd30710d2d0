#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/catalogue.h"

namespace {

// The placeholders of a printf format in order ("%%" included).
std::vector<std::string> placeholders(const char *text)
{
    std::vector<std::string> found;
    for (const char *p = text; *p; p++) {
        if (*p != '%')
            continue;
        const char *start = p++;
        while (*p && strchr("0123456789.-+ #l", *p))
            p++;
        if (!*p)
            break;
        found.emplace_back(start, p + 1);
    }
    return found;
}

TEST(Catalogue, EveryLanguageHasTheEnglishPlaceholders)
{
    std::map<unsigned, const char *> english;
    for (const catalogue_entry *e = catalogue_table; e->number; e++)
        if (e->language == LANGUAGE_ENGLISH)
            english[e->number] = e->text;
    int checked = 0;
    for (const catalogue_entry *e = catalogue_table; e->number; e++) {
        ASSERT_TRUE(english.count(e->number)) << "no English text for " << e->number;
        EXPECT_EQ(placeholders(e->text), placeholders(english[e->number]))
            << "message " << e->number << " in language " << e->language;
        checked += e->language != LANGUAGE_ENGLISH;
    }
    EXPECT_GT(checked, 0);
}

// A text missing in one language shows in English to its users: every
// number, own block and common block alike, is there in all five.
TEST(Catalogue, EveryTextInFiveLanguages)
{
    std::map<unsigned, std::vector<int>> languages;
    for (const catalogue_entry *e = catalogue_table; e->number; e++)
        languages[e->number].push_back(e->language);
    for (const auto &entry : languages)
        EXPECT_EQ(entry.second.size(), 5u) << "message " << entry.first;
    EXPECT_EQ(std::string(catalogue_table_text(1069, LANGUAGE_SWEDISH)), "0x1D");
    EXPECT_EQ(std::string(catalogue_table_text(1069, LANGUAGE_GERMAN)), "0x07");
}

// On the Linux console a byte that begins a UTF-8 sequence is taken to be
// part of a file name in the user's UTF-8 and passed as it is; every other
// byte is Windows-1252. That holds only while no catalogue text has bytes
// that read as UTF-8 (as "\xDF\x85", a sharp s before an ellipsis, would).
TEST(Catalogue, NoTextReadsAsUtf8)
{
    auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    for (const catalogue_entry *e = catalogue_table; e->number; e++) {
        const unsigned char *p = (const unsigned char *)e->text;
        for (; *p; p++) {
            size_t length = *p >= 0xC2 && *p <= 0xDF   ? 2
                            : *p >= 0xE0 && *p <= 0xEF ? 3
                            : *p >= 0xF0 && *p <= 0xF4 ? 4
                                                       : 0;
            bool sequence = length > 0;
            for (size_t i = 1; sequence && i < length; i++)
                sequence = continuation(p[i]);
            EXPECT_FALSE(sequence) << "message " << e->number << " in language " << e->language << " at "
                                   << (const char *)p - e->text;
        }
    }
}

TEST(Catalogue, LookupInTheLanguageElseEnglish)
{
    catalogue_set_language(LANGUAGE_GERMAN);
    char text[128];
    catalogue_load(1036, text, sizeof text);
    EXPECT_STREQ(text, "Fehler");
    catalogue_set_language(0x11);  // a language the catalogue does not have
    catalogue_load(1036, text, sizeof text);
    EXPECT_STREQ(text, "error");
    catalogue_set_language(-1);
}

TEST(Catalogue, TextsAreCutToTheBuffer)
{
    catalogue_set_language(LANGUAGE_ENGLISH);
    char text[8];
    EXPECT_EQ(catalogue_load(1055, text, sizeof text), 7);
    EXPECT_STREQ(text, "Connect");
    EXPECT_EQ(catalogue_load(999, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    char line[64];
    catalogue_format(line, sizeof line, 1031, 3u, 0u);
    EXPECT_STREQ(line, "3 error(s), 0 warning(s)");
    catalogue_set_language(-1);
}

TEST(Catalogue, UserLanguageComesFromTheLocale)
{
    struct {
        const char *lang;
        const char *text;
    } cases[] = {{"fr_FR.UTF-8", "erreur"}, {"C", "error"}, {"sv_SE", nullptr}, {"de", nullptr}};
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    for (auto &c : cases) {
        setenv("LANG", c.lang, 1);
        char text[64];
        catalogue_load(1036, text, sizeof text);
        if (c.text)
            EXPECT_STREQ(text, c.text) << c.lang;
        else
            EXPECT_STRNE(text, "error") << c.lang;
    }
    unsetenv("LANG");
}

}  // namespace
