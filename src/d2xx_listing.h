// How every D2XX backend of ours lists the attached devices, written once:
// the order of the rows, each interface's strings in the driver's fixed-size
// fields, the detail call's flags and the listing calls' argument checks.
// The emulated library (and the emulated FTD2XX.dll) and the libftdi1 layer
// both build their listing on it, so a caller sees the same rows whichever
// is linked.
#ifndef PPC405_D2XX_LISTING_H
#define PPC405_D2XX_LISTING_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "adapter_selection.h"
#include "d2xx.h"

namespace d2xx_listing {

// ---------------------------------------------------------------------------
// Fields
// ---------------------------------------------------------------------------

// The sizes of the detail call's serial-number and description fields,
// terminator included.
const std::size_t SERIAL_FIELD_SIZE = 16;
const std::size_t DESCRIPTION_FIELD_SIZE = 64;

// The letter of interface `index`: 0 for A, up to 3 for D on an FT4232H.
inline char interface_letter(std::size_t index)
{
    return static_cast<char>('A' + index);
}

// A string as it stands in a field of `field_size` bytes: up to its first
// NUL, cut to leave room for the terminator, and on a chip of several
// interfaces marked with the interface's letter (`separator` and the letter
// after the text, " A" after a description, "A" after a serial number).
// The mark is never cut: the text gives way to it, so the rows of one chip
// always differ, even where the text is long enough to fill the field, and
// even where the device has no such string at all (the vendor's driver
// lists that as the mark alone).
inline std::string field_text(const std::string &text, std::size_t field_size, std::size_t index,
                              std::size_t interfaces, const char *separator)
{
    std::string shown = text.substr(0, text.find('\0'));
    std::string mark;
    if (interfaces > 1) {
        mark = separator;
        mark += interface_letter(index);
    }
    shown.resize(std::min(shown.size(), field_size - 1 - mark.size()));
    return shown + mark;
}

inline std::string serial_field_text(const std::string &serial, std::size_t index, std::size_t interfaces)
{
    return field_text(serial, SERIAL_FIELD_SIZE, index, interfaces, "");
}

inline std::string description_field_text(const std::string &description, std::size_t index, std::size_t interfaces)
{
    return field_text(description, DESCRIPTION_FIELD_SIZE, index, interfaces, " ");
}

// ---------------------------------------------------------------------------
// Flags
// ---------------------------------------------------------------------------

// High speed is how the device enumerated, not what its chip could do: a
// high-speed chip behind a USB 1.1 hub runs, and is flagged, at full speed.
inline FT_DWORD detail_flags(bool enumerated_at_high_speed, bool open)
{
    return (enumerated_at_high_speed ? FT_FLAGS_HISPEED : 0u) | (open ? FT_FLAGS_OPENED : 0u);
}

// ---------------------------------------------------------------------------
// Order
// ---------------------------------------------------------------------------

// Where one row stands among the others.
struct row_place {
    bool mpsse = false;              // its chip has an MPSSE (on interface A at least)
    std::uint8_t bus = 0;            // the USB bus number
    std::vector<std::uint8_t> ports; // the port path from the root hub down
    std::size_t interface_index = 0; // 0 for A
};

// The listing order of the Linux layer: the chips with an MPSSE first, so
// that device 0 is a JTAG-capable adapter whenever one is attached (a serial
// console cable beside it is never opened in its place); within each group
// in physical order, by bus number and then port path, so that the order
// stays put whatever order the bus enumerated the chips in; a chip's
// interfaces in order, A first.
inline bool listed_before(const row_place &a, const row_place &b)
{
    const bool a_serial_only = !a.mpsse;
    const bool b_serial_only = !b.mpsse;
    return std::tie(a_serial_only, a.bus, a.ports, a.interface_index) <
           std::tie(b_serial_only, b.bus, b.ports, b.interface_index);
}

// The rows in listing order, as positions in `enumerated` (the rows in the
// order the bus enumerated them). The vendor's driver on Windows lists in
// the order of enumeration; the Linux layer by listed_before(). A program
// meets its platform's order whichever backend it links.
inline std::vector<std::size_t> listing_order(const std::vector<row_place> &enumerated)
{
    std::vector<std::size_t> order(enumerated.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
#ifndef _WIN32
    std::stable_sort(order.begin(), order.end(), [&enumerated](std::size_t a, std::size_t b) {
        return listed_before(enumerated[a], enumerated[b]);
    });
#endif
    return order;
}

// ---------------------------------------------------------------------------
// Selection
// ---------------------------------------------------------------------------

// Whether the row `place`, an interface of a chip of `interfaces` with the
// USB serial number `serial` (whole, as the chip sends it), is one that
// `chosen` lists (adapter_selection.h). A serial number selects the chip,
// every interface of it; the serial as a row lists it (on a chip of several,
// letter included; cut to its field where the number is longer) selects that
// row, so that each row of a listing can be chosen by what the listing
// shows. A chip without a serial
// number is chosen by its port alone: its rows' serials are the letters,
// which every such chip shares. A row without a place on a bus (bus 0) is
// never chosen by port.
inline bool selected(const adapter_selection::selection &chosen, const row_place &place, const std::string &serial,
                     std::size_t interfaces)
{
    using by = adapter_selection::selection::by;
    switch (chosen.kind) {
    case by::everything:
        return true;
    case by::serial: {
        const std::string whole = serial.substr(0, serial.find('\0'));
        if (whole.empty()) {
            return false;
        }
        return chosen.serial == whole || chosen.serial == serial_field_text(whole, place.interface_index, interfaces);
    }
    case by::port:
        return place.bus != 0 && chosen.bus == place.bus && chosen.ports == place.ports;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Argument checks: FT_OK, or the status that refuses the call before it does
// anything or stores anything.
// ---------------------------------------------------------------------------

inline FT_STATUS device_list_arguments_status(const FT_DWORD *count)
{
    return count != nullptr ? static_cast<FT_STATUS>(FT_OK) : static_cast<FT_STATUS>(FT_INVALID_PARAMETER);
}

// The detail call of a row past the listing: there is no such device.
inline FT_STATUS detail_arguments_status(FT_DWORD index, std::size_t listed)
{
    return index < listed ? static_cast<FT_STATUS>(FT_OK) : static_cast<FT_STATUS>(FT_DEVICE_NOT_FOUND);
}

// Somewhere to put the handle, and an index that can name a row; whether a
// device is there is the backend's to find.
inline FT_STATUS open_arguments_status(int index, const FT_HANDLE *handle)
{
    if (handle == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    return index >= 0 ? static_cast<FT_STATUS>(FT_OK) : static_cast<FT_STATUS>(FT_DEVICE_NOT_FOUND);
}

} // namespace d2xx_listing

#endif
