// The FTDI chips the emulator can present, as data: what a host sees of each
// kind on USB (product ID, bcdDevice, factory strings, interfaces and their
// endpoints, speeds), which of its interfaces have an MPSSE, and the device
// type the vendor's D2XX driver reports for it. Every face and the chip model
// take a kind's facts from this one table.
#ifndef EMU_CHIP_KIND_H
#define EMU_CHIP_KIND_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace emu {

enum class chip_kind { ft232h, ft232r, ft2232h, ft4232h };

// The most interfaces a kind has (the FT4232H's A to D): what a host keeps
// per interface of a device is sized by it.
constexpr std::size_t max_interfaces = 4;

// The bus speed the device runs at: a high-speed chip behind a USB 1.1 hub
// runs at full speed.
enum class usb_speed { high, full };

// One interface of a chip: its bulk endpoints, the letter the vendor's
// driver and the chip's port numbering give it, and whether it has an MPSSE
// (an FT4232H's C and D are serial ports only).
struct chip_interface {
    std::uint8_t endpoint_in;
    std::uint8_t endpoint_out;
    char letter;
    bool mpsse;
};

struct chip_kind_row {
    chip_kind kind;
    const char *name; // as the scenario writes it
    std::uint16_t product_id;
    std::uint16_t bcd_device;
    const char *description;          // the factory product string
    const char *serial_prefix;        // the n-th device of a kind gets prefix + n
    std::uint32_t d2xx_device_type;   // FT_DEVICE_* as the vendor's driver lists the kind
    bool high_speed;                  // it can run at high speed
    std::uint8_t control_packet_size; // endpoint 0's bMaxPacketSize0
    std::size_t interface_count;
    chip_interface interfaces[max_interfaces];
};

constexpr std::uint16_t ftdi_vendor_id = 0x0403;

const chip_kind_row &chip_kind_facts(chip_kind kind);
// The row whose name is `name`; null when no kind has it.
const chip_kind_row *chip_kind_named(const std::string &name);
// The kinds' names in the table's order, joined by '|', for a message
// ("ft232h|ft232r|...").
std::string chip_kind_names();

// Bytes in one bulk packet at `speed`: 512 at high speed, 64 at full speed.
std::size_t bulk_packet_size(usb_speed speed);

} // namespace emu

#endif
