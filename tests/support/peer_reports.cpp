#include "support/peer_reports.h"

#include "support/text.h"

namespace peer_reports {

namespace {

// The low `width` bits of `value`, most significant first.
std::string bits(std::uint32_t value, int width)
{
    std::string text;
    for (int bit = width - 1; bit >= 0; --bit) {
        text += (value >> bit & 1u) != 0 ? '1' : '0';
    }
    return text;
}

} // namespace

std::string openocd_idcode(std::uint32_t idcode, const std::string &maker)
{
    return test_support::format("0x%08X (mfg: 0x%03X (%s), part: 0x%04X, ver: 0x%X)", static_cast<unsigned>(idcode),
                                static_cast<unsigned>(idcode >> 1 & 0x7FFu), maker.c_str(),
                                static_cast<unsigned>(idcode >> 12 & 0xFFFFu), static_cast<unsigned>(idcode >> 28));
}

std::string urjtag_unknown_ibm_part(std::uint32_t idcode)
{
    // UrJTAG shows the manufacturer with the marker bit, as the low 12 bits.
    return "Device Id: " + bits(idcode, 32) + test_support::format(" (0x%08X)\n", static_cast<unsigned>(idcode)) +
           test_support::format("  Manufacturer: IBM Semiconductors (0x%03X)\n",
                                static_cast<unsigned>(idcode & 0xFFFu)) +
           "  Unknown part! (" + bits(idcode >> 12, 16) + ") (/usr/share/urjtag/ibm/PARTS)\n";
}

} // namespace peer_reports
