// The numbers of USB 2.0's chapter 9 that a device and a host both use: the
// descriptor types and the standard requests (bRequest), written once for
// the device's side and the stand-in's host side.
#ifndef EMU_USB_STANDARD_H
#define EMU_USB_STANDARD_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace emu {

namespace usb_descriptor_type {
constexpr std::uint8_t device = 0x01;
constexpr std::uint8_t configuration = 0x02;
constexpr std::uint8_t string = 0x03;
constexpr std::uint8_t interface = 0x04;
constexpr std::uint8_t endpoint = 0x05;
} // namespace usb_descriptor_type

namespace usb_standard_request {
constexpr std::uint8_t get_status = 0x00;
constexpr std::uint8_t clear_feature = 0x01;
constexpr std::uint8_t get_descriptor = 0x06;
constexpr std::uint8_t get_configuration = 0x08;
constexpr std::uint8_t set_configuration = 0x09;
constexpr std::uint8_t get_interface = 0x0A;
constexpr std::uint8_t set_interface = 0x0B;
} // namespace usb_standard_request

// A string descriptor holding `units`: its length, its type, the UTF-16
// units little-endian.
inline std::vector<std::uint8_t> string_descriptor_of(const std::vector<std::uint16_t> &units)
{
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(2 + 2 * units.size()), usb_descriptor_type::string};
    for (std::uint16_t unit : units) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

// The UTF-16 units of `text` as the chip sends its strings, one a byte, at
// most `most` of them.
inline std::vector<std::uint16_t> units_of_text(const std::string &text, std::size_t most)
{
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i < std::min(text.size(), most); ++i) {
        units.push_back(static_cast<std::uint8_t>(text[i]));
    }
    return units;
}

} // namespace emu

#endif
