// The Linux hardware build through a real kernel: each suite is one boot of
// the test guest (see guest_batch.h), whose xHCI port holds the emulated
// FT232H through the usbredir face, with Debian's kernel, ftdi_sio and udevd
// between the program and the chip as on a user's machine.
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guest_batch.h"
#include "program/expected_run.h"
#include "support/emulated_program.h"

namespace {

using namespace program_test;
using vm_test::batch_result;
using vm_test::guest_case;
using vm_test::guest_outcome;

const char program[] = "ppc405_jtag_idcode_eng";

// The outcome of one case of a batch, or a failure saying why there is none.
const guest_outcome *outcome_of(const batch_result &batch, const std::string &name)
{
    auto found = batch.outcomes.find(name);
    if (found == batch.outcomes.end() || !found->second.reported) {
        const std::string broken = found == batch.outcomes.end() ? "" : found->second.broken;
        ADD_FAILURE() << "the guest did not report case " << name << (broken.empty() ? "" : ": " + broken)
                      << " (console: " << batch.directory << "/qemu.stdout)";
        return nullptr;
    }
    return &found->second;
}

std::string read_timeout(const std::string &got, const std::string &expected)
{
    return "mpsse_read timeout: got " + got + ", expected " + expected + "\n";
}

std::string ibm_report(const std::string &raw, const std::string &version)
{
    return decoded_report(raw, "0x024 (IBM)", "0x2955 (PowerPC405 / STB02500)", version, mismatch_verdict(raw));
}

// ---------------------------------------------------------------------------
// Parity: the hardware build in the guest prints what the emulated build
// prints on the host, for the same scenario; the emulated build's run is
// pinned whole as well.
// ---------------------------------------------------------------------------

struct parity_case {
    std::string name;
    std::string scenario;
    std::string stdout_text;
    std::string stderr_text;
    int exit_status;
};

void PrintTo(const parity_case &c, std::ostream *out)
{
    *out << c.name;
}

std::vector<parity_case> parity_cases()
{
    const std::string full_run = output_through_tap_reset();
    return {
        {"expected_idcode", "", full_run + expected_idcode_report(), "", 0},
        {"other_idcode", "tap idcode=0x22955049", full_run + ibm_report("0x22955049", "0x2"), "", 2},
        {"all_ones", "target none",
         full_run + decoded_report("0xFFFFFFFF", "0x7FF", "0xFFFF", "0xF", mismatch_verdict("0xFFFFFFFF")), "", 2},
        {"all_zeros", "target tdo-low", full_run + even_report("0x00000000"), "", 2},
        {"no_device", "devices none", banner, "FTDI devices not found.(FT_CreateDeviceInfoList: 0)\n", 1},
        {"scan_reply_withheld", "fault reply=2 withhold", full_run, read_timeout("0", "5") + jtag_error, 1},
        {"sync_echo_corrupted", "fault reply=1 corrupt=1:0xAB", output_through_open(), "MPSSE sync failed: 0xFA 0xAB\n",
         1},
        {"two_tap_chain", "tap; tap idcode=0x0BA00477",
         full_run + decoded_report("0x0BA00477", "0x23B", "0xBA00", "0x0", mismatch_verdict("0x0BA00477")), "", 2},
        {"other_strings", "device description=\"Bench JTAG 7\" serial=BJ000007",
         output_through_open(devices_found("1") + listing_line("0", "Bench JTAG 7", "BJ000007", "0x04036014")) +
             mpsse_synchronized + ft232h_initialized + tap_reset + expected_idcode_report(),
         "", 0},
    };
}

const batch_result &parity_batch()
{
    static const batch_result batch = [] {
        std::vector<guest_case> cases;
        for (const parity_case &c : parity_cases()) {
            guest_case g;
            g.name = c.name;
            g.scenario = c.scenario;
            g.run = program;
            cases.push_back(g);
        }
        return vm_test::run_batch("parity", cases);
    }();
    return batch;
}

class parity : public ::testing::TestWithParam<parity_case> {};

TEST_P(parity, hardware_build_in_the_guest_prints_what_the_emulated_build_prints)
{
    const parity_case &c = GetParam();
    test_support::emulated_run emulated = test_support::run_emulated_program(
        PROGRAM_EXECUTABLE, {{"FT232H_EMU_SCENARIO", c.scenario}, {"FT232H_EMU_CLOCK", "virtual"}}, 60);
    EXPECT_EQ(emulated.exit_status, c.exit_status);
    EXPECT_EQ(emulated.stdout_text, c.stdout_text);
    EXPECT_EQ(emulated.stderr_text, c.stderr_text);

    const batch_result &batch = parity_batch();
    if (!vm_test::batch_usable(batch)) {
        GTEST_SKIP() << batch.failure;
    }
    const guest_outcome *guest = outcome_of(batch, c.name);
    if (guest == nullptr) {
        return;
    }
    EXPECT_EQ(guest->exit_status, emulated.exit_status);
    EXPECT_EQ(guest->stdout_text, emulated.stdout_text);
    EXPECT_EQ(guest->stderr_text, emulated.stderr_text);
}

INSTANTIATE_TEST_SUITE_P(vm, parity, ::testing::ValuesIn(parity_cases()),
                         [](const ::testing::TestParamInfo<parity_case> &info) { return info.param.name; });

} // namespace
