// A station's adapter selection, PPC405_JTAG_ADAPTER, through both Linux
// backends: the Linux hardware build on the stand-in libusb and the emulated
// build list only what the selection names, refuse a malformed one alike,
// and give the same whole stdout, stderr and exit status. Then runs at once,
// each with its own selection, each identify their own board; and a run
// whose adapter another program holds changes nothing.
#include <cstdio>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peer_process.h"
#include "support/program_oracle.h"

namespace {

using peer_test::peer_result;
using peer_test::peer_run;

// Two FT232H fixtures whose targets differ, as the station's README shows
// them: the second board answers 0x22955049.
const char two_fixtures[] = "device serial=FT5JTAG1; device serial=FT5JTAG2; tap idcode=0x22955049";
// A dual-interface adapter whose interface B drives its own target, and an
// FT232H behind two hubs, at port path 1-3.4.2.
const char dual_chip[] = "device chip=ft2232h; interface B; tap idcode=0x22955049";
const char behind_hubs[] = "device; device serial=FT5JTAG3 location=0x1342; tap idcode=0x32955049";
const char console_cable_first[] = "device chip=ft232r; device";
const char dual_chip_without_serial[] = "device chip=ft2232h serial=\"\"";
const char long_serial_fixture[] = "device serial=LONGSERIALNUMBER0042; device serial=FT5JTAG2";

struct selection_case {
    const char *name;
    const char *scenario;
    bool set; // false: the variable is not in the environment at all
    std::string value;
    int exit_status;
    std::string standard_output;
    std::string standard_error;
};

void PrintTo(const selection_case &c, std::ostream *out)
{
    *out << c.name;
}

std::string ft232h_row(const std::string &index, const std::string &serial)
{
    return oracle::listing_line(index, "Single RS232-HS", serial, "0x04036014");
}

// The two rows of an FT2232H, with their serials as listed.
std::string dual_rows(const std::string &serial_a, const std::string &serial_b)
{
    return oracle::listing_line("0", "Dual RS232-HS A", serial_a, "0x04036010") +
           oracle::listing_line("1", "Dual RS232-HS B", serial_b, "0x04036010");
}

// A run that lists `listing` (count `count`) and reads `idcode` from device 0.
std::string identified(const std::string &count, const std::string &listing, std::uint32_t idcode)
{
    return oracle::output_through_tap_reset(oracle::devices_found(count) + listing) + oracle::report_of(idcode);
}

// The line that refuses a malformed value, `shown` as it appears escaped.
std::string refused(const std::string &shown)
{
    return "PPC405_JTAG_ADAPTER=\"" + shown + "\": not serial=S or port=B-P[.P...]\n" + oracle::devices_not_found(6);
}

const std::string both_fixtures_listing = ft232h_row("0", "FT5JTAG1") + ft232h_row("1", "FT5JTAG2");
const std::string long_value = "serial=" + std::string(293, 'S');
const std::string longest_serial = "serial=" + std::string(126, 'S');

const selection_case cases[] = {
    // Unset or empty: the listing as without the variable, device 0 opened.
    {"unset_lists_every_adapter", two_fixtures, false, "", 0, identified("2", both_fixtures_listing, 0x12955049u), ""},
    {"empty_lists_every_adapter", two_fixtures, true, "", 0, identified("2", both_fixtures_listing, 0x12955049u), ""},
    {"serial_lists_that_adapter_alone", two_fixtures, true, "serial=FT5JTAG2", 2,
     identified("1", ft232h_row("0", "FT5JTAG2"), 0x22955049u), ""},
    {"serial_is_matched_exactly", two_fixtures, true, "serial=FT5JTAG", 1, oracle::banner,
     oracle::devices_not_found(0)},
    {"serial_matching_nothing_lists_nothing", two_fixtures, true, "serial=NOPE", 1, oracle::banner,
     oracle::devices_not_found(0)},
    {"port_lists_the_adapter_there", two_fixtures, true, "port=1-2", 2,
     identified("1", ft232h_row("0", "FT5JTAG2"), 0x22955049u), ""},
    {"port_on_another_bus_lists_nothing", two_fixtures, true, "port=2-2", 1, oracle::banner,
     oracle::devices_not_found(0)},
    {"nested_port_path", behind_hubs, true, "port=1-3.4.2", 2,
     identified("1", ft232h_row("0", "FT5JTAG3"), 0x32955049u), ""},
    {"hub_above_an_adapter_is_no_adapter", behind_hubs, true, "port=1-3.4", 1, oracle::banner,
     oracle::devices_not_found(0)},
    // A chip of several interfaces: its serial lists them all, the serial
    // with its letter one interface alone.
    {"lettered_serial_lists_that_interface", dual_chip, true, "serial=FT2JTAG1B", 2,
     identified("1", oracle::listing_line("0", "Dual RS232-HS B", "FT2JTAG1B", "0x04036010"), 0x22955049u), ""},
    {"chip_serial_lists_every_interface", dual_chip, true, "serial=FT2JTAG1", 0,
     identified("2", dual_rows("FT2JTAG1A", "FT2JTAG1B"), 0x12955049u), ""},
    // Without a serial number a chip's rows are the letters alone, which
    // every such chip shares: only its port chooses it.
    {"chip_without_serial_not_chosen_by_its_letter", dual_chip_without_serial, true, "serial=B", 1, oracle::banner,
     oracle::devices_not_found(0)},
    {"chip_without_serial_chosen_by_port", dual_chip_without_serial, true, "port=1-1", 0,
     identified("2", dual_rows("A", "B"), 0x12955049u), ""},
    // A serial number longer than its field: chosen whole, or as the
    // listing shows it.
    {"long_serial_chosen_whole", long_serial_fixture, true, "serial=LONGSERIALNUMBER0042", 0,
     identified("1", ft232h_row("0", "LONGSERIALNUMBE"), 0x12955049u), ""},
    {"long_serial_chosen_as_listed", long_serial_fixture, true, "serial=LONGSERIALNUMBE", 0,
     identified("1", ft232h_row("0", "LONGSERIALNUMBE"), 0x12955049u), ""},
    {"letter_on_a_single_interface_chip_matches_nothing", two_fixtures, true, "serial=FT5JTAG1A", 1, oracle::banner,
     oracle::devices_not_found(0)},
    // A selected console cable is device 0, and fails as it fails alone.
    {"selected_console_cable_is_opened_and_fails", console_cable_first, true, "serial=A5CONS1", 1,
     oracle::output_through_open(oracle::devices_found("1") +
                                 oracle::listing_line("0", "FT232R USB UART", "A5CONS1", "0x04036001")),
     oracle::read_timeout(0, 2)},
    {"longest_serial_is_a_selection", two_fixtures, true, longest_serial, 1, oracle::banner,
     oracle::devices_not_found(0)},

    // Malformed: refused, nothing listed.
    {"empty_serial", two_fixtures, true, "serial=", 1, oracle::banner, refused("serial=")},
    {"empty_port", two_fixtures, true, "port=", 1, oracle::banner, refused("port=")},
    {"unknown_key", two_fixtures, true, "colour=red", 1, oracle::banner, refused("colour=red")},
    {"key_without_value", two_fixtures, true, "FT5JTAG1", 1, oracle::banner, refused("FT5JTAG1")},
    {"port_path_with_letters", two_fixtures, true, "port=1-2a", 1, oracle::banner, refused("port=1-2a")},
    {"port_path_without_a_port", two_fixtures, true, "port=1", 1, oracle::banner, refused("port=1")},
    {"port_path_with_an_empty_level", two_fixtures, true, "port=1-2..3", 1, oracle::banner, refused("port=1-2..3")},
    {"port_path_with_a_leading_zero", two_fixtures, true, "port=1-02", 1, oracle::banner, refused("port=1-02")},
    {"port_number_past_255", two_fixtures, true, "port=1-256", 1, oracle::banner, refused("port=1-256")},
    {"port_path_past_seven_levels", two_fixtures, true, "port=1-1.2.3.4.5.6.7.1", 1, oracle::banner,
     refused("port=1-1.2.3.4.5.6.7.1")},
    {"value_of_300_bytes", two_fixtures, true, long_value, 1, oracle::banner, refused(long_value)},
    {"control_bytes_shown_escaped", two_fixtures, true, "serial=FT5\x1B[2J\x07\x7F\xE9", 1, oracle::banner,
     refused(R"(serial=FT5\x1B[2J\x07\x7F\xE9)")},
};

peer_result run_build(const char *program, const selection_case &c, const std::string &directory, bool preload)
{
    peer_run run;
    run.program = program;
    run.environment = {{"FT232H_EMU_SCENARIO", c.scenario}};
    if (c.set) {
        run.environment["PPC405_JTAG_ADAPTER"] = c.value;
    }
    if (preload) {
        run.environment["LD_PRELOAD"] = STANDIN_LIBUSB;
    }
    run.kill_after_seconds = 60;
    return peer_test::run_peer(run, directory);
}

class adapter_selection : public ::testing::TestWithParam<selection_case> {};

TEST_P(adapter_selection, lists_what_it_names_alike_in_both_linux_backends)
{
    const selection_case &c = GetParam();
    const std::string directory = peer_test::scratch_directory();
    const peer_result emulated = run_build(EMULATED_PROGRAM, c, directory + "/emulated", false);
    const peer_result hardware = run_build(HARDWARE_PROGRAM, c, directory + "/hardware", true);

    EXPECT_EQ(emulated.exit_status, c.exit_status) << test_support::how_it_ended(emulated);
    EXPECT_EQ(emulated.stdout_text, c.standard_output);
    EXPECT_EQ(emulated.stderr_text, c.standard_error);

    EXPECT_EQ(hardware.exit_status, c.exit_status) << test_support::how_it_ended(hardware);
    EXPECT_EQ(hardware.stdout_text, c.standard_output);
    EXPECT_EQ(hardware.stderr_text, c.standard_error);
}

INSTANTIATE_TEST_SUITE_P(peers, adapter_selection, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<selection_case> &info) { return info.param.name; });

// The hardware build through the stand-in, its host record in `record`.
peer_run selected_run(const std::string &scenario, const std::string &value, const std::string &record)
{
    peer_run run;
    run.program = HARDWARE_PROGRAM;
    run.environment = {{"FT232H_EMU_SCENARIO", scenario},
                       {"FT232H_EMU_HOST_RECORD", record},
                       {"PPC405_JTAG_ADAPTER", value},
                       {"LD_PRELOAD", STANDIN_LIBUSB}};
    run.kill_after_seconds = 60;
    return run;
}

std::vector<std::string> read_record(const std::string &path)
{
    return peer_test::lines_of(test_support::read_whole_file(path));
}

// What the listing's string reads leave in the record: each device opened
// and closed again (the stand-in has no sysfs to read them from).
std::vector<std::string> string_reads(unsigned devices)
{
    std::vector<std::string> lines;
    for (unsigned device = 0; device < devices; ++device) {
        const std::string name = "device " + std::to_string(device) + " (0403:6014): ";
        lines.push_back(name + "open");
        lines.push_back(name + "close");
    }
    return lines;
}

// A selection that matches nothing or is refused opens no device for the
// run, claims no interface and leaves every serial port as it was.
TEST(adapter_selection_record, a_run_that_lists_nothing_touches_no_serial_port)
{
    const struct {
        const char *value;
        std::vector<std::string> record;
    } runs[] = {
        {"serial=NOPE", string_reads(2)}, // the strings read, to compare
        {"port=1-9", {}},                 // the place decides: nothing opened at all
        {"colour=red", {}},
    };
    for (const auto &r : runs) {
        SCOPED_TRACE(r.value);
        const std::string directory = peer_test::scratch_directory();
        const std::string record = directory + "/host-record";
        std::remove(record.c_str());
        const peer_result result = peer_test::run_peer(selected_run(two_fixtures, r.value, record), directory);
        EXPECT_EQ(result.exit_status, 1) << test_support::how_it_ended(result);
        EXPECT_EQ(read_record(record), r.record);
    }
}

// The station's bench: four fixtures, four targets.
const char four_fixtures[] =
    "device serial=FT5JTAG1; tap idcode=0x12955049; device serial=FT5JTAG2; tap idcode=0x22955049;"
    " device serial=FT5JTAG3; tap idcode=0x32955049; device serial=FT5JTAG4; tap idcode=0x42955049";

// Four runs started together, two selecting by serial and two by port,
// each identify their own board, and each gives its adapter's serial port
// back. (Each process has a bus of its own here: runs contending for one
// adapter are the vm tests' to show, on a real kernel.)
TEST(adapter_selection_station, four_runs_at_once_each_identify_their_own_board)
{
    const std::string selections[] = {"serial=FT5JTAG1", "port=1-2", "serial=FT5JTAG3", "port=1-4"};
    const std::string directory = peer_test::scratch_directory();
    std::vector<std::future<peer_result>> runs;
    for (unsigned board = 0; board < 4; ++board) {
        const std::string own = directory + "/run" + std::to_string(board);
        const peer_run run = selected_run(four_fixtures, selections[board], own + "-record");
        std::remove((own + "-record").c_str());
        runs.push_back(std::async(std::launch::async, [run, own]() { return peer_test::run_peer(run, own); }));
    }
    for (unsigned board = 0; board < 4; ++board) {
        SCOPED_TRACE(selections[board]);
        const peer_result result = runs[board].get();
        const std::uint32_t idcode = 0x12955049u + 0x10000000u * board;
        const std::string serial = "FT5JTAG" + std::to_string(board + 1);
        EXPECT_EQ(result.exit_status, oracle::exit_status_of(idcode)) << test_support::how_it_ended(result);
        EXPECT_EQ(result.stdout_text, identified("1", ft232h_row("0", serial), idcode));
        EXPECT_EQ(result.stderr_text, "");
        // By serial, every device's strings are read to find it; by port,
        // only the selected one is opened at all.
        const std::string own = "device " + std::to_string(board) + " (0403:6014): ";
        const bool by_serial = selections[board].compare(0, 7, "serial=") == 0;
        std::vector<std::string> expected =
            by_serial ? string_reads(4) : std::vector<std::string>{own + "open", own + "close"};
        for (const char *event : {"open", "detach ftdi_sio and claim interface 0", "release interface 0",
                                  "attach ftdi_sio to interface 0", "close"}) {
            expected.push_back(own + event);
        }
        EXPECT_EQ(read_record(directory + "/run" + std::to_string(board) + "-record"), expected);
    }
}

// Another program holds the selected adapter: the run says FT_Open failed
// as it does without a selection, and leaves the interface as it found it;
// a run selecting the adapter beside it identifies its board.
TEST(adapter_selection_station, an_adapter_held_elsewhere_fails_the_run_that_selects_it_alone)
{
    const std::string directory = peer_test::scratch_directory();
    const std::string held_record = directory + "/held-record";
    const std::string free_record = directory + "/free-record";
    std::remove(held_record.c_str());
    std::remove(free_record.c_str());
    const std::string preload = std::string(STANDIN_LIBUSB) + ":" + INTERFACE_HOLDER;

    peer_run held = selected_run(two_fixtures, "serial=FT5JTAG1", held_record);
    held.environment["LD_PRELOAD"] = preload;
    const peer_result held_result = peer_test::run_peer(held, directory + "/held");
    EXPECT_EQ(held_result.exit_status, 1) << test_support::how_it_ended(held_result);
    EXPECT_EQ(held_result.stdout_text, oracle::banner + oracle::devices_found("1") + ft232h_row("0", "FT5JTAG1"));
    EXPECT_EQ(held_result.stderr_text, oracle::open_failed(3));
    const std::string device_0 = "device 0 (0403:6014): ";
    std::vector<std::string> expected = {device_0 + "open", device_0 + "detach ftdi_sio and claim interface 0"};
    for (const std::string &line : string_reads(2)) {
        expected.push_back(line);
    }
    expected.push_back(device_0 + "open");
    expected.push_back(device_0 + "close");
    EXPECT_EQ(read_record(held_record), expected);

    peer_run beside = selected_run(two_fixtures, "serial=FT5JTAG2", free_record);
    beside.environment["LD_PRELOAD"] = preload;
    const peer_result free_result = peer_test::run_peer(beside, directory + "/free");
    EXPECT_EQ(free_result.exit_status, 2) << test_support::how_it_ended(free_result);
    EXPECT_EQ(free_result.stdout_text, identified("1", ft232h_row("0", "FT5JTAG2"), 0x22955049u));
    EXPECT_EQ(free_result.stderr_text, "");
}

} // namespace
