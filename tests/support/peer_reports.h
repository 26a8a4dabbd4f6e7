// What the independent peers print about a TAP they find, worked out from its
// IDCODE, so that the peer tests and the VM tests take the expected chip from
// the oracle like every other test.
#ifndef TEST_SUPPORT_PEER_REPORTS_H
#define TEST_SUPPORT_PEER_REPORTS_H

#include <cstdint>
#include <string>

namespace peer_reports {

// OpenOCD's account of an IDCODE: the value, then its manufacturer ID with
// the name OpenOCD's JEP106 table gives it (`maker`), its part number and its
// version, each in hex.
std::string openocd_idcode(std::uint32_t idcode, const std::string &maker);

// UrJTAG's lines for a device it finds, of IBM's make, whose part its
// tables do not know: the IDCODE in bits and in hex, the manufacturer, and
// the part number in bits.
std::string urjtag_unknown_ibm_part(std::uint32_t idcode);

} // namespace peer_reports

#endif
