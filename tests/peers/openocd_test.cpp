// OpenOCD as an independent judge of the emulated FT232H and its JTAG
// target: its own FTDI driver (asynchronous libusb transfers, its own MPSSE
// code) talks to the stand-in libusb and must find what the scenario wired
// up. Everything OpenOCD prints after its version banner is compared whole.
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peer_process.h"
#include "support/peer_reports.h"
#include "support/program_oracle.h"
#include "support/text.h"

namespace {

using peer_test::lines_of;
using peer_test::peer_result;
using peer_test::peer_run;

struct openocd_case {
    const char *name;
    const char *scenario;
    int exit_status;
    std::vector<std::string> report; // stderr after the banner
    // OpenOCD commands that set up the adapter; without them the UM232H's
    // board file (the stock FT232H wiring: TCK, TDI, TDO, TMS on ADBUS0-3).
    const char *adapter = nullptr;
};

// Test names and failure messages show the case by its name.
void PrintTo(const openocd_case &c, std::ostream *out)
{
    *out << c.name;
}

const std::string clock_line = "Info : clock speed 1000 kHz";
const std::string no_targets = "Warn : gdb services need one or more targets defined";
const std::string shutdown = "shutdown command invoked";
const std::string tap_found = "Info : JTAG tap: ppc.cpu tap/device found: ";
const std::string expected_chip = peer_reports::openocd_idcode(oracle::expected_idcode, "IBM");
const std::string other_version = peer_reports::openocd_idcode(0x22955049u, "IBM");
const std::vector<std::string> other_version_found = {clock_line,
                                                      tap_found + other_version,
                                                      "Warn : JTAG tap: ppc.cpu       UNEXPECTED: " + other_version,
                                                      "Error: JTAG tap: ppc.cpu  expected 1 of 1: " + expected_chip,
                                                      "Error: Trying to use configured scan chain anyway...",
                                                      "Warn : Bypassing JTAG setup events due to errors",
                                                      no_targets,
                                                      shutdown};
// An FT2232H's MPSSE channel as OpenOCD selects it (0 is A, 1 is B), with
// the same wiring on its low byte.
#define FT2232H_CHANNEL(n)                                                                                             \
    "adapter driver ftdi; ftdi vid_pid 0x0403 0x6010; ftdi channel " #n "; ftdi layout_init 0xfff8 0xfffb"
// A's chain holds another version of the part, B's the expected chip: which
// one OpenOCD finds tells which interface it drove.
const char two_chains[] = "device chip=ft2232h; tap idcode=0x22955049; interface B; tap";
// An FT4232H's channel likewise (0 to 3 for A to D).
#define FT4232H_CHANNEL(n)                                                                                             \
    "adapter driver ftdi; ftdi vid_pid 0x0403 0x6011; ftdi channel " #n "; ftdi layout_init 0xfff8 0xfffb"
// The same on an FT4232H, and the expected chip on C and D too, which have no
// MPSSE to reach it by.
const char four_chains[] =
    "device chip=ft4232h; tap idcode=0x22955049; interface B; tap; interface C; tap; interface D; tap";

const openocd_case cases[] = {
    {"expected_chip", "", 0, {clock_line, tap_found + expected_chip, no_targets, shutdown}},
    {"other_version", "tap idcode=0x22955049", 0, other_version_found},
    {"no_target",
     "target none",
     0,
     {clock_line, "Error: JTAG scan chain interrogation failed: all ones",
      "Error: Check JTAG interface, timings, target power, etc.",
      "Error: Trying to use configured scan chain anyway...", "Error: ppc.cpu: IR capture error; saw 0x0f not 0x01",
      "Warn : Bypassing JTAG setup events due to errors", no_targets, shutdown}},
    {"tdo_stuck_low",
     "target tdo-low",
     0,
     {clock_line, "Error: JTAG scan chain interrogation failed: all zeroes",
      "Error: Check JTAG interface, timings, target power, etc.",
      "Error: Trying to use configured scan chain anyway...", "Error: ppc.cpu: IR capture error; saw 0x00 not 0x01",
      "Warn : Bypassing JTAG setup events due to errors", no_targets, shutdown}},
    {"ft2232h_channel_b",
     two_chains,
     0,
     {clock_line, tap_found + expected_chip, no_targets, shutdown},
     FT2232H_CHANNEL(1)},
    {"ft2232h_channel_a", two_chains, 0, other_version_found, FT2232H_CHANNEL(0)},
    {"ft4232h_channel_a", four_chains, 0, other_version_found, FT4232H_CHANNEL(0)},
    {"ft4232h_channel_b",
     four_chains,
     0,
     {clock_line, tap_found + expected_chip, no_targets, shutdown},
     FT4232H_CHANNEL(1)},
    // Behind a USB 1.1 hub: 64-byte packets.
    {"ft232h_at_full_speed", "device speed=full", 0, {clock_line, tap_found + expected_chip, no_targets, shutdown}},
    {"no_device",
     "devices none",
     1,
     {"Error: no device found",
      "Error: unable to open ftdi device with vid 0403, pid 6014, description '*', serial '*' at bus location '*'",
      ""}},
};

// The banner ends with the line pointing at the bug-report page.
std::vector<std::string> after_banner(const std::string &text)
{
    std::vector<std::string> after;
    EXPECT_TRUE(test_support::lines_after(text, "doc/doxygen/bugs.html", after)) << "no OpenOCD banner in:\n" << text;
    return after;
}

class openocd_judges : public ::testing::TestWithParam<openocd_case> {};

TEST_P(openocd_judges, reports_the_scan_chain)
{
    const openocd_case &c = GetParam();
    peer_run run;
    run.program = OPENOCD_EXECUTABLE;
    const std::string chain = "transport select jtag; adapter speed 1000; jtag newtap ppc cpu -irlen 4 -expected-id " +
                              oracle::expected_idcode_text + "; init; shutdown";
    if (c.adapter == nullptr) {
        run.arguments = {"-f", "interface/ftdi/um232h.cfg", "-c", chain};
    } else {
        run.arguments = {"-c", c.adapter, "-c", chain};
    }
    run.environment = {{"LD_PRELOAD", FOREIGN_PEER_PRELOAD},
                       {"FT232H_EMU_SCENARIO", peer_test::on_bus_model(c.scenario)}};
    run.kill_after_seconds = 30;

    peer_result result = peer_test::run_peer(run, peer_test::scratch_directory());

    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(result.stdout_text, "");
    EXPECT_EQ(after_banner(result.stderr_text), c.report) << result.stderr_text;
}

INSTANTIATE_TEST_SUITE_P(peers, openocd_judges, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<openocd_case> &info) { return info.param.name; });

// OpenOCD refuses no channel: on an FT4232H's C or D, serial ports without
// an MPSSE, it sets MPSSE mode, which the chip stores and does not act on,
// and then waits for replies that never come, saying so after 2 s, 4 s, 8 s
// and so on, until it is killed. Its figures of milliseconds vary from run
// to run: each is read as N. Killed after 6 s, it has said so at least once.
TEST(openocd_on_a_serial_only_channel, waits_for_replies_that_never_come)
{
    const struct {
        const char *interface;
        const char *adapter;
    } channels[] = {{"C", FT4232H_CHANNEL(2)}, {"D", FT4232H_CHANNEL(3)}};
    for (const auto &channel : channels) {
        SCOPED_TRACE(channel.adapter);
        const char *adapter = channel.adapter;
        peer_run run;
        run.program = OPENOCD_EXECUTABLE;
        run.arguments = {"-c", adapter, "-c",
                         "transport select jtag; adapter speed 1000; jtag newtap ppc cpu -irlen 4 -expected-id " +
                             oracle::expected_idcode_text + "; init; shutdown"};
        run.environment = {{"LD_PRELOAD", FOREIGN_PEER_PRELOAD},
                           {"FT232H_EMU_SCENARIO", peer_test::on_bus_model(four_chains)}};
        run.kill_after_seconds = 6;

        peer_result result =
            peer_test::run_peer(run, peer_test::scratch_directory() + "/interface_" + channel.interface);

        EXPECT_TRUE(result.killed_after_time_limit) << test_support::how_it_ended(result);
        EXPECT_EQ(result.stdout_text, "");
        std::vector<std::string> report = after_banner(result.stderr_text);
        const std::regex figure("for [0-9]+ms\\.$");
        for (std::string &line : report) {
            line = std::regex_replace(line, figure, "for Nms.");
        }
        const std::string no_progress = "Warn : Haven't made progress in mpsse_flush() for Nms.";
        ASSERT_GE(report.size(), 2u) << result.stderr_text;
        std::vector<std::string> expected(report.size(), no_progress);
        expected.front() = clock_line;
        EXPECT_EQ(report, expected) << result.stderr_text;
    }
}

} // namespace
