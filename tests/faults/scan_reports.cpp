#include "scan_reports.h"

#include "support/program_oracle.h"

namespace faults {
namespace {

const std::vector<scan_report> &reports()
{
    static const std::vector<scan_report> table = {
        {oracle::expected_scan_reply, oracle::expected_idcode_report(), 0},
        // Bit 0 of the fourth byte and bits 0-6 of the fifth carry nothing.
        {{0x49, 0x50, 0x95, 0x25, 0x00}, oracle::expected_idcode_report(), 0},
        {{0x49, 0x50, 0x95, 0x24, 0x01}, oracle::expected_idcode_report(), 0},
        // Bit 0 clear: no fields, no verdict.
        {{0xB6, 0x50, 0x95, 0x24, 0x00}, oracle::even_report("0x129550B6"), 2},
        {{0x48, 0x50, 0x95, 0x24, 0x00}, oracle::even_report("0x12955048"), 2},
        // Manufacturer bits changed: no IBM note.
        {{0x49, 0xAF, 0x95, 0x24, 0x00},
         oracle::decoded_report("0x1295AF49", "0x7A4", "0x295A", "0x1", oracle::mismatch_verdict("0x1295AF49")),
         2},
        {{0x49, 0x51, 0x95, 0x24, 0x00},
         oracle::decoded_report("0x12955149", "0x0A4", oracle::expected_part_field, "0x1",
                                oracle::mismatch_verdict("0x12955149")),
         2},
        // Part number changed: the IBM note stays, the part note goes.
        {{0x49, 0x50, 0x6A, 0x24, 0x00},
         oracle::decoded_report("0x126A5049", oracle::expected_maker_field, "0x26A5", "0x1",
                                oracle::mismatch_verdict("0x126A5049")),
         2},
        {{0x49, 0x50, 0x94, 0x24, 0x00},
         oracle::decoded_report("0x12945049", oracle::expected_maker_field, "0x2945", "0x1",
                                oracle::mismatch_verdict("0x12945049")),
         2},
        // Bits 24-30 from the fourth byte's top seven bits.
        {{0x49, 0x50, 0x95, 0xDB, 0x00},
         oracle::decoded_report("0x6D955049", oracle::expected_maker_field, "0xD955", "0x6",
                                oracle::mismatch_verdict("0x6D955049")),
         2},
        // Bit 31 from the fifth byte's top bit: only the version differs, both notes stay.
        {{0x49, 0x50, 0x95, 0x24, 0xFF},
         oracle::decoded_report("0x92955049", oracle::expected_maker_field, oracle::expected_part_field, "0x9",
                                oracle::mismatch_verdict("0x92955049")),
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
