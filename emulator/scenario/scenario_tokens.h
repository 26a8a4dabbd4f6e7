// The scenario text's lowest level: how the text is cut into items and each
// item into tokens, and how a number is written. Every reader of scenario
// text (the scenario itself, and the usbredir server's unplug points) goes
// through these, so one spelling means one thing everywhere.
#ifndef EMU_SCENARIO_TOKENS_H
#define EMU_SCENARIO_TOKENS_H

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

// One ';'- or newline-separated item, comment removed, blanks trimmed.
struct item_text {
    std::string text;
    unsigned line;
};

struct token {
    std::string text;  // as written, quotes included
    std::string key;   // before the first '=', or the whole word
    std::string value; // after the first '=', quotes removed
    bool has_value = false;
    bool quoted = false;    // the value was written in quotes (so may be empty)
    std::string bad_escape; // the first \x in a quoted value without two hex digits after it
};

// The text without its leading and trailing blanks.
std::string trim(const std::string &text);

// Splits the text into items, separated by ';' or a newline, comments
// removed, blanks trimmed. Quotes protect ';', '#' and blanks; a quote left
// open at the end of its line, or a control byte anywhere, is an error.
bool split_items(const std::string &text, std::vector<item_text> &items, std::string &error);

// Splits one item into its blank-separated tokens.
std::vector<token> split_tokens(const std::string &item);

// Decimal or 0x-prefixed hexadecimal, within 32 bits; with `signed_ok` a
// leading '-' gives the two's complement (down to -2^31). Nothing else: no
// sign but that '-', no blank, and no decimal with a leading zero (010),
// which would read as octal elsewhere.
bool parse_number(const std::string &text, std::uint32_t &out, bool signed_ok);

} // namespace emu

#endif
