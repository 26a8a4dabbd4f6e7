// Every kind of scenario item through both faces a program can meet: the
// emulated D2XX library, and the stand-in libusb under the Linux hardware
// build. An item either gives the same outcome through both (whole stdout,
// whole stderr, exit status), or the stand-in refuses it at start, naming
// it, with exit status 64: never a run that ignores what it was asked.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "peer_process.h"
#include "support/program_oracle.h"

namespace {

using peer_test::peer_result;
using peer_test::peer_run;

struct item_case {
    const char *name;
    std::map<std::string, std::string> environment; // the emulator's variables for both runs
    std::string refusal;                            // what the stand-in says when it refuses the item; empty: honoured
    std::string d2xx_refusal = ""; // what the emulated D2XX library says when it refuses it; empty: honoured
};

void PrintTo(const item_case &c, std::ostream *out)
{
    *out << c.name;
}

std::map<std::string, std::string> scenario(const std::string &text)
{
    return {{"FT232H_EMU_SCENARIO", text}};
}

// `count` device items, one a line.
std::string devices(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "device\n";
    }
    return text;
}

// The stand-in's refusal of `item`, whole.
std::string refused(const std::string &item, const std::string &reason)
{
    return "ft232h-emu: \"" + item + "\" is refused by the stand-in libusb: " + reason + "\n";
}

const char unseen_calls[] = "a USB device does not see the driver's calls";
const char real_time[] = "a real host runs on real time";

const item_case cases[] = {
    {"devices_none", scenario("devices none"), ""},
    {"device_texts", scenario("device description=\"Bench 7\" serial=B7"), ""},
    {"device_location", scenario("device location=0x21"), ""},
    {"two_devices", scenario("device; device description=\"Second\" serial=S2"), ""},
    {"chip_without_mpsse", scenario("device chip=ft232r"), ""},
    {"full_speed", scenario("device speed=full"), ""},
    {"device_location_behind_hubs", scenario("device location=0x1234567"), ""},
    {"device_location_nowhere", scenario("device location=0x101"),
     refused("device location=0x101",
             "a location is a bus digit (1-F) and one port digit (1-F) per hub level, at most seven")},
    {"blank_eeprom", scenario("eeprom blank"), ""},
    {"blank_eeprom_of_a_second_device", scenario("device; device chip=ft2232h; eeprom blank"), ""},
    {"tap_idcode", scenario("tap idcode=0x22955049"), ""},
    {"tap_chain", scenario("tap; tap idcode=0x0BA00477 irlen=5"), ""},
    {"tap_without_idcode", scenario("tap no-idcode"), ""},
    {"tap_idcode_instruction", scenario("tap irlen=8 idcode-op=0x55"), ""},
    {"target_none", scenario("target none"), ""},
    {"target_tdo_low", scenario("target tdo-low"), ""},
    {"reply_in_pieces", scenario("fault reply=2 pieces=5"), ""},
    {"reply_corrupted", scenario("fault reply=2 corrupt=0:0x48"), ""},
    {"reply_with_more_bytes", scenario("fault reply=2 extra=0x11,0x22"), ""},
    {"sync_echo_with_more_bytes", scenario("fault reply=1 extra=0x55"), ""},
    {"reply_fault_that_never_fires", scenario("fault reply=9 withhold"), ""},
    {"more_pieces_than_the_reply_has", scenario("fault reply=1 pieces=3"), ""},
    {"devices_beyond_a_bus", scenario(devices(127)),
     refused("device", "bus 1 already holds 126 devices, all its addresses but the root hub's")},
    {"bus_model", scenario("bus transfer_us=125"), "",
     "ft232h-emu: \"bus transfer_us=125\" is refused by the emulated D2XX library: it has no USB bus to time\n"},
    {"transfer_counts",
     {{"FT232H_EMU_TRANSFER_COUNTS", "counts.txt"}},
     "",
     "ft232h-emu: \"FT232H_EMU_TRANSFER_COUNTS\" is refused by the emulated D2XX library: it makes no USB "
     "transfers to count\n"},
    {"host_record",
     {{"FT232H_EMU_HOST_RECORD", "record.txt"}},
     "",
     "ft232h-emu: \"FT232H_EMU_HOST_RECORD\" is refused by the emulated D2XX library: it has no USB host whose "
     "claims and drivers to record\n"},
    {"call_fault", scenario("fault call=FT_SetTimeouts status=4"),
     refused("fault call=FT_SetTimeouts status=4", unseen_calls)},
    {"open_fault", scenario("fault call=FT_Open status=3"), refused("fault call=FT_Open status=3", unseen_calls)},
    {"short_write", scenario("fault call=FT_Write short=1"), refused("fault call=FT_Write short=1", unseen_calls)},
    {"fault_at_a_call", scenario("fault at=3 status=4"), refused("fault at=3 status=4", unseen_calls)},
    {"departure", scenario("fault gone=5"), refused("fault gone=5", unseen_calls)},
    {"virtual_clock", scenario("clock virtual"), refused("clock virtual", real_time)},
    {"virtual_clock_from_the_environment",
     {{"FT232H_EMU_CLOCK", "virtual"}},
     refused("FT232H_EMU_CLOCK=virtual", real_time)},
    {"call_trace",
     {{"FT232H_EMU_TRACE", "trace.txt"}},
     refused("FT232H_EMU_TRACE", "it traces the driver's calls, which a USB device does not see")},
    {"usbredir_unplug_point",
     {{"FT232H_EMU_USB_UNPLUG", "out=1"}},
     refused("FT232H_EMU_USB_UNPLUG",
             "it names where the usbredir server pulls its device out, which a process's own bus cannot do"),
     "ft232h-emu: \"FT232H_EMU_USB_UNPLUG\" is refused by the emulated D2XX library: it names where the usbredir "
     "server pulls its device out; fault gone= takes the device away here\n"},
};

peer_result run_build(const char *program, const item_case &c, const std::string &directory, bool standin)
{
    peer_run run;
    run.program = program;
    run.environment = c.environment;
    if (standin) {
        run.environment["LD_PRELOAD"] = STANDIN_LIBUSB;
    }
    run.kill_after_seconds = 60;
    return peer_test::run_peer(run, directory);
}

class scenario_item : public ::testing::TestWithParam<item_case> {};

TEST_P(scenario_item, is_honoured_alike_or_refused_by_name)
{
    const item_case &c = GetParam();
    const std::string directory = peer_test::scratch_directory();
    const peer_result hardware = run_build(HARDWARE_PROGRAM, c, directory + "/hardware", true);
    if (!c.refusal.empty()) {
        // The refusal comes with the first USB call, after the banner.
        EXPECT_EQ(hardware.exit_status, 64);
        EXPECT_EQ(hardware.stdout_text, oracle::banner);
        EXPECT_EQ(hardware.stderr_text, c.refusal);
    }
    if (!c.d2xx_refusal.empty()) {
        const peer_result refused_run = run_build(EMULATED_PROGRAM, c, directory + "/refused", false);
        EXPECT_EQ(refused_run.exit_status, 64);
        EXPECT_EQ(refused_run.stdout_text, oracle::banner);
        EXPECT_EQ(refused_run.stderr_text, c.d2xx_refusal);
    }
    if (!c.refusal.empty()) {
        // What the emulated library does with it is its refusal above, or
        // the driver-call faults' own tests.
        return;
    }
    // What the stand-in honours the emulated library does too, or it is
    // held against the default scenario's run there.
    const item_case plain{c.name, {}, "", ""};
    const peer_result emulated =
        run_build(EMULATED_PROGRAM, c.d2xx_refusal.empty() ? c : plain, directory + "/emulated", false);
    EXPECT_EQ(hardware.exit_status, emulated.exit_status);
    EXPECT_EQ(hardware.stdout_text, emulated.stdout_text);
    EXPECT_EQ(hardware.stderr_text, emulated.stderr_text);
    // A run that proves nothing would pass the comparison too.
    EXPECT_FALSE(emulated.stdout_text.empty());
}

INSTANTIATE_TEST_SUITE_P(both_faces, scenario_item, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<item_case> &info) { return info.param.name; });

// A string descriptor with a broken bLength is a USB-level fault, the one
// kind the other way round: the stand-in sends it, and the hardware build
// lists the field empty with the rest of the run as usual; the emulated D2XX
// library, whose caller never sees a descriptor, refuses it by name.
TEST(string_fault, is_honoured_by_the_standin_and_refused_by_the_d2xx_face)
{
    const item_case c{"string_fault", scenario("fault string=2 length=0"), ""};
    const std::string directory = peer_test::scratch_directory();
    const peer_result hardware = run_build(HARDWARE_PROGRAM, c, directory + "/hardware", true);
    EXPECT_EQ(hardware.exit_status, 0);
    EXPECT_EQ(hardware.stdout_text,
              oracle::output_through_tap_reset(oracle::devices_found("1") +
                                               oracle::listing_line("0", "", oracle::default_serial, "0x04036014")) +
                  oracle::expected_idcode_report());
    EXPECT_EQ(hardware.stderr_text, "");

    const peer_result emulated = run_build(EMULATED_PROGRAM, c, directory + "/emulated", false);
    EXPECT_EQ(emulated.exit_status, 64);
    EXPECT_EQ(emulated.stdout_text, oracle::banner);
    EXPECT_EQ(emulated.stderr_text, "ft232h-emu: \"fault string=2 length=0\" is refused by the emulated D2XX "
                                    "library: its caller does not see USB descriptors\n");
}

// Scenario input that cannot be honoured at all: one message and exit status
// 64 through either face, before the adapter is asked anything.
struct malformed_case {
    const char *name;
    std::map<std::string, std::string> environment;
    const char *message;
};

void PrintTo(const malformed_case &c, std::ostream *out)
{
    *out << c.name;
}

const malformed_case malformed_cases[] = {
    {"scenario_file_is_a_directory",
     {{"FT232H_EMU_SCENARIO_FILE", "/"}},
     "ft232h-emu: scenario: cannot read FT232H_EMU_SCENARIO_FILE '/': a directory\n"},
    {"scenario_file_is_endless",
     {{"FT232H_EMU_SCENARIO_FILE", "/dev/zero"}},
     "ft232h-emu: scenario: cannot read FT232H_EMU_SCENARIO_FILE '/dev/zero': not a regular file\n"},
    {"control_byte_in_an_item", scenario("device description=\"\x1B[2J\""),
     "ft232h-emu: scenario: line 1: control byte 0x1B (write \\x1B inside quotes)\n"},
    {"unknown_item", scenario("bogus"), "ft232h-emu: scenario: line 1: item 'bogus': unknown item 'bogus'\n"},
    // Refused as a second `clock` is, rather than the later one quietly
    // winning; the emulated D2XX library says so before its own refusal of
    // string faults.
    {"string_fault_twice", scenario("fault string=2 length=4; fault string=2 length=6"),
     "ft232h-emu: scenario: line 1: item 'fault string=2 length=6': a second fault on string 2 for the device "
     "(line 1)\n"},
    {"malformed_escape", scenario(R"(device serial="\x4")"),
     "ft232h-emu: scenario: line 1: item 'device serial=\"\\x4\"': malformed escape '\\x4' in 'serial=\"\\x4\"' (\\x "
     "takes two hex digits)\n"},
};

class malformed_scenario : public ::testing::TestWithParam<malformed_case> {};

TEST_P(malformed_scenario, is_refused_alike_by_both_faces)
{
    const malformed_case &c = GetParam();
    const std::string directory = peer_test::scratch_directory();
    const item_case run{c.name, c.environment, ""};
    for (const bool standin : {false, true}) {
        SCOPED_TRACE(standin ? "the hardware build on the stand-in libusb" : "the emulated build");
        const peer_result result = run_build(standin ? HARDWARE_PROGRAM : EMULATED_PROGRAM, run,
                                             directory + (standin ? "/hardware" : "/emulated"), standin);
        EXPECT_EQ(result.exit_status, 64);
        EXPECT_EQ(result.stdout_text, oracle::banner);
        EXPECT_EQ(result.stderr_text, c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(both_faces, malformed_scenario, ::testing::ValuesIn(malformed_cases),
                         [](const ::testing::TestParamInfo<malformed_case> &info) { return info.param.name; });

} // namespace
