#include "chip_kind.h"

namespace emu {

namespace {

// The vendor's D2XX device types of these kinds.
constexpr std::uint32_t device_type_232r = 5;
constexpr std::uint32_t device_type_2232h = 6;
constexpr std::uint32_t device_type_4232h = 7;
constexpr std::uint32_t device_type_232h = 8;

// The FT232R is full speed only, with an 8-byte control endpoint, and has no
// MPSSE (its bit modes are bit-bang and CBUS); the FT2232H has two MPSSE
// interfaces, A and B; the FT4232H has four, with an MPSSE on A and B only.
const chip_kind_row rows[] = {
    {chip_kind::ft232h,
     "ft232h",
     0x6014,
     0x0900,
     "Single RS232-HS",
     "FT5JTAG",
     device_type_232h,
     true,
     64,
     1,
     {{0x81, 0x02, 'A', true}}},
    {chip_kind::ft232r,
     "ft232r",
     0x6001,
     0x0600,
     "FT232R USB UART",
     "A5CONS",
     device_type_232r,
     false,
     8,
     1,
     {{0x81, 0x02, 'A', false}}},
    {chip_kind::ft2232h,
     "ft2232h",
     0x6010,
     0x0700,
     "Dual RS232-HS",
     "FT2JTAG",
     device_type_2232h,
     true,
     64,
     2,
     {{0x81, 0x02, 'A', true}, {0x83, 0x04, 'B', true}}},
    {chip_kind::ft4232h,
     "ft4232h",
     0x6011,
     0x0800,
     "Quad RS232-HS",
     "FT4JTAG",
     device_type_4232h,
     true,
     64,
     4,
     {{0x81, 0x02, 'A', true}, {0x83, 0x04, 'B', true}, {0x85, 0x06, 'C', false}, {0x87, 0x08, 'D', false}}},
};

} // namespace

const chip_kind_row &chip_kind_facts(chip_kind kind)
{
    for (const chip_kind_row &row : rows) {
        if (row.kind == kind) {
            return row;
        }
    }
    return rows[0];
}

const chip_kind_row *chip_kind_named(const std::string &name)
{
    for (const chip_kind_row &row : rows) {
        if (name == row.name) {
            return &row;
        }
    }
    return nullptr;
}

std::string chip_kind_names()
{
    std::string names;
    for (const chip_kind_row &row : rows) {
        names += names.empty() ? "" : "|";
        names += row.name;
    }
    return names;
}

std::size_t bulk_packet_size(usb_speed speed)
{
    return speed == usb_speed::high ? 512 : 64;
}

} // namespace emu
