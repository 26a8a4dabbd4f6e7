// A device string's text in a D2XX field (string_text.h).
#include "string_text.h"

#include <cstring>

namespace d2xx_libftdi {

namespace {

const unsigned long LATIN_1_LAST = 0xFF;

// UTF-16's surrogates: a high one (D800-DBFF) and a low one (DC00-DFFF)
// together stand for one character beyond U+FFFF, each carrying ten bits.
const unsigned SURROGATE_MASK = 0xF800;
const unsigned SURROGATE = 0xD800;
const unsigned LOW_SURROGATE_BIT = 0x0400;
const unsigned long FIRST_BEYOND_16_BITS = 0x10000;

// A character as the field holds it.
char field_byte(unsigned long code)
{
    return static_cast<char>(code <= LATIN_1_LAST ? code : '?');
}

unsigned unit_at(const unsigned char *bytes, std::size_t at)
{
    return static_cast<unsigned>(bytes[2 * at] | bytes[2 * at + 1] << 8);
}

bool is_surrogate(unsigned unit)
{
    return (unit & SURROGATE_MASK) == SURROGATE;
}

bool is_low_surrogate(unsigned unit)
{
    return is_surrogate(unit) && (unit & LOW_SURROGATE_BIT) != 0;
}

// The length of the well-formed UTF-8 sequence at `at` and its code point,
// or 0 when the bytes there are not one: a lead byte that begins no sequence
// (a continuation byte, C0, C1, F5 to FF), too few continuation bytes before
// the end, an overlong form (a character in more bytes than it needs), a
// UTF-16 surrogate (U+D800 to U+DFFF) or a code point beyond U+10FFFF.
std::size_t utf8_sequence(const std::string &utf8, std::size_t at, unsigned long &code)
{
    const auto lead = static_cast<unsigned char>(utf8[at]);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    // Per lead byte: the sequence's length, the lead's payload bits, and the
    // range the second byte must fall in, which rules out the overlong forms,
    // the surrogates and what lies beyond U+10FFFF.
    std::size_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
        second_low = lead == 0xE0 ? 0xA0 : 0x80;
        second_high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
        second_low = lead == 0xF0 ? 0x90 : 0x80;
        second_high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (utf8.size() - at < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(utf8[at + k]);
        const unsigned char low = k == 1 ? second_low : 0x80;
        const unsigned char high = k == 1 ? second_high : 0xBF;
        if (next < low || next > high) {
            return 0;
        }
        code = code << 6 | (next & 0x3Fu);
    }
    return length;
}

} // namespace

void put_utf16_text(const unsigned char *bytes, std::size_t units, char *field, std::size_t size)
{
    std::memset(field, 0, size);
    std::size_t out = 0;
    std::size_t at = 0;
    while (at < units && out + 1 < size) {
        const unsigned unit = unit_at(bytes, at++);
        if (unit == 0) {
            break;
        }
        unsigned long code = unit;
        if (is_surrogate(unit)) {
            if (is_low_surrogate(unit)) {
                continue;
            }
            if (at == units) {
                break;
            }
            // A high surrogate without a low one after it is dropped, and
            // the unit after it read as a unit of its own.
            const unsigned next = unit_at(bytes, at);
            if (!is_low_surrogate(next)) {
                continue;
            }
            ++at;
            // Which character beyond U+FFFF the pair is does not matter:
            // every one above U+00FF is shown alike.
            code = FIRST_BEYOND_16_BITS;
        }
        field[out++] = field_byte(code);
    }
}

void put_utf8_text(const std::string &utf8, char *field, std::size_t size)
{
    std::memset(field, 0, size);
    std::size_t out = 0;
    for (std::size_t at = 0; at < utf8.size() && out + 1 < size; ++out) {
        unsigned long code = 0;
        const std::size_t length = utf8_sequence(utf8, at, code);
        if (length == 0) {
            field[out] = '?';
            at += 1;
            continue;
        }
        field[out] = field_byte(code);
        at += length;
    }
}

} // namespace d2xx_libftdi
