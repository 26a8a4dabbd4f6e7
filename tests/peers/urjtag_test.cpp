// UrJTAG as an independent judge: its FT2232 cable driver goes through
// Debian's older libftdi on libusb-0.1, so this covers the stand-in's 0.1
// face. `detect` must measure the chain the scenario wired up. Whole
// stdout, whole stderr and the exit status are compared.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "peer_process.h"
#include "support/peer_reports.h"
#include "support/program_oracle.h"

namespace {

using peer_test::peer_result;
using peer_test::peer_run;

struct urjtag_case {
    const char *name;
    const char *scenario;
    std::string standard_output;
    std::string standard_error;
    // The cable command; without it the FT232H's IDs on interface A.
    const char *cable = "cable FT2232 vid=0x0403 pid=0x6014";
};

// Test names and failure messages show the case by its name.
void PrintTo(const urjtag_case &c, std::ostream *out)
{
    *out << c.name;
}

const std::string connected = "Connected to libftdi driver.\n";
const std::string expected_chip = peer_reports::urjtag_unknown_ibm_part(oracle::expected_idcode);

// An FT2232H's two chains apart: A holds another version of the part (IR 4),
// B the expected chip with a 6-bit IR; the interface UrJTAG opens decides
// which it measures.
const char ft2232h_chains[] = "device chip=ft2232h; tap idcode=0x22955049; interface B; tap irlen=6";
// The same on an FT4232H's A and B.
const char ft4232h_chains[] = "device chip=ft4232h; tap idcode=0x22955049; interface B; tap irlen=6";

const urjtag_case cases[] = {
    {"expected_chip", "", connected + "IR length: 4\nChain length: 1\n" + expected_chip, ""},
    // TDI side first: the second TAP sits next to TDO, so its IDCODE leaves
    // the chain first and UrJTAG lists it first.
    {"two_taps", "tap; tap idcode=0x0BA00477",
     connected + "IR length: 8\nChain length: 2\n" +
         "Device Id: 00001011101000000000010001110111 (0x0BA00477)\n"
         "  Unknown manufacturer! (01000111011) (/usr/share/urjtag/MANUFACTURERS)\n" +
         expected_chip,
     ""},
    {"wider_instruction_register", "tap irlen=6", connected + "IR length: 6\nChain length: 1\n" + expected_chip, ""},
    // Behind a USB 1.1 hub: 64-byte packets through the 0.1 face.
    {"ft232h_at_full_speed", "device speed=full", connected + "IR length: 4\nChain length: 1\n" + expected_chip, ""},
    {"ft2232h_interface_b", ft2232h_chains, connected + "IR length: 6\nChain length: 1\n" + expected_chip, "",
     "cable FT2232 vid=0x0403 pid=0x6010 interface=1"},
    {"ft2232h_interface_a", ft2232h_chains,
     connected + "IR length: 4\nChain length: 1\n" + peer_reports::urjtag_unknown_ibm_part(0x22955049u), "",
     "cable FT2232 vid=0x0403 pid=0x6010 interface=0"},
    {"ft4232h_interface_b", ft4232h_chains, connected + "IR length: 6\nChain length: 1\n" + expected_chip, "",
     "cable FT2232 vid=0x0403 pid=0x6011 interface=1"},
    {"ft4232h_interface_a", ft4232h_chains,
     connected + "IR length: 4\nChain length: 1\n" + peer_reports::urjtag_unknown_ibm_part(0x22955049u), "",
     "cable FT2232 vid=0x0403 pid=0x6011 interface=0"},
    {"no_device", "devices none", "",
     "error: Couldn't connect to suitable USB device.\n"
     "error: when parsing command 'cable FT2232 vid=0x0403 pid=0x6014'\n"
     "error: ftdi/ftd2xx error: ftdi_usb_open_desc() failed: device not found\n"
     "error: when parsing command 'detect'\n"
     "error: illegal state: Cable not configured. Please use 'cable' command first!\n"},
};

class urjtag_judges : public ::testing::TestWithParam<urjtag_case> {};

TEST_P(urjtag_judges, detects_the_chain)
{
    const urjtag_case &c = GetParam();
    const std::string directory = peer_test::scratch_directory();
    peer_run run;
    run.program = URJTAG_EXECUTABLE;
    // No start-up file, no help text; commands from stdin.
    run.arguments = {"-n", "-q"};
    run.standard_input = std::string(c.cable) + "\ndetect\n";
    run.environment = {{"LD_PRELOAD", FOREIGN_PEER_PRELOAD},
                       {"LSAN_OPTIONS", std::string("print_suppressions=0:suppressions=") + URJTAG_LEAK_SUPPRESSIONS},
                       {"FT232H_EMU_SCENARIO", peer_test::on_bus_model(c.scenario)},
                       {"HOME", directory}};
    run.kill_after_seconds = 30;

    peer_result result = peer_test::run_peer(run, directory);

    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.stdout_text, c.standard_output);
    EXPECT_EQ(result.stderr_text, c.standard_error);
}

INSTANTIATE_TEST_SUITE_P(peers, urjtag_judges, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<urjtag_case> &info) { return info.param.name; });

} // namespace
