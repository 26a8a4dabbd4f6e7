// Which adapters a station's run may list: the value of PPC405_JTAG_ADAPTER,
// read by our D2XX layers for Linux when they build the listing, parsed
// here once for both. The rows a selection keeps are d2xx_listing.h's to
// say. The vendor's driver reads no such variable, and neither does our
// FTD2XX.dll: on Windows every value reads as unset.
//
//   serial=S             the chip whose USB serial number is S (all of its
//                        interfaces), or the one row whose listed serial is
//                        S (an interface's, letter included, on a chip of
//                        several)
//   port=B-P[.P...]      the chip on bus B at port path P.P..., as sysfs
//                        names the device ("1-2", "3-1.4.2")
//   unset or empty       every adapter, as without the variable
//
// Any other value is refused: the listing fails with FT_INVALID_PARAMETER
// after one line on standard error that names the variable and shows the
// value, each byte outside printable ASCII as \xHH.
#ifndef PPC405_ADAPTER_SELECTION_H
#define PPC405_ADAPTER_SELECTION_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "d2xx.h"

namespace adapter_selection {

const char VARIABLE[] = "PPC405_JTAG_ADAPTER";

// A USB string descriptor holds at most 126 UTF-16 units: no serial number
// is longer.
const std::size_t SERIAL_LIMIT = 126;
// USB allows seven hub levels below the root hub; bus numbers and ports are
// one byte each, from 1.
const std::size_t PORT_DEPTH_LIMIT = 7;
const unsigned NUMBER_LIMIT = 255;

struct selection {
    enum class by { everything, serial, port };
    by kind = by::everything;
    std::string serial;              // by::serial
    std::uint8_t bus = 0;            // by::port
    std::vector<std::uint8_t> ports; // by::port, from the root hub down
};

// A byte as a device text is shown in the listing: printable ASCII as it
// stands, every other byte as \xHH, so that nothing reaches a terminal as a
// control sequence.
inline std::string shown_text(const std::string &text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7E) {
            shown += c;
        } else {
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 0xF];
        }
    }
    return shown;
}

// A decimal number from 1 to NUMBER_LIMIT without leading zeros, as the
// kernel writes bus numbers and ports, from `text` at `at`; `at` is left
// after it.
inline bool parse_number(const std::string &text, std::size_t &at, std::uint8_t &out)
{
    unsigned value = 0;
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
        value = value * 10 + static_cast<unsigned>(text[at] - '0');
        ++at;
    }
    if (at == start || text[start] == '0' || value > NUMBER_LIMIT) {
        return false;
    }
    out = static_cast<std::uint8_t>(value);
    return true;
}

inline bool parse_port_path(const std::string &path, selection &out)
{
    std::size_t at = 0;
    if (!parse_number(path, at, out.bus) || at >= path.size() || path[at] != '-') {
        return false;
    }
    char separator = '-';
    while (at < path.size() && path[at] == separator && out.ports.size() < PORT_DEPTH_LIMIT) {
        ++at;
        std::uint8_t port = 0;
        if (!parse_number(path, at, port)) {
            return false;
        }
        out.ports.push_back(port);
        separator = '.';
    }
    return at == path.size();
}

// A serial number as a value may give it: 1 to SERIAL_LIMIT bytes of
// printable ASCII.
inline bool serial_well_formed(const std::string &serial)
{
    if (serial.empty() || serial.size() > SERIAL_LIMIT) {
        return false;
    }
    for (const char c : serial) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) {
            return false;
        }
    }
    return true;
}

// The selection `value` names; false when it is in none of the forms.
inline bool parse(const std::string &value, selection &out)
{
    out = selection();
    if (value.empty()) {
        return true;
    }
    const std::string serial_key = "serial=";
    const std::string port_key = "port=";
    if (value.compare(0, serial_key.size(), serial_key) == 0) {
        out.kind = selection::by::serial;
        out.serial = value.substr(serial_key.size());
        return serial_well_formed(out.serial);
    }
    if (value.compare(0, port_key.size(), port_key) == 0) {
        out.kind = selection::by::port;
        return parse_port_path(value.substr(port_key.size()), out);
    }
    return false;
}

// The line that refuses `value`.
inline std::string refusal(const std::string &value)
{
    return std::string(VARIABLE) + "=\"" + shown_text(value) + "\": not serial=S or port=B-P[.P...]";
}

// The selection the environment names, at the listing. FT_OK, or
// FT_INVALID_PARAMETER after the refusal on standard error.
inline FT_STATUS from_environment(selection &out)
{
    out = selection();
#ifdef _WIN32
    return FT_OK;
#else
    const char *value = std::getenv(VARIABLE);
    if (value == nullptr || parse(value, out)) {
        return FT_OK;
    }
    out = selection();
    std::fprintf(stderr, "%s\n", refusal(value).c_str());
    return FT_INVALID_PARAMETER;
#endif
}

} // namespace adapter_selection

#endif
