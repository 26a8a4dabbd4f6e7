// What the program shows, written once: its banner, listing, progress and
// report lines, every failure message, and the MPSSE bytes of a good run.
// Every test that checks whole outputs or bytes on the wire builds its
// expectations from here, so a change of the program's texts is one change
// of the tests.
#ifndef TEST_SUPPORT_PROGRAM_ORACLE_H
#define TEST_SUPPORT_PROGRAM_ORACLE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace oracle {

// ---------------------------------------------------------------------------
// The chip the program expects: every test takes it from here
// ---------------------------------------------------------------------------

inline const std::uint32_t expected_idcode = 0x12955049u;
// Its IDCODE as the report prints it.
inline const std::string expected_idcode_text = "0x12955049";
// Its manufacturer ID and part number with the notes the report gives them.
inline const std::string expected_maker_field = "0x024 (IBM)";
inline const std::string expected_part_field = "0x2955 (PowerPC405 / STB02500)";
// Its IEEE 1149.1 fields.
inline const unsigned expected_maker_id = 0x024;
inline const unsigned expected_part_number = 0x2955;
inline const unsigned expected_version = 0x1;

// ---------------------------------------------------------------------------
// Standard output
// ---------------------------------------------------------------------------

inline const std::string banner = "JTAG IDCODE Reader - IBM STB02500 PowerPC405 via FT232H\n"
                                  "=========================================================\n"
                                  "\n"; // title, rule, blank line
inline const std::string device_opened = "\nDevice opened.\n";
inline const std::string mpsse_synchronized = "MPSSE Synchronized.\n";
inline const std::string ft232h_initialized = "FT232H initialized, TCK ~1 MHz.\n";
inline const std::string tap_reset = "TAP -> Test-Logic-Reset -> Run-Test/Idle\n";

std::string devices_found(const std::string &count);
// One listing line; every field is given as it must appear.
std::string listing_line(const std::string &index, const std::string &description, const std::string &serial,
                         const std::string &id);
// A device text field as the listing shows it: up to its terminator and
// never beyond `size`, printable ASCII as it is and every other byte as \xHH.
std::string shown_field(const char *text, std::size_t size);
// The one default emulated device: its description, serial number, and
// the listing of it alone.
inline const std::string default_description = "Single RS232-HS";
inline const std::string default_serial = "FT5JTAG1";
std::string default_listing();

// Standard output of a run that got as far as the given point.
std::string output_through_open(const std::string &listing = default_listing());
std::string output_through_sync(const std::string &listing = default_listing());
std::string output_through_init(const std::string &listing = default_listing());
std::string output_through_tap_reset(const std::string &listing = default_listing());

// The report of an odd IDCODE, each field as it must be printed
// (e.g. "0x024 (IBM)"), and its verdict line.
std::string decoded_report(const std::string &raw, const std::string &manufacturer, const std::string &part,
                           const std::string &version, const std::string &verdict);
// The report of an even IDCODE: title, raw line and the two warning lines.
std::string even_report(const std::string &raw);
std::string match_verdict();
std::string mismatch_verdict(const std::string &raw);
// The report of the expected IDCODE.
std::string expected_idcode_report();
// The whole report for any IDCODE, worked out from its fields.
std::string report_of(std::uint32_t idcode);
// The exit status that goes with the report of `idcode`.
int exit_status_of(std::uint32_t idcode);

// ---------------------------------------------------------------------------
// Standard error: every failure message, statuses as signed decimals
// ---------------------------------------------------------------------------

std::string devices_not_found(std::int32_t status);
std::string open_failed(std::int32_t status);
// "FT error S at line N: CALL\n"; `line` is the line of the program's
// source that checks CALL (see program_source.h).
std::string ft_error(std::int32_t status, int line, const std::string &call_text);
std::string write_error(std::int32_t status, std::uint32_t written, std::uint32_t expected);
std::string read_error(std::int32_t status);
std::string read_timeout(std::uint32_t got, std::uint32_t expected);
std::string sync_failed(std::uint8_t first, std::uint8_t second);
std::string sync_surplus(std::uint32_t more);
inline const std::string jtag_error = "JTAG Operation Error.\n";
std::string stdout_write_error(const std::string &reason);

// ---------------------------------------------------------------------------
// The MPSSE bytes of a good run, in the order they are written, and the
// replies an FT232H with the expected chip gives
// ---------------------------------------------------------------------------

inline const std::vector<std::uint8_t> sync_command = {0xAA};
inline const std::vector<std::uint8_t> sync_echo = {0xFA, 0xAA}; // 0xFA 0xAA
inline const std::vector<std::uint8_t> setup_command = {0x8A, 0x85, 0x86, 0x1D,
                                                        0x00, 0x80, 0x08, 0x0B}; // clock and pins
inline const std::vector<std::uint8_t> reset_command = {0x4B, 0x05, 0x1F};       // TMS to Run-Test/Idle
inline const std::vector<std::uint8_t> shift_dr_command = {0x4B, 0x02, 0x01};    // TMS to Shift-DR
inline const std::vector<std::uint8_t> scan_command = {0x3D, 0x02, 0x00, 0x00, 0x00, 0x00,
                                                       0x3B, 0x06, 0x00, 0x6B, 0x00, 0x81}; // 24 + 7 + 1 bits
inline const std::vector<std::uint8_t> rti_command = {0x4B, 0x01, 0x01};                    // TMS back to Run-Test/Idle
// Bit 31 of the expected IDCODE is 0; the unused low bits of the last two
// bytes read 0.
inline const std::vector<std::uint8_t> expected_scan_reply = {0x49, 0x50, 0x95, 0x24, 0x00};

} // namespace oracle

#endif
