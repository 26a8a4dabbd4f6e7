// The scenario's driver faults through the D2XX face: one short session
// of calls under each fault, compared line by line with the trace it must
// leave, and what the faulted calls store (or leave alone) through their
// out-pointers.
#include <cstring>
#include <map>

#include "d2xx_support.h"

namespace d2xx_test {
namespace {

// Ten driver calls and a sleep: enumerate, detail, open, two settings, a
// two-command write, a queue query, a read of four bytes (no read time-out),
// another query and the close.
void session()
{
    // No status is checked here: a faulted call may fail and the calls after it must still run, so
    // that each scenario leaves eleven lines to compare. Adding, dropping or moving a call shifts
    // the positions used in good_session and in the fault cases.
    FT_DWORD count = 0;
    FT_CreateDeviceInfoList(&count);
    FT_DWORD flags = 0, type = 0, id = 0, location = 0;
    char serial[16] = {0};
    char description[64] = {0};
    FT_HANDLE listed = nullptr;
    FT_GetDeviceInfoDetail(0, &flags, &type, &id, &location, serial, description, &listed);
    // Starts null and stays so when the open is faulted; the later calls then answer status 1
    // instead of using a stray handle.
    FT_HANDLE handle = nullptr;
    FT_Open(0, &handle);
    // With 1 ms here, the Sleep(1) below is long enough for the reply to reach the first queue
    // query. At the 16 ms that stay when this call is faulted, the same query finds 0 bytes.
    FT_SetLatencyTimer(handle, 1);
    FT_SetBitMode(handle, 0x00, 0x02);
    // The engine answers each of these two bytes with FA and the byte itself, so the full reply is
    // the four bytes FA AA FA AB. A write cut to one byte gives FA AA.
    std::uint8_t commands[2] = {0xAA, 0xAB};
    FT_DWORD written = 0;
    FT_Write(handle, commands, 2, &written);
    Sleep(1);
    FT_DWORD waiting = 0;
    FT_GetQueueStatus(handle, &waiting);
    std::uint8_t reply[4] = {0, 0, 0, 0};
    FT_DWORD got = 0;
    FT_Read(handle, reply, 4, &got);
    FT_GetQueueStatus(handle, &waiting);
    FT_Close(handle);
}

const std::vector<std::string> good_session = {
    "FT_CreateDeviceInfoList -> 0 count=1",
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
    "FT_GetDeviceInfoDetail 0 -> 0 flags=0x00000002 type=8 id=0x04036014 location=0x00000011 serial=\"FT5JTAG1\" "
    "description=\"Single RS232-HS\"",
    "FT_Open 0 -> 0",
    "FT_SetLatencyTimer 1 -> 0",
    "FT_SetBitMode 0x00 0x02 -> 0",
    "FT_Write 2 out=AA AB -> 0 written=2",
    "Sleep 1",
    "FT_GetQueueStatus -> 0 waiting=4",
    "FT_Read 4 -> 0 returned=4 in=FA AA FA AB",
    "FT_GetQueueStatus -> 0 waiting=0",
    "FT_Close -> 0",
};

// The good session with the lines at the given positions (from 0) replaced.
std::vector<std::string> session_with(const std::map<std::size_t, std::string> &changes)
{
    // Works on a copy, so the shared good session stays as it is for the next case.
    std::vector<std::string> lines = good_session;
    for (const auto &change : changes) {
        // at() throws for a position past 10, so a mistyped key cannot pass unnoticed.
        lines.at(change.first) = change.second;
    }
    return lines;
}

// After a failed open every handle call sees the null handle.
const std::map<std::size_t, std::string> without_handle = {
    {3, "FT_SetLatencyTimer 1 -> 1"},
    {4, "FT_SetBitMode 0x00 0x02 -> 1"},
    {5, "FT_Write 2 out=AA AB -> 1"},
    {7, "FT_GetQueueStatus -> 1"},
    {8, "FT_Read 4 -> 1"},
    {9, "FT_GetQueueStatus -> 1"},
    {10, "FT_Close -> 1"},
};

// Joins two sets of changed lines; where both name a position, the line from the second set wins.
// The base is taken by value, so shared sets such as no_reply are not altered by the cases built
// on them.
std::map<std::size_t, std::string> plus(std::map<std::size_t, std::string> base,
                                        const std::map<std::size_t, std::string> &more)
{
    for (const auto &change : more) {
        base[change.first] = change.second;
    }
    return base;
}

// Nothing reached the engine in MPSSE mode: nothing ever comes back.
const std::map<std::size_t, std::string> no_reply = {
    {7, "FT_GetQueueStatus -> 0 waiting=0"},
    {8, "FT_Read 4 -> 0 returned=0"},
};

struct fault_case {
    // Becomes the last part of the test's name, so it must be unique in the table and hold just
    // letters, digits and underscores.
    const char *name;
    std::string scenario;
    // The whole expected trace, unchanged lines included, not just the lines the fault touches.
    std::vector<std::string> trace;
};

// GoogleTest finds this through the type's namespace and prints the case by its name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const fault_case &c, std::ostream *out)
{
    *out << c.name;
}

// Each case is the good session with the lines its fault changes. The faulted call itself ends in
// "(fault)"; lines that differ as a consequence, or because the device is gone, carry no such
// mark.
std::vector<fault_case> fault_cases()
{
    return {
        {"no_fault", "", good_session},
        {"every_occurrence_of_a_name", "fault call=FT_GetQueueStatus status=4",
         session_with({{7, "FT_GetQueueStatus -> 4 (fault)"}, {9, "FT_GetQueueStatus -> 4 (fault)"}})},
        {"second_occurrence_only", "fault call=FT_GetQueueStatus n=2 status=4",
         session_with({{9, "FT_GetQueueStatus -> 4 (fault)"}})},
        {"occurrence_never_reached", "fault call=FT_Write n=2 status=4", good_session},
        // Sleep is no driver call: the 7th is the first queue query.
        {"by_position_among_all_calls", "fault at=7 status=4", session_with({{7, "FT_GetQueueStatus -> 4 (fault)"}})},
        {"failed_write_takes_nothing", "fault at=6 status=10",
         session_with(plus(no_reply, {{5, "FT_Write 2 out=AA AB -> 10 written=0 (fault)"}}))},
        {"failed_open_leaves_no_handle", "fault call=FT_Open status=3",
         session_with(plus(without_handle, {{2, "FT_Open 0 -> 3 (fault)"}}))},
        {"failed_bit_mode_leaves_the_serial_mode", "fault call=FT_SetBitMode status=17",
         session_with(plus(no_reply, {{4, "FT_SetBitMode 0x00 0x02 -> 17 (fault)"}}))},
        // The latency stays 16 ms: the query finds nothing and the read,
        // without a time-out, waits for the release.
        {"failed_latency_setting_keeps_the_old_one", "fault call=FT_SetLatencyTimer status=-1",
         session_with({{3, "FT_SetLatencyTimer 1 -> 4294967295 (fault)"}, {7, "FT_GetQueueStatus -> 0 waiting=0"}})},
        {"short_write_feeds_only_what_it_took", "fault call=FT_Write short=1",
         session_with({{5, "FT_Write 2 out=AA AB -> 0 written=1 (fault)"},
                       {7, "FT_GetQueueStatus -> 0 waiting=2"},
                       {8, "FT_Read 4 -> 0 returned=2 in=FA AA"}})},
        {"short_write_with_a_status", "fault at=6 short=1 status=10",
         session_with({{5, "FT_Write 2 out=AA AB -> 10 written=1 (fault)"},
                       {7, "FT_GetQueueStatus -> 0 waiting=2"},
                       {8, "FT_Read 4 -> 0 returned=2 in=FA AA"}})},
        {"short_write_longer_than_the_write", "fault call=FT_Write short=9",
         session_with({{5, "FT_Write 2 out=AA AB -> 0 written=2 (fault)"}})},
        {"write_that_stores_nothing", "fault call=FT_Write nowrite",
         session_with(plus(no_reply, {{5, "FT_Write 2 out=AA AB -> 0 (fault)"}}))},
        {"detail_that_stores_nothing", "fault call=FT_GetDeviceInfoDetail nowrite status=18",
         session_with({{1, "FT_GetDeviceInfoDetail 0 -> 18 (fault)"}})},
        {"detail_with_unterminated_texts", "fault call=FT_GetDeviceInfoDetail unterminated",
         session_with({{1, "FT_GetDeviceInfoDetail 0 -> 0 flags=0x00000002 type=8 id=0x04036014 "
                           "location=0x00000011 serial=\"FT5JTAG1########\" description=\"Single RS232-HS" +
                               std::string(49, '#') + "\" (fault)"}})},
        // Nothing is taken from the chip: the next query still finds it all.
        {"read_that_delivers_nothing", "fault call=FT_Read nowrite",
         session_with({{8, "FT_Read 4 -> 0 (fault)"}, {9, "FT_GetQueueStatus -> 0 waiting=4"}})},
        {"queue_query_that_stores_nothing", "fault call=FT_GetQueueStatus n=1 nowrite",
         session_with({{7, "FT_GetQueueStatus -> 0 (fault)"}})},
        {"list_that_fails", "fault call=FT_CreateDeviceInfoList status=4",
         session_with({{0, "FT_CreateDeviceInfoList -> 4 (fault)"}})},
        {"close_that_fails", "fault call=FT_Close status=4", session_with({{10, "FT_Close -> 4 (fault)"}})},
        {"gone_after_the_open", "fault gone=4",
         session_with({{3, "FT_SetLatencyTimer 1 -> 4"},
                       {4, "FT_SetBitMode 0x00 0x02 -> 4"},
                       {5, "FT_Write 2 out=AA AB -> 4"},
                       {7, "FT_GetQueueStatus -> 4"},
                       {8, "FT_Read 4 -> 4"},
                       {9, "FT_GetQueueStatus -> 4"},
                       {10, "FT_Close -> 4"}})},
        {"gone_from_the_first_call", "fault gone=1 status=18",
         session_with(plus(without_handle, {{0, "FT_CreateDeviceInfoList -> 0 count=0"},
                                            {1, "FT_GetDeviceInfoDetail 0 -> 2"},
                                            {2, "FT_Open 0 -> 2"}}))},
        {"gone_with_its_status", "fault gone=8 status=18",
         session_with({{8, "FT_Read 4 -> 18"}, {9, "FT_GetQueueStatus -> 18"}, {10, "FT_Close -> 18"}})},
    };
}

class d2xx_fault : public ::testing::TestWithParam<fault_case> {};

TEST_P(d2xx_fault, session_leaves_exactly_this_trace)
{
    // Must come before the first driver call, which would otherwise attach a scenario from the
    // environment.
    attach(GetParam().scenario);
    session();
    // Joined into one text, a missing or extra line fails as well as a changed one, and GoogleTest
    // can show the difference line by line.
    EXPECT_EQ(joined(trace_lines()), joined(GetParam().trace));
}

INSTANTIATE_TEST_SUITE_P(scenarios, d2xx_fault, ::testing::ValuesIn(fault_cases()),
                         [](const ::testing::TestParamInfo<fault_case> &info) { return info.param.name; });

// ---------------------------------------------------------------------------
// What faulted calls leave in the caller's variables
// ---------------------------------------------------------------------------

TEST(d2xx_nowrite, detail_leaves_every_field_as_it_was)
{
    attach("fault call=FT_GetDeviceInfoDetail nowrite status=18");
    // Distinct non-zero markers, so that a stored zero shows up as clearly as a stored value.
    FT_DWORD flags = 0xA1, type = 0xA2, id = 0xA3, location = 0xA4;
    char serial[16];
    char description[64];
    // The fill holds no zero byte and the checks below compare the full arrays, so even a lone
    // terminator written into one of them fails the test.
    std::memset(serial, 0x55, sizeof serial);
    std::memset(description, 0x66, sizeof description);
    FT_HANDLE handle = reinterpret_cast<FT_HANDLE>(0x77);
    EXPECT_EQ(FT_GetDeviceInfoDetail(0, &flags, &type, &id, &location, serial, description, &handle), 18u);
    EXPECT_EQ(flags, 0xA1u);
    EXPECT_EQ(type, 0xA2u);
    EXPECT_EQ(id, 0xA3u);
    EXPECT_EQ(location, 0xA4u);
    EXPECT_EQ(std::string(serial, sizeof serial), std::string(16, '\x55'));
    EXPECT_EQ(std::string(description, sizeof description), std::string(64, '\x66'));
    EXPECT_EQ(handle, reinterpret_cast<FT_HANDLE>(0x77));
}

// The text fields of a detail call under `unterminated`, every byte of them,
// and the other out-values as a good call leaves them.
struct unterminated_case {
    const char *name;
    std::string scenario;
    // Position in the device list; the expected location follows from it, 0x11 for device 0 and
    // 0x12 for device 1.
    FT_DWORD index;
    FT_STATUS status;
    std::string serial;      // all 16 bytes
    std::string description; // all 64 bytes
};

void PrintTo(const unterminated_case &c, std::ostream *out)
{
    *out << c.name;
}

// The second device's texts are both too long for their fields: its serial has 17 characters for
// 16 bytes, its description 71 for 64. The text ends in a newline so that a fault line can be
// appended directly.
const char *const long_texts = "device description=\"Lab adapter A\" serial=FTA00001\n"
                               "device description=\"A description of sixty-four characters and more, cut at the "
                               "field's end\" serial=SERIALNUMBER12345\n";

class d2xx_unterminated : public ::testing::TestWithParam<unterminated_case> {};

TEST_P(d2xx_unterminated, texts_fill_their_fields_with_no_terminator)
{
    const unterminated_case &c = GetParam();
    attach(c.scenario);
    FT_DWORD flags = 0xA1, type = 0xA2, id = 0xA3, location = 0xA4;
    char serial[16];
    char description[64];
    // Zeroed first, so a byte the call fails to fill reads as a terminator and differs from the
    // expected text or '#'.
    std::memset(serial, 0, sizeof serial);
    std::memset(description, 0, sizeof description);
    FT_HANDLE handle = reinterpret_cast<FT_HANDLE>(0x77);
    EXPECT_EQ(FT_GetDeviceInfoDetail(c.index, &flags, &type, &id, &location, serial, description, &handle), c.status);
    // Checks the table rather than the call: an expected text must cover its field to the last
    // byte, as in 8 characters and 8 hashes for the serial, or 15 and 49 for the description.
    ASSERT_EQ(c.serial.size(), sizeof serial);
    ASSERT_EQ(c.description.size(), sizeof description);
    // The length is passed because the field has no terminator; building the string from the
    // pointer alone would read past the array.
    EXPECT_EQ(std::string(serial, sizeof serial), c.serial);
    EXPECT_EQ(std::string(description, sizeof description), c.description);
    EXPECT_EQ(flags, FT_FLAGS_HISPEED);
    EXPECT_EQ(type, static_cast<FT_DWORD>(FT_DEVICE_232H));
    EXPECT_EQ(id, 0x04036014u);
    EXPECT_EQ(location, 0x11u + c.index);
    // Null has to be stored over the 0x77 marker, which shows that this fault changes the texts
    // and leaves the other stores working.
    EXPECT_EQ(handle, nullptr);
}

// The case with status 18 expects the same filled fields as the one that succeeds: a status alone
// does not hold back the stores, nowrite does.
INSTANTIATE_TEST_SUITE_P(
    scenarios, d2xx_unterminated,
    ::testing::Values(unterminated_case{"default_device_padded_with_hashes",
                                        "fault call=FT_GetDeviceInfoDetail unterminated", 0, FT_OK, "FT5JTAG1########",
                                        "Single RS232-HS" + std::string(49, '#')},
                      unterminated_case{"with_a_status", "fault call=FT_GetDeviceInfoDetail unterminated status=18", 0,
                                        18, "FT5JTAG1########", "Single RS232-HS" + std::string(49, '#')},
                      // Texts longer than their fields fill them with text alone.
                      unterminated_case{"long_texts_cut_to_the_field",
                                        std::string(long_texts) + "fault call=FT_GetDeviceInfoDetail unterminated", 1,
                                        FT_OK, "SERIALNUMBER1234",
                                        "A description of sixty-four characters and more, cut at the fiel"}),
    [](const ::testing::TestParamInfo<unterminated_case> &info) { return info.param.name; });

// Only the named occurrence fills its fields: the call before it still ends
// its texts with a terminator and leaves the bytes after it alone.
TEST(d2xx_unterminated_call, named_occurrence_fills_and_the_trace_shows_it)
{
    // n=2 counts detail calls, so the loop's index 0 is answered normally and index 1 is the
    // faulted one.
    attach(std::string(long_texts) + "fault call=FT_GetDeviceInfoDetail n=2 unterminated");
    std::string serials[2];
    std::string descriptions[2];
    for (FT_DWORD index = 0; index < 2; ++index) {
        char serial[16];
        char description[64];
        std::memset(serial, 0x55, sizeof serial);
        std::memset(description, 0x55, sizeof description);
        // The values passed as null are also absent from the trace lines checked below.
        EXPECT_EQ(FT_GetDeviceInfoDetail(index, nullptr, nullptr, nullptr, nullptr, serial, description, nullptr),
                  static_cast<FT_STATUS>(FT_OK));
        serials[index].assign(serial, sizeof serial);
        descriptions[index].assign(description, sizeof description);
    }
    // 8 characters, the terminator and 7 untouched bytes make up the 16; for the description it is
    // 13, 1 and 50 of 64. The terminator is added as a char, since a "\0" literal would append
    // nothing.
    EXPECT_EQ(serials[0], std::string("FTA00001") + '\0' + std::string(7, '\x55'));
    EXPECT_EQ(descriptions[0], std::string("Lab adapter A") + '\0' + std::string(50, '\x55'));
    EXPECT_EQ(serials[1], "SERIALNUMBER1234");
    EXPECT_EQ(descriptions[1], "A description of sixty-four characters and more, cut at the fiel");
    // The trace has to stop at the field's end by itself, as the second call's texts hold no
    // terminator to stop at.
    EXPECT_EQ(joined(trace_lines()),
              "FT_GetDeviceInfoDetail 0 -> 0 serial=\"FTA00001\" description=\"Lab adapter A\"\n"
              "FT_GetDeviceInfoDetail 1 -> 0 serial=\"SERIALNUMBER1234\" "
              "description=\"A description of sixty-four characters and more, cut at the fiel\" (fault)\n");
}

TEST(d2xx_nowrite, read_query_list_and_write_store_nothing_and_take_nothing)
{
    // Each fault counts the calls of its own name. The first read and the first query are hit and
    // the second ones work, the first write works and the second is hit, and the list fault,
    // having no n=, applies to each list call.
    attach("fault call=FT_Read n=1 nowrite\nfault call=FT_GetQueueStatus n=1 nowrite\n"
           "fault call=FT_CreateDeviceInfoList nowrite\nfault call=FT_Write n=2 nowrite");
    FT_DWORD count = 0xC0FFEE;
    EXPECT_EQ(FT_CreateDeviceInfoList(&count), static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(count, 0xC0FFEEu);

    FT_HANDLE handle = nullptr;
    ASSERT_EQ(FT_Open(0, &handle), static_cast<FT_STATUS>(FT_OK));
    ASSERT_EQ(FT_SetBitMode(handle, 0x00, 0x02), static_cast<FT_STATUS>(FT_OK));
    // 0xAA is answered with FA AA, and the MPSSE send-immediate command 0x87 adds no byte of its
    // own but releases the reply, so two bytes wait without a sleep or a latency setting.
    std::uint8_t sync[2] = {0xAA, 0x87};
    FT_DWORD written = 0xC0FFEE;
    ASSERT_EQ(FT_Write(handle, sync, 2, &written), static_cast<FT_STATUS>(FT_OK));
    ASSERT_EQ(written, 2u);

    // Two bytes are waiting at this point; the marker must survive all the same, with the status
    // still good.
    FT_DWORD waiting = 0xC0FFEE;
    EXPECT_EQ(FT_GetQueueStatus(handle, &waiting), static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(waiting, 0xC0FFEEu);

    std::uint8_t reply[2] = {0x11, 0x22};
    FT_DWORD got = 0xC0FFEE;
    EXPECT_EQ(FT_Read(handle, reply, 2, &got), static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(got, 0xC0FFEEu);
    EXPECT_EQ(reply[0], 0x11);
    EXPECT_EQ(reply[1], 0x22);

    // The second write stores nothing and sends nothing.
    std::uint8_t more[2] = {0xAB, 0x87};
    // Set back to the marker because the first write stored 2 here.
    written = 0xC0FFEE;
    EXPECT_EQ(FT_Write(handle, more, 2, &written), static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(written, 0xC0FFEEu);

    // The bytes the faulted read did not take are all still there.
    EXPECT_EQ(FT_GetQueueStatus(handle, &waiting), static_cast<FT_STATUS>(FT_OK));
    // Had the second write reached the chip, its 0xAB would have added FA AB and the count would
    // be 4.
    EXPECT_EQ(waiting, 2u);
    EXPECT_EQ(FT_Read(handle, reply, 2, &got), static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(hex(bytes(reply, reply + 2)), "FA AA");
}

TEST(d2xx_faulted_close, leaves_the_device_open)
{
    attach("fault call=FT_Close n=1 status=4");
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(FT_Open(0, &handle), static_cast<FT_STATUS>(FT_OK));
    // The fault answers in place of the close, so the handle stays valid and the device stays
    // taken.
    EXPECT_EQ(FT_Close(handle), 4u);
    FT_HANDLE other = nullptr;
    // Refused because the first handle still holds the device.
    EXPECT_EQ(FT_Open(0, &other), static_cast<FT_STATUS>(FT_DEVICE_NOT_OPENED));
    // The fault was for the first close alone, so this one goes through on the same handle.
    EXPECT_EQ(FT_Close(handle), static_cast<FT_STATUS>(FT_OK));
}

TEST(d2xx_gone, device_no_longer_listed_and_its_handle_freed_by_close)
{
    // gone=3 counts all driver calls: the open is call 1 and the two list calls are 2 and 3, so
    // the device vanishes while its handle is open. It applies to both devices, as the count drops
    // from 2 to 0.
    attach("device; device\nfault gone=3");
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(FT_Open(1, &handle), static_cast<FT_STATUS>(FT_OK));
    FT_DWORD count = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&count), static_cast<FT_STATUS>(FT_OK)); // call 2: still there
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(FT_CreateDeviceInfoList(&count), static_cast<FT_STATUS>(FT_OK)); // call 3: gone
    EXPECT_EQ(count, 0u);
    FT_HANDLE other = reinterpret_cast<FT_HANDLE>(0x77);
    EXPECT_EQ(FT_Open(0, &other), static_cast<FT_STATUS>(FT_DEVICE_NOT_FOUND));
    // An open that finds no device leaves the caller's handle variable alone.
    EXPECT_EQ(other, reinterpret_cast<FT_HANDLE>(0x77));
    FT_DWORD id = 0;
    EXPECT_EQ(FT_GetDeviceInfoDetail(0, nullptr, nullptr, &id, nullptr, nullptr, nullptr, nullptr),
              static_cast<FT_STATUS>(FT_DEVICE_NOT_FOUND));
    EXPECT_EQ(id, 0u);
    // The old handle is still known, so the answer is the gone device's status 4 and not an
    // invalid handle.
    EXPECT_EQ(FT_ResetDevice(handle), 4u);
    // Unlike a close hit by a call= fault, this one frees the handle although it reports 4; the
    // next close shows it by finding the handle invalid.
    EXPECT_EQ(FT_Close(handle), 4u);
    EXPECT_EQ(FT_Close(handle), static_cast<FT_STATUS>(FT_INVALID_HANDLE));
}

} // namespace
} // namespace d2xx_test
