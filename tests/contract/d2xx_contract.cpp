// The contract every D2XX backend of ours keeps: argument and handle checks,
// the status each refusal returns, what is stored on failure (nothing), and
// the identity and sync echo of the one FT232H of the default board. The
// same cases run against every backend (the emulated library, the libftdi1
// layer over the stand-in libusb, the emulated FTD2XX.dll under Wine), so a
// caller meets one behaviour whichever is linked.
//
// A plain program rather than a GoogleTest suite, so that it builds for
// Windows as it is: it prints one line per case and exits 1 when any failed.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "d2xx.h"
#include "support/handle_calls.h"

namespace {

// Stands in every out-value a refused call must leave alone.
const FT_DWORD untouched = 0xA5A5A5A5u;

// Gathers the failures of one case instead of stopping at the first, so a case runs to its end and
// reaches its FT_Close even after a check has failed. main makes a new one for each case, and a
// case passes exactly when nothing was gathered.
class report {
  public:
    void expect(bool holds, const std::string &what)
    {
        if (!holds) {
            failures_.push_back(what);
        }
    }

    // Both statuses are written as plain numbers, so a refused parameter shows up as 6 and not by
    // name.
    void status(FT_STATUS got, FT_STATUS expected, const std::string &call)
    {
        expect(got == expected, call + " returned " + std::to_string(got) + ", not " + std::to_string(expected));
    }

    const std::vector<std::string> &failures() const { return failures_; }

  private:
    std::vector<std::string> failures_;
};

// Builds the device list before opening, since FT_Open goes by a place in that list. A failure is
// only recorded and the handle is returned even when null, so callers carry on with it. The caller
// owns the handle and must close it: nothing resets the library between cases, and a device left
// open would spoil the next open.
FT_HANDLE open_first(report &r)
{
    FT_DWORD count = 0;
    r.status(FT_CreateDeviceInfoList(&count), FT_OK, "FT_CreateDeviceInfoList");
    FT_HANDLE handle = nullptr;
    r.status(FT_Open(0, &handle), FT_OK, "FT_Open(0)");
    r.expect(handle != nullptr, "FT_Open(0) gave no handle");
    return handle;
}

// Each call that takes a handle (support/handle_calls.h), made on `handle`;
// every out-value starts as `untouched` and must stay so.
void every_call_refuses(report &r, FT_HANDLE handle, const std::string &which)
{
    for (const test_support::handle_call &c : test_support::HANDLE_CALLS) {
        // Declared inside the loop, so a value stored by one call cannot be blamed on the next.
        FT_DWORD out = untouched;
        r.status(c.call(handle, out), FT_INVALID_HANDLE, std::string(c.name) + " on " + which);
        r.expect(out == untouched, std::string(c.name) + " on " + which + " stored a count");
    }
}

// FT_Write and FT_Read take the same arguments: the device's handle, a
// buffer and its size, and where to put the count of bytes moved.
using transfer_call = FT_STATUS (*)(FT_HANDLE handle, void *buffer, FT_DWORD size, FT_DWORD *moved);

// A plain function in front of FT_Write, so that the table and the comparison in
// transfers_check_their_arguments work with one pointer type, however the library declares its
// own.
FT_STATUS write_call(FT_HANDLE handle, void *buffer, FT_DWORD size, FT_DWORD *moved)
{
    return FT_Write(handle, buffer, size, moved);
}

FT_STATUS read_call(FT_HANDLE handle, void *buffer, FT_DWORD size, FT_DWORD *moved)
{
    return FT_Read(handle, buffer, size, moved);
}

// One transfer's arguments, and what the call must return and store in the
// count: a refusal leaves it as it was.
struct transfer_argument_case {
    // Also the key that picks the rows: transfers_check_their_arguments compares it with the
    // function it was given.
    transfer_call call;
    const char *label; // the call as the report names it
    bool with_buffer;
    FT_DWORD size;
    // False passes null for the count; `stored` is then not looked at.
    bool with_count;
    FT_STATUS status;
    FT_DWORD stored;
};

// A null buffer is refused with a size of 1 but accepted with a size of 0, where the count must
// change from `untouched` to 0. So the rows hold both halves of the rule: a refusal stores
// nothing, and a success stores even when no byte moved.
const transfer_argument_case transfer_argument_cases[] = {
    {write_call, "FT_Write(written null)", true, 1, false, FT_INVALID_PARAMETER, untouched},
    {write_call, "FT_Write(buffer null)", false, 1, true, FT_INVALID_PARAMETER, untouched},
    {write_call, "FT_Write(nothing)", false, 0, true, FT_OK, 0},
    {read_call, "FT_Read(returned null)", true, 1, false, FT_INVALID_PARAMETER, untouched},
    {read_call, "FT_Read(buffer null)", false, 1, true, FT_INVALID_PARAMETER, untouched},
    {read_call, "FT_Read(nothing)", false, 0, true, FT_OK, 0},
};

// Every argument case of `call`, on a device opened for them.
void transfers_check_their_arguments(report &r, transfer_call call)
{
    // One handle serves all the rows, so a refused transfer must leave it usable for the next one
    // and for the FT_Close at the end.
    FT_HANDLE handle = open_first(r);
    for (const transfer_argument_case &c : transfer_argument_cases) {
        if (c.call != call) {
            continue;
        }
        // One byte is buffer enough, because no row has a size above 1.
        std::uint8_t byte = 0xAA;
        FT_DWORD moved = untouched;
        r.status(c.call(handle, c.with_buffer ? &byte : nullptr, c.size, c.with_count ? &moved : nullptr), c.status,
                 c.label);
        if (c.with_count) {
            r.expect(moved == c.stored, std::string(c.label) + " stored a count of " + std::to_string(moved) +
                                            ", not " + std::to_string(c.stored));
        }
    }
    r.status(FT_Close(handle), FT_OK, "FT_Close");
}

// The check is a bare function pointer, which a lambda converts to only while it captures nothing.
// Whatever a case needs it therefore makes itself or gets through the report.
struct contract_case {
    const char *name;
    void (*check)(report &r);
};

// Run in this order in one process, against one library whose state carries over. Each case that
// opens the device closes it again; a new case must do the same, as
// detail_shows_the_ft232h_as_it_is expects a device that is not open.
const contract_case cases[] = {
    {"list_needs_somewhere_to_count",
     [](report &r) {
         r.status(FT_CreateDeviceInfoList(nullptr), FT_INVALID_PARAMETER, "FT_CreateDeviceInfoList(null)");
     }},
    {"list_counts_the_one_ft232h",
     [](report &r) {
         // Starts at a value that is neither 0 nor 1, so a call that returns FT_OK without storing
         // is noticed.
         FT_DWORD count = untouched;
         r.status(FT_CreateDeviceInfoList(&count), FT_OK, "FT_CreateDeviceInfoList");
         r.expect(count == 1, "count is " + std::to_string(count) + ", not 1");
     }},
    {"detail_beyond_the_list_is_not_found_and_stores_nothing",
     [](report &r) {
         FT_DWORD count = 0;
         r.status(FT_CreateDeviceInfoList(&count), FT_OK, "FT_CreateDeviceInfoList");
         FT_DWORD flags = untouched, type = untouched, id = untouched, location = untouched;
         char serial[16] = "unchanged";
         char description[64] = "unchanged";
         // The address of a local serves as a recognisable non-null value; it is only compared
         // afterwards.
         FT_HANDLE handle = &flags;
         // Rows run from 0 to count - 1, so the count itself is the first index beyond the list: 1
         // on the default board.
         r.status(FT_GetDeviceInfoDetail(count, &flags, &type, &id, &location, serial, description, &handle),
                  FT_DEVICE_NOT_FOUND, "FT_GetDeviceInfoDetail(count)");
         r.expect(flags == untouched && type == untouched && id == untouched && location == untouched,
                  "a word was stored");
         r.expect(std::strcmp(serial, "unchanged") == 0 && std::strcmp(description, "unchanged") == 0,
                  "a text was stored");
         r.expect(handle == &flags, "the handle was stored");
     }},
    {"detail_takes_null_for_what_the_caller_does_not_want",
     [](report &r) {
         FT_DWORD count = 0;
         r.status(FT_CreateDeviceInfoList(&count), FT_OK, "FT_CreateDeviceInfoList");
         // With each out-pointer null the call has nothing to store, yet it must still find row 0
         // and report success.
         r.status(FT_GetDeviceInfoDetail(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), FT_OK,
                  "FT_GetDeviceInfoDetail(0, null...)");
     }},
    {"detail_shows_the_ft232h_as_it_is",
     [](report &r) {
         FT_DWORD count = 0;
         r.status(FT_CreateDeviceInfoList(&count), FT_OK, "FT_CreateDeviceInfoList");
         FT_DWORD flags = 0, type = 0, id = 0, location = 0;
         char serial[16] = {};
         char description[64] = {};
         // Starts non-null, so the null expected below must have been stored by the call.
         FT_HANDLE handle = &flags;
         r.status(FT_GetDeviceInfoDetail(0, &flags, &type, &id, &location, serial, description, &handle), FT_OK,
                  "FT_GetDeviceInfoDetail(0)");
         // Compares the whole word and not one bit, so the opened flag must be absent too.
         r.expect(flags == FT_FLAGS_HISPEED, "flags are " + std::to_string(flags) + ", not high speed alone");
         r.expect(type == FT_DEVICE_232H, "type is " + std::to_string(type) + ", not FT232H");
         // The vendor ID 0x0403 is the high half and the product ID 0x6014 the low half. A
         // mismatch is reported in decimal, where the expected value would read 67330068.
         r.expect(id == 0x04036014u, "ID is " + std::to_string(id) + ", not 0x04036014");
         r.expect(std::string(serial) == "FT5JTAG1", std::string("serial is \"") + serial + "\"");
         r.expect(std::string(description) == "Single RS232-HS", std::string("description is \"") + description + "\"");
         r.expect(handle == nullptr, "a device nobody opened has a handle");
     }},
    {"open_needs_somewhere_to_put_the_handle",
     [](report &r) {
         FT_DWORD count = 0;
         r.status(FT_CreateDeviceInfoList(&count), FT_OK, "FT_CreateDeviceInfoList");
         // Row 0 exists, so the null pointer is the one reason left for a refusal.
         r.status(FT_Open(0, nullptr), FT_INVALID_PARAMETER, "FT_Open(0, null)");
     }},
    {"open_of_no_listed_device_is_not_found_and_stores_nothing",
     [](report &r) {
         FT_DWORD count = 0;
         r.status(FT_CreateDeviceInfoList(&count), FT_OK, "FT_CreateDeviceInfoList");
         // One past the only row, and one below the first: both are a missing device and not a bad
         // parameter.
         for (int index : {1, -1}) {
             FT_HANDLE handle = &count;
             r.status(FT_Open(index, &handle), FT_DEVICE_NOT_FOUND, "FT_Open(" + std::to_string(index) + ")");
             r.expect(handle == &count, "FT_Open(" + std::to_string(index) + ") stored a handle");
         }
     }},
    {"an_open_device_is_listed_opened_with_its_handle",
     [](report &r) {
         FT_HANDLE opened = open_first(r);
         FT_DWORD count = 0;
         // Lists again while the device is open: making a new list must neither fail nor lose the
         // open handle.
         r.status(FT_CreateDeviceInfoList(&count), FT_OK, "FT_CreateDeviceInfoList while open");
         FT_DWORD flags = 0;
         FT_HANDLE handle = nullptr;
         r.status(FT_GetDeviceInfoDetail(0, &flags, nullptr, nullptr, nullptr, nullptr, nullptr, &handle), FT_OK,
                  "FT_GetDeviceInfoDetail(0) while open");
         // Tests the one bit, since the high-speed flag is set beside it.
         r.expect((flags & FT_FLAGS_OPENED) != 0, "the open device is not flagged opened");
         r.expect(handle == opened, "the listed handle is not the open one");
         r.status(FT_Close(opened), FT_OK, "FT_Close");
     }},
    {"every_call_refuses_a_null_handle", [](report &r) { every_call_refuses(r, nullptr, "a null handle"); }},
    {"every_call_refuses_what_is_no_handle",
     [](report &r) {
         // The address of a live variable is neither null nor misaligned, so a simple null check
         // does not turn it away; the backend has to know which handles it gave out.
         int not_a_handle = 0;
         every_call_refuses(r, &not_a_handle, "a pointer that is no handle");
     }},
    {"every_call_refuses_a_closed_handle",
     [](report &r) {
         FT_HANDLE handle = open_first(r);
         r.status(FT_Close(handle), FT_OK, "FT_Close");
         every_call_refuses(r, handle, "a closed handle");
     }},
    {"a_closed_handle_stays_dead_after_the_device_is_opened_again",
     [](report &r) {
         FT_HANDLE stale = open_first(r);
         r.status(FT_Close(stale), FT_OK, "FT_Close");
         // The stale value is kept across the reopen. If a backend handed out the same value
         // again, the old handle would come back to life and act on a device opened by someone
         // else.
         FT_HANDLE fresh = open_first(r);
         r.expect(fresh != stale, "the reopen was given the closed handle again");
         every_call_refuses(r, stale, "a handle closed before the reopen");
         // The stale calls reached nothing: the reopened device is still open
         // under its own handle, and answers on it.
         FT_DWORD flags = 0;
         FT_HANDLE listed = nullptr;
         r.status(FT_GetDeviceInfoDetail(0, &flags, nullptr, nullptr, nullptr, nullptr, nullptr, &listed), FT_OK,
                  "FT_GetDeviceInfoDetail(0) after the stale calls");
         r.expect((flags & FT_FLAGS_OPENED) != 0 && listed == fresh, "the reopened device is not listed as open");
         // The list alone would show only the record of the open; a setting within its range shows
         // that the handle itself still works.
         r.status(FT_SetLatencyTimer(fresh, 1), FT_OK, "FT_SetLatencyTimer on the reopened handle");
         r.status(FT_Close(fresh), FT_OK, "FT_Close of the reopened handle");
     }},
    {"write_checks_its_arguments", [](report &r) { transfers_check_their_arguments(r, write_call); }},
    {"read_checks_its_arguments",
     [](report &r) {
         transfers_check_their_arguments(r, read_call);
         FT_HANDLE handle = open_first(r);
         // FT_GetQueueStatus takes no buffer or size and so does not fit the transfer table; its
         // null count is tried here on a handle of its own.
         r.status(FT_GetQueueStatus(handle, nullptr), FT_INVALID_PARAMETER, "FT_GetQueueStatus(null)");
         r.status(FT_Close(handle), FT_OK, "FT_Close");
     }},
    {"settings_out_of_range_are_refused",
     [](report &r) {
         FT_HANDLE handle = open_first(r);
         // A size of 65536 is itself accepted, so the first two calls are refused for their zero
         // alone, one in each position, and the third for 65537, one above the limit.
         r.status(FT_SetUSBParameters(handle, 0, 65536), FT_INVALID_PARAMETER, "FT_SetUSBParameters(0, 65536)");
         r.status(FT_SetUSBParameters(handle, 65536, 0), FT_INVALID_PARAMETER, "FT_SetUSBParameters(65536, 0)");
         r.status(FT_SetUSBParameters(handle, 65537, 65536), FT_INVALID_PARAMETER, "FT_SetUSBParameters(65537, 65536)");
         // 0x0300 joins the bits of two flow-control modes, 0x0100 and 0x0200; the argument names
         // one mode and is not a mask.
         r.status(FT_SetFlowControl(handle, 0x0300, 0, 0), FT_INVALID_PARAMETER, "FT_SetFlowControl(0x0300)");
         r.status(FT_SetLatencyTimer(handle, 0), FT_INVALID_PARAMETER, "FT_SetLatencyTimer(0)");
         r.status(FT_Purge(handle, 4), FT_INVALID_PARAMETER, "FT_Purge(4)");
         // Valid bits do not rescue an unknown one: 1 + 2 + 8 makes 11, and the whole mask is
         // refused.
         r.status(FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX | 8), FT_INVALID_PARAMETER, "FT_Purge(11)");
         r.status(FT_Close(handle), FT_OK, "FT_Close");
     }},
    {"an_mpsse_chip_echoes_the_sync_byte",
     [](report &r) {
         FT_HANDLE handle = open_first(r);
         // The set-up comes before the first byte: time-outs bound the read at one second, the
         // latency timer of 1 ms lets a short reply out soon, the mode goes through reset to
         // MPSSE, and the purge drops old bytes that would otherwise stand in front of the echo.
         r.status(FT_ResetDevice(handle), FT_OK, "FT_ResetDevice");
         r.status(FT_SetTimeouts(handle, 1000, 1000), FT_OK, "FT_SetTimeouts");
         r.status(FT_SetLatencyTimer(handle, 1), FT_OK, "FT_SetLatencyTimer");
         r.status(FT_SetBitMode(handle, 0x00, FT_BITMODE_RESET), FT_OK, "FT_SetBitMode(reset)");
         r.status(FT_SetBitMode(handle, 0x00, FT_BITMODE_MPSSE), FT_OK, "FT_SetBitMode(MPSSE)");
         r.status(FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX), FT_OK, "FT_Purge");
         // 0xAA is no MPSSE command; the engine answers an unknown opcode with 0xFA followed by
         // that opcode.
         std::uint8_t sync = 0xAA;
         FT_DWORD written = 0;
         r.status(FT_Write(handle, &sync, 1, &written), FT_OK, "FT_Write(0xAA)");
         r.expect(written == 1, "the sync write took " + std::to_string(written));
         // The read waits up to its time-out for both bytes.
         std::uint8_t echo[2] = {0, 0};
         FT_DWORD returned = 0;
         r.status(FT_Read(handle, echo, 2, &returned), FT_OK, "FT_Read(2)");
         r.expect(returned == 2 && echo[0] == 0xFA && echo[1] == 0xAA, "the echo is not 0xFA 0xAA");
         // Shows that the echo was two bytes and no more, and starts at a value that a call
         // storing nothing would leave in place.
         FT_DWORD waiting = untouched;
         r.status(FT_GetQueueStatus(handle, &waiting), FT_OK, "FT_GetQueueStatus");
         r.expect(waiting == 0, std::to_string(waiting) + " bytes wait after the echo");
         r.status(FT_Close(handle), FT_OK, "FT_Close");
     }},
};

} // namespace

int main()
{
    int failed = 0;
    for (const contract_case &c : cases) {
        report r;
        c.check(r);
        if (r.failures().empty()) {
            std::printf("ok   %s\n", c.name);
            continue;
        }
        ++failed;
        std::printf("FAIL %s\n", c.name);
        for (const std::string &failure : r.failures()) {
            std::printf("     %s\n", failure.c_str());
        }
    }
    // The number of cases comes from the array itself, so a new row needs no other change.
    std::printf("%d of %d cases failed\n", failed, static_cast<int>(sizeof cases / sizeof cases[0]));
    return failed == 0 ? 0 : 1;
}
