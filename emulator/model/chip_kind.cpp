#include "chip_kind.h"

namespace emu {

namespace {

// The FT232R is full speed only, with an 8-byte control endpoint, and has no
// MPSSE (its bit modes are bit-bang and CBUS); the FT2232H has two MPSSE
// interfaces, A and B.
const chip_kind_row rows[] = {
    {chip_kind::ft232h, "ft232h", 0x6014, 0x0900, "Single RS232-HS", "FT5JTAG", true, true, 64, 1, {{0x81, 0x02, 'A'}}},
    {chip_kind::ft232r, "ft232r", 0x6001, 0x0600, "FT232R USB UART", "A5CONS", false, false, 8, 1, {{0x81, 0x02, 'A'}}},
    {chip_kind::ft2232h,
     "ft2232h",
     0x6010,
     0x0700,
     "Dual RS232-HS",
     "FT2JTAG",
     true,
     true,
     64,
     2,
     {{0x81, 0x02, 'A'}, {0x83, 0x04, 'B'}}},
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
