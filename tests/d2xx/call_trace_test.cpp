// The call trace: the exact line each record becomes, and the trace file,
// emptied on open and complete after every record.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "call_trace.h"

namespace emu {
namespace {

// Pins down the text a trace_record turns into, and how call_trace keeps records in memory and in
// a file. The parameterised cases compare the output of format_trace_record with a whole expected
// line, so spaces and the order of the parts are fixed along with the values. The file tests add
// records to a call_trace and read the file back through a separate stream while the trace is
// still alive. A path that cannot be opened must leave the list in memory working.
trace_record record(const std::string &call, const std::string &arguments, bool has_status, std::uint32_t status,
                    const std::string &results, std::vector<std::uint8_t> written, std::vector<std::uint8_t> read,
                    bool injected)
{
    trace_record r;
    r.call = call;
    r.arguments = arguments;
    r.has_status = has_status;
    r.status = status;
    r.results = results;
    r.written = std::move(written);
    r.read = std::move(read);
    r.injected = injected;
    return r;
}

struct format_case {
    // Becomes the last part of the test's name, so GoogleTest wants it unique in the suite and
    // made of letters, digits and underscores.
    const char *name;
    trace_record record;
    std::string line;
};

class trace_format : public ::testing::TestWithParam<format_case> {};

TEST_P(trace_format, gives_exactly_this_line)
{
    EXPECT_EQ(format_trace_record(GetParam().record), GetParam().line);
}

// The parts come as call, arguments, out=, arrow and status, results, in=, (fault), and an empty
// part takes its separator with it. The case no_status_but_bytes carries status 5 with has_status
// false, so neither the arrow nor the 5 is printed. The status is unsigned decimal: 0xFFFFFFFF
// gives 4294967295, not -1.
INSTANTIATE_TEST_SUITE_P(
    records, trace_format,
    ::testing::Values(format_case{"call_only", record("FT_Close", "", true, 0, "", {}, {}, false), "FT_Close -> 0"},
                      format_case{"sleep_has_no_status", record("Sleep", "20", false, 0, "", {}, {}, false),
                                  "Sleep 20"},
                      format_case{"write", record("FT_Write", "3", true, 0, "written=3", {0x4B, 0x05, 0x1F}, {}, false),
                                  "FT_Write 3 out=4B 05 1F -> 0 written=3"},
                      format_case{"read", record("FT_Read", "2", true, 0, "returned=2", {}, {0xFA, 0x0A}, false),
                                  "FT_Read 2 -> 0 returned=2 in=FA 0A"},
                      format_case{"status_unsigned", record("FT_Purge", "3", true, 0xFFFFFFFFu, "", {}, {}, true),
                                  "FT_Purge 3 -> 4294967295 (fault)"},
                      format_case{"every_part", record("FT_X", "1 2", true, 7, "a=1 b=2", {0x00, 0xFF}, {0x10}, true),
                                  "FT_X 1 2 out=00 FF -> 7 a=1 b=2 in=10 (fault)"},
                      format_case{"no_status_but_bytes", record("Sleep", "", false, 5, "", {0x01}, {0x02}, false),
                                  "Sleep out=01 in=02"}),
    [](const ::testing::TestParamInfo<format_case> &info) { return info.param.name; });

// Opens the path afresh on each call, so it sees what has reached the file and not what another
// stream still buffers. A file that cannot be opened also gives an empty string.
std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(trace_file, emptied_on_open_and_complete_after_each_record)
{
    // A writable array, because mkstemp replaces the six X's in place with the name it chose.
    char pattern[] = "/tmp/call_trace_test_XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    // Old content, so that the emptying on open can be seen.
    ASSERT_EQ(write(fd, "old\n", 4), 4);
    close(fd);
    const std::string path = pattern;
    {
        call_trace trace;
        // Added before a file is open: this record stays in memory and must not turn up in the
        // file later.
        trace.add(record("FT_Open", "0", true, 0, "", {}, {}, false));
        std::string problem;
        ASSERT_TRUE(trace.open_file(path, problem)) << problem;
        EXPECT_EQ(file_text(path), "");
        trace.add(record("FT_Write", "1", true, 0, "written=1", {0xAA}, {}, false));
        // Read while the trace is still open: nothing waits in a buffer.
        EXPECT_EQ(file_text(path), "FT_Write 1 out=AA -> 0 written=1\n");
        trace.add(record("Sleep", "1", false, 0, "", {}, {}, false));
        EXPECT_EQ(file_text(path), "FT_Write 1 out=AA -> 0 written=1\nSleep 1\n");
        // Opening the file did not drop the earlier record, so memory holds three while the file
        // has two lines.
        ASSERT_EQ(trace.records().size(), 3u);
        EXPECT_EQ(trace.records()[0].call, "FT_Open");
        // Clears the list in memory alone; the file stays open, and FT_Close is appended behind
        // the two lines already there.
        trace.clear();
        EXPECT_TRUE(trace.records().empty());
        trace.add(record("FT_Close", "", true, 0, "", {}, {}, false));
        EXPECT_EQ(trace.records().size(), 1u);
    }
    EXPECT_EQ(file_text(path), "FT_Write 1 out=AA -> 0 written=1\nSleep 1\nFT_Close -> 0\n");
    std::remove(path.c_str());
}

// What cannot hold a trace is refused at once, never waited on: a FIFO
// without a reader would block the opening for ever.
TEST(trace_file, unopenable_paths_refused_at_once_and_memory_trace_kept)
{
    char directory[] = "/tmp/trace-paths-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string fifo = std::string(directory) + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Each path fails for its own reason, and the message tells them apart: a directory gets the
    // system's error text, while a FIFO and a device are refused for their kind.
    const struct {
        std::string path;
        std::string problem;
    } cases[] = {
        {"/nonexistent-directory/trace.txt", "No such file or directory"},
        {fifo, "not a regular file"},
        {"/dev/full", "not a regular file"},
        {directory, "Is a directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        call_trace trace;
        std::string problem;
        EXPECT_FALSE(trace.open_file(c.path, problem));
        EXPECT_EQ(problem, c.problem);
        // The refused open must not stop recording in memory.
        trace.add(record("FT_Close", "", true, 0, "", {}, {}, false));
        EXPECT_EQ(trace.records().size(), 1u);
    }
    // The FIFO goes first, since rmdir removes only an empty directory.
    std::remove(fifo.c_str());
    rmdir(directory);
}

} // namespace
} // namespace emu
