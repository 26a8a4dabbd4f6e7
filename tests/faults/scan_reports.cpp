#include "scan_reports.h"

namespace faults {
namespace {

const char title[] = "\n=== Decoding IDCODE ===\n";
const char even_warning[] = "WARNING: bit[0] = 0; the device may not support this. IDCODE\n"
                            "(Meaning 0xFFFFFFFF or 0x00000000 means BYPASS or absence of the device)\n";
const char matches[] = "\n[OK] IDCODE Matches expectations 0x12955049 (IBM STB02500 PowerPC405)\n";

const std::string good = std::string(title) +
                         "Raw IDCODE      : 0x12955049\n"
                         "Manufacturer ID : 0x024 (IBM)\n"
                         "Part number     : 0x2955 (PowerPC405 / STB02500)\n"
                         "Version         : 0x1\n" +
                         matches;

const std::vector<scan_report> &reports()
{
    static const std::vector<scan_report> table = {
        {{0x49, 0x50, 0x95, 0x24, 0x00}, good, 0},
        // Bit 0 of the fourth byte and bits 0-6 of the fifth carry nothing.
        {{0x49, 0x50, 0x95, 0x25, 0x00}, good, 0},
        {{0x49, 0x50, 0x95, 0x24, 0x01}, good, 0},
        // Bit 0 clear: no fields, no verdict.
        {{0xB6, 0x50, 0x95, 0x24, 0x00}, std::string(title) + "Raw IDCODE      : 0x129550B6\n" + even_warning, 2},
        {{0x48, 0x50, 0x95, 0x24, 0x00}, std::string(title) + "Raw IDCODE      : 0x12955048\n" + even_warning, 2},
        // Manufacturer bits changed: no IBM note.
        {{0x49, 0xAF, 0x95, 0x24, 0x00},
         std::string(title) +
             "Raw IDCODE      : 0x1295AF49\n"
             "Manufacturer ID : 0x7A4\n"
             "Part number     : 0x295A\n"
             "Version         : 0x1\n"
             "\n[!!] IDCODE 0x1295AF49 Does NOT match expectations 0x12955049\n",
         2},
        {{0x49, 0x51, 0x95, 0x24, 0x00},
         std::string(title) +
             "Raw IDCODE      : 0x12955149\n"
             "Manufacturer ID : 0x0A4\n"
             "Part number     : 0x2955 (PowerPC405 / STB02500)\n"
             "Version         : 0x1\n"
             "\n[!!] IDCODE 0x12955149 Does NOT match expectations 0x12955049\n",
         2},
        // Part number changed: the IBM note stays, the part note goes.
        {{0x49, 0x50, 0x6A, 0x24, 0x00},
         std::string(title) +
             "Raw IDCODE      : 0x126A5049\n"
             "Manufacturer ID : 0x024 (IBM)\n"
             "Part number     : 0x26A5\n"
             "Version         : 0x1\n"
             "\n[!!] IDCODE 0x126A5049 Does NOT match expectations 0x12955049\n",
         2},
        {{0x49, 0x50, 0x94, 0x24, 0x00},
         std::string(title) +
             "Raw IDCODE      : 0x12945049\n"
             "Manufacturer ID : 0x024 (IBM)\n"
             "Part number     : 0x2945\n"
             "Version         : 0x1\n"
             "\n[!!] IDCODE 0x12945049 Does NOT match expectations 0x12955049\n",
         2},
        // Bits 24-30 from the fourth byte's top seven bits.
        {{0x49, 0x50, 0x95, 0xDB, 0x00},
         std::string(title) +
             "Raw IDCODE      : 0x6D955049\n"
             "Manufacturer ID : 0x024 (IBM)\n"
             "Part number     : 0xD955\n"
             "Version         : 0x6\n"
             "\n[!!] IDCODE 0x6D955049 Does NOT match expectations 0x12955049\n",
         2},
        // Bit 31 from the fifth byte's top bit: only the version differs, both notes stay.
        {{0x49, 0x50, 0x95, 0x24, 0xFF},
         std::string(title) +
             "Raw IDCODE      : 0x92955049\n"
             "Manufacturer ID : 0x024 (IBM)\n"
             "Part number     : 0x2955 (PowerPC405 / STB02500)\n"
             "Version         : 0x9\n"
             "\n[!!] IDCODE 0x92955049 Does NOT match expectations 0x12955049\n",
         2},
        // A stale byte 0x55 left in the receive queue ahead of the scan's reply.
        {{0x55, 0x49, 0x50, 0x95, 0x24},
         std::string(title) +
             "Raw IDCODE      : 0x4A504955\n"
             "Manufacturer ID : 0x4AA\n"
             "Part number     : 0xA504\n"
             "Version         : 0x4\n"
             "\n[!!] IDCODE 0x4A504955 Does NOT match expectations 0x12955049\n",
         2},
    };
    return table;
}

} // namespace

const scan_report *find_scan_report(const std::vector<std::uint8_t> &reply)
{
    for (const scan_report &entry : reports()) {
        if (entry.reply == reply) {
            return &entry;
        }
    }
    return nullptr;
}

} // namespace faults
