#include "fuzzed_d2xx.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "mpsse_engine.h"
#include "tap.h"

namespace fuzz {
namespace {

// Failure statuses a status byte of 0xE0..0xFE selects: every documented one,
// the first undocumented ones, and values with the top bit set, which the
// program must print as negative numbers.
const FT_STATUS failure_statuses[31] = {
    1,      2,      3,       4,          5,          6,          7,          8,          9,          10, 11,
    12,     13,     14,      15,         16,         17,         18,         19,         20,         21, 255,
    0x0100, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0x80000004, 0xDEADBEEF, 0xFFFFFFFE, 0xFFFFFFFF,
};

class tape_reader {
  public:
    void reset(const std::uint8_t *data, std::size_t size)
    {
        data_ = data;
        size_ = size;
        position_ = 0;
    }
    std::uint8_t next() { return position_ < size_ ? data_[position_++] : 0; }

  private:
    const std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t position_ = 0;
};

// What a healthy FT232H answers: the emulator's own MPSSE engine, with the
// expected chip on its pins, so the fuzzer judges the program against the same
// chip model as every other test. The tape's faults are layered on its
// replies afterwards.
class healthy_chip final : public emu::mpsse_sink {
  public:
    void reset()
    {
        engine_.reset();
        chain_ = std::make_unique<emu::jtag_chain>(std::vector<emu::tap_config>{emu::tap_config{}});
        engine_ = std::make_unique<emu::mpsse_engine>(*chain_, *this);
    }

    // Accepts command bytes and appends the reply they produce. A command cut
    // off by the end of the bytes is completed by the next call.
    void accept(const std::uint8_t *bytes, std::size_t count, std::vector<std::uint8_t> &reply)
    {
        reply_ = &reply;
        engine_->feed(bytes, count);
        reply_ = nullptr;
    }

    void reply_byte(std::uint8_t byte, emu::nanoseconds) override { reply_->push_back(byte); }
    // The tape decides when replies reach the host, not the chip.
    void send_immediate() override {}

  private:
    std::unique_ptr<emu::jtag_chain> chain_;
    std::unique_ptr<emu::mpsse_engine> engine_;
    std::vector<std::uint8_t> *reply_ = nullptr;
};

struct fuzzed_device {
    tape_reader tape;
    healthy_chip model;
    bool gone = false;
    std::deque<std::uint8_t> held;      // produced by the chip, not yet at the host
    std::deque<std::uint8_t> at_host;   // in the host's receive queue
    std::uint64_t reply_owed_total = 0; // what the accepted commands produce, all writes
    std::uint64_t returned_total = 0;   // what the reads delivered, all reads
    bool polled = false;
    std::uint32_t last_reported = 0;
    device_run run;
};

fuzzed_device g_device;
// The handle the device gives out; any distinct address will do.
int g_handle_object = 0;

FT_STATUS take_status()
{
    if (g_device.gone) {
        return FT_IO_ERROR;
    }
    const std::uint8_t byte = g_device.tape.next();
    if (byte < 0xE0) {
        return FT_OK;
    }
    if (byte == 0xFF) {
        g_device.gone = true;
        return FT_IO_ERROR;
    }
    return failure_statuses[byte - 0xE0];
}

driver_call &record(const char *name, FT_STATUS status, std::string arguments = std::string())
{
    if (g_device.run.calls.size() >= max_driver_calls) {
        __builtin_trap();
    }
    driver_call call;
    call.name = name;
    call.arguments = std::move(arguments);
    call.status = status;
    g_device.run.calls.push_back(std::move(call));
    return g_device.run.calls.back();
}

driver_call &record_handle_call(const char *name, FT_HANDLE handle, FT_STATUS status,
                                std::string arguments = std::string())
{
    driver_call &call = record(name, status, std::move(arguments));
    call.has_handle = true;
    call.handle = handle;
    return call;
}

void copy_from_tape(void *destination, std::size_t size)
{
    auto *bytes = static_cast<std::uint8_t *>(destination);
    for (std::size_t index = 0; index < size; ++index) {
        bytes[index] = g_device.tape.next();
    }
}

// The reply the device gives to bytes the chip accepted, as the tape shapes it.
void produce_reply(const std::uint8_t *bytes, std::size_t count)
{
    std::vector<std::uint8_t> reply;
    g_device.model.accept(bytes, count, reply);
    g_device.reply_owed_total += reply.size();

    switch (g_device.tape.next() & 7u) {
    case 1:
        reply.clear();
        break;
    case 2:
        reply.resize(g_device.tape.next() % (reply.size() + 1));
        break;
    case 3: {
        const unsigned extra = g_device.tape.next() % 8u;
        for (unsigned index = 0; index < extra; ++index) {
            reply.push_back(g_device.tape.next());
        }
        break;
    }
    case 4:
        if (!reply.empty()) {
            const std::size_t index = g_device.tape.next() % reply.size();
            reply[index] = g_device.tape.next();
        }
        break;
    case 5: {
        reply.clear();
        const unsigned length = g_device.tape.next() % 16u;
        for (unsigned index = 0; index < length; ++index) {
            reply.push_back(g_device.tape.next());
        }
        break;
    }
    case 6: {
        const std::vector<std::uint8_t> once = reply;
        reply.insert(reply.end(), once.begin(), once.end());
        break;
    }
    default:
        break;
    }
    g_device.held.insert(g_device.held.end(), reply.begin(), reply.end());
}

std::string numbers(std::initializer_list<unsigned long> values)
{
    std::string text;
    for (unsigned long value : values) {
        if (!text.empty()) {
            text += ' ';
        }
        text += std::to_string(value);
    }
    return text;
}

} // namespace

void begin_device_run(const std::uint8_t *tape, std::size_t size)
{
    g_device.tape.reset(tape, size);
    g_device.model.reset();
    g_device.gone = false;
    g_device.held.clear();
    g_device.at_host.clear();
    g_device.reply_owed_total = 0;
    g_device.returned_total = 0;
    g_device.polled = false;
    g_device.last_reported = 0;
    // Cleared rather than replaced: a silent adapter costs thousands of
    // records a run, and their storage is worth keeping between runs.
    g_device.run.calls.clear();
    g_device.run.listed.clear();
    g_device.run.slept_ms = 0;
    g_device.run.one_ms_sleeps = 0;
    g_device.run.open_succeeded = false;
    g_device.run.handle = nullptr;
}

const device_run &current_device_run()
{
    return g_device.run;
}

} // namespace fuzz

using fuzz::g_device;

extern "C" {

FT_STATUS FT_API FT_CreateDeviceInfoList(FT_DWORD *count)
{
    const FT_STATUS status = fuzz::take_status();
    fuzz::driver_call &call = fuzz::record("FT_CreateDeviceInfoList", status);
    if (g_device.gone) {
        return status;
    }
    const std::uint8_t byte = g_device.tape.next();
    if (byte != 0xFF) {
        *count = (byte + 1u) % 5u;
        call.stored = true;
        call.result = *count;
    }
    return status;
}

FT_STATUS FT_API FT_GetDeviceInfoDetail(FT_DWORD index, FT_DWORD *flags, FT_DWORD *type, FT_DWORD *id,
                                        FT_DWORD *location, void *serial, void *description, FT_HANDLE *handle)
{
    const FT_STATUS status = fuzz::take_status();
    fuzz::record("FT_GetDeviceInfoDetail", status, std::to_string(index));
    fuzz::listed_device listed;
    const std::uint8_t fill = g_device.gone ? 1 : g_device.tape.next();
    if ((fill & 1u) == 0) {
        listed.written = true;
        listed.id = 0x04036014u;
        std::strcpy(listed.description, "Single RS232-HS");
        std::strcpy(listed.serial, "FT5JTAG1");
        if ((fill & 2u) != 0) {
            fuzz::copy_from_tape(listed.description, sizeof listed.description);
        }
        if ((fill & 4u) != 0) {
            fuzz::copy_from_tape(listed.serial, sizeof listed.serial);
        }
        if ((fill & 8u) != 0) {
            std::uint8_t bytes[4];
            fuzz::copy_from_tape(bytes, sizeof bytes);
            listed.id = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
        }
        *flags = FT_FLAGS_HISPEED;
        *type = FT_DEVICE_232H;
        *id = listed.id;
        *location = 0x11 + index;
        std::memcpy(serial, listed.serial, sizeof listed.serial);
        std::memcpy(description, listed.description, sizeof listed.description);
        *handle = nullptr;
    }
    g_device.run.listed.push_back(listed);
    return status;
}

FT_STATUS FT_API FT_Open(int index, FT_HANDLE *handle)
{
    const FT_STATUS status = fuzz::take_status();
    fuzz::driver_call &call = fuzz::record("FT_Open", status, std::to_string(index));
    if (g_device.gone) {
        return status;
    }
    const std::uint8_t byte = g_device.tape.next();
    if (status == FT_OK || (byte & 1u) != 0) {
        *handle = &fuzz::g_handle_object;
        call.stored = true;
    }
    if (status == FT_OK) {
        g_device.run.open_succeeded = true;
        g_device.run.handle = &fuzz::g_handle_object;
    }
    return status;
}

FT_STATUS FT_API FT_Close(FT_HANDLE handle)
{
    const FT_STATUS status = fuzz::take_status();
    fuzz::record_handle_call("FT_Close", handle, status);
    return status;
}

FT_STATUS FT_API FT_ResetDevice(FT_HANDLE handle)
{
    const FT_STATUS status = fuzz::take_status();
    fuzz::record_handle_call("FT_ResetDevice", handle, status);
    if (status == FT_OK) {
        g_device.held.clear();
        g_device.at_host.clear();
    }
    return status;
}

FT_STATUS FT_API FT_SetUSBParameters(FT_HANDLE handle, FT_ULONG in_transfer_size, FT_ULONG out_transfer_size)
{
    const FT_STATUS status = fuzz::take_status();
    fuzz::record_handle_call("FT_SetUSBParameters", handle, status,
                             fuzz::numbers({in_transfer_size, out_transfer_size}));
    return status;
}

FT_STATUS FT_API FT_SetChars(FT_HANDLE handle, FT_UCHAR event_char, FT_UCHAR event_enable, FT_UCHAR error_char,
                             FT_UCHAR error_enable)
{
    const FT_STATUS status = fuzz::take_status();
    fuzz::record_handle_call("FT_SetChars", handle, status,
                             fuzz::numbers({event_char, event_enable, error_char, error_enable}));
    return status;
}

FT_STATUS FT_API FT_SetTimeouts(FT_HANDLE handle, FT_ULONG read_timeout_ms, FT_ULONG write_timeout_ms)
{
    const FT_STATUS status = fuzz::take_status();
    fuzz::record_handle_call("FT_SetTimeouts", handle, status, fuzz::numbers({read_timeout_ms, write_timeout_ms}));
    return status;
}

FT_STATUS FT_API FT_SetLatencyTimer(FT_HANDLE handle, FT_UCHAR latency_ms)
{
    const FT_STATUS status = fuzz::take_status();
    fuzz::record_handle_call("FT_SetLatencyTimer", handle, status, fuzz::numbers({latency_ms}));
    return status;
}

FT_STATUS FT_API FT_SetFlowControl(FT_HANDLE handle, FT_USHORT flow_control, FT_UCHAR xon, FT_UCHAR xoff)
{
    const FT_STATUS status = fuzz::take_status();
    fuzz::record_handle_call("FT_SetFlowControl", handle, status, fuzz::numbers({flow_control, xon, xoff}));
    return status;
}

FT_STATUS FT_API FT_SetBitMode(FT_HANDLE handle, FT_UCHAR mask, FT_UCHAR mode)
{
    const FT_STATUS status = fuzz::take_status();
    fuzz::record_handle_call("FT_SetBitMode", handle, status, fuzz::numbers({mask, mode}));
    if (status == FT_OK) {
        g_device.model.reset();
    }
    return status;
}

FT_STATUS FT_API FT_Purge(FT_HANDLE handle, FT_ULONG mask)
{
    const FT_STATUS status = fuzz::take_status();
    fuzz::record_handle_call("FT_Purge", handle, status, fuzz::numbers({mask}));
    if (status == FT_OK && (mask & FT_PURGE_RX) != 0) {
        g_device.held.clear();
        g_device.at_host.clear();
    }
    return status;
}

FT_STATUS FT_API FT_Write(FT_HANDLE handle, void *buffer, FT_DWORD count, FT_DWORD *written)
{
    const FT_STATUS status = fuzz::take_status();
    fuzz::driver_call &call = fuzz::record_handle_call("FT_Write", handle, status, fuzz::numbers({count}));
    const auto *bytes = static_cast<const std::uint8_t *>(buffer);
    call.bytes.assign(bytes, bytes + count);
    call.asked = count;
    if (g_device.gone) {
        return status;
    }
    const std::uint8_t byte = g_device.tape.next();
    std::uint32_t taken = count;
    if (byte == 0xFF) {
        taken = count + 1;
    } else if (byte != 0) {
        taken = (byte - 1u) % (count + 1u);
    }
    *written = taken;
    call.stored = true;
    call.result = taken;
    if (status == FT_OK) {
        fuzz::produce_reply(bytes, std::min(taken, count));
    }
    return status;
}

FT_STATUS FT_API FT_GetQueueStatus(FT_HANDLE handle, FT_DWORD *waiting)
{
    const FT_STATUS status = fuzz::take_status();
    fuzz::driver_call &call = fuzz::record_handle_call("FT_GetQueueStatus", handle, status);
    if (g_device.gone) {
        return status;
    }
    const std::uint8_t release = g_device.tape.next();
    std::size_t moving = g_device.held.size();
    if (release != 0) {
        moving = std::min<std::size_t>(moving, release - 1u);
    }
    for (std::size_t index = 0; index < moving; ++index) {
        g_device.at_host.push_back(g_device.held.front());
        g_device.held.pop_front();
    }

    const std::uint8_t report = g_device.tape.next();
    std::uint32_t reported = static_cast<std::uint32_t>(g_device.at_host.size());
    if (report == 1) {
        return status;
    }
    if (report == 2) {
        reported += 1u + g_device.tape.next();
    } else if (report == 3) {
        reported = g_device.tape.next();
    }
    *waiting = reported;
    call.stored = true;
    call.result = reported;
    if (reported > 0) {
        g_device.polled = true;
        g_device.last_reported = reported;
    }
    return status;
}

FT_STATUS FT_API FT_Read(FT_HANDLE handle, void *buffer, FT_DWORD count, FT_DWORD *returned)
{
    const FT_STATUS status = fuzz::take_status();
    fuzz::driver_call &call = fuzz::record_handle_call("FT_Read", handle, status, fuzz::numbers({count}));
    call.asked = count;
    call.reply_owed = static_cast<std::uint32_t>(g_device.reply_owed_total - g_device.returned_total);
    call.polled = g_device.polled;
    call.last_reported = g_device.last_reported;
    g_device.polled = false;
    if (g_device.gone) {
        return status;
    }
    const std::uint8_t deliver = g_device.tape.next();
    if (deliver == 0xFF) {
        return status;
    }
    std::size_t moving = std::min<std::size_t>(count, g_device.at_host.size());
    if (deliver != 0) {
        moving = std::min<std::size_t>(moving, deliver - 1u);
    }
    auto *bytes = static_cast<std::uint8_t *>(buffer);
    for (std::size_t index = 0; index < moving; ++index) {
        bytes[index] = g_device.at_host.front();
        g_device.at_host.pop_front();
    }
    call.bytes.assign(bytes, bytes + moving);
    g_device.returned_total += moving;
    *returned = static_cast<FT_DWORD>(moving);
    call.stored = true;
    call.result = static_cast<std::uint32_t>(moving);
    return status;
}

void Sleep(std::uint32_t milliseconds)
{
    g_device.run.slept_ms += milliseconds;
    if (milliseconds == 1) {
        ++g_device.run.one_ms_sleeps;
    }
}

} // extern "C"
