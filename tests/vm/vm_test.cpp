// The Linux hardware build through a real kernel: each suite is one boot of
// the test guest (see guest_batch.h), whose xHCI port holds the emulated
// FT232H through the usbredir face, with Debian's kernel, ftdi_sio and udevd
// between the program and the chip as on a user's machine.
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guest_batch.h"
#include "libftdi/string_cases.h"
#include "program/expected_run.h"
#include "support/child_process.h"
#include "support/emulated_program.h"
#include "support/peer_reports.h"
#include "support/text.h"

namespace {

using namespace program_test;
using vm_test::batch_result;
using vm_test::guest_case;
using vm_test::guest_outcome;

const char program[] = "ppc405_jtag_idcode_eng";

// Why the guest did not report a case: what it said, and for a question
// without a whole answer, the bytes it heard.
std::string why_not_reported(const guest_outcome &outcome)
{
    std::string why = outcome.broken;
    if (why.rfind("no whole answer", 0) == 0) {
        // Shown as the listing shows device texts: printable ASCII as it is,
        // any other byte (the newline among them) as \xHH.
        why += "; heard on the control channel: \"" + oracle::shown_field(outcome.heard.data(), outcome.heard.size()) +
               "\"";
    }
    return why;
}

// The outcome of one case of a batch, or a failure saying why there is none.
const guest_outcome *outcome_of(const batch_result &batch, const std::string &name)
{
    auto found = batch.outcomes.find(name);
    if (found == batch.outcomes.end() || !found->second.reported) {
        const std::string why = found == batch.outcomes.end() ? "" : why_not_reported(found->second);
        ADD_FAILURE() << "the guest did not report case " << name << (why.empty() ? "" : ": " + why)
                      << " (console: " << batch.directory << "/qemu.stdout)";
        return nullptr;
    }
    return &found->second;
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
        {"other_idcode", "tap idcode=0x22955049", full_run + oracle::report_of(0x22955049u), "", 2},
        {"all_ones", "target none",
         full_run + decoded_report("0xFFFFFFFF", "0x7FF", "0xFFFF", "0xF", mismatch_verdict("0xFFFFFFFF")), "", 2},
        {"all_zeros", "target tdo-low", full_run + even_report("0x00000000"), "", 2},
        {"no_device", "devices none", banner, oracle::devices_not_found(0), 1},
        {"scan_reply_withheld", "fault reply=2 withhold", full_run, oracle::read_timeout(0, 5) + jtag_error, 1},
        {"sync_echo_corrupted", "fault reply=1 corrupt=1:0xAB", output_through_open(), oracle::sync_failed(0xFA, 0xAB),
         1},
        {"sync_echo_with_more_bytes", "fault reply=1 extra=0xFA,0x55", output_through_open(), oracle::sync_surplus(2),
         1},
        {"escaped_strings", "device description=\"\\x1B[8mLab\\xE9\" serial=\"SN\\x7F\"",
         output_through_open(devices_found("1") + listing_line("0", "\\x1B[8mLab\\xE9", "SN\\x7F", "0x04036014")) +
             mpsse_synchronized + ft232h_initialized + tap_reset + expected_idcode_report(),
         "", 0},
        {"two_tap_chain", "tap; tap idcode=0x0BA00477",
         full_run + decoded_report("0x0BA00477", "0x23B", "0xBA00", "0x0", mismatch_verdict("0x0BA00477")), "", 2},
        // Behind a USB 1.1 hub: the guest's xHCI and libftdi1 take 64-byte
        // packets, each with its status bytes.
        {"full_speed_adapter", "device speed=full", full_run + expected_idcode_report(), "", 0},
        // A console cable alone: the kernel enumerates the full-speed FT232R,
        // the program opens it and gets no echo, as the emulated build does.
        {"console_cable_alone", "device chip=ft232r",
         output_through_open(devices_found("1") + listing_line("0", "FT232R USB UART", "A5CONS1", "0x04036001")),
         oracle::read_timeout(0, 2), 1},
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

// ---------------------------------------------------------------------------
// What only a real kernel has: ftdi_sio holding the chip, udev deciding who
// may open it, another program holding its interface, an unplug at a point
// of the run, and the time a silent adapter costs through a real bus.
// ---------------------------------------------------------------------------

// Shell lines for the cases' own steps in the guest.
const std::string adapter = "d=$(dirname $(grep -l '^0403$' /sys/bus/usb/devices/*/idVendor | head -n1))";
const std::string show_node = adapter + "; stat -c '%a %U %G' $(printf '/dev/bus/usb/%03d/%03d' $(cat $d/busnum) "
                                        "$(cat $d/devnum))";
const std::string show_ftdi_sio = "ls /sys/bus/usb/drivers/ftdi_sio | grep -c ':1\\.0$'; ls /dev | grep -c '^ttyUSB'";
// A shell function: the driver of the interface folder $1, "none" while it
// has none. The link is read once: between a test for it and a read of it
// the driver can go.
const std::string driver_of_function = "driver_of() { l=$(readlink $1/driver); l=${l##*/}; echo ${l:-none}; }\n";
// The driver of the adapter's interface.
const std::string interface_driver = adapter + "\n" + driver_of_function + "driver_of $d:1.0";
const std::string as_user = std::string("su -s /bin/sh jtag -c ") + program;
// OpenOCD holds the interface for as long as it runs; the guest has no
// network, so it serves no ports.
const std::string openocd_holds_interface =
    "openocd -f interface/ftdi/um232h.cfg -c 'gdb_port disabled; tcl_port disabled; telnet_port disabled; "
    "transport select jtag; adapter speed 1000; jtag newtap ppc cpu -irlen 4; init' > /tmp/holder.log 2>&1 &\n"
    "for i in $(seq 400); do [ \"$(" +
    interface_driver + ")\" = usbfs ] && break; usleep 25000; done\n" + interface_driver;
const std::string openocd_released =
    "kill $(pidof openocd); for i in $(seq 400); do pidof openocd >/dev/null || break; usleep 25000; done\n" +
    interface_driver;

struct kernel_case {
    guest_case guest;
    std::string stdout_text;
    std::string stderr_text;
    int exit_status;
    std::string prepare_text; // what the case's preparation must show
    std::string check_text;   // what its check after the run must show
};

void PrintTo(const kernel_case &c, std::ostream *out)
{
    *out << c.guest.name;
}

guest_case program_case(const std::string &name, const std::string &scenario, const std::string &unplug = "-")
{
    guest_case g;
    g.name = name;
    g.scenario = scenario;
    g.unplug = unplug;
    g.run = program;
    return g;
}

std::vector<kernel_case> kernel_cases()
{
    const std::string full_run = output_through_tap_reset();
    std::vector<kernel_case> table;

    // ftdi_sio binds the chip when it appears; the program's open detaches
    // it, and its close gives the interface back: the serial port is there
    // again after the run.
    guest_case sio = program_case("ftdi_sio_given_back_after_the_run", "");
    sio.prepare = show_ftdi_sio;
    sio.check = "udevadm settle -t 10\n" + show_ftdi_sio;
    table.push_back({sio, full_run + expected_idcode_report(), "", 0, "1\n1\n", "1\n1\n"});

    // Without the packaged rule the node is root's: listed with the strings
    // the kernel holds in sysfs, not opened. The rule loaded into udevd gives
    // it to plugdev.
    guest_case no_rule = program_case("user_without_rule", "");
    no_rule.prepare = show_node;
    no_rule.run = as_user;
    table.push_back({no_rule, banner + default_listing(), oracle::open_failed(3), 1, "664 root root\n", ""});
    guest_case rule = program_case("user_with_rule", "");
    // The rule applied to the adapter alone, and waited for: a trigger of
    // every device in the guest is more than udevd does in a settle's ten
    // seconds on a loaded machine.
    rule.prepare = "cp /usr/share/ppc405/60-ppc405-jtag-ftdi.rules /etc/udev/rules.d/\n"
                   "udevadm control --reload-rules && udevadm trigger --settle --subsystem-match=usb "
                   "--attr-match=idVendor=0403 || echo \"udevadm: status $?\"\n" +
                   show_node;
    rule.run = as_user;
    // The user's run gives ftdi_sio back as root's does.
    rule.check = "udevadm settle -t 10\n" + show_ftdi_sio;
    table.push_back({rule, full_run + expected_idcode_report(), "", 0, "660 root plugdev\n", "1\n1\n"});

    // Another program has claimed the interface.
    guest_case busy = program_case("interface_busy", "");
    busy.prepare = openocd_holds_interface;
    busy.check = openocd_released;
    table.push_back({busy, banner + default_listing(), oracle::open_failed(3), 1, "usbfs\n", "none\n"});

    // Pulled out at requests of the initialisation (ftdi_sio makes none of
    // these two when it binds), at the first write and at the scan's write.
    table.push_back({program_case("unplug_at_flow_control", "", "request=0x02"), output_through_open(),
                     ft_error("4", "FT_SetFlowControl(g_ftHandle, FT_FLOW_RTS_CTS, 0, 0)"), 1, "", ""});
    table.push_back({program_case("unplug_at_bit_mode_reset", "", "request=0x0B:1"), output_through_open(),
                     ft_error("4", "FT_SetBitMode(g_ftHandle, 0x00, 0x00)"), 1, "", ""});
    table.push_back({program_case("unplug_at_sync_write", "", "out=1"), output_through_open(),
                     oracle::write_error(4, 0, 1), 1, "", ""});
    table.push_back({program_case("unplug_at_scan_write", "", "out=5"), full_run,
                     oracle::write_error(4, 0, 12) + jtag_error, 1, "", ""});

    // The adapter never answers.
    table.push_back({program_case("silent_adapter", "fault reply=1 withhold"), output_through_open(),
                     oracle::read_timeout(0, 2), 1, "", ""});
    // The same program on the same guest CPU and clock, with the emulated
    // adapter in place of the USB stack: the yardstick for the time above.
    guest_case emulated_silent = program_case("silent_adapter_emulated_in_the_guest", "");
    emulated_silent.run = "FT232H_EMU_SCENARIO='fault reply=1 withhold' ppc405_jtag_idcode_eng_emulated";
    table.push_back({emulated_silent, output_through_open(), oracle::read_timeout(0, 2), 1, "", ""});
    return table;
}

// The control channel between the guest and the server, tried by the
// server's answers: a case whose every answer is cut in half, and one whose
// answers come in two halves a moment apart.
guest_case cut_answers_case()
{
    guest_case cut = program_case("answers_cut_in_half", "");
    cut.answers = "answers=cut";
    cut.ask_tries = 2;
    return cut;
}

kernel_case split_answers_case()
{
    guest_case split = program_case("answers_in_two_halves", "");
    split.answers = "answers=split";
    return {split, output_through_tap_reset() + expected_idcode_report(), "", 0, "", ""};
}

const batch_result &kernel_batch()
{
    static const batch_result batch = [] {
        // The cut case first, so that its question is the boot's first.
        std::vector<guest_case> cases = {cut_answers_case(), split_answers_case().guest};
        for (const kernel_case &c : kernel_cases()) {
            cases.push_back(c.guest);
        }
        return vm_test::run_batch("kernel", cases);
    }();
    return batch;
}

class kernel : public ::testing::TestWithParam<kernel_case> {};

// The case's outcome in a batch that ran, checked whole against `c`; null
// when the guest did not report it (a failure already).
const guest_outcome *checked_outcome(const batch_result &batch, const kernel_case &c)
{
    const guest_outcome *guest = outcome_of(batch, c.guest.name);
    if (guest == nullptr) {
        return nullptr;
    }
    EXPECT_EQ(guest->prepare_text, c.prepare_text);
    EXPECT_EQ(guest->exit_status, c.exit_status);
    EXPECT_EQ(guest->stdout_text, c.stdout_text);
    EXPECT_EQ(guest->stderr_text, c.stderr_text);
    EXPECT_EQ(guest->check_text, c.check_text);
    return guest;
}

TEST_P(kernel, runs_as_documented)
{
    const kernel_case &c = GetParam();
    const batch_result &batch = kernel_batch();
    if (!vm_test::batch_usable(batch)) {
        GTEST_SKIP() << batch.failure;
    }
    const guest_outcome *guest = checked_outcome(batch, c);
    if (guest == nullptr) {
        return;
    }
    if (c.guest.name.rfind("silent_adapter", 0) == 0) {
        // A figure for the benchmarks, not a check.
        RecordProperty("guest_seconds", std::to_string(guest->seconds));
        std::printf("%s: %.2f s in the guest (%s)\n", c.guest.name.c_str(), guest->seconds, batch.accelerator.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(vm, kernel, ::testing::ValuesIn(kernel_cases()),
                         [](const ::testing::TestParamInfo<kernel_case> &info) { return info.param.guest.name; });

// An answer that comes in halves is read whole.
TEST(channel, an_answer_in_two_halves_is_read_whole)
{
    const batch_result &batch = kernel_batch();
    if (!vm_test::batch_usable(batch)) {
        GTEST_SKIP() << batch.failure;
    }
    checked_outcome(batch, split_answers_case());
}

// An answer of which only half ever comes fails its question, asked as
// often as the case allows, and the failure says what was asked and what
// came back, byte for byte.
TEST(channel, a_cut_answer_fails_its_question_with_the_bytes_heard)
{
    const batch_result &batch = kernel_batch();
    if (!vm_test::batch_usable(batch)) {
        GTEST_SKIP() << batch.failure;
    }
    const guest_case cut = cut_answers_case();
    auto found = batch.outcomes.find(cut.name);
    ASSERT_NE(found, batch.outcomes.end());
    EXPECT_FALSE(found->second.reported);
    // The first half of "answer 1 detached answers_cut_in_half\n", once a try.
    EXPECT_EQ(why_not_reported(found->second),
              "no whole answer to \"case answers_cut_in_half\" (question 1, asked 2 times); heard on the control "
              "channel: \"answer 1 detached aanswer 1 detached a\"");
}

// ---------------------------------------------------------------------------
// A bench: an FT232R console cable on a second port beside each case's
// FT232H, for the whole boot, ftdi_sio bound to both. The program must take
// the adapter, leave the console alone (a process reading it is not cut),
// give the adapter's serial port back, and list both by the strings the
// kernel holds, with no string descriptor read of either device.
// ---------------------------------------------------------------------------

const std::string console_scenario = "device chip=ft232r";
// Where each device is in sysfs: $c the console cable, $a the adapter.
const std::string bench_devices = "c=$(dirname $(grep -l '^6001$' /sys/bus/usb/devices/*/idProduct))\n"
                                  "a=$(dirname $(grep -l '^6014$' /sys/bus/usb/devices/*/idProduct))\n";
// Each device's interface driver and how many serial ports it has.
const std::string show_bench = bench_devices + "udevadm settle -t 10\n" + driver_of_function +
                               "echo console: $(driver_of $c:1.0) $(ls $c:1.0 | grep -c '^ttyUSB')\n"
                               "echo adapter: $(driver_of $a:1.0) $(ls $a:1.0 | grep -c '^ttyUSB')\n"
                               "ls /dev | grep -c '^ttyUSB'";
const std::string bench_listing = devices_found("2") + listing_line("0", "Single RS232-HS", "FT5JTAG1", "0x04036014") +
                                  listing_line("1", "FT232R USB UART", "A5CONS1", "0x04036001");

std::vector<kernel_case> bench_cases()
{
    std::vector<kernel_case> table;
    guest_case reader = program_case("console_read_through_the_run", "");
    reader.prepare = bench_devices +
                     "cat /dev/$(ls $c:1.0 | grep '^ttyUSB') > /tmp/console.out 2>&1 &\n"
                     "echo $! > /tmp/reader.pid\n"
                     "usleep 200000\n"
                     "kill -0 $(cat /tmp/reader.pid) && echo reading\n" +
                     show_bench;
    reader.check = "kill -0 $(cat /tmp/reader.pid) && echo reading\n" + show_bench + "\nkill $(cat /tmp/reader.pid)";
    const std::string both_bound = "console: ftdi_sio 1\nadapter: ftdi_sio 1\n2\n";
    table.push_back({reader, output_through_tap_reset(bench_listing) + expected_idcode_report(), "", 0,
                     "reading\n" + both_bound, "reading\n" + both_bound});

    guest_case user = program_case("user_lists_both_without_rule", "");
    user.run = as_user;
    table.push_back({user, banner + bench_listing, oracle::open_failed(3), 1, "", ""});
    return table;
}

const batch_result &bench_batch()
{
    static const batch_result batch = [] {
        std::vector<guest_case> cases;
        for (const kernel_case &c : bench_cases()) {
            cases.push_back(c.guest);
        }
        return vm_test::run_batch("bench", cases, console_scenario);
    }();
    return batch;
}

class bench : public ::testing::TestWithParam<kernel_case> {};

TEST_P(bench, takes_the_adapter_and_leaves_the_console_cable_alone)
{
    const batch_result &batch = bench_batch();
    if (!vm_test::batch_usable(batch)) {
        GTEST_SKIP() << batch.failure;
    }
    const guest_outcome *guest = checked_outcome(batch, GetParam());
    // The listing took both devices' strings from sysfs.
    if (guest != nullptr) {
        EXPECT_EQ(guest->string_reads, "adapter=0 console=0");
    }
}

INSTANTIATE_TEST_SUITE_P(vm, bench, ::testing::ValuesIn(bench_cases()),
                         [](const ::testing::TestParamInfo<kernel_case> &info) { return info.param.guest.name; });

// ---------------------------------------------------------------------------
// The serial ports around the program's runs: on another chip kind and
// speed, with two runs started at once, and with a run ended by a signal.
// Whatever the program did, ftdi_sio must hold the interface afterwards.
// ---------------------------------------------------------------------------

// `text` as one shell word that the shell gives back byte for byte.
std::string shell_quoted(const std::string &text)
{
    std::string quoted = "'";
    for (char ch : text) {
        if (ch == '\'') {
            quoted += "'\\''";
        } else {
            quoted += ch;
        }
    }
    return quoted + "'";
}

// Shell lines that write `text` to `path` exactly.
std::string file_with(const std::string &path, const std::string &text)
{
    return "printf '%s' " + shell_quoted(text) + " > " + path + "\n";
}

// Waits (bounded) until the adapter's interface has a driver and udev has
// handled its serial port.
const std::string interface_bound =
    adapter + "; for i in $(seq 400); do [ -e $d:1.0/driver ] && break; usleep 25000; done; udevadm settle -t 10\n";
// The adapter's interface driver and its serial ports, in sysfs and in /dev.
const std::string show_port =
    "udevadm settle -t 10\n" + interface_driver + "\nls $d:1.0 | grep -c '^ttyUSB'; ls /dev | grep -c '^ttyUSB'";
const std::string port_back = "ftdi_sio\n1\n1\n";

// An FT2232H: the program takes interface A, and interface B stays with
// ftdi_sio throughout, a process reading its serial port not cut. A watcher
// polls B's driver link for the whole run and writes each value it sees.
const std::string dual_devices =
    adapter +
    "\nfor i in $(seq 400); do [ -e $d:1.0/driver ] && [ -e $d:1.1/driver ] && break; usleep 25000; done\n"
    "udevadm settle -t 10\n" +
    driver_of_function +
    "show_dual() { udevadm settle -t 10; echo A: $(driver_of $d:1.0) $(ls $d:1.0 | grep -c '^ttyUSB'); "
    "echo B: $(driver_of $d:1.1) $(ls $d:1.1 | grep -c '^ttyUSB'); ls /dev | grep -c '^ttyUSB'; }\n";
const std::string dual_prepare =
    dual_devices + "cat /dev/$(ls $d:1.1 | grep '^ttyUSB') > /tmp/b.out 2>&1 &\n"
                   "echo $! > /tmp/b_reader.pid\n"
                   "touch /tmp/b_watch.on\n"
                   "( last=; for i in $(seq 6000); do [ -e /tmp/b_watch.on ] || break; l=$(driver_of $d:1.1); "
                   "[ \"$l\" = \"$last\" ] || echo $l >> /tmp/b_links; last=$l; usleep 10000; done; "
                   "echo ended > /tmp/b_watch.ended ) > /dev/null 2>&1 &\n"
                   "usleep 200000\n"
                   "kill -0 $(cat /tmp/b_reader.pid) && echo reading\n"
                   "show_dual";
const std::string dual_check = dual_devices +
                               "kill -0 $(cat /tmp/b_reader.pid) && echo reading\n"
                               "rm /tmp/b_watch.on\n"
                               "for i in $(seq 400); do [ -e /tmp/b_watch.ended ] && break; usleep 25000; done\n"
                               "echo B throughout: $(cat /tmp/b_links)\n"
                               "show_dual\n"
                               "kill $(cat /tmp/b_reader.pid)";

std::vector<kernel_case> port_cases()
{
    const std::string full_run = output_through_tap_reset();
    std::vector<kernel_case> table;

    guest_case dual = program_case("dual_chip_interface_b_untouched", "device chip=ft2232h");
    dual.prepare = dual_prepare;
    dual.check = dual_check;
    const std::string both_bound = "A: ftdi_sio 1\nB: ftdi_sio 1\n2\n";
    table.push_back(
        {dual,
         output_through_tap_reset(devices_found("2") + listing_line("0", "Dual RS232-HS A", "FT2JTAG1A", "0x04036010") +
                                  listing_line("1", "Dual RS232-HS B", "FT2JTAG1B", "0x04036010")) +
             expected_idcode_report(),
         "", 0, "reading\n" + both_bound, "reading\nB throughout: ftdi_sio\n" + both_bound});

    // Behind a USB 1.1 hub: the guest's bus runs at 12 Mbit/s with 64-byte
    // packets, and the program prints what it prints at high speed.
    guest_case full = program_case("full_speed_adapter_given_back", "device speed=full");
    full.prepare =
        interface_bound + "cat $d/speed $d:1.0/ep_81/wMaxPacketSize $d:1.0/ep_02/wMaxPacketSize\n" + show_port;
    full.check = adapter + "\n" + show_port;
    table.push_back({full, full_run + expected_idcode_report(), "", 0, "12\n0040\n0040\n" + port_back, port_back});
    return table;
}

// ---------------------------------------------------------------------------
// A station: four FT232H fixtures on one bench, plugged in for the whole
// boot, each with its own serial number and target. Four runs start
// together, round after round, each given its own adapter by
// PPC405_JTAG_ADAPTER, half by serial number and half by port path (each
// adapter by each, from round to round). Every run must identify its own
// board, and ftdi_sio must hold every adapter's interface after each round.
// ---------------------------------------------------------------------------

constexpr unsigned station_fixtures = 4;
constexpr unsigned station_rounds = 50;

std::uint32_t fixture_idcode(unsigned n)
{
    return 0x02955049u + 0x10000000u * n; // version n: fixture n's own board
}

std::vector<std::string> fixture_scenarios()
{
    std::vector<std::string> scenarios;
    for (unsigned n = 1; n <= station_fixtures; ++n) {
        scenarios.push_back("device serial=FT5JTAG" + std::to_string(n) +
                            "; tap idcode=" + test_support::format("0x%08X", fixture_idcode(n)));
    }
    return scenarios;
}

// $dN: fixture N's folder in sysfs, found by its serial number; its name is
// its port path.
const std::string fixture_folders = "for n in $(seq " + std::to_string(station_fixtures) +
                                    "); do\n"
                                    "  for f in /sys/bus/usb/devices/*/serial; do\n"
                                    "    [ \"$(cat $f)\" = FT5JTAG$n ] && eval d$n=$(dirname $f)\n"
                                    "  done\n"
                                    "done\n";
// Each fixture's port path and its interface's driver, and the serial ports.
const std::string show_fixtures = fixture_folders + "udevadm settle -t 10\n" + driver_of_function + "for n in $(seq " +
                                  std::to_string(station_fixtures) +
                                  "); do eval d=\\$d$n; echo FT5JTAG$n ${d##*/} $(driver_of $d:1.0); done\n"
                                  "ls /dev | grep -c '^ttyUSB'";

std::string station_run()
{
    std::string expected;
    for (unsigned n = 1; n <= station_fixtures; ++n) {
        const std::uint32_t idcode = fixture_idcode(n);
        expected += file_with(
            "expected" + std::to_string(n) + ".out",
            output_through_tap_reset(devices_found("1") + listing_line("0", "Single RS232-HS",
                                                                       "FT5JTAG" + std::to_string(n), "0x04036014")) +
                oracle::report_of(idcode));
        expected +=
            "echo " + std::to_string(oracle::exit_status_of(idcode)) + " > expected" + std::to_string(n) + ".status\n";
    }
    const std::string fixtures = std::to_string(station_fixtures);
    return fixture_folders + driver_of_function + "mkdir -p /tmp/station && cd /tmp/station\n" + expected +
           ": > empty\n"
           // Fixture $1 by $2: serial or port.
           "one() {\n"
           "  eval d=\\$d$1\n"
           "  if [ $2 = serial ]; then s=serial=FT5JTAG$1; else s=port=${d##*/}; fi\n"
           "  PPC405_JTAG_ADAPTER=$s timeout -s KILL 20 " +
           program +
           " > $1.out 2> $1.err < /dev/null; echo $? > $1.status\n"
           "}\n"
           "rounds=0 runs=0 wrong=0 lost=0\n"
           "for r in $(seq " +
           std::to_string(station_rounds) +
           "); do\n"
           // Odd fixtures by serial in odd rounds, by port in even ones.
           "  if [ $((r % 2)) = 1 ]; then odd=serial even=port; else odd=port even=serial; fi\n"
           "  for n in $(seq " +
           fixtures +
           "); do\n"
           "    if [ $((n % 2)) = 1 ]; then one $n $odd & else one $n $even & fi\n"
           "  done\n"
           "  wait\n"
           "  for n in $(seq " +
           fixtures +
           "); do\n"
           "    runs=$((runs + 1))\n"
           "    if ! cmp -s $n.status expected$n.status || ! cmp -s $n.out expected$n.out || ! cmp -s $n.err empty; "
           "then\n"
           "      wrong=$((wrong + 1))\n"
           "      [ $wrong -le 3 ] && { echo \"round $r fixture $n: status $(cat $n.status)\"; cat $n.out $n.err; } "
           ">&2\n"
           "    fi\n"
           "    eval d=\\$d$n\n"
           "    l=$(driver_of $d:1.0)\n"
           "    if [ $l != ftdi_sio ]; then\n"
           "      lost=$((lost + 1))\n"
           "      echo \"round $r left fixture $n with $l\" >&2\n"
           "      [ $l = none ] && echo -n ${d##*/}:1.0 > /sys/bus/usb/drivers/ftdi_sio/bind\n"
           "      for t in $(seq 400); do [ \"$(driver_of $d:1.0)\" = ftdi_sio ] && break; usleep 25000; done\n"
           "    fi\n"
           "  done\n"
           "  rounds=$((rounds + 1))\n"
           "done\n"
           "echo rounds $rounds\n"
           "echo runs $runs\n"
           "echo wrong $wrong\n"
           "echo lost $lost\n"
           "[ $rounds = " +
           std::to_string(station_rounds) + " ]\n";
}

// OpenOCD holds fixture 2's interface, chosen by its serial number, for as
// long as it runs.
const std::string openocd_holds_fixture_2 =
    fixture_folders + driver_of_function +
    "openocd -f interface/ftdi/um232h.cfg -c 'adapter serial FT5JTAG2; gdb_port disabled; tcl_port disabled; "
    "telnet_port disabled; transport select jtag; adapter speed 1000; jtag newtap ppc cpu -irlen 4; init' "
    "> /tmp/holder.log 2>&1 &\n"
    "for i in $(seq 400); do [ \"$(driver_of $d2:1.0)\" = usbfs ] && break; usleep 25000; done\n" +
    show_fixtures;

const batch_result &station_batch()
{
    static const batch_result batch = [] {
        // The case's own device is none: the bench is the four fixtures.
        guest_case rounds = program_case("four_fixtures_run_at_once", "devices none");
        rounds.prepare = show_fixtures;
        rounds.run = station_run();
        rounds.check = show_fixtures;
        guest_case held = program_case("fixture_held_by_another_program", "devices none");
        held.prepare = openocd_holds_fixture_2;
        held.run = "PPC405_JTAG_ADAPTER=serial=FT5JTAG2 " + std::string(program);
        held.check = show_fixtures + "\nkill $(pidof openocd)";
        return vm_test::run_batch("station", {rounds, held}, "", 240, fixture_scenarios());
    }();
    return batch;
}

// The lines show_fixtures prints: each fixture's serial number, port path
// and interface driver (fixture 2's `fixture_2_driver`), then the number of
// serial ports.
std::string fixtures_shown(const std::string &fixture_2_driver)
{
    std::string shown;
    unsigned ports = 0;
    for (unsigned n = 1; n <= station_fixtures; ++n) {
        const std::string driver = n == 2 ? fixture_2_driver : "ftdi_sio";
        ports += driver == "ftdi_sio" ? 1 : 0;
        shown += "FT5JTAG" + std::to_string(n) + " 1-" + std::to_string(n + 1) + " " + driver + "\n";
    }
    return shown + std::to_string(ports) + "\n";
}

TEST(station, four_runs_at_once_each_identify_their_own_board)
{
    const batch_result &batch = station_batch();
    if (!vm_test::batch_usable(batch)) {
        GTEST_SKIP() << batch.failure;
    }
    const guest_outcome *guest = outcome_of(batch, "four_fixtures_run_at_once");
    if (guest == nullptr) {
        return;
    }
    // Four adapters, each on its own port of the root hub, ftdi_sio on each
    // before and after.
    EXPECT_EQ(guest->prepare_text, fixtures_shown("ftdi_sio"));
    EXPECT_EQ(guest->check_text, fixtures_shown("ftdi_sio"));
    EXPECT_EQ(guest->exit_status, 0) << guest->stderr_text;
    const unsigned runs = station_rounds * station_fixtures;
    EXPECT_EQ(guest->stdout_text,
              "rounds " + std::to_string(station_rounds) + "\nruns " + std::to_string(runs) + "\nwrong 0\nlost 0\n")
        << guest->stderr_text;
    std::printf("%u rounds of %u runs at once: %.2f s in the guest (%s), boot %.2f s\n", station_rounds,
                station_fixtures, guest->seconds, batch.accelerator.c_str(), batch.boot_seconds);
}

// The selected adapter is held by another program: the run lists it, fails
// its open with 3 and leaves it as it was, the other fixtures untouched.
TEST(station, a_held_fixture_fails_its_own_run_and_changes_nothing)
{
    const batch_result &batch = station_batch();
    if (!vm_test::batch_usable(batch)) {
        GTEST_SKIP() << batch.failure;
    }
    const guest_outcome *guest = outcome_of(batch, "fixture_held_by_another_program");
    if (guest == nullptr) {
        return;
    }
    EXPECT_EQ(guest->prepare_text, fixtures_shown("usbfs"));
    EXPECT_EQ(guest->exit_status, 1);
    EXPECT_EQ(guest->stdout_text,
              banner + devices_found("1") + listing_line("0", "Single RS232-HS", "FT5JTAG2", "0x04036014"));
    EXPECT_EQ(guest->stderr_text, oracle::open_failed(3));
    EXPECT_EQ(guest->check_text, fixtures_shown("usbfs"));
}

const batch_result &ports_batch();

class ports : public ::testing::TestWithParam<kernel_case> {};

TEST_P(ports, identified_and_the_serial_ports_left_as_they_were)
{
    const batch_result &batch = ports_batch();
    if (!vm_test::batch_usable(batch)) {
        GTEST_SKIP() << batch.failure;
    }
    (void)checked_outcome(batch, GetParam());
}

INSTANTIATE_TEST_SUITE_P(vm, ports, ::testing::ValuesIn(port_cases()),
                         [](const ::testing::TestParamInfo<kernel_case> &info) { return info.param.guest.name; });

// A run ended by a signal while it holds the interface, then a clean run on
// the same device: after that, ftdi_sio has the interface and its serial
// port is there again.
struct signal_case {
    std::string name;
    std::string scenario;
    std::string ended_run;   // shell lines: the run that is ended, its end shown
    std::string ended_shows; // what they must show
};

void PrintTo(const signal_case &c, std::ostream *out)
{
    *out << c.name;
}

// The run waits for the sync echo the silent adapter withholds (the next
// run gets its echo); the signal comes once the run has opened the device
// and holds the interface.
std::string signalled_run(const std::string &signal)
{
    return std::string(program) +
           " > /tmp/ended.out 2> /tmp/ended.err < /dev/null &\n"
           "pid=$!\n"
           "for i in $(seq 400); do grep -q '^Device opened\\.$' /tmp/ended.out && break; usleep 25000; done\n"
           "usleep 500000\n" +
           interface_driver + "\nkill -" + signal +
           " $pid\n"
           "for i in $(seq 400); do kill -0 $pid 2>/dev/null || break; usleep 25000; done\n"
           "kill -KILL $pid 2>/dev/null; wait $pid; echo status $?\n"
           "cat /tmp/ended.out /tmp/ended.err\n";
}

std::vector<signal_case> signal_cases()
{
    const std::string silent = "fault reply=1 withhold";
    const std::string held_then_ended = "usbfs\n";
    return {
        {"sigterm_while_waiting", silent, signalled_run("TERM"),
         held_then_ended + "status 143\n" + output_through_open()},
        {"sighup_while_waiting", silent, signalled_run("HUP"),
         held_then_ended + "status 129\n" + output_through_open()},
        // The reader goes after the seventh line, "Device opened.": the next
        // line the run prints ends it.
        {"sigpipe_after_the_open", "",
         "{ timeout -s KILL 30 " + std::string(program) +
             " 2> /tmp/ended.err < /dev/null; echo $? > /tmp/ended.status; } | head -n 7\n"
             "echo status $(cat /tmp/ended.status)\n"
             "cat /tmp/ended.err\n",
         output_through_open() + "status 141\n"},
    };
}

class signals : public ::testing::TestWithParam<signal_case> {};

TEST_P(signals, the_next_run_leaves_the_serial_port_back)
{
    const signal_case &c = GetParam();
    const batch_result &batch = ports_batch();
    if (!vm_test::batch_usable(batch)) {
        GTEST_SKIP() << batch.failure;
    }
    const guest_outcome *guest = outcome_of(batch, c.name);
    if (guest == nullptr) {
        return;
    }
    // What the ended run left is shown for the record: the clean run after
    // it is the one that must give the port back.
    const std::string marker = "left: ";
    const std::size_t left_at = guest->prepare_text.rfind(marker);
    ASSERT_NE(left_at, std::string::npos) << guest->prepare_text;
    EXPECT_EQ(guest->prepare_text.substr(0, left_at), c.ended_shows);
    const std::string left = guest->prepare_text.substr(left_at + marker.size());
    EXPECT_TRUE(left == "ftdi_sio\n" || left == "none\n") << left;
    std::printf("%s: the ended run left the interface with %s", c.name.c_str(), left.c_str());
    EXPECT_EQ(guest->exit_status, 0);
    EXPECT_EQ(guest->stdout_text, output_through_tap_reset() + expected_idcode_report());
    EXPECT_EQ(guest->stderr_text, "");
    EXPECT_EQ(guest->check_text, port_back)
        << "after the " << c.name << " run and a clean one, the interface has "
        << guest->check_text.substr(0, guest->check_text.find('\n')) << "; the ended run left it with " << left;
}

INSTANTIATE_TEST_SUITE_P(vm, signals, ::testing::ValuesIn(signal_cases()),
                         [](const ::testing::TestParamInfo<signal_case> &info) { return info.param.name; });

// Two runs started at once, again and again: one of them identifies the
// chip, the other does too or finds the interface busy, and afterwards
// ftdi_sio holds the interface. A pair that leaves it without ftdi_sio is
// counted and the port bound again by hand, so that each pair starts from a
// bound port. The pairs are spread over a few cases, each on a freshly
// plugged device and within the guest's bound on one case.
constexpr unsigned pair_cases = 8;
constexpr unsigned pairs_per_case = 25;

std::string pairs_run()
{
    return adapter + "\ni=${d##*/}:1.0\nmkdir -p /tmp/pairs && cd /tmp/pairs\n" +
           file_with("identified.out", output_through_tap_reset() + expected_idcode_report()) +
           file_with("identified.err", "") + file_with("busy.out", banner + default_listing()) +
           file_with("busy.err", oracle::open_failed(3)) + "one() { timeout -s KILL 20 " + program +
           " > $1.out 2> $1.err < /dev/null; echo $? > $1.status; }\n"
           "outcome() {\n"
           "  [ \"$(cat $1.status)\" = 0 ] && cmp -s $1.out identified.out && cmp -s $1.err identified.err && "
           "{ echo identified; return; }\n"
           "  [ \"$(cat $1.status)\" = 1 ] && cmp -s $1.out busy.out && cmp -s $1.err busy.err && "
           "{ echo busy; return; }\n"
           "  echo other\n"
           "}\n" +
           driver_of_function +
           "pairs=0 identified=0 busy=0 other=0 unidentified=0 lost=0\n"
           "for p in $(seq " +
           std::to_string(pairs_per_case) +
           "); do\n"
           "  one a & one b & wait\n"
           "  seen=\n"
           "  for r in a b; do\n"
           "    o=$(outcome $r); seen=\"$seen $o\"\n"
           "    case $o in\n"
           "      identified) identified=$((identified + 1)) ;;\n"
           "      busy) busy=$((busy + 1)) ;;\n"
           "      *) other=$((other + 1))\n"
           "         [ $other -le 3 ] && { echo \"pair $p run $r: status $(cat $r.status)\"; cat $r.out $r.err; } >&2 "
           ";;\n"
           "    esac\n"
           "  done\n"
           "  case $seen in *identified*) ;; *) unidentified=$((unidentified + 1)) ;; esac\n"
           "  l=$(driver_of $d:1.0)\n"
           "  if [ $l != ftdi_sio ]; then\n"
           "    lost=$((lost + 1))\n"
           "    echo \"pair $p left the interface with $l (exit statuses $(cat a.status) $(cat b.status))\" >&2\n"
           "    [ $l = none ] && echo -n $i > /sys/bus/usb/drivers/ftdi_sio/bind\n"
           "    for t in $(seq 400); do [ \"$(driver_of $d:1.0)\" = ftdi_sio ] && break; usleep 25000; done\n"
           "  fi\n"
           "  pairs=$((pairs + 1))\n"
           "done\n"
           "echo pairs $pairs\n"
           "echo other $other\n"
           "echo unidentified $unidentified\n"
           "echo lost $lost\n"
           "echo identified $identified busy $busy >&2\n"
           // The run's status says whether every pair ran.
           "[ $pairs = " +
           std::to_string(pairs_per_case) + " ]\n";
}

std::string pairs_case_name(unsigned number)
{
    return "pairs_started_at_once_" + std::to_string(number);
}

const batch_result &pairs_batch()
{
    static const batch_result batch = [] {
        std::vector<guest_case> cases;
        for (unsigned n = 1; n <= pair_cases; ++n) {
            guest_case g = program_case(pairs_case_name(n), "");
            g.prepare = interface_bound + show_port;
            g.run = pairs_run();
            g.check = adapter + "\n" + show_port;
            cases.push_back(g);
        }
        // About 70 s on an idle machine's TCG, given room for a loaded one.
        return vm_test::run_batch("pairs", cases, "", 300);
    }();
    return batch;
}

// "KEY VALUE" lines, as the pairs' run prints them.
std::map<std::string, unsigned> counted(const std::string &text)
{
    std::map<std::string, unsigned> counts;
    std::istringstream lines(text);
    std::string key;
    unsigned value = 0;
    while (lines >> key >> value) {
        counts[key] = value;
    }
    return counts;
}

TEST(pairs, each_pair_started_at_once_leaves_ftdi_sio_bound)
{
    const batch_result &batch = pairs_batch();
    if (!vm_test::batch_usable(batch)) {
        GTEST_SKIP() << batch.failure;
    }
    std::map<std::string, unsigned> total;
    std::string account;
    for (unsigned n = 1; n <= pair_cases; ++n) {
        const guest_outcome *guest = outcome_of(batch, pairs_case_name(n));
        if (guest == nullptr) {
            continue;
        }
        EXPECT_EQ(guest->prepare_text, port_back);
        EXPECT_EQ(guest->exit_status, 0) << guest->stderr_text;
        EXPECT_EQ(guest->check_text, port_back);
        for (const auto &[key, value] : counted(guest->stdout_text)) {
            total[key] += value;
        }
        account += guest->stderr_text;
        std::printf("%s: %.2f s in the guest (%s), ftdi_sio lost in %u of %u pairs\n", pairs_case_name(n).c_str(),
                    guest->seconds, batch.accelerator.c_str(), counted(guest->stdout_text)["lost"], pairs_per_case);
    }
    std::printf("%s", account.c_str());
    const unsigned pairs = pair_cases * pairs_per_case;
    EXPECT_EQ(total["pairs"], pairs) << account;
    EXPECT_EQ(total["lost"], 0u) << "ftdi_sio lost in " << total["lost"] << " of " << total["pairs"] << " pairs:\n"
                                 << account;
    EXPECT_EQ(total["other"], 0u) << "runs that neither identified nor found the interface busy:\n" << account;
    EXPECT_EQ(total["unidentified"], 0u) << "pairs of which neither run identified:\n" << account;
}

const batch_result &ports_batch()
{
    static const batch_result batch = [] {
        std::vector<guest_case> cases;
        for (const kernel_case &c : port_cases()) {
            cases.push_back(c.guest);
        }
        for (const signal_case &c : signal_cases()) {
            guest_case g = program_case(c.name, c.scenario);
            g.prepare = interface_bound + c.ended_run + driver_of_function + "echo left: $(driver_of $d:1.0)";
            g.check = adapter + "\n" + show_port;
            cases.push_back(g);
        }
        return vm_test::run_batch("ports", cases);
    }();
    return batch;
}

// ---------------------------------------------------------------------------
// The independent peers in the guest, through the same kernel.
// ---------------------------------------------------------------------------

const batch_result &peers_batch()
{
    static const batch_result batch = [] {
        guest_case openocd;
        openocd.name = "openocd";
        openocd.run = "openocd -f interface/ftdi/um232h.cfg -c 'transport select jtag; adapter speed 1000; "
                      "jtag newtap ppc cpu -irlen 4 -expected-id " +
                      oracle::expected_idcode_text + "; init; shutdown'";
        guest_case urjtag;
        urjtag.name = "urjtag";
        urjtag.run = "printf 'cable FT2232 vid=0x0403 pid=0x6014\\ndetect\\n' | HOME=/tmp jtag -n -q";
        return vm_test::run_batch("peers", {openocd, urjtag});
    }();
    return batch;
}

// OpenOCD's banner (version, licence, ending with its bug-report page) is
// its own; what it prints after it is compared whole.
std::vector<std::string> after_openocd_banner(const std::string &text)
{
    std::vector<std::string> after;
    EXPECT_TRUE(test_support::lines_after(text, "doc/doxygen/bugs.html", after)) << "no OpenOCD banner in:\n" << text;
    return after;
}

TEST(peers, openocd_in_the_guest_reads_the_expected_chip)
{
    const batch_result &batch = peers_batch();
    if (!vm_test::batch_usable(batch)) {
        GTEST_SKIP() << batch.failure;
    }
    const guest_outcome *guest = outcome_of(batch, "openocd");
    if (guest == nullptr) {
        return;
    }
    EXPECT_EQ(guest->exit_status, 0);
    EXPECT_EQ(guest->stdout_text, "");
    const std::vector<std::string> expected = {
        "Info : clock speed 1000 kHz",
        "Info : JTAG tap: ppc.cpu tap/device found: " + peer_reports::openocd_idcode(oracle::expected_idcode, "IBM"),
        "Warn : gdb services need one or more targets defined", "shutdown command invoked"};
    EXPECT_EQ(after_openocd_banner(guest->stderr_text), expected) << guest->stderr_text;
}

TEST(peers, urjtag_in_the_guest_reads_the_expected_chip)
{
    const batch_result &batch = peers_batch();
    if (!vm_test::batch_usable(batch)) {
        GTEST_SKIP() << batch.failure;
    }
    const guest_outcome *guest = outcome_of(batch, "urjtag");
    if (guest == nullptr) {
        return;
    }
    EXPECT_EQ(guest->exit_status, 0);
    EXPECT_EQ(guest->stdout_text, "Connected to libftdi driver.\n"
                                  "IR length: 4\n"
                                  "Chain length: 1\n" +
                                      peer_reports::urjtag_unknown_ibm_part(oracle::expected_idcode));
    EXPECT_EQ(guest->stderr_text, "");
}

// ---------------------------------------------------------------------------
// The host's rules for a program that transfers without claiming: the same
// probe under the guest's kernel and over the stand-in libusb on this host.
// ---------------------------------------------------------------------------

// Bytes as the guest's `od -An -tx1` shows them, spaces and newlines taken out.
std::string hex_of(const std::string &bytes)
{
    std::string hex;
    for (unsigned char byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
    }
    return hex;
}

const batch_result &rules_batch()
{
    static const batch_result batch = [] {
        guest_case probe;
        probe.name = "claim_rules";
        probe.run = "claim_rules_probe";
        std::vector<guest_case> cases = {probe};
        for (const string_cases::string_case &c : string_cases::cases()) {
            guest_case g = program_case(std::string("product_") + c.name, string_cases::product_units_item(c.units));
            g.prepare = adapter + "; od -An -tx1 -v $d/product | tr -d ' \\n'; echo";
            cases.push_back(g);
        }
        return vm_test::run_batch("rules", cases);
    }();
    return batch;
}

// The kernel's text of each product string of string_cases.h is the one
// the table holds, and the hardware build, reading it from sysfs, lists
// what the string descriptor path lists (libftdi.strings/*).
class rules_strings : public ::testing::TestWithParam<string_cases::string_case> {};

TEST_P(rules_strings, the_kernel_writes_the_tables_text_and_the_listing_shows_it)
{
    const string_cases::string_case &c = GetParam();
    const batch_result &batch = rules_batch();
    if (!vm_test::batch_usable(batch)) {
        GTEST_SKIP() << batch.failure;
    }
    const guest_outcome *guest = outcome_of(batch, std::string("product_") + c.name);
    if (guest == nullptr) {
        return;
    }
    EXPECT_EQ(guest->prepare_text, hex_of(c.sysfs_text + "\n") + "\n");
    EXPECT_EQ(guest->exit_status, 0);
    EXPECT_EQ(guest->stdout_text,
              output_through_tap_reset(devices_found("1") + listing_line("0", oracle::shown_field(c.listed.c_str(), 64),
                                                                         "FT5JTAG1", "0x04036014")) +
                  expected_idcode_report());
    EXPECT_EQ(guest->stderr_text, "");
}

INSTANTIATE_TEST_SUITE_P(vm, rules_strings, ::testing::ValuesIn(string_cases::cases()),
                         [](const ::testing::TestParamInfo<string_cases::string_case> &info) {
                             return std::string(info.param.name);
                         });

TEST(rules, the_stand_in_allows_and_refuses_what_the_kernel_does)
{
    test_support::child_command command;
    command.argv = {CLAIM_RULES_PROBE};
    command.environment = {{"LD_PRELOAD", STANDIN_LIBUSB}};
    command.unset_prefixes = {"FT232H_EMU_", "LD_PRELOAD"};
    command.time_limit_seconds = 30;
    test_support::temporary_directory scratch("claim_rules_probe");
    ASSERT_FALSE(scratch.path().empty());
    command.output_directory = scratch.path();
    const test_support::child_run standin = test_support::run_child(command);
    ASSERT_TRUE(standin.started) << standin.failure;
    EXPECT_EQ(standin.exit_status, 0) << test_support::how_it_ended(standin);
    EXPECT_EQ(standin.stderr_text, "");

    const batch_result &batch = rules_batch();
    if (!vm_test::batch_usable(batch)) {
        GTEST_SKIP() << batch.failure;
    }
    const guest_outcome *guest = outcome_of(batch, "claim_rules");
    if (guest == nullptr) {
        return;
    }
    EXPECT_EQ(guest->exit_status, 0);
    EXPECT_EQ(guest->stderr_text, "");
    EXPECT_EQ(test_support::lines_of(standin.stdout_text), test_support::lines_of(guest->stdout_text));
}

} // namespace
