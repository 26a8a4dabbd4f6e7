// One device string, as the two places the Linux build's listing reads it
// from hold it: the string descriptor's UTF-16 units, and the UTF-8 the
// kernel writes to sysfs when it enumerates the device (measured in the `vm`
// tests' guest, whose Debian kernel reads the same units from the emulated
// chip). Both paths list the same bytes for each case, run through the
// hardware build in sysfs_files_test; the kernel's text is checked in
// vm_test.
#ifndef TESTS_LIBFTDI_STRING_CASES_H
#define TESTS_LIBFTDI_STRING_CASES_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace string_cases {

struct string_case {
    const char *name;
    std::vector<std::uint16_t> units; // the descriptor's, after its two header bytes
    std::string sysfs_text;           // the kernel's file, without its newline
    std::string listed;               // the field's bytes, up to its terminator
};

inline void PrintTo(const string_case &c, std::ostream *out)
{
    *out << c.name;
}

// A surrogate pair is one character, listed as one '?'; a surrogate without
// its partner is dropped; a unit 0 ends the string; Latin-1 is its byte.
inline const std::vector<string_case> &cases()
{
    static const std::vector<string_case> table = {
        {"pair_between_ascii",
         {0x41, 0xD83D, 0xDE00, 0x42},
         "A\xF0\x9F\x98\x80"
         "B",
         "A?B"},
        {"largest_pair",
         {0x41, 0xDBFF, 0xDFFF, 0x42},
         "A\xF4\x8F\xBF\xBF"
         "B",
         "A?B"},
        {"lone_high_surrogate", {0x41, 0xD800, 0x42}, "AB", "AB"},
        {"lone_low_surrogate", {0x41, 0xDE00, 0x42}, "AB", "AB"},
        {"high_surrogate_last", {0x41, 0x42, 0xD83D}, "AB", "AB"},
        {"high_surrogate_before_a_pair",
         {0x41, 0xD83D, 0xD83D, 0xDE00, 0x42},
         "A\xF0\x9F\x98\x80"
         "B",
         "A?B"},
        {"latin_1_and_beyond",
         {0x41, 0x00E9, 0x00FF, 0x0100, 0xFFFF, 0x42},
         "A\xC3\xA9\xC3\xBF\xC4\x80\xEF\xBF\xBF"
         "B",
         "A\xE9\xFF??B"},
        {"unit_0_ends_it", {0x41, 0x0000, 0x42}, "A", "A"},
    };
    return table;
}

// The scenario item that makes `units` the device's product string.
inline std::string product_units_item(const std::vector<std::uint16_t> &units)
{
    std::string item = "fault string=2 units=";
    for (std::size_t at = 0; at < units.size(); ++at) {
        item += (at == 0 ? "" : ",") + std::to_string(units[at]);
    }
    return item;
}

} // namespace string_cases

#endif
