// libftdi1's ftdi_eeprom as an independent judge of the emulated chip's
// EEPROM: it reads the EEPROM through the stand-in libusb with the vendor
// requests a real chip serves, works out the part's size, checks the
// checksum and decodes the layout, and what it prints after its banner is
// compared whole. The strings it decodes are the ones the program lists for
// the same device.
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peer_process.h"
#include "support/program_oracle.h"

namespace {

using peer_test::lines_of;
using peer_test::peer_result;
using peer_test::peer_run;

struct eeprom_case {
    const char *name;
    const char *scenario;
    // The strings the device shows, and so the program's listing.
    std::string product;
    std::string serial;
    std::vector<std::string> report; // stdout after the banner
    std::string standard_error;
};

void PrintTo(const eeprom_case &c, std::ostream *out)
{
    *out << c.name;
}

// What ftdi_eeprom --read-eeprom --verbose decodes of an FT232H's EEPROM
// with a checksum that holds, around its strings.
std::vector<std::string> ft232h_report(const std::string &product, const std::string &serial,
                                       const std::string &checksum)
{
    std::vector<std::string> report = {
        "FTDI read eeprom: 0",
        "EEPROM size: 256",
        "VID:     0x0403",
        "PID:     0x6014",
        "Release: 0x0900",
        "Bus Powered:  90 mA",
        "Manufacturer: FTDI",
        "Product:      " + product,
        "Serial:       " + serial,
        "Checksum      : " + checksum,
        "Attached EEPROM: 93x56",
        "PNP: 1",
        "Channel A has Mode UART VCP",
        "FT1284 Mode Clock is idle LOW, MSB first, No Flow Control",
        "ACBUS has 4 mA drive",
        "ADBUS has 4 mA drive",
    };
    for (int pin = 0; pin < 10; ++pin) {
        report.push_back("C" + std::to_string(pin) + " Function: TRISTATE");
    }
    report.push_back("Warning: Not writing eeprom, you must supply a valid filename");
    report.push_back("FTDI close: 0");
    report.push_back("");
    return report;
}

const eeprom_case cases[] = {
    {"default_ft232h", "", "Single RS232-HS", "FT5JTAG1", ft232h_report("Single RS232-HS", "FT5JTAG1", "3145"), ""},
    {"own_strings", "device description=\"Bench probe\" serial=BP-7", "Bench probe", "BP-7",
     ft232h_report("Bench probe", "BP-7", "222d"), ""},
    // A blank part: every word reads 0xFFFF, which the tool takes for no
    // EEPROM and stops at; the chip shows its built-in product string and
    // no serial number.
    {"blank",
     "eeprom blank",
     "Single RS232-HS",
     "",
     {"FTDI read eeprom: 0", "EEPROM size: -1", "FTDI close: 0", ""},
     "Checksum Error: aaaa 0000\nMalloc failed, aborting\n"},
};

// `text` without the one line a sanitizer's allocator adds when it refuses
// the blank part's SIZE_MAX bytes: "==PID==WARNING: AddressSanitizer failed
// to allocate 0xffffffffffffffff bytes". Nothing else is taken out.
std::string without_refused_allocation(const std::string &text)
{
    static const std::regex refused(
        "==[0-9]+==WARNING: AddressSanitizer failed to allocate 0xffffffffffffffff bytes\n");
    return std::regex_replace(text, refused, "");
}

class ftdi_eeprom_reads : public ::testing::TestWithParam<eeprom_case> {};

TEST_P(ftdi_eeprom_reads, the_chip_s_eeprom_as_the_program_lists_it)
{
    const eeprom_case &c = GetParam();
    const std::string directory = peer_test::scratch_directory();
    {
        std::ofstream config(directory + "/read.conf");
        config << "vendor_id=0x0403\nproduct_id=0x6014\n";
    }
    peer_run run;
    run.program = FTDI_EEPROM_EXECUTABLE;
    run.arguments = {"--read-eeprom", "--verbose", "read.conf"};
    // On a blank part the tool asks malloc for SIZE_MAX bytes and stops when
    // it gets none; a sanitized build's preloaded runtime would end the
    // process there instead, so its allocator is told to say no as libc's
    // does (and says so on stderr, see without_refused_allocation).
    run.environment = {{"FT232H_EMU_SCENARIO", c.scenario},
                       {"LD_PRELOAD", FOREIGN_PEER_PRELOAD},
                       {"ASAN_OPTIONS", "allocator_may_return_null=1"}};
    const peer_result eeprom = peer_test::run_peer(run, directory);
    EXPECT_EQ(eeprom.exit_status, 0);
    EXPECT_EQ(without_refused_allocation(eeprom.stderr_text), c.standard_error);
    // The banner: a blank line, the tool's name and version, its authors.
    std::vector<std::string> lines = lines_of(eeprom.stdout_text);
    ASSERT_GE(lines.size(), 3u) << eeprom.stdout_text;
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1].rfind("FTDI eeprom generator v", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "(c) Intra2net AG and the libftdi developers <opensource@intra2net.com>");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), c.report);

    peer_run program;
    program.program = HARDWARE_PROGRAM;
    program.environment = {{"FT232H_EMU_SCENARIO", c.scenario}, {"LD_PRELOAD", STANDIN_LIBUSB}};
    const peer_result listed = peer_test::run_peer(program, directory + "/program");
    EXPECT_EQ(listed.exit_status, 0);
    EXPECT_EQ(listed.stdout_text,
              oracle::output_through_tap_reset(oracle::devices_found("1") +
                                               oracle::listing_line("0", c.product, c.serial, "0x04036014")) +
                  oracle::expected_idcode_report());
    EXPECT_EQ(listed.stderr_text, "");
}

INSTANTIATE_TEST_SUITE_P(peers, ftdi_eeprom_reads, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<eeprom_case> &info) { return info.param.name; });

} // namespace
