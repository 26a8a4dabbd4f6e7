// The D2XX face's calls on virtual time: enumeration and the detail
// fields, handles, settings, purges, writes and reads with their waits and
// time-outs, and the exact trace lines of a short sequence.
#include <cstring>
#include <string>
#include <vector>

#include "d2xx_support.h"
#include "support/handle_calls.h"
#include "support/program_oracle.h"
#include "tap.h"

namespace d2xx_test {
namespace {

using emu::milliseconds;

// ---------------------------------------------------------------------------
// Enumeration and detail
// ---------------------------------------------------------------------------

struct count_case {
    const char *name;
    // The text given to attach; an empty one stands for the default board with its single device.
    std::string scenario;
    FT_DWORD count;
};

// GoogleTest finds this by the type's namespace and prints the case's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const count_case &c, std::ostream *out)
{
    *out << c.name;
}

class d2xx_enumeration : public ::testing::TestWithParam<count_case> {};

TEST_P(d2xx_enumeration, lists_the_attached_devices)
{
    attach(GetParam().scenario);
    // No board has this many devices, so a count that was not stored cannot pass for a right one.
    FT_DWORD count = 12345;
    EXPECT_EQ(FT_CreateDeviceInfoList(&count), static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(count, GetParam().count);
    // Compares the whole trace, so an extra recorded call would fail the test as well.
    EXPECT_EQ(joined(trace_lines()), "FT_CreateDeviceInfoList -> 0 count=" + std::to_string(GetParam().count) + "\n");
}

INSTANTIATE_TEST_SUITE_P(boards, d2xx_enumeration,
                         ::testing::Values(count_case{"none", "devices none", 0}, count_case{"default", "", 1},
                                           count_case{"three", "device; device; device", 3}),
                         [](const ::testing::TestParamInfo<count_case> &info) { return info.param.name; });

// The first board's texts fit their fields; both texts of the second are too long. Its serial
// number has 17 characters and the field holds 15 and a NUL, so "SERIALNUMBER123" remains.
const char *const two_boards = "device description=\"Lab adapter A\" serial=FTA00001 location=0x21\n"
                               "device description=\"A description longer than sixty-three characters, so the "
                               "driver cuts it\" serial=SERIALNUMBER12345 location=0x2234\n";

// The detail of one device, every out-value pre-set so that what the call
// leaves alone shows.
struct detail {
    FT_STATUS status = 0xDEAD;
    FT_DWORD flags = 0xAAAAAAAA;
    FT_DWORD type = 0xAAAAAAAA;
    FT_DWORD id = 0xAAAAAAAA;
    FT_DWORD location = 0xAAAAAAAA;
    char serial[16];
    char description[64];
    // A made-up address that is only compared: it tells a handle left alone from one set to null.
    FT_HANDLE handle = reinterpret_cast<FT_HANDLE>(0x5555);

    // Constructing a detail makes the call, so each object is a snapshot of that moment and adds
    // one line to the trace. The order of construction in a test therefore matters.
    explicit detail(FT_DWORD index)
    {
        // Filled without any NUL and before the call, so that a missing terminator or a write past
        // it shows up in the comparison with field().
        std::memset(serial, 0x55, sizeof serial);
        std::memset(description, 0x55, sizeof description);
        status = FT_GetDeviceInfoDetail(index, &flags, &type, &id, &location, serial, description, &handle);
    }
};

// A field as the call must leave it: the text, a NUL, the untouched rest.
std::string field(const std::string &text, std::size_t size)
{
    // For "FTA00001" and size 16 this gives 8 characters, the NUL and seven bytes of 0x55. The
    // text must be shorter than `size`, or the resize would cut off the NUL.
    std::string expected = text + '\0';
    expected.resize(size, '\x55');
    return expected;
}

TEST(d2xx_detail, every_field_exact_with_texts_cut_and_terminated)
{
    attach(two_boards);
    const detail first(0);
    EXPECT_EQ(first.status, static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(first.flags, FT_FLAGS_HISPEED);
    EXPECT_EQ(first.type, static_cast<FT_DWORD>(FT_DEVICE_232H));
    EXPECT_EQ(first.id, 0x04036014u);
    EXPECT_EQ(first.location, 0x21u);
    // Built from pointer and size, so all 16 bytes are compared and not just those before the NUL.
    EXPECT_EQ(std::string(first.serial, sizeof first.serial), field("FTA00001", 16));
    EXPECT_EQ(std::string(first.description, sizeof first.description), field("Lab adapter A", 64));
    EXPECT_EQ(first.handle, nullptr);

    const detail second(1);
    EXPECT_EQ(second.status, static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(second.location, 0x2234u);
    EXPECT_EQ(std::string(second.serial, sizeof second.serial), field("SERIALNUMBER123", 16));
    const std::string cut = "A description longer than sixty-three characters, so the driver";
    // Guards the expected text itself: with 63 characters its NUL lands in the last byte of the
    // 64-byte field, and field() adds no padding.
    ASSERT_EQ(cut.size(), 63u);
    EXPECT_EQ(std::string(second.description, sizeof second.description), field(cut, 64));

    // The trace gives the texts as stored in the fields, already cut, and not as the scenario
    // wrote them.
    EXPECT_EQ(joined(trace_lines()),
              "FT_GetDeviceInfoDetail 0 -> 0 flags=0x00000002 type=8 id=0x04036014 location=0x00000021 "
              "serial=\"FTA00001\" description=\"Lab adapter A\"\n"
              "FT_GetDeviceInfoDetail 1 -> 0 flags=0x00000002 type=8 id=0x04036014 location=0x00002234 "
              "serial=\"SERIALNUMBER123\" description=\"" +
                  cut + "\"\n");
}

TEST(d2xx_detail, open_device_flagged_with_its_handle)
{
    attach(two_boards);
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(FT_Open(1, &handle), static_cast<FT_STATUS>(FT_OK));
    // The neighbour is looked at too, so that a flag or handle put on the wrong row is caught.
    const detail closed(0);
    const detail opened(1);
    EXPECT_EQ(closed.flags, FT_FLAGS_HISPEED);
    EXPECT_EQ(closed.handle, nullptr);
    EXPECT_EQ(opened.flags, FT_FLAGS_HISPEED | FT_FLAGS_OPENED);
    EXPECT_EQ(opened.handle, handle);
    ASSERT_EQ(FT_Close(handle), static_cast<FT_STATUS>(FT_OK));
    // A fresh snapshot is needed: `opened` still holds what was true before the close.
    const detail reclosed(1);
    EXPECT_EQ(reclosed.flags, FT_FLAGS_HISPEED);
    EXPECT_EQ(reclosed.handle, nullptr);
}

TEST(d2xx_detail, index_past_the_list_not_found_and_nothing_written)
{
    attach(two_boards);
    const detail missing(2);
    EXPECT_EQ(missing.status, static_cast<FT_STATUS>(FT_DEVICE_NOT_FOUND));
    EXPECT_EQ(missing.flags, 0xAAAAAAAAu);
    EXPECT_EQ(missing.id, 0xAAAAAAAAu);
    EXPECT_EQ(std::string(missing.serial, sizeof missing.serial), std::string(16, '\x55'));
    EXPECT_EQ(missing.handle, reinterpret_cast<FT_HANDLE>(0x5555));
    // A refused call is recorded with its index and status alone, as there are no fields to show.
    EXPECT_EQ(joined(trace_lines()), "FT_GetDeviceInfoDetail 2 -> 2\n");
}

TEST(d2xx_detail, null_out_pointers_skipped)
{
    attach("");
    FT_DWORD id = 0;
    EXPECT_EQ(FT_GetDeviceInfoDetail(0, nullptr, nullptr, &id, nullptr, nullptr, nullptr, nullptr),
              static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(id, 0x04036014u);
    EXPECT_EQ(FT_GetDeviceInfoDetail(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              static_cast<FT_STATUS>(FT_OK));
    // Only fields that were asked for are recorded: the ID in the first line, none in the second.
    EXPECT_EQ(joined(trace_lines()), "FT_GetDeviceInfoDetail 0 -> 0 id=0x04036014\nFT_GetDeviceInfoDetail 0 -> 0\n");
}

// Each kind listed as the Linux layer lists it: the chips with an MPSSE
// first, each group by bus and port (the second device hangs on port 8, the
// others on the port of their number); its type, its ID, the high-speed flag
// only at high speed, and an FT2232H as two devices, " A" and " B" after its
// description, "A" and "B" after its serial (the letter alone where it has
// none), the second one location up; an FT4232H likewise as four, A to D
// (the whole chip in the first group: A and B have an MPSSE).
TEST(d2xx_detail, chip_kinds_listed_as_the_linux_layer_lists_them)
{
    // Default locations advance by the interfaces of each chip: 0x11 for the FT232R, 0x14 for the
    // third device, 0x15 and 0x16 for the fourth, 0x17 to 0x1A for the FT4232H. The second device
    // is moved to 0x18, a number the FT4232H's B also reports, so rows 4 and 7 show the same
    // location while the order still follows the ports.
    attach("device chip=ft232r\ndevice chip=ft2232h location=0x18\ndevice speed=full\ndevice chip=ft2232h serial=\"\"\n"
           "device chip=ft4232h speed=full");
    FT_DWORD count = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&count), static_cast<FT_STATUS>(FT_OK));
    // One FT232R, two interfaces, one FT232H, two more and four: 1 + 2 + 1 + 2 + 4. The loop below
    // relies on this count.
    ASSERT_EQ(count, 10u);
    for (FT_DWORD index = 0; index < count; ++index) {
        // Only the status is checked here; the fields are compared through the trace that these
        // calls leave.
        EXPECT_EQ(detail(index).status, static_cast<FT_STATUS>(FT_OK));
    }
    EXPECT_EQ(joined(trace_lines()),
              "FT_CreateDeviceInfoList -> 0 count=10\n"
              "FT_GetDeviceInfoDetail 0 -> 0 flags=0x00000000 type=8 id=0x04036014 location=0x00000014 "
              "serial=\"FT5JTAG1\" description=\"Single RS232-HS\"\n"
              "FT_GetDeviceInfoDetail 1 -> 0 flags=0x00000002 type=6 id=0x04036010 location=0x00000015 "
              "serial=\"A\" description=\"Dual RS232-HS A\"\n"
              "FT_GetDeviceInfoDetail 2 -> 0 flags=0x00000002 type=6 id=0x04036010 location=0x00000016 "
              "serial=\"B\" description=\"Dual RS232-HS B\"\n"
              "FT_GetDeviceInfoDetail 3 -> 0 flags=0x00000000 type=7 id=0x04036011 location=0x00000017 "
              "serial=\"FT4JTAG1A\" description=\"Quad RS232-HS A\"\n"
              "FT_GetDeviceInfoDetail 4 -> 0 flags=0x00000000 type=7 id=0x04036011 location=0x00000018 "
              "serial=\"FT4JTAG1B\" description=\"Quad RS232-HS B\"\n"
              "FT_GetDeviceInfoDetail 5 -> 0 flags=0x00000000 type=7 id=0x04036011 location=0x00000019 "
              "serial=\"FT4JTAG1C\" description=\"Quad RS232-HS C\"\n"
              "FT_GetDeviceInfoDetail 6 -> 0 flags=0x00000000 type=7 id=0x04036011 location=0x0000001A "
              "serial=\"FT4JTAG1D\" description=\"Quad RS232-HS D\"\n"
              "FT_GetDeviceInfoDetail 7 -> 0 flags=0x00000002 type=6 id=0x04036010 location=0x00000018 "
              "serial=\"FT2JTAG1A\" description=\"Dual RS232-HS A\"\n"
              "FT_GetDeviceInfoDetail 8 -> 0 flags=0x00000002 type=6 id=0x04036010 location=0x00000019 "
              "serial=\"FT2JTAG1B\" description=\"Dual RS232-HS B\"\n"
              "FT_GetDeviceInfoDetail 9 -> 0 flags=0x00000000 type=5 id=0x04036001 location=0x00000011 "
              "serial=\"A5CONS1\" description=\"FT232R USB UART\"\n");
}

// A location word that names no place on a bus is only a number to report:
// the rows keep the order of enumeration within each group, a chip's
// interfaces together.
TEST(d2xx_detail, rows_without_a_place_keep_the_order_of_enumeration)
{
    // The FT232R is enumerated first but belongs to the group without an MPSSE, so it ends last.
    // The other two keep their order, although one has an explicit location and the other does
    // not.
    attach("device chip=ft232r; device chip=ft2232h location=0x30; device serial=H2");
    FT_DWORD count = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&count), static_cast<FT_STATUS>(FT_OK));
    ASSERT_EQ(count, 4u);
    char serial[16];
    std::vector<std::string> serials;
    for (FT_DWORD index = 0; index < count; ++index) {
        ASSERT_EQ(FT_GetDeviceInfoDetail(index, nullptr, nullptr, nullptr, nullptr, serial, nullptr, nullptr),
                  static_cast<FT_STATUS>(FT_OK));
        // Copies the text out, because the next call overwrites the same buffer.
        serials.emplace_back(serial);
    }
    EXPECT_EQ(serials, (std::vector<std::string>{"FT2JTAG1A", "FT2JTAG1B", "H2", "A5CONS1"}));
}

// ---------------------------------------------------------------------------
// Handles
// ---------------------------------------------------------------------------

TEST(d2xx_handles, open_refuses_missing_and_already_open_devices)
{
    attach("");
    FT_HANDLE handle = nullptr;
    // Handed to three refused opens, and still expected to hold this value after the last of them.
    FT_HANDLE other = reinterpret_cast<FT_HANDLE>(0x77);
    EXPECT_EQ(FT_Open(1, &other), static_cast<FT_STATUS>(FT_DEVICE_NOT_FOUND));
    EXPECT_EQ(FT_Open(-1, &other), static_cast<FT_STATUS>(FT_DEVICE_NOT_FOUND));
    EXPECT_EQ(FT_Open(0, nullptr), static_cast<FT_STATUS>(FT_INVALID_PARAMETER));
    ASSERT_EQ(FT_Open(0, &handle), static_cast<FT_STATUS>(FT_OK));
    EXPECT_NE(handle, nullptr);
    // The device exists but is taken, which gets a status of its own, apart from a missing device.
    // The refusal must not disturb the first handle, as the reset at the end shows.
    EXPECT_EQ(FT_Open(0, &other), static_cast<FT_STATUS>(FT_DEVICE_NOT_OPENED));
    EXPECT_EQ(other, reinterpret_cast<FT_HANDLE>(0x77));
    EXPECT_EQ(FT_ResetDevice(handle), static_cast<FT_STATUS>(FT_OK));
}

class d2xx_stale_handle : public ::testing::TestWithParam<test_support::handle_call> {};

TEST_P(d2xx_stale_handle, closed_foreign_and_null_handles_invalid)
{
    // Needs no capture, since GetParam is a static member. The out-value is dropped: this test
    // looks at the status alone, and the contract program checks what is stored.
    const auto call = [](FT_HANDLE h) {
        FT_DWORD out = 0;
        return GetParam().call(h, out);
    };
    attach("");
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(FT_Open(0, &handle), static_cast<FT_STATUS>(FT_OK));
    ASSERT_EQ(FT_Close(handle), static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(call(handle), static_cast<FT_STATUS>(FT_INVALID_HANDLE));
    EXPECT_EQ(call(nullptr), static_cast<FT_STATUS>(FT_INVALID_HANDLE));
    int not_a_handle = 0;
    EXPECT_EQ(call(&not_a_handle), static_cast<FT_STATUS>(FT_INVALID_HANDLE));

    // A new open gives a new handle; the old one stays invalid.
    FT_HANDLE again = nullptr;
    ASSERT_EQ(FT_Open(0, &again), static_cast<FT_STATUS>(FT_OK));
    EXPECT_NE(again, handle);
    EXPECT_EQ(call(handle), static_cast<FT_STATUS>(FT_INVALID_HANDLE));
    // The same call with the same arguments succeeds on the live handle, so the refusals above
    // were due to the handle and nothing else.
    EXPECT_EQ(call(again), static_cast<FT_STATUS>(FT_OK));
}

INSTANTIATE_TEST_SUITE_P(calls, d2xx_stale_handle, ::testing::ValuesIn(test_support::HANDLE_CALLS),
                         [](const ::testing::TestParamInfo<test_support::handle_call> &info) {
                             return info.param.name;
                         });

TEST(d2xx_handles, attach_ends_every_open)
{
    attach("");
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(FT_Open(0, &handle), static_cast<FT_STATUS>(FT_OK));
    // Attaches again without closing first. The old handle must die with the old board, and the
    // new board's device must be free to open.
    attach("");
    EXPECT_EQ(FT_ResetDevice(handle), static_cast<FT_STATUS>(FT_INVALID_HANDLE));
    FT_HANDLE fresh = nullptr;
    EXPECT_EQ(FT_Open(0, &fresh), static_cast<FT_STATUS>(FT_OK));
}

TEST(d2xx_handles, each_handle_reaches_its_own_device)
{
    attach("device; device");
    FT_HANDLE first = nullptr;
    FT_HANDLE second = nullptr;
    ASSERT_EQ(FT_Open(0, &first), static_cast<FT_STATUS>(FT_OK));
    ASSERT_EQ(FT_Open(1, &second), static_cast<FT_STATUS>(FT_OK));
    EXPECT_NE(first, second);
    // Each setting goes to one device and is looked for on both, so a handle that reached the
    // wrong chip would show twice: once missing and once where it does not belong. The first chip
    // keeps its default latency of 16 ms.
    ASSERT_EQ(FT_SetBitMode(first, 0x0B, 0x02), static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(emu::d2xx_chip(0).bit_mode(), 0x02);
    EXPECT_EQ(emu::d2xx_chip(0).bit_mask(), 0x0B);
    EXPECT_EQ(emu::d2xx_chip(1).bit_mode(), 0x00);
    ASSERT_EQ(FT_SetLatencyTimer(second, 7), static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(emu::d2xx_chip(1).latency_timer(), 7);
    EXPECT_EQ(emu::d2xx_chip(0).latency_timer(), 16);
    EXPECT_EQ(emu::d2xx_chip(0).identity().serial, "FT5JTAG1");
    EXPECT_EQ(emu::d2xx_chip(1).identity().serial, "FT5JTAG2");
}

// ---------------------------------------------------------------------------
// Settings, purges, reset
// ---------------------------------------------------------------------------

class d2xx_open : public ::testing::Test {
  protected:
    // An ASSERT inside a helper leaves only the helper, not the test that called it. After a
    // failed open the test goes on with a null handle, and its later failures follow from the
    // first.
    void open(const std::string &scenario = "")
    {
        attach(scenario);
        ASSERT_EQ(FT_Open(0, &handle), static_cast<FT_STATUS>(FT_OK));
    }
    // Puts the open device in MPSSE mode and sets how long a short reply is held. It needs a
    // handle, so open() or FT_Open comes first.
    void mpsse(std::uint8_t latency_ms)
    {
        ASSERT_EQ(FT_SetBitMode(handle, 0x00, 0x02), static_cast<FT_STATUS>(FT_OK));
        ASSERT_EQ(FT_SetLatencyTimer(handle, latency_ms), static_cast<FT_STATUS>(FT_OK));
    }
    // Takes the bytes by value: FT_Write wants a pointer to writable memory, and this way both
    // literal lists and constant commands can be passed. Without `written` the count goes to a
    // local.
    FT_STATUS write(bytes data, FT_DWORD *written = nullptr)
    {
        FT_DWORD count = 0;
        return FT_Write(handle, data.data(), static_cast<FT_DWORD>(data.size()), written ? written : &count);
    }
    FT_DWORD waiting()
    {
        FT_DWORD count = 0xFFFF;
        EXPECT_EQ(FT_GetQueueStatus(handle, &count), static_cast<FT_STATUS>(FT_OK));
        return count;
    }
    bytes read(FT_DWORD count)
    {
        bytes out(count);
        FT_DWORD got = 0xFFFF;
        EXPECT_EQ(FT_Read(handle, out.data(), count, &got), static_cast<FT_STATUS>(FT_OK));
        // Cut to the count reported, but never longer than what was asked; a count above that,
        // such as the 0xFFFF left when nothing is stored, gives an empty result.
        out.resize(got <= count ? got : 0);
        return out;
    }

    // No test needs to close it for the sake of the next: attach ends each open that is still
    // there.
    FT_HANDLE handle = nullptr;
};

TEST_F(d2xx_open, settings_stored_in_the_chip_or_the_open_record)
{
    open();
    // The values of each pair differ, 65536 in and 4096 out here, 3000 and 2500 ms below, so that
    // swapped arguments would be noticed.
    EXPECT_EQ(FT_SetUSBParameters(handle, 65536, 4096), static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(FT_SetChars(handle, 0x7E, 1, 0x55, 1), static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(FT_SetTimeouts(handle, 3000, 2500), static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(FT_SetFlowControl(handle, FT_FLOW_RTS_CTS, 0x11, 0x13), static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(FT_SetLatencyTimer(handle, 1), static_cast<FT_STATUS>(FT_OK));
    const emu::ftdi_chip &chip = emu::d2xx_chip(0);
    const emu::ftdi_settings &settings = chip.settings();
    EXPECT_EQ(settings.event_char, 0x7E);
    EXPECT_EQ(settings.event_enable, 1);
    EXPECT_EQ(settings.error_char, 0x55);
    EXPECT_EQ(settings.error_enable, 1);
    EXPECT_EQ(settings.flow_control, 0x0100);
    EXPECT_EQ(settings.xon, 0x11);
    EXPECT_EQ(settings.xoff, 0x13);
    EXPECT_EQ(chip.latency_timer(), 1);
    // Time-outs and transfer sizes are the driver's, kept with the handle.
    const emu::d2xx_driver_settings *driver = emu::d2xx_open_settings(0);
    // The record is reached through a pointer that is null while the device is closed, so the test
    // must stop here before using it.
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->usb_in_transfer_size, 65536u);
    EXPECT_EQ(driver->usb_out_transfer_size, 4096u);
    EXPECT_EQ(driver->read_timeout_ms, 3000u);
    EXPECT_EQ(driver->write_timeout_ms, 2500u);
}

// What the chip keeps outlives a handle; what the driver keeps starts afresh
// with the next open.
TEST_F(d2xx_open, a_new_open_starts_with_the_drivers_defaults_and_the_chips_state)
{
    open();
    ASSERT_EQ(FT_SetUSBParameters(handle, 65536, 512), static_cast<FT_STATUS>(FT_OK));
    ASSERT_EQ(FT_SetTimeouts(handle, 3000, 2500), static_cast<FT_STATUS>(FT_OK));
    ASSERT_EQ(FT_SetLatencyTimer(handle, 2), static_cast<FT_STATUS>(FT_OK));
    ASSERT_EQ(FT_Close(handle), static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(emu::d2xx_open_settings(0), nullptr);
    // Calls FT_Open itself, since open() would attach a board again and the chip's state could not
    // be followed across the two handles.
    ASSERT_EQ(FT_Open(0, &handle), static_cast<FT_STATUS>(FT_OK));
    const emu::d2xx_driver_settings *driver = emu::d2xx_open_settings(0);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->usb_in_transfer_size, 4096u);
    EXPECT_EQ(driver->usb_out_transfer_size, 4096u);
    EXPECT_EQ(driver->read_timeout_ms, 0u);
    EXPECT_EQ(driver->write_timeout_ms, 0u);
    // The latency timer sits in the chip and so survives the close, while the sizes and time-outs
    // above are back at 4096 and 0.
    EXPECT_EQ(emu::d2xx_chip(0).latency_timer(), 2);
}

TEST_F(d2xx_open, latency_timer_range_one_to_255)
{
    open();
    EXPECT_EQ(FT_SetLatencyTimer(handle, 255), static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(emu::d2xx_chip(0).latency_timer(), 255);
    EXPECT_EQ(FT_SetLatencyTimer(handle, 0), static_cast<FT_STATUS>(FT_INVALID_PARAMETER));
    // A refused value must not reach the chip: the 255 set before is still in force.
    EXPECT_EQ(emu::d2xx_chip(0).latency_timer(), 255);
    EXPECT_EQ(FT_SetLatencyTimer(handle, 1), static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(emu::d2xx_chip(0).latency_timer(), 1);
}

struct purge_case {
    const char *name;
    FT_ULONG mask;
    FT_STATUS status;
    // Reply bytes still in the host's receive queue after the purge.
    FT_DWORD waiting_after;
    // Bytes of an unfinished command still held by the engine after the purge.
    std::size_t partial_after;
};

void PrintTo(const purge_case &c, std::ostream *out)
{
    *out << c.name;
}

class d2xx_purge : public d2xx_open, public ::testing::WithParamInterface<purge_case> {};

TEST_P(d2xx_purge, empties_the_queues_its_mask_names)
{
    const purge_case &c = GetParam();
    open();
    mpsse(1);
    // Fills both queues with one write. 0xAA is echoed as FA AA, 0x87 sends these two bytes at
    // once with no latency wait, and 0x80 begins a three-byte command whose two operands are
    // missing, so one byte stays pending in the engine.
    ASSERT_EQ(write({0xAA, 0x87, 0x80}), static_cast<FT_STATUS>(FT_OK));
    // Checks the starting state, without which an empty queue after the purge would prove nothing.
    ASSERT_EQ(waiting(), 2u);
    ASSERT_EQ(emu::d2xx_chip(0).engine().pending_bytes(), 1u);
    EXPECT_EQ(FT_Purge(handle, c.mask), c.status);
    EXPECT_EQ(waiting(), c.waiting_after);
    EXPECT_EQ(emu::d2xx_chip(0).engine().pending_bytes(), c.partial_after);
}

// A mask with an unknown bit is refused as a whole: 0x13 contains both valid bits, yet the counts
// stay at 2 and 1 and neither queue is emptied.
INSTANTIATE_TEST_SUITE_P(masks, d2xx_purge,
                         ::testing::Values(purge_case{"nothing", 0, FT_OK, 2, 1},
                                           purge_case{"rx_host_receive_queue", FT_PURGE_RX, FT_OK, 0, 1},
                                           purge_case{"tx_bytes_to_the_chip", FT_PURGE_TX, FT_OK, 2, 0},
                                           purge_case{"both", FT_PURGE_RX | FT_PURGE_TX, FT_OK, 0, 0},
                                           purge_case{"unknown_bit", 4, FT_INVALID_PARAMETER, 2, 1},
                                           purge_case{"unknown_with_known", 0x13, FT_INVALID_PARAMETER, 2, 1}),
                         [](const ::testing::TestParamInfo<purge_case> &info) { return info.param.name; });

TEST_F(d2xx_open, reset_device_empties_both_queues_and_keeps_mpsse_mode)
{
    open();
    mpsse(1);
    ASSERT_EQ(write({0xAA, 0x87, 0x80}), static_cast<FT_STATUS>(FT_OK));
    ASSERT_EQ(FT_ResetDevice(handle), static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(emu::d2xx_chip(0).engine().pending_bytes(), 0u);
    EXPECT_EQ(emu::d2xx_chip(0).bit_mode(), 0x02);
    // Also proves that the unfinished 0x80 is gone. Had it stayed, 0xAB and 0x87 would be taken as
    // its two operands and no echo would come.
    ASSERT_EQ(write({0xAB, 0x87}), static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(hex(read(2)), "FA AB");
}

// ---------------------------------------------------------------------------
// Writes and reads on virtual time
// ---------------------------------------------------------------------------

struct read_case {
    const char *name;
    std::string scenario;
    // False leaves the chip in its serial mode, and `latency_ms` is then not applied.
    bool mpsse;
    std::uint8_t latency_ms;
    // With 0 the read does not wait for bytes that may never come; it waits only while the chip
    // holds a reply that is due.
    FT_ULONG read_timeout_ms;
    bytes written;
    FT_DWORD asked;
    bytes got;
    std::uint64_t elapsed_us; // virtual time the read took
};

void PrintTo(const read_case &c, std::ostream *out)
{
    *out << c.name;
}

class d2xx_read : public d2xx_open, public ::testing::WithParamInterface<read_case> {};

TEST_P(d2xx_read, returns_what_came_in_time)
{
    const read_case &c = GetParam();
    open(c.scenario);
    if (c.mpsse) {
        mpsse(c.latency_ms);
    }
    ASSERT_EQ(FT_SetTimeouts(handle, c.read_timeout_ms, 0), static_cast<FT_STATUS>(FT_OK));
    FT_DWORD written = 0;
    ASSERT_EQ(write(c.written, &written), static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(written, c.written.size());
    // Taken after the write, so that only the read's own waiting is measured.
    const emu::nanoseconds start = now();
    EXPECT_EQ(hex(read(c.asked)), hex(c.got));
    // Exact equality is possible because the clock is virtual and moves only as the emulation
    // moves it.
    EXPECT_EQ(now() - start, emu::microseconds(c.elapsed_us));
}

// A read ends when its count is there or its time is up. Asked for 3 bytes with a 50 ms time-out,
// it has FA AA after 16 ms but returns at 50 ms, as the third never comes. With no time-out it
// returns the same part as soon as the held reply is out, after 1 ms. A reply in two pieces takes
// one latency period for each, hence 2000 microseconds, and 0x87 brings the wait down to 0.
INSTANTIATE_TEST_SUITE_P(
    waits, d2xx_read,
    ::testing::Values(
        read_case{"waits_for_the_latency_timer", "", true, 16, 0, {0xAA}, 2, {0xFA, 0xAA}, 16000},
        read_case{"waits_no_longer_than_needed", "", true, 16, 3000, {0xAA}, 2, {0xFA, 0xAA}, 16000},
        read_case{"no_wait_after_send_immediate", "", true, 16, 3000, {0xAA, 0x87}, 2, {0xFA, 0xAA}, 0},
        read_case{"fewer_than_waiting_leaves_the_rest", "", true, 1, 0, {0xAA, 0xAB, 0x87}, 3, {0xFA, 0xAA, 0xFA}, 0},
        read_case{"time_out_returns_the_part_that_came", "", true, 16, 50, {0xAA}, 3, {0xFA, 0xAA}, 50000},
        read_case{"time_out_with_nothing_coming", "", true, 1, 50, {0x80, 0x08, 0x0B}, 1, {}, 50000},
        read_case{"time_out_before_the_reply_is_due", "", true, 100, 30, {0xAA}, 2, {}, 30000},
        read_case{"no_time_out_and_nothing_held_returns_at_once", "", true, 1, 0, {0x80, 0x08, 0x0B}, 1, {}, 0},
        read_case{
            "no_time_out_returns_the_part_when_nothing_more_is_held", "", true, 1, 0, {0xAA}, 3, {0xFA, 0xAA}, 1000},
        read_case{"pieces_gathered_until_the_count",
                  "fault reply=1 pieces=2",
                  true,
                  1,
                  100,
                  {0xAA, 0xAB},
                  4,
                  {0xFA, 0xAA, 0xFA, 0xAB},
                  2000},
        read_case{"serial_mode_bytes_get_no_reply", "", false, 1, 10, {0xAA, 0x87}, 2, {}, 10000},
        read_case{"zero_bytes_asked", "", true, 1, 100, {0xAA}, 0, {}, 0}),
    [](const ::testing::TestParamInfo<read_case> &info) { return info.param.name; });

TEST_F(d2xx_open, queue_status_follows_the_latency_timer)
{
    open();
    mpsse(1);
    ASSERT_EQ(write({0xAA}), static_cast<FT_STATUS>(FT_OK));
    // The two echo bytes exist already but are held in the chip until the latency timer runs out,
    // so the host counts none.
    EXPECT_EQ(waiting(), 0u);
    Sleep(1);
    EXPECT_EQ(waiting(), 2u);
    EXPECT_EQ(hex(read(1)), "FA");
    EXPECT_EQ(waiting(), 1u);
    // The queries and the read took no virtual time; the one Sleep accounts for all of it.
    EXPECT_EQ(now(), milliseconds(1));
}

// The probe as the program sends it, after bit mode 0x02: echoed by an
// MPSSE, unanswered by an FT232R; an FT2232H's B, opened as its own device,
// answers from its own chain.
struct probe_case {
    const char *name;
    const char *scenario;
    // The row in the device list, so 1 is interface B of a chip with several.
    int index;
    std::string answer; // to 0xAA, then to reading the low pins
};

void PrintTo(const probe_case &c, std::ostream *out)
{
    *out << c.name;
}

class d2xx_probe : public d2xx_open, public ::testing::WithParamInterface<probe_case> {};

TEST_P(d2xx_probe, is_answered_as_the_chip_can)
{
    const probe_case &c = GetParam();
    // open() takes row 0, while a case here may need another, so the test attaches and opens for
    // itself.
    attach(c.scenario);
    ASSERT_EQ(FT_Open(c.index, &handle), static_cast<FT_STATUS>(FT_OK));
    mpsse(1);
    // 0xAA asks for the echo, 0x80 sets the low pins to value 0x08 with direction 0x0B, and 0x81
    // reads them back. There is no 0x87, so the reply waits for the latency timer, which the Sleep
    // below outlasts.
    ASSERT_EQ(write({0xAA, 0x80, 0x08, 0x0B, 0x81}), static_cast<FT_STATUS>(FT_OK));
    Sleep(2);
    // Asks for just what is waiting, so the read returns at once, with nothing where the interface
    // does not answer.
    EXPECT_EQ(hex(read(waiting())), c.answer);
}

// FC and F8 differ in bit 0x04, the TDO pin: it floats high on the default chain and is held low
// by the tdo-low target. The FT2232H's A reads FC while its B reads F8 under the same scenario, so
// each has its own chain. C and D of an FT4232H have no MPSSE and stay silent.
INSTANTIATE_TEST_SUITE_P(
    chips, d2xx_probe,
    ::testing::Values(probe_case{"ft232h", "device", 0, "FA AA FC"}, probe_case{"ft232r", "device chip=ft232r", 0, ""},
                      probe_case{"ft2232h_a", "device chip=ft2232h; interface B; target tdo-low", 0, "FA AA FC"},
                      probe_case{"ft2232h_b", "device chip=ft2232h; interface B; target tdo-low", 1, "FA AA F8"},
                      probe_case{"ft4232h_b", "device chip=ft4232h; interface B; target tdo-low", 1, "FA AA F8"},
                      probe_case{"ft4232h_c", "device chip=ft4232h", 2, ""},
                      probe_case{"ft4232h_d", "device chip=ft4232h", 3, ""}),
    [](const ::testing::TestParamInfo<probe_case> &info) { return info.param.name; });

TEST_F(d2xx_open, command_split_over_two_writes_answered_after_the_second)
{
    open();
    mpsse(1);
    // A one-byte read from TDO whose length's high byte comes in the next write.
    ASSERT_EQ(write({0x20, 0x00}), static_cast<FT_STATUS>(FT_OK));
    // Far longer than the 1 ms latency, so an empty queue means that the command is still
    // incomplete and not that a reply is being held.
    Sleep(5);
    EXPECT_EQ(waiting(), 0u);
    // The 0x00 completes the length 0x0000, which means one byte because the command counts from
    // zero; 0x87 then asks for the reply at once.
    ASSERT_EQ(write({0x00, 0x87}), static_cast<FT_STATUS>(FT_OK));
    Sleep(1);
    // One byte shifted in from TDO, which floats high in Test-Logic-Reset.
    EXPECT_EQ(hex(read(1)), "FF");
}

TEST_F(d2xx_open, sleep_moves_the_clock_and_is_traced)
{
    open();
    Sleep(0);
    Sleep(20);
    Sleep(3000);
    // Sleep(0) is recorded but adds nothing: 0 + 20 + 3000.
    EXPECT_EQ(now(), milliseconds(3020));
    EXPECT_EQ(joined(trace_lines()), "FT_Open 0 -> 0\nSleep 0\nSleep 20\nSleep 3000\n");
}

TEST_F(d2xx_open, write_and_read_refuse_a_missing_buffer)
{
    open();
    // Any value but 0 would do: the refused calls must leave it, and the empty write must replace
    // it with 0.
    FT_DWORD count = 99;
    EXPECT_EQ(FT_Write(handle, nullptr, 1, &count), static_cast<FT_STATUS>(FT_INVALID_PARAMETER));
    EXPECT_EQ(FT_Read(handle, nullptr, 1, &count), static_cast<FT_STATUS>(FT_INVALID_PARAMETER));
    EXPECT_EQ(count, 99u);
    EXPECT_EQ(FT_Write(handle, nullptr, 0, &count), static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(count, 0u);
}

// ---------------------------------------------------------------------------
// The trace of a short sequence
// ---------------------------------------------------------------------------

TEST(d2xx_trace, every_call_recorded_exactly)
{
    attach("");
    FT_DWORD count = 0;
    FT_HANDLE handle = nullptr;
    // The statuses are not checked one by one, as the trace compared at the end carries each of
    // them.
    FT_CreateDeviceInfoList(&count);
    FT_Open(0, &handle);
    FT_ResetDevice(handle);
    FT_SetUSBParameters(handle, 65536, 65536);
    FT_SetChars(handle, 0, 0, 0, 0);
    FT_SetTimeouts(handle, 3000, 3000);
    FT_SetLatencyTimer(handle, 1);
    FT_SetFlowControl(handle, FT_FLOW_RTS_CTS, 0, 0);
    FT_SetBitMode(handle, 0x00, 0x00);
    FT_SetBitMode(handle, 0x00, 0x02);
    FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX);
    std::uint8_t sync[1] = {0xAA};
    FT_DWORD written = 0;
    FT_Write(handle, sync, 1, &written);
    // Outlasts the 1 ms latency, so both echo bytes are counted by FT_GetQueueStatus and the read
    // after it has nothing to wait for.
    Sleep(20);
    FT_DWORD waiting = 0;
    FT_GetQueueStatus(handle, &waiting);
    std::uint8_t echo[2] = {0, 0};
    FT_DWORD got = 0;
    FT_Read(handle, echo, 2, &got);
    // Out of range on purpose: refused calls belong in the trace too, this one with status 6.
    FT_SetLatencyTimer(handle, 0);
    FT_Close(handle);
    // The second close meets a dead handle and is recorded with status 1.
    FT_Close(handle);
    EXPECT_EQ(joined(trace_lines()), "FT_CreateDeviceInfoList -> 0 count=1\n"
                                     "FT_Open 0 -> 0\n"
                                     "FT_ResetDevice -> 0\n"
                                     "FT_SetUSBParameters 65536 65536 -> 0\n"
                                     "FT_SetChars 0 0 0 0 -> 0\n"
                                     "FT_SetTimeouts 3000 3000 -> 0\n"
                                     "FT_SetLatencyTimer 1 -> 0\n"
                                     "FT_SetFlowControl 0x0100 0 0 -> 0\n"
                                     "FT_SetBitMode 0x00 0x00 -> 0\n"
                                     "FT_SetBitMode 0x00 0x02 -> 0\n"
                                     "FT_Purge 3 -> 0\n"
                                     "FT_Write 1 out=AA -> 0 written=1\n"
                                     "Sleep 20\n"
                                     "FT_GetQueueStatus -> 0 waiting=2\n"
                                     "FT_Read 2 -> 0 returned=2 in=FA AA\n"
                                     "FT_SetLatencyTimer 0 -> 6\n"
                                     "FT_Close -> 0\n"
                                     "FT_Close -> 1\n");
}

TEST(d2xx_trace, attach_clears_it)
{
    attach("");
    FT_DWORD count = 0;
    FT_CreateDeviceInfoList(&count);
    attach("");
    EXPECT_TRUE(trace_lines().empty());
}

// ---------------------------------------------------------------------------
// The program's JTAG sequence end to end
// ---------------------------------------------------------------------------

TEST_F(d2xx_open, program_sequence_reads_the_idcode)
{
    open();
    ASSERT_EQ(FT_ResetDevice(handle), static_cast<FT_STATUS>(FT_OK));
    ASSERT_EQ(FT_SetTimeouts(handle, 3000, 3000), static_cast<FT_STATUS>(FT_OK));
    ASSERT_EQ(FT_SetLatencyTimer(handle, 1), static_cast<FT_STATUS>(FT_OK));
    ASSERT_EQ(FT_SetBitMode(handle, 0x00, 0x00), static_cast<FT_STATUS>(FT_OK));
    ASSERT_EQ(FT_SetBitMode(handle, 0x00, 0x02), static_cast<FT_STATUS>(FT_OK));
    ASSERT_EQ(FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX), static_cast<FT_STATUS>(FT_OK));

    // The echo is held for the 1 ms latency, then visible.
    ASSERT_EQ(write({0xAA}), static_cast<FT_STATUS>(FT_OK));
    // Asked before any time has passed, so the echo must still be held.
    EXPECT_EQ(waiting(), 0u);
    Sleep(1);
    EXPECT_EQ(waiting(), 2u);
    EXPECT_EQ(hex(read(2)), "FA AA");

    const emu::ftdi_chip &chip = emu::d2xx_chip(0);
    // The program's own set-up bytes. The checks after it read the engine directly, as the
    // settings themselves give no reply.
    ASSERT_EQ(write(oracle::setup_command), static_cast<FT_STATUS>(FT_OK));
    EXPECT_FALSE(chip.engine().divide_by_5());
    EXPECT_FALSE(chip.engine().loopback());
    EXPECT_EQ(chip.engine().tck_hz(), 1e6);
    // The upper four pins and the floating TDO read high, TMS is driven high, and TCK and TDI are
    // low: 0xF0 + 0x08 + 0x04.
    EXPECT_EQ(chip.read_pins(), 0xFC);

    // A cast to a reference throws std::bad_cast if the target is no JTAG chain, so the test fails
    // here and does not go on with a wrong object.
    const auto &chain = dynamic_cast<const emu::jtag_chain &>(chip.target());
    ASSERT_EQ(write(oracle::reset_command), static_cast<FT_STATUS>(FT_OK));
    // The commands give the host nothing to read, so their effect is checked by the state the TAP
    // has been moved to. Each step starts from where the last one left it, and the order cannot
    // change.
    EXPECT_EQ(chain.at(0).state(), emu::tap_state::run_test_idle);
    ASSERT_EQ(write(oracle::shift_dr_command), static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(chain.at(0).state(), emu::tap_state::shift_dr);

    // Taken before the write, so that the release time below can be measured from the start of the
    // scan.
    const emu::nanoseconds scan_start = now();
    ASSERT_EQ(write(oracle::scan_command), static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(chain.at(0).state(), emu::tap_state::exit1_dr);
    EXPECT_EQ(waiting(), 0u);
    // The first reply byte leaves the engine after 8 TCK periods; the latency
    // timer runs from there.
    emu::nanoseconds due = 0;
    // `due` means something only if a release is pending, hence the ASSERT.
    ASSERT_TRUE(emu::d2xx_chip(0).next_release(due));
    // At 1 MHz eight periods of TCK last 8 microseconds, so the reply is due 1.008 ms after the
    // scan began.
    EXPECT_EQ(due - scan_start, milliseconds(1) + emu::microseconds(8));
    // Brings the clock to 1.000 ms, 8 microseconds short of the release, so the queue is still
    // empty; the second Sleep passes it.
    Sleep(1);
    EXPECT_EQ(waiting(), 0u);
    Sleep(1);
    ASSERT_EQ(waiting(), 5u);
    const bytes reply = read(5);
    // Must stop the test on failure, since the iterators and the index below need all five bytes.
    ASSERT_EQ(reply.size(), 5u);
    EXPECT_EQ(hex(bytes(reply.begin(), reply.begin() + 4)), "49 50 95 24");
    // Of the last byte only the top bit is compared; the others are left out of the check.
    EXPECT_EQ(reply[4] & 0x80, 0);

    // Clocks two TMS bits, as the length counts from zero, lowest bit of 0x01 first: a 1 goes from
    // Exit1-DR to Update-DR and a 0 on to Run-Test/Idle. This form of the command reads nothing
    // back, so the queue must stay empty.
    ASSERT_EQ(write({0x4B, 0x01, 0x01}), static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(chain.at(0).state(), emu::tap_state::run_test_idle);
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(FT_Close(handle), static_cast<FT_STATUS>(FT_OK));
}

} // namespace
} // namespace d2xx_test
