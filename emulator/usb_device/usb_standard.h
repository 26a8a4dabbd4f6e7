// The numbers of USB 2.0's chapter 9 that a device and a host both use: the
// descriptor types and the standard requests (bRequest), written once for
// the device's side and the stand-in's host side.
#ifndef EMU_USB_STANDARD_H
#define EMU_USB_STANDARD_H

#include <cstdint>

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

} // namespace emu

#endif
