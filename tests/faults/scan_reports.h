// What a user sees for the IDCODE scan replies the matrix makes: the report
// and the exit status for each five-byte reply, written out by hand from the
// IEEE 1149.1 layout (bits 0-23 in the first three bytes, 24-30 in the top
// seven bits of the fourth, 31 in the top bit of the fifth).
#ifndef FAULTS_SCAN_REPORTS_H
#define FAULTS_SCAN_REPORTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace faults {

struct scan_report {
    std::vector<std::uint8_t> reply;
    std::string report; // from the blank line before the title to the end
    int exit_status;
};

// The entry for `reply`, or null when the table has none.
const scan_report *find_scan_report(const std::vector<std::uint8_t> &reply);

} // namespace faults

#endif
