/*
 * Cuts scenario text into items, items into key and value tokens, and numbers into 32-bit values.
 * split_items goes over the text one character at a time, dropping comments but leaving quotes and
 * escapes as written, since split_tokens needs them to find values and decode bytes. Both follow
 * the same quoting, and an item from split_items has its quotes balanced. Malformed escapes are
 * only noted in the token, for the caller to refuse.
 */
#include "scenario_tokens.h"

#include <cctype>
#include <cstdio>

namespace emu {

std::string trim(const std::string &text)
{
    const char *blanks = " \t\r\f\v";
    const std::size_t first = text.find_first_not_of(blanks);
    // Text of nothing but blanks has no first or last character to cut between.
    if (first == std::string::npos) {
        return std::string();
    }
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

bool split_items(const std::string &text, std::vector<item_text> &items, std::string &error)
{
    unsigned line = 1;
    std::string current;
    bool quoted = false;
    bool comment = false;
    // Empty items are dropped, so `;;` or a line holding only a comment yields nothing. An item
    // cannot span lines, so the current line is also the one it began on.
    auto finish = [&]() {
        std::string item = trim(current);
        if (!item.empty()) {
            items.push_back(item_text{item, line});
        }
        current.clear();
    };
    for (char c : text) {
        // A control byte would go on into messages and device texts raw;
        // \xHH in a quoted value gives any byte in printable text.
        const unsigned char byte = static_cast<unsigned char>(c);
        // Tested before comments are skipped, so a control byte is refused there too. Bytes from
        // 0x80 up pass.
        if ((byte < 0x20 && c != '\n' && c != '\t' && c != '\r' && c != '\f' && c != '\v') || byte == 0x7F) {
            char shown[8];
            std::snprintf(shown, sizeof shown, "0x%02X", byte);
            // `shown + 2` steps over the `0x`: byte 0x07 is shown as 0x07 and suggested as \x07.
            error = "line " + std::to_string(line) + ": control byte " + shown + " (write \\x" + (shown + 2) +
                    " inside quotes)";
            return false;
        }
        if (c == '\n') {
            if (quoted) {
                error = "line " + std::to_string(line) + ": item '" + trim(current) + "': unterminated quote";
                return false;
            }
            // The item must be stored before `line` goes up, or it would carry the next line's
            // number.
            finish();
            comment = false;
            ++line;
            continue;
        }
        if (comment) {
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == '#') {
            // What stands before the `#` stays in `current` until the newline; a `;` inside the
            // comment ends nothing.
            comment = true;
            continue;
        } else if (!quoted && c == ';') {
            finish();
            continue;
        }
        current += c;
    }
    if (quoted) {
        error = "line " + std::to_string(line) + ": item '" + trim(current) + "': unterminated quote";
        return false;
    }
    finish();
    return true;
}

// For example, `serial="A B"` is one token: `text` as written, `key` serial, `value` A B without
// quotes, `quoted` set.
std::vector<token> split_tokens(const std::string &item)
{
    std::vector<token> tokens;
    token current;
    bool in_token = false;
    bool quoted = false;
    bool after_equals = false;
    auto finish = [&]() {
        // A run of blanks calls this repeatedly; only the first call after a token has something
        // to store.
        if (in_token) {
            tokens.push_back(current);
        }
        current = token();
        in_token = false;
        after_equals = false;
    };
    for (std::size_t at = 0; at < item.size(); ++at) {
        const char c = item[at];
        const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
        if (blank && !quoted) {
            finish();
            continue;
        }
        in_token = true;
        // Inside quotes \xHH stands for the byte HH, so that any byte (NUL,
        // control bytes) can be given in printable text.
        if (quoted && after_equals && c == '\\' && at + 3 < item.size() && item[at + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(item[at + 2])) &&
            std::isxdigit(static_cast<unsigned char>(item[at + 3]))) {
            // Four characters of `text` become one byte of `value`: \x41 adds A. Moving on by 3
            // leaves the fourth step to the loop.
            current.text += item.substr(at, 4);
            current.value += static_cast<char>(std::stoi(item.substr(at + 2, 2), nullptr, 16));
            at += 3;
            continue;
        }
        if (quoted && after_equals && c == '\\' && at + 1 < item.size() && item[at + 1] == 'x' &&
            current.bad_escape.empty()) {
            // Takes up to two characters after the \x, stopping at a closing quote, so the message
            // can show just the bad part, such as \x4.
            std::size_t end = at + 2;
            while (end < item.size() && end < at + 4 && item[end] != '"') {
                ++end;
            }
            current.bad_escape = item.substr(at, end - at);
        }
        current.text += c;
        if (c == '"') {
            quoted = !quoted;
            if (after_equals) {
                current.quoted = true;
            }
            continue;
        }
        // Only the first unquoted `=` splits: `a=1=2` has key a and value 1=2.
        if (c == '=' && !after_equals && !quoted) {
            after_equals = true;
            current.has_value = true;
            continue;
        }
        (after_equals ? current.value : current.key) += c;
    }
    finish();
    return tokens;
}

// `out` is written only on success; a refused number leaves it as it was.
bool parse_number(const std::string &text, std::uint32_t &out, bool signed_ok)
{
    std::size_t pos = 0;
    bool negative = false;
    if (signed_ok && pos < text.size() && text[pos] == '-') {
        negative = true;
        ++pos;
    }
    unsigned base = 10;
    // Needs a digit after the prefix; a bare `0x` is taken as decimal and refused for its leading
    // zero.
    if (text.size() - pos > 2 && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
        base = 16;
        pos += 2;
    }
    if (pos >= text.size()) {
        return false;
    }
    // 010 is 8 to a reader who takes a leading zero for octal and 10 to one
    // who does not: a decimal number starts with its first non-zero digit.
    if (base == 10 && text[pos] == '0' && pos + 1 < text.size()) {
        return false;
    }
    std::uint64_t value = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        if (digit >= base) {
            return false;
        }
        value = value * base + digit;
        // Checked after each digit, so the 64-bit value cannot wrap however long the text is.
        if (value > 0xFFFFFFFFull) {
            return false;
        }
    }
    if (negative) {
        if (value > 0x80000000ull) {
            return false;
        }
        // -1 becomes 0xFFFFFFFF; the mask brings -0 back from 0x100000000 to 0.
        value = (0x100000000ull - value) & 0xFFFFFFFFull;
    }
    out = static_cast<std::uint32_t>(value);
    return true;
}

} // namespace emu
