// A D2XX library whose one device does whatever the fuzzer's input says, and
// which records everything the program asked of it. The input is read front
// to back as a tape, a few bytes per driver call; an exhausted tape reads as
// zeros, and zeros everywhere mean a healthy FT232H wired to the expected
// chip, so the empty input is the good run.
//
// Per call, in this order:
//   status byte   every FT_* call: below 0xE0 success; 0xE0..0xFE one of 31
//                 failure statuses (1..21 and values with the top bit set);
//                 0xFF the device is gone from this call on (status 4 and
//                 nothing stored by this or any later call, no tape read)
//   FT_CreateDeviceInfoList  count byte: 0xFF stores nothing, else
//                 (byte + 1) % 5 devices
//   FT_GetDeviceInfoDetail   fill byte: bit 0 stores nothing (an FT232H
//                 without EEPROM); bit 1 takes the 64 description bytes, bit 2
//                 the 16 serial bytes, bit 3 the 4 ID bytes from the tape
//                 (raw, terminated or not); otherwise an FT232H's values
//   FT_Open       handle byte: on failure, bit 0 still stores a handle
//   FT_Write      written byte: 0 all taken, 0xFF one more than asked
//                 (a lying driver), else (byte - 1) % (count + 1) taken;
//                 then, when the write succeeded, a reply byte (low 3 bits):
//                 0 the reply a healthy chip gives (the emulator's MPSSE
//                 engine with the expected chip on its pins), 1 none, 2 that reply cut
//                 to (next % (length + 1)) bytes, 3 it with (next % 8) extra
//                 tape bytes after it, 4 it with byte (next % length) set to
//                 the byte after, 5 (next % 16) raw tape bytes instead, 6 it
//                 twice, 7 as 0. Reply bytes are held in the chip until a
//                 queue poll lets them go to the host.
//   FT_GetQueueStatus  release byte: 0 every held byte reaches the host
//                 queue, else (byte - 1) of them; then a report byte: 1
//                 stores nothing, 2 reports more than is there, 3 reports the
//                 next byte as the count, otherwise the true count
//   FT_Read       deliver byte: 0xFF stores no count and moves nothing, 0 as
//                 much as asked and there, else at most (byte - 1) of that
//   FT_Close and the initialisation calls: the status byte only
#ifndef FUZZ_FUZZED_D2XX_H
#define FUZZ_FUZZED_D2XX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "d2xx.h"

namespace fuzz {

struct driver_call {
    const char *name = ""; // "FT_Write", ...
    std::string arguments; // the inputs other than handle and buffers, e.g. "65536 65536"
    bool has_handle = false;
    FT_HANDLE handle = nullptr;
    FT_STATUS status = FT_OK;
    std::vector<std::uint8_t> bytes; // FT_Write: the bytes passed; FT_Read: the bytes delivered
    std::uint32_t asked = 0;         // FT_Write, FT_Read: the count asked for
    bool stored = false;             // the call stored its out-value
    std::uint32_t result = 0;        // count, written, waiting or returned, when stored
    // FT_Read only: what the device owed when it was asked.
    std::uint32_t reply_owed = 0;    // reply bytes the accepted commands still owe the host
    bool polled = false;             // a queue poll reported bytes since the last read
    std::uint32_t last_reported = 0; // what that poll reported
};

// What one FT_GetDeviceInfoDetail call wrote into the program's fields.
struct listed_device {
    bool written = false;
    std::uint32_t id = 0;
    char serial[16] = {};
    char description[64] = {};
};

struct device_run {
    std::vector<driver_call> calls;
    std::vector<listed_device> listed;
    std::uint64_t slept_ms = 0;
    std::uint64_t one_ms_sleeps = 0;
    bool open_succeeded = false;
    FT_HANDLE handle = nullptr; // the handle a successful open gave out
};

// Driver calls past this many mean the program does not stop calling the
// driver; the library traps instead of letting the run go on.
constexpr std::size_t max_driver_calls = 60000;

// Starts a run on the given tape; the tape must outlive the run.
void begin_device_run(const std::uint8_t *tape, std::size_t size);
const device_run &current_device_run();

} // namespace fuzz

#endif
