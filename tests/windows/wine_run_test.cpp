// The Windows program under Wine, beside the emulator packaged as FTD2XX.dll,
// against the Linux build of the same source over the same emulator: for
// each scenario and both widths (the 64-bit .exe under wine64, the 32-bit one
// under 32-bit Wine, each beside the DLL of its own width) the .exe must
// print the same stdout and stderr (with the CRLF line ends of a Windows
// console program), end with the same exit status, and put the same bytes on
// the wire.
//
// The Linux run goes on virtual time; the Wine run on real time, because the
// emulator inside FTD2XX.dll cannot see the program's Sleep from kernel32.
// So the number of empty receive-queue polls may differ between the two and
// is left out of the comparison; every other driver call, and every byte
// written and read, is compared in order.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/child_process.h"

namespace windows_test {
namespace {

struct wine_case {
    const char *name;
    const char *scenario; // FT232H_EMU_SCENARIO; nullptr leaves it unset (the default board)
    int exit_status;
    // PPC405_JTAG_ADAPTER for the Wine run alone: the vendor's driver reads
    // no such variable, so the DLL lists as the Linux run without it does.
    const char *selection_ignored = nullptr;
};

std::ostream &operator<<(std::ostream &out, const wine_case &c)
{
    return out << c.name;
}

// What a Windows console program writes for `text` in text mode.
std::string with_crlf(const std::string &text)
{
    std::string result;
    for (char c : text) {
        if (c == '\n') {
            result += '\r';
        }
        result += c;
    }
    return result;
}

// A Linux path as a Windows program under Wine names it: drive Z: is "/".
std::string wine_path(const std::string &path)
{
    std::string result = "Z:" + path;
    for (char &c : result) {
        if (c == '/') {
            c = '\\';
        }
    }
    return result;
}

struct wire_record {
    std::vector<std::string> calls; // every traced call but polls, reads and sleeps, in order
    std::string bytes_read;         // the "in=" bytes of all reads, in order
};

bool starts_with(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

wire_record wire_of(const std::string &trace)
{
    wire_record wire;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        if (starts_with(line, "Sleep") || starts_with(line, "FT_GetQueueStatus ")) {
            continue;
        }
        if (starts_with(line, "FT_Read ")) {
            const std::size_t in = line.find(" in=");
            if (in != std::string::npos) {
                const std::size_t end = line.find(" (", in);
                wire.bytes_read += line.substr(in + 4, end == std::string::npos ? std::string::npos : end - in - 4);
                wire.bytes_read += ' ';
            }
            continue;
        }
        wire.calls.push_back(line);
    }
    return wire;
}

// One width of the Windows build: its folder (the .exe beside the emulator
// DLL of the same width) and the Wine loader that starts it; an empty loader
// means that width's Wine is not installed.
struct windows_width {
    const char *name;
    const char *bin_dir;
    const char *wine;
    const char *wine_package;
};

std::ostream &operator<<(std::ostream &out, const windows_width &w)
{
    return out << w.name;
}

const windows_width widths[] = {
    {"x86_64", WINDOWS_BIN_X86_64, WINE64_PROGRAM, "wine64"},
    {"i686", WINDOWS_BIN_I686, WINE32_PROGRAM, "wine32:i386"},
};

class wine_program : public ::testing::TestWithParam<std::tuple<windows_width, wine_case>> {};

TEST_P(wine_program, behaves_as_the_linux_build)
{
    const windows_width &width = std::get<0>(GetParam());
    const wine_case &c = std::get<1>(GetParam());
    if (std::string(width.wine).empty()) {
        GTEST_SKIP() << "SKIPPED: no Wine for the " << width.name << " program (Debian package " << width.wine_package
                     << ")";
    }
    const std::string dir = std::string(WORK_DIR) + "/" + width.name + "/" + c.name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string linux_trace = dir + "/linux.trace";
    const std::string wine_trace = dir + "/wine.trace";

    // Both runs: the case's scenario and nothing of the emulator's from the
    // test's own environment, the output kept in the case's folder.
    const auto command = [&](const char *name, std::vector<std::string> argv, unsigned time_limit_seconds) {
        test_support::child_command run;
        run.argv = std::move(argv);
        if (c.scenario != nullptr) {
            run.environment["FT232H_EMU_SCENARIO"] = c.scenario;
        }
        run.unset_prefixes = {"FT232H_EMU_", "PPC405_JTAG_ADAPTER"};
        run.output_directory = dir;
        run.output_name = name;
        run.time_limit_seconds = time_limit_seconds;
        return run;
    };

    test_support::child_command linux_command = command("linux", {LINUX_PROGRAM}, 60);
    linux_command.environment["FT232H_EMU_CLOCK"] = "virtual";
    linux_command.environment["FT232H_EMU_TRACE"] = linux_trace;
    const test_support::child_run linux_run = test_support::run_child(linux_command);
    ASSERT_TRUE(linux_run.started) << linux_run.failure;
    ASSERT_EQ(linux_run.exit_status, c.exit_status) << linux_run.stderr_text;

    test_support::child_command wine_command =
        command("wine", {width.wine, std::string(width.bin_dir) + "/ppc405_jtag_idcode_eng.exe"}, 120);
    wine_command.environment["WINEPREFIX"] = WINE_PREFIX;
    wine_command.environment["WINEDEBUG"] = "-all";
    wine_command.environment["FT232H_EMU_TRACE"] = wine_path(wine_trace);
    if (c.selection_ignored != nullptr) {
        wine_command.environment["PPC405_JTAG_ADAPTER"] = c.selection_ignored;
    }
    const test_support::child_run wine_run = test_support::run_child(wine_command);
    ASSERT_TRUE(wine_run.started) << wine_run.failure;

    // Under Wine a program that cannot start may end with 0 (or 53) and say
    // nothing, so the status is checked against the case itself and the
    // whole output against the Linux run's.
    EXPECT_EQ(wine_run.exit_status, c.exit_status);
    EXPECT_EQ(wine_run.stdout_text, with_crlf(linux_run.stdout_text));
    EXPECT_EQ(wine_run.stderr_text, with_crlf(linux_run.stderr_text));

    const wire_record linux_wire = wire_of(test_support::read_whole_file(linux_trace));
    const wire_record wine_wire = wire_of(test_support::read_whole_file(wine_trace));
    ASSERT_FALSE(linux_wire.calls.empty()) << "no trace in " << linux_trace;
    EXPECT_EQ(wine_wire.calls, linux_wire.calls);
    EXPECT_EQ(wine_wire.bytes_read, linux_wire.bytes_read);
}

INSTANTIATE_TEST_SUITE_P(
    scenarios, wine_program,
    ::testing::Combine(
        ::testing::ValuesIn(widths),
        ::testing::Values(
            wine_case{"expected_idcode", nullptr, 0}, wine_case{"differing_idcode", "tap idcode=0x22955049", 2},
            wine_case{"no_device", "devices none", 1}, wine_case{"open_fails", "fault call=FT_Open status=3", 1},
            wine_case{"initialisation_call_fails", "fault call=FT_SetTimeouts status=4", 1},
            wine_case{"silent_adapter", "fault reply=1 withhold", 1},
            wine_case{"jtag_write_fails", "fault call=FT_Write n=3 status=4", 1},
            // Text fields cross the DLL boundary as the program's buffers.
            wine_case{"two_devices_listed",
                      "device description=\"Dual RS232-HS A\" serial=FTA1 location=0x21;"
                      "device description=\"Board B\" serial=FTB2 location=0x22",
                      0},
            // The DLL lists an FT2232H as two devices, A and B, and opens A.
            wine_case{"ft2232h_two_interfaces", "device chip=ft2232h; interface B; tap idcode=0x22955049", 0},
            wine_case{"listing_detail_fails", "fault call=FT_GetDeviceInfoDetail nowrite status=18", 0},
            wine_case{"device_strings_control_and_high_bytes",
                      "device description=\"\\x1B[8m\\x0D\\x08Caf\\xE9\\xFF\" serial=\"SN\\x7F\\x01\"", 0},
            wine_case{"sync_echo_with_more_bytes", "fault reply=1 extra=0xFA,0x55", 1},
            // A fault that never took effect fails the run, said after the
            // program's own output, from the DLL's exit handler.
            wine_case{"fault_never_taking_effect", "fault gone=99", 64},
            wine_case{"fault_never_taking_effect_on_a_differing_chip", "tap idcode=0x22955049; fault reply=99 withhold",
                      64},
            wine_case{"adapter_selection_not_read",
                      "device serial=FT5JTAG1; device serial=FT5JTAG2; tap idcode=0x22955049", 0, "serial=FT5JTAG2"})),
    [](const ::testing::TestParamInfo<std::tuple<windows_width, wine_case>> &info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

} // namespace
} // namespace windows_test
