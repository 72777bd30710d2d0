#!/usr/bin/env python3
"""Writes the list of every catalogue text, by number and in the five
languages, into docs/messages.md, between its two marker lines (the page's
explanations around them stay as they are). Run it after changing
common/catalogue/*.txt:
    python3 docs/gen_messages.py            # rewrite the list
    python3 docs/gen_messages.py --check    # exit 1 when the page is out of date
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
CATALOGUE = os.path.join(SOURCE_DIR, "common", "catalogue")
PAGE = os.path.join(HERE, "messages.md")

sys.path.insert(0, CATALOGUE)
from gen_catalogue import read_language  # noqa: E402  (the build's own reader of the files)

BEGIN = ("<!-- begin of the list written by docs/gen_messages.py from common/catalogue/*.txt; "
         "edit the catalogue and run the script, not this list -->")
END = "<!-- end of the list written by docs/gen_messages.py -->"

# English first: it is the text every other language falls back to.
LANGUAGES = [("en", "English"), ("de", "Deutsch"), ("es", "Español"), ("fr", "Français"), ("sv", "Svenska")]
BLOCKS = [("relcomp", "relcomp"), ("rellink", "rellink"), ("common", "Both programs")]
LANGUAGE_NUMBER = 1069   # the language's own code, not a text that is shown


def code_span(text):
    """A catalogue text as a table cell: in a code span, '|' escaped for the
    table; a text of several lines (a help screen) by its first line and
    the number of its lines."""
    lines = [line.rstrip() for line in text.replace("\r", "\n").split("\n")]
    while lines and not lines[-1]:
        lines.pop()
    while lines and not lines[0]:
        lines.pop(0)
    more = " … (%d lines)" % len(lines) if len(lines) > 1 else ""
    text = lines[0].strip().replace("|", "\\|") if lines else ""
    return ("`` %s ``" if "`" in text else "`%s`") % text + more


def catalogue():
    """{language: {block: {number: text}}}."""
    return {code: read_language(os.path.join(CATALOGUE, code + ".txt")) for code, _ in LANGUAGES}


def generated_list(texts=None):
    texts = texts or catalogue()
    out = [BEGIN, "", "## Every text in five languages", "",
           "Every text of the catalogue, by number, as each language has it. A program shows the text",
           "of the user's language (see [Language](programs.md#language)); where that language has none,",
           "it shows the English text, marked here *as English*. The numbers of `relcomp`'s and",
           "`rellink`'s own texts overlap: look in the table of the program that showed the text.",
           "`%s`, `%u`, `%lu` and `%3u` stand for what the program fills in, `%%` for a percent sign."]
    english = texts["en"]
    for block, title in BLOCKS:
        numbers = sorted({n for code, _ in LANGUAGES for n in texts[code].get(block, {})} - {LANGUAGE_NUMBER})
        if not numbers:
            continue
        out += ["", "### %s" % title, "",
                "| No. | " + " | ".join(name for _, name in LANGUAGES) + " |",
                "|---|" + "---|" * len(LANGUAGES)]
        for number in numbers:
            cells = []
            for code, _ in LANGUAGES:
                text = texts[code].get(block, {}).get(number)
                if text is not None:
                    cells.append(code_span(text))
                else:
                    cells.append("*as English*" if number in english.get(block, {}) else "*none*")
            out.append("| %d | %s |" % (number, " | ".join(cells)))
    blocks = sorted({block for code, _ in LANGUAGES for block in texts[code]} - {block for block, _ in BLOCKS})
    if blocks:
        sys.exit("catalogue blocks the list does not know: %s" % ", ".join(blocks))
    out += ["", END]
    return "\n".join(out)


def page_with_list(page):
    """The page with its list replaced (or, when it has none yet, added at its end)."""
    listing = generated_list()
    start = page.find(BEGIN)
    if start < 0:
        return page.rstrip("\n") + "\n\n" + listing + "\n"
    end = page.find(END, start)
    if end < 0:
        sys.exit("%s: the end marker of the list is missing" % PAGE)
    return page[:start] + listing + page[end + len(END):]


def main():
    with open(PAGE, encoding="utf-8", newline="") as f:
        page = f.read()
    updated = page_with_list(page)
    if "--check" in sys.argv[1:]:
        if updated != page:
            print("%s is out of date: run python3 docs/gen_messages.py" % PAGE)
            return 1
        return 0
    if updated != page:
        with open(PAGE, "w", encoding="utf-8", newline="") as f:
            f.write(updated)
    return 0


if __name__ == "__main__":
    sys.exit(main())
