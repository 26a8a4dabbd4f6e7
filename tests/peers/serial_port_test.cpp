// The adapter's serial port (ftdi_sio's hold on its interface) through runs
// of the Linux hardware build that do not end well, judged by the stand-in
// libusb's host record, which is written as things happen and carries the
// driver's bindings from one run to the next as the kernel does:
// - a run a signal ends after its open leaves the interface without a
//   driver, and its record shows what it did up to then; the next run
//   claims the interface as it finds it and gives it back to ftdi_sio, so
//   the port is there again when that run ends;
// - the record left by earlier runs decides how a run finds the driver;
// - a run that finds the interface claimed by another program says so and
//   leaves the interface as it found it: claimed, no detach, no attach.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peer_process.h"
#include "support/program_oracle.h"

namespace {

using peer_test::peer_result;
using peer_test::peer_run;

const std::string device_0 = "device 0 (0403:6014): ";

std::vector<std::string> read_record(const std::string &path)
{
    return peer_test::lines_of(test_support::read_whole_file(path));
}

std::vector<std::string> on_device_0(std::initializer_list<const char *> events)
{
    std::vector<std::string> lines;
    for (const char *event : events) {
        lines.push_back(device_0 + event);
    }
    return lines;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The hardware build through the stand-in, its host record in `record`.
peer_run program_run(const std::string &scenario, const std::string &record)
{
    peer_run run;
    run.program = HARDWARE_PROGRAM;
    run.environment = {
        {"FT232H_EMU_SCENARIO", scenario}, {"FT232H_EMU_HOST_RECORD", record}, {"LD_PRELOAD", STANDIN_LIBUSB}};
    run.kill_after_seconds = 60;
    return run;
}

struct signal_case {
    const char *name;
    int signal;
};

void PrintTo(const signal_case &c, std::ostream *out)
{
    *out << c.name;
}

class ended_by_a_signal : public ::testing::TestWithParam<signal_case> {};

TEST_P(ended_by_a_signal, leaves_a_whole_record_and_the_next_run_gives_the_port_back)
{
    const std::string directory = peer_test::scratch_directory();
    const std::string record = directory + "/host-record";
    std::remove(record.c_str()); // the stand-in appends

    // The adapter never answers, so the run waits for its first reply after
    // the open; the shell sends the signal once the run has said the device
    // is open (its output goes to run.stdout in the directory it runs in).
    peer_run killed = program_run("fault reply=1 withhold", record);
    killed.program = "/bin/sh";
    // The stand-in goes to the program alone: a sanitized build's stand-in
    // cannot be loaded into the shell, which has no sanitizer runtime.
    killed.environment.erase("LD_PRELOAD");
    killed.environment["STANDIN_PRELOAD"] = STANDIN_LIBUSB;
    killed.arguments = {"-c",
                        "LD_PRELOAD=\"$STANDIN_PRELOAD\" \"$1\" & tries=0\n"
                        "until grep -q 'Device opened' run.stdout || [ $tries -ge 1000 ]; do\n"
                        "  sleep 0.01; tries=$((tries + 1))\n"
                        "done\n"
                        "kill -" +
                            std::to_string(GetParam().signal) +
                            " $!\n"
                            "wait $! 2>/dev/null\n"
                            "echo $? >ended",
                        "sh", HARDWARE_PROGRAM};
    const peer_result first = peer_test::run_peer(killed, directory + "/killed");
    EXPECT_EQ(first.exit_status, 0) << test_support::how_it_ended(first);
    EXPECT_EQ(test_support::read_whole_file(directory + "/killed/ended"),
              std::to_string(128 + GetParam().signal) + "\n");
    EXPECT_EQ(first.stdout_text, oracle::output_through_open());
    EXPECT_EQ(first.stderr_text, "");
    const std::vector<std::string> listing = on_device_0({"open", "close"});
    const std::vector<std::string> killed_record =
        joined(listing, on_device_0({"open", "detach ftdi_sio and claim interface 0"}));
    EXPECT_EQ(read_record(record), killed_record);

    // The next run finds no driver on the interface, claims it as it is,
    // and its release binds ftdi_sio again.
    const peer_result second = peer_test::run_peer(program_run("", record), directory + "/next");
    EXPECT_EQ(second.exit_status, 0) << test_support::how_it_ended(second);
    EXPECT_EQ(second.stdout_text, oracle::output_through_tap_reset() + oracle::expected_idcode_report());
    EXPECT_EQ(second.stderr_text, "");
    const std::vector<std::string> next_record = joined(
        listing,
        on_device_0({"open", "claim interface 0", "release interface 0", "attach ftdi_sio to interface 0", "close"}));
    EXPECT_EQ(read_record(record), joined(killed_record, next_record));

    // And the run after it finds ftdi_sio bound again.
    const peer_result third = peer_test::run_peer(program_run("", record), directory + "/after");
    EXPECT_EQ(third.exit_status, 0) << test_support::how_it_ended(third);
    const std::vector<std::string> after_record =
        joined(listing, on_device_0({"open", "detach ftdi_sio and claim interface 0", "release interface 0",
                                     "attach ftdi_sio to interface 0", "close"}));
    EXPECT_EQ(read_record(record), joined(joined(killed_record, next_record), after_record));
}

// SIGPIPE stands for `| head` closing the pipe, SIGKILL for what no
// program can handle.
INSTANTIATE_TEST_SUITE_P(signals, ended_by_a_signal,
                         ::testing::Values(signal_case{"sigterm", SIGTERM}, signal_case{"sighup", SIGHUP},
                                           signal_case{"sigpipe", SIGPIPE}, signal_case{"sigkill", SIGKILL}),
                         [](const ::testing::TestParamInfo<signal_case> &info) {
                             return std::string(info.param.name);
                         });

// What the record already holds when a run starts decides how the run finds
// ftdi_sio on interface 0: unbound after a detach of that very device (by
// number and IDs) and interface with no attach after it, bound otherwise.
struct earlier_record_case {
    const char *name;
    std::vector<std::string> earlier;
    const char *claim; // the run's claim event
};

void PrintTo(const earlier_record_case &c, std::ostream *out)
{
    *out << c.name;
}

class record_left_by_earlier_runs : public ::testing::TestWithParam<earlier_record_case> {};

TEST_P(record_left_by_earlier_runs, sets_the_driver_the_run_finds)
{
    const std::string directory = peer_test::scratch_directory();
    const std::string record = directory + "/host-record";
    {
        std::ofstream out(record, std::ios::binary | std::ios::trunc);
        for (const std::string &line : GetParam().earlier) {
            out << line << '\n';
        }
    }
    const peer_result run = peer_test::run_peer(program_run("", record), directory);
    EXPECT_EQ(run.exit_status, 0) << test_support::how_it_ended(run);
    EXPECT_EQ(run.stdout_text, oracle::output_through_tap_reset() + oracle::expected_idcode_report());
    EXPECT_EQ(run.stderr_text, "");
    EXPECT_EQ(read_record(record),
              joined(GetParam().earlier, on_device_0({"open", "close", "open", GetParam().claim, "release interface 0",
                                                      "attach ftdi_sio to interface 0", "close"})));
}

INSTANTIATE_TEST_SUITE_P(
    cases, record_left_by_earlier_runs,
    ::testing::Values(
        earlier_record_case{"none", {}, "detach ftdi_sio and claim interface 0"},
        earlier_record_case{"detached_and_never_attached",
                            {device_0 + "detach ftdi_sio from interface 0", device_0 + "claim interface 0"},
                            "claim interface 0"},
        earlier_record_case{"detached_then_attached_again",
                            {device_0 + "detach ftdi_sio and claim interface 0", device_0 + "release interface 0",
                             device_0 + "attach ftdi_sio to interface 0"},
                            "detach ftdi_sio and claim interface 0"},
        earlier_record_case{"another_device_at_that_place",
                            {"device 0 (0403:6001): detach ftdi_sio from interface 0"},
                            "detach ftdi_sio and claim interface 0"},
        earlier_record_case{"another_interface",
                            {device_0 + "detach ftdi_sio from interface 1"},
                            "detach ftdi_sio and claim interface 0"}),
    [](const ::testing::TestParamInfo<earlier_record_case> &info) { return std::string(info.param.name); });

TEST(interface_held_by_another_program, is_said_and_left_as_it_was_found)
{
    const std::string directory = peer_test::scratch_directory();
    const std::string record = directory + "/host-record";
    std::remove(record.c_str());
    peer_run run = program_run("", record);
    run.environment["LD_PRELOAD"] = std::string(STANDIN_LIBUSB) + ":" + INTERFACE_HOLDER;
    const peer_result result = peer_test::run_peer(run, directory);
    EXPECT_EQ(result.exit_status, 1) << test_support::how_it_ended(result);
    EXPECT_EQ(result.stdout_text, oracle::banner + oracle::default_listing());
    EXPECT_EQ(result.stderr_text, oracle::open_failed(3));
    // The holder's claim, then the program's listing and its open: no
    // detach, no attach, the claim still the holder's.
    EXPECT_EQ(read_record(record),
              on_device_0({"open", "detach ftdi_sio and claim interface 0", "open", "close", "open", "close"}));
}

} // namespace
