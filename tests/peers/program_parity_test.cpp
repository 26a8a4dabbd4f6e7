// The Linux hardware build (the D2XX layer over libftdi1 and libusb-1.0)
// run on the stand-in libusb must behave byte for byte as the emulated
// build does on the same scenario: whole stdout, whole stderr, exit status.
// Each case also pins the emulated build's whole stdout, stderr and exit
// status, so two builds failing alike in some unintended way cannot pass.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "mixed_bench.h"
#include "peer_process.h"
#include "support/program_oracle.h"

namespace {

using peer_test::peer_result;
using peer_test::peer_run;

struct parity_case {
    const char *name;
    const char *scenario;
    int exit_status;
    std::string standard_output;
    std::string standard_error;
};

// Test names and failure messages show the case by its name.
void PrintTo(const parity_case &c, std::ostream *out)
{
    *out << c.name;
}

// What the program prints, from the shared oracle, for the one default
// device of the scenario or one listed as `listing_line`.
const std::string through_open = oracle::output_through_open();
const std::string through_tap_reset = oracle::output_through_tap_reset();

std::string good_run_listing(const std::string &listing_line)
{
    return oracle::output_through_tap_reset(oracle::devices_found("1") + listing_line) +
           oracle::expected_idcode_report();
}

std::string listing_line(const std::string &description, const std::string &serial)
{
    return oracle::listing_line("0", description, serial, "0x04036014");
}

const parity_case cases[] = {
    {"expected_idcode", "", 0, through_tap_reset + oracle::expected_idcode_report(), ""},
    {"differing_idcode", "tap idcode=0x22955049", 2, through_tap_reset + oracle::report_of(0x22955049u), ""},
    {"no_device", "devices none", 1, oracle::banner, oracle::devices_not_found(0)},
    // Real time on both sides: the program spends its whole read budget.
    {"silent_adapter", "fault reply=1 withhold", 1, through_open, oracle::read_timeout(0, 2)},
    {"wrong_sync_echo", "fault reply=1 corrupt=1:0xAB", 1, through_open, oracle::sync_failed(0xFA, 0xAB)},
    {"sync_echo_with_one_more_byte", "fault reply=1 extra=0x55", 1, through_open, oracle::sync_surplus(1)},
    {"sync_echo_with_more_bytes_among_them_0xFA", "fault reply=1 extra=0xFA,0xAA,0x00", 1, through_open,
     oracle::sync_surplus(3)},
    // A blank EEPROM: the built-in product string and no serial number.
    {"blank_eeprom", "eeprom blank", 0, good_run_listing(listing_line("Single RS232-HS", "")), ""},
    // Behind a USB 1.1 hub: 64-byte packets, each with its two status bytes.
    {"full_speed_adapter", "device speed=full", 0, through_tap_reset + oracle::expected_idcode_report(), ""},
    // Each interface of a dual chip listed as a device, as the vendor's
    // driver lists them; device 0 is interface A.
    {"dual_chip_listed_per_interface", "device chip=ft2232h", 0,
     oracle::output_through_tap_reset(oracle::devices_found("2") +
                                      oracle::listing_line("0", "Dual RS232-HS A", "FT2JTAG1A", "0x04036010") +
                                      oracle::listing_line("1", "Dual RS232-HS B", "FT2JTAG1B", "0x04036010")) +
         oracle::expected_idcode_report(),
     ""},
    // A serial console cable enumerated first is listed after the adapter:
    // the chips with an MPSSE come first, so device 0 is the FT232H.
    {"console_cable_enumerated_first", "device chip=ft232r; device", 0,
     oracle::output_through_tap_reset(oracle::devices_found("2") +
                                      oracle::listing_line("0", "Single RS232-HS", "FT5JTAG1", "0x04036014") +
                                      oracle::listing_line("1", "FT232R USB UART", "A5CONS1", "0x04036001")) +
         oracle::expected_idcode_report(),
     ""},
    // The rows of a dual chip always differ: its letter is never cut from
    // the field, and stands alone where the chip has no such string.
    {"dual_chip_serial_filling_the_field", "device chip=ft2232h serial=ABCDEFGHIJKLMNO", 0,
     oracle::output_through_tap_reset(oracle::devices_found("2") +
                                      oracle::listing_line("0", "Dual RS232-HS A", "ABCDEFGHIJKLMNA", "0x04036010") +
                                      oracle::listing_line("1", "Dual RS232-HS B", "ABCDEFGHIJKLMNB", "0x04036010")) +
         oracle::expected_idcode_report(),
     ""},
    {"dual_chip_without_a_serial", "device chip=ft2232h serial=\"\"", 0,
     oracle::output_through_tap_reset(oracle::devices_found("2") +
                                      oracle::listing_line("0", "Dual RS232-HS A", "A", "0x04036010") +
                                      oracle::listing_line("1", "Dual RS232-HS B", "B", "0x04036010")) +
         oracle::expected_idcode_report(),
     ""},
    {"dual_chip_description_filling_the_field",
     "device chip=ft2232h description=\"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-+\"", 0,
     oracle::output_through_tap_reset(
         oracle::devices_found("2") +
         oracle::listing_line("0", "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXY A", "FT2JTAG1A",
                              "0x04036010") +
         oracle::listing_line("1", "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXY B", "FT2JTAG1B",
                              "0x04036010")) +
         oracle::expected_idcode_report(),
     ""},
    {"mixed_bench_of_127_devices", peer_test::mixed_bench_scenario, 0,
     oracle::output_through_tap_reset(peer_test::mixed_bench_listing) + oracle::expected_idcode_report(), ""},
    // A quad chip's four interfaces likewise, A to D; C and D are serial
    // ports only, and device 0, interface A, has an MPSSE.
    {"quad_chip_listed_per_interface", "device chip=ft4232h", 0,
     oracle::output_through_tap_reset(oracle::devices_found("4") +
                                      oracle::listing_line("0", "Quad RS232-HS A", "FT4JTAG1A", "0x04036011") +
                                      oracle::listing_line("1", "Quad RS232-HS B", "FT4JTAG1B", "0x04036011") +
                                      oracle::listing_line("2", "Quad RS232-HS C", "FT4JTAG1C", "0x04036011") +
                                      oracle::listing_line("3", "Quad RS232-HS D", "FT4JTAG1D", "0x04036011")) +
         oracle::expected_idcode_report(),
     ""},
    // Bytes after the scan's reply stay queued; the five read are the right ones.
    {"scan_reply_with_more_bytes", "fault reply=2 extra=0x11,0xFA", 0,
     through_tap_reset + oracle::expected_idcode_report(), ""},

    // The EEPROM's texts reach the listing alike through D2XX and through USB
    // string descriptors: printable ASCII as it is, every other byte as \xHH.
    {"device_strings_escape_sequences", R"(device description="\x1B[8mhidden\x1B[0m" serial="\x1B]0;x\x07")", 0,
     good_run_listing(listing_line(R"(\x1B[8mhidden\x1B[0m)", R"(\x1B]0;x\x07)")), ""},
    {"device_strings_carriage_return_and_backspace", R"(device description="Good\x0D\x08Bad")", 0,
     good_run_listing(listing_line(R"(Good\x0D\x08Bad)", oracle::default_serial)), ""},
    {"device_strings_nul_inside_ends_the_text", R"(device description="FT232H\x00secret")", 0,
     good_run_listing(listing_line("FT232H", oracle::default_serial)), ""},
    {"device_strings_delete_and_control_byte", R"(device serial="SN\x7F\x01")", 0,
     good_run_listing(listing_line(oracle::default_description, R"(SN\x7F\x01)")), ""},
    {"device_strings_bytes_above_ascii", R"(device description="Caf\xE9 \x80\xFF")", 0,
     good_run_listing(listing_line(R"(Caf\xE9 \x80\xFF)", oracle::default_serial)), ""},
    // Longer than the field: 63 characters and its terminator.
    {"device_strings_longer_than_the_field",
     "device description=\"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-+=<>\"", 0,
     good_run_listing(
         listing_line("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-", oracle::default_serial)),
     ""},
};

peer_result run_build(const char *program, const parity_case &c, const std::string &directory, bool preload)
{
    peer_run run;
    run.program = program;
    // The bus model is the stand-in's; the emulated D2XX library has no bus.
    run.environment = {{"FT232H_EMU_SCENARIO", preload ? peer_test::on_bus_model(c.scenario) : c.scenario}};
    if (preload) {
        run.environment["LD_PRELOAD"] = STANDIN_LIBUSB;
    }
    run.kill_after_seconds = 60;
    return peer_test::run_peer(run, directory);
}

class hardware_build : public ::testing::TestWithParam<parity_case> {};

TEST_P(hardware_build, prints_what_the_emulated_build_prints)
{
    const parity_case &c = GetParam();
    const std::string directory = peer_test::scratch_directory();
    peer_result emulated = run_build(EMULATED_PROGRAM, c, directory + "/emulated", false);
    peer_result hardware = run_build(HARDWARE_PROGRAM, c, directory + "/hardware", true);

    EXPECT_EQ(emulated.exit_status, c.exit_status);
    EXPECT_EQ(emulated.stdout_text, c.standard_output);
    EXPECT_EQ(emulated.stderr_text, c.standard_error);

    EXPECT_EQ(hardware.exit_status, emulated.exit_status);
    EXPECT_EQ(hardware.stdout_text, emulated.stdout_text);
    EXPECT_EQ(hardware.stderr_text, emulated.stderr_text);
}

INSTANTIATE_TEST_SUITE_P(peers, hardware_build, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<parity_case> &info) { return info.param.name; });

// `name value` lines, as the stand-in writes its transfer counts.
std::map<std::string, unsigned long long> read_counts(const std::string &path)
{
    std::map<std::string, unsigned long long> counts;
    std::ifstream in(path);
    std::string name;
    unsigned long long value = 0;
    while (in >> name >> value) {
        counts[name] += value;
    }
    return counts;
}

// The counts of one identification on the bus model.
void expect_one_identification(std::map<std::string, unsigned long long> counts)
{
    // FT_ResetDevice 1, FT_SetChars 2, FT_SetLatencyTimer 1, FT_SetFlowControl 1,
    // FT_SetBitMode 2, FT_Purge of both queues 2; the listing: the language
    // list once, then the serial number and the description.
    const unsigned long long configuration = 1 + 2 + 1 + 1 + 2 + 2;
    const unsigned long long listing = 1 + 2;
    EXPECT_EQ(counts["control"], configuration + listing);
    // Synchronisation, set-up, TAP reset, into Shift-DR, the scan, back to idle.
    EXPECT_EQ(counts["bulk_out"], 6u);
    EXPECT_EQ(counts["bulk_in_sync"], 0u);
    // At least the two put on the bus at the open.
    EXPECT_GE(counts["bulk_in_async"], 2u);
    EXPECT_EQ(counts["pending"], 0u);
    EXPECT_EQ(counts["dropped"], 0u);
}

// A run of the hardware build on the stand-in's bus model, with the
// transfer counts it wrote into `counts`.
peer_result counted_run(const std::string &scenario, std::map<std::string, unsigned long long> &counts)
{
    const std::string directory = peer_test::scratch_directory();
    const std::string counts_file = directory + "/transfer-counts";
    std::remove(counts_file.c_str()); // the stand-in appends
    peer_run run;
    run.program = HARDWARE_PROGRAM;
    run.environment = {{"FT232H_EMU_SCENARIO", peer_test::on_bus_model(scenario)},
                       {"FT232H_EMU_TRANSFER_COUNTS", counts_file},
                       {"LD_PRELOAD", STANDIN_LIBUSB}};
    run.kill_after_seconds = 60;
    const peer_result result = peer_test::run_peer(run, directory);
    counts = read_counts(counts_file);
    return result;
}

// One identification on the bus model, counted by the stand-in: control
// transfers only for the configuration calls the program makes and the
// listing's string reads, one bulk OUT per FT_Write, and no bulk IN that
// anybody blocks on; the receive transfers all come back before the close.
TEST(hardware_build_transfers, are_those_its_calls_ask_for)
{
    std::map<std::string, unsigned long long> counts;
    const peer_result result = counted_run("", counts);
    ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
    expect_one_identification(counts);
}

// A fault that never took effect ends the run with 64 after the program's
// own words, and the counts are still written whole.
TEST(hardware_build_transfers, are_written_when_an_unused_fault_fails_the_run)
{
    std::map<std::string, unsigned long long> counts;
    const peer_result result = counted_run("fault reply=99 withhold", counts);
    EXPECT_EQ(result.exit_status, 64);
    EXPECT_EQ(result.stdout_text, through_tap_reset + oracle::expected_idcode_report());
    EXPECT_EQ(result.stderr_text, "ft232h-emu: 'fault reply=99 withhold' never took effect\n");
    expect_one_identification(counts);
}

// The counts file is opened at start: a FIFO nobody reads is refused at
// once, not waited on (a hang would end at the kill timeout, status 137).
TEST(hardware_build_transfers, counts_to_a_fifo_are_refused_at_start)
{
    const std::string directory = peer_test::scratch_directory();
    const std::string fifo = directory + "/counts.fifo";
    std::remove(fifo.c_str()); // a scratch directory is kept from run to run
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    peer_run run;
    run.program = HARDWARE_PROGRAM;
    run.environment = {{"FT232H_EMU_TRANSFER_COUNTS", fifo}, {"LD_PRELOAD", STANDIN_LIBUSB}};
    run.kill_after_seconds = 20;
    const peer_result result = peer_test::run_peer(run, directory);
    EXPECT_EQ(result.exit_status, 64);
    EXPECT_EQ(result.stdout_text, oracle::banner);
    EXPECT_EQ(result.stderr_text, "ft232h-emu: \"FT232H_EMU_TRANSFER_COUNTS=" + fifo +
                                      "\" is refused by the stand-in libusb: cannot open it: not a regular file\n");
}

// Counts that cannot be written whole end the run with status 64 after
// the program's own words: here the file may not grow past 512 bytes and
// holds 500 already.
TEST(hardware_build_transfers, counts_that_cannot_be_written_end_the_run_with_64)
{
    const std::string directory = peer_test::scratch_directory();
    const std::string counts_file = directory + "/transfer-counts";
    std::ofstream(counts_file) << std::string(500, '#');
    peer_run run;
    run.program = "/bin/sh";
    // The stand-in is preloaded into the program alone, not into the shell
    // (in a sanitized build it needs the program's sanitizer runtime).
    run.arguments = {"-c", "trap '' XFSZ; ulimit -f 1; export LD_PRELOAD=\"$1\"; exec \"$0\"", HARDWARE_PROGRAM,
                     STANDIN_LIBUSB};
    run.environment = {{"FT232H_EMU_SCENARIO", "devices none"}, {"FT232H_EMU_TRANSFER_COUNTS", counts_file}};
    run.kill_after_seconds = 20;
    const peer_result result = peer_test::run_peer(run, directory);
    EXPECT_EQ(result.exit_status, 64);
    EXPECT_EQ(result.stdout_text, oracle::banner);
    EXPECT_EQ(result.stderr_text, oracle::devices_not_found(0) + "ft232h-emu: cannot write the transfer counts to " +
                                      counts_file + ": File too large\n");
}

} // namespace
