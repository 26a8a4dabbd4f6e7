// The D2XX face attaching itself on its first call, as the program and
// peers use it: the scenario and the trace file from the environment, and a
// malformed scenario ending the process with status 64. Each case runs in a
// fresh child process, so no earlier attach hides the lazy one.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "d2xx_support.h"

namespace d2xx_test {
namespace {

class d2xx_environment : public ::testing::Test {
  protected:
    static constexpr const char *file_variable = "D2XX_ENVIRONMENT_TEST_FILE";

    // The child re-runs this set-up: it finds the parent's file through the
    // environment it inherits, so both look at the same file.
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (const char *inherited = std::getenv(file_variable)) {
            path_ = inherited;
            return;
        }
        char pattern[] = "/tmp/d2xx_environment_test_XXXXXX";
        const int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = pattern;
        setenv(file_variable, pattern, 1);
    }
    void TearDown() override
    {
        std::remove(path_.c_str());
        unsetenv(file_variable);
    }

    std::string file_text() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void write_file(const std::string &text) const
    {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out << text;
    }

    std::string path_;
};

void clear_environment()
{
    for (const char *name : {"FT232H_EMU_SCENARIO", "FT232H_EMU_SCENARIO_FILE", "FT232H_EMU_CLOCK", "FT232H_EMU_TRACE",
                             "FT232H_EMU_TRANSFER_COUNTS"}) {
        unsetenv(name);
    }
}

TEST_F(d2xx_environment, scenario_clock_and_trace_file_taken_on_the_first_call)
{
    const std::string trace_path = path_;
    EXPECT_EXIT(
        {
            clear_environment();
            setenv("FT232H_EMU_SCENARIO", "device serial=ENV1 location=0x11; device", 1);
            setenv("FT232H_EMU_CLOCK", "virtual", 1);
            setenv("FT232H_EMU_TRACE", trace_path.c_str(), 1);
            Sleep(5);
            FT_DWORD count = 0;
            FT_CreateDeviceInfoList(&count);
            FT_DWORD location = 0;
            FT_GetDeviceInfoDetail(1, nullptr, nullptr, nullptr, &location, nullptr, nullptr, nullptr);
            std::exit(count == 2 && location == 0x12 && emu::d2xx_clock().now() == emu::milliseconds(5) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
    EXPECT_EQ(file_text(), "Sleep 5\n"
                           "FT_CreateDeviceInfoList -> 0 count=2\n"
                           "FT_GetDeviceInfoDetail 1 -> 0 location=0x00000012\n");
}

// A trace is written as the calls come: a file that stops taking lines
// ends the run at the call it could not record, so no trace passes for a
// run with fewer calls.
TEST_F(d2xx_environment, trace_file_that_stops_taking_lines_ends_the_run)
{
    const std::string trace_path = path_;
    EXPECT_EXIT(
        {
            clear_environment();
            setenv("FT232H_EMU_CLOCK", "virtual", 1);
            setenv("FT232H_EMU_TRACE", trace_path.c_str(), 1);
            // No file grows past 200 bytes: five lines of 38 and a part of
            // the sixth (the captured stderr is a file too, and takes less).
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit small{};
            small.rlim_cur = small.rlim_max = 200;
            setrlimit(RLIMIT_FSIZE, &small);
            for (int call = 0; call < 10; ++call) {
                FT_DWORD count = 0;
                FT_CreateDeviceInfoList(&count);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(64), "^ft232h-emu: trace: cannot write '" + trace_path + "': File too large\n$");
    std::string lines;
    for (int call = 0; call < 6; ++call) {
        lines += "FT_CreateDeviceInfoList -> 0 count=1\n";
    }
    EXPECT_EQ(file_text(), lines.substr(0, 200));
}

// A trace path that is a FIFO nobody reads is refused at once rather than
// waited on. Without a kill timeout of its own, a hang here stops the test
// at ctest's timeout.
TEST_F(d2xx_environment, trace_fifo_refused_without_waiting_for_a_reader)
{
    // The death test's child runs this again: the FIFO may be there.
    const std::string fifo = path_ + ".fifo";
    ASSERT_TRUE(mkfifo(fifo.c_str(), 0600) == 0 || errno == EEXIST);
    EXPECT_EXIT(
        {
            clear_environment();
            setenv("FT232H_EMU_TRACE", fifo.c_str(), 1);
            FT_DWORD count = 0;
            FT_CreateDeviceInfoList(&count);
            std::exit(0);
        },
        ::testing::ExitedWithCode(64), "^ft232h-emu: trace: cannot open '" + fifo + "': not a regular file\n$");
    std::remove(fifo.c_str());
}

// Empty variables count as unset: the default scenario, no trace file.
TEST_F(d2xx_environment, empty_variables_are_unset)
{
    EXPECT_EXIT(
        {
            clear_environment();
            for (const char *name : {"FT232H_EMU_SCENARIO", "FT232H_EMU_SCENARIO_FILE", "FT232H_EMU_CLOCK",
                                     "FT232H_EMU_TRACE", "FT232H_EMU_TRANSFER_COUNTS"}) {
                setenv(name, "", 1);
            }
            FT_DWORD count = 0;
            std::exit(FT_CreateDeviceInfoList(&count) == FT_OK && count == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST_F(d2xx_environment, scenario_file_taken_on_the_first_call)
{
    write_file("# one board, nothing on its pins\ntarget none\nclock virtual\n");
    const std::string scenario_path = path_;
    EXPECT_EXIT(
        {
            clear_environment();
            setenv("FT232H_EMU_SCENARIO_FILE", scenario_path.c_str(), 1);
            FT_HANDLE handle = nullptr;
            FT_Open(0, &handle);
            FT_SetBitMode(handle, 0x00, 0x02);
            // Empty chain: TDO floats high.
            std::exit(emu::d2xx_chip(0).read_pins() == 0xFF ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
}

struct malformed_case {
    const char *name;
    const char *scenario;
    const char *clock;
    const char *trace;
    bool sleep_first; // Sleep, not an FT_* call, is the first call
    const char *stderr_pattern;
};

void PrintTo(const malformed_case &c, std::ostream *out)
{
    *out << c.name;
}

class d2xx_malformed_environment : public d2xx_environment, public ::testing::WithParamInterface<malformed_case> {};

TEST_P(d2xx_malformed_environment, reported_once_and_exit_64)
{
    const malformed_case &c = GetParam();
    EXPECT_EXIT(
        {
            clear_environment();
            if (c.scenario != nullptr) {
                setenv("FT232H_EMU_SCENARIO", c.scenario, 1);
            }
            if (c.clock != nullptr) {
                setenv("FT232H_EMU_CLOCK", c.clock, 1);
            }
            if (c.trace != nullptr) {
                setenv("FT232H_EMU_TRACE", c.trace, 1);
            }
            if (c.sleep_first) {
                Sleep(1);
            } else {
                FT_DWORD count = 0;
                FT_CreateDeviceInfoList(&count);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(64), c.stderr_pattern);
}

INSTANTIATE_TEST_SUITE_P(
    variables, d2xx_malformed_environment,
    ::testing::Values(
        malformed_case{"unknown_item", "bogus", nullptr, nullptr, false,
                       "^ft232h-emu: scenario: line 1: item 'bogus': unknown item 'bogus'\n$"},
        malformed_case{"unknown_item_seen_by_sleep", "clock virtual\nbogus", nullptr, nullptr, true,
                       "^ft232h-emu: scenario: line 2: item 'bogus': unknown item 'bogus'\n$"},
        malformed_case{"string_fault", "fault string=2 length=0", nullptr, nullptr, false,
                       "^ft232h-emu: \"fault string=2 length=0\" is refused by the emulated D2XX library: "
                       "its caller does not see USB descriptors\n$"},
        malformed_case{"unknown_clock", "", "fast", nullptr, false,
                       "^ft232h-emu: scenario: FT232H_EMU_CLOCK must be 'real' or 'virtual', not 'fast'\n$"},
        malformed_case{"trace_file_unopenable", "clock virtual", nullptr, "/nonexistent-directory/trace", false,
                       "^ft232h-emu: trace: cannot open '/nonexistent-directory/trace': No such file or directory\n$"},
        malformed_case{"trace_file_not_a_regular_file", "clock virtual", nullptr, "/dev/full", false,
                       "^ft232h-emu: trace: cannot open '/dev/full': not a regular file\n$"},
        malformed_case{"bus_model", "bus transfer_us=125", nullptr, nullptr, false,
                       "^ft232h-emu: \"bus transfer_us=125\" is refused by the emulated D2XX library: it has no USB "
                       "bus to time\n$"},
        malformed_case{"scenario_with_control_byte", "device description=\"\x07\"", nullptr, nullptr, false,
                       "^ft232h-emu: scenario: line 1: control byte 0x07 \\(write \\\\x07 inside "
                       "quotes\\)\n$"}),
    [](const ::testing::TestParamInfo<malformed_case> &info) { return info.param.name; });

} // namespace
} // namespace d2xx_test
