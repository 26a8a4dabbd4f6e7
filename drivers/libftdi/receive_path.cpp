// The receive path (receive_path.h).
//
// Why transfers in flight rather than a bulk IN per query: a bulk IN the chip
// has nothing for ends only when its latency timer runs out, with the modem
// status alone, so a query that asks the bus costs a latency period each time
// the answer is "nothing yet". The vendor's driver keeps IN requests queued on
// the host controller from open to close and answers queries from what they
// brought; so do we. The host controller fills them whether or not we look, so
// the queue query only reaps completions (libusb's event handling with a zero
// time-out) and a read waits on them up to its time-out.
//
// Event handling runs inside the D2XX calls, not on a thread of ours: the
// callers are single-threaded and ask "how many are waiting" before every
// read, so every moment the answer matters is a moment we are called; the
// transfers stay on the bus in between. No thread means no lock between the
// callback and the calls, no thread to stop in FT_Close, and nothing running
// in a process that never asked for it.

#include "receive_path.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <sys/time.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace d2xx_libftdi {

namespace {

// Bulk IN transfers kept in flight. One completed and not yet reaped leaves
// the other on the bus, so the chip always has somewhere to send.
const std::size_t TRANSFERS_IN_FLIGHT = 2;

// How long taking the receive path down waits for cancelled transfers to come
// back. A host controller returns them within a frame or two; the bound only
// keeps a broken stack from hanging the caller.
const unsigned CANCEL_REAP_LIMIT_MS = 1000;

// A read with no time-out waits on completions in slices of this length.
const unsigned UNBOUNDED_WAIT_SLICE_MS = 1000;

// A Sleep longer than this puts the receive transfers back on the bus this
// long before its end, and is a plain sleep before and after: long enough
// for a transfer to bring a reply the chip holds (a microframe or two), and
// for the two in flight to cover it with an idle chip's status packets at a
// latency timer of 1 ms. A Sleep(1) or Sleep(2) is a plain sleep throughout.
const unsigned SLEEP_PRECISE_TAIL_MS = 2;

// Every bulk IN packet begins with these, whether or not data follows.
const std::size_t MODEM_STATUS_BYTES = 2;

// A failed completion's status as the libusb error code a synchronous
// transfer would have returned.
int completion_error(libusb_transfer_status status)
{
    switch (status) {
    case LIBUSB_TRANSFER_NO_DEVICE:
        return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_STALL:
        return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_OVERFLOW:
        return LIBUSB_ERROR_OVERFLOW;
    default:
        return LIBUSB_ERROR_IO;
    }
}

// Appends the data of `length` bytes of bulk IN packets: each packet of the
// endpoint's size (and the short one that ends a transfer) begins with the
// two modem-status bytes, however many packets one transfer carries; one
// too short for them brings nothing. False, with nothing taken, when the
// transfer says it brought more than its buffer holds: none of that is the
// chip's reply, and none of it is read.
bool take_packets(open_device &device, const std::uint8_t *bytes, std::size_t length, std::size_t capacity)
{
    if (length > capacity) {
        return false;
    }
    for (std::size_t at = 0; at < length; at += device.in_packet_size) {
        const std::size_t packet = std::min(device.in_packet_size, length - at);
        if (packet > MODEM_STATUS_BYTES) {
            device.received.insert(device.received.end(), bytes + at + MODEM_STATUS_BYTES, bytes + at + packet);
        }
    }
    return true;
}

int submit(in_transfer &slot)
{
    const int code = libusb_submit_transfer(slot.transfer);
    slot.in_flight = code == 0;
    return code;
}

void LIBUSB_CALL on_in_completed(libusb_transfer *transfer)
{
    auto *slot = static_cast<in_transfer *>(transfer->user_data);
    slot->in_flight = false;
    if (slot->owner == nullptr) {
        return; // abandoned by a close that could not wait for it
    }
    open_device &device = *slot->owner;
    switch (transfer->status) {
    case LIBUSB_TRANSFER_COMPLETED:
    case LIBUSB_TRANSFER_TIMED_OUT:
    case LIBUSB_TRANSFER_CANCELLED:
        // Bytes a transfer brought are the chip's, however it ended; a purge
        // or a reset taking the path down drops them with the queue.
        if (!take_packets(device, transfer->buffer, static_cast<std::size_t>(std::max(transfer->actual_length, 0)),
                          slot->size)) {
            if (device.failure == 0) {
                device.failure = LIBUSB_ERROR_IO;
            }
            return; // resubmitted by the next call, after that call has reported the failure
        }
        break;
    default:
        if (device.failure == 0) {
            device.failure = completion_error(transfer->status);
        }
        return; // resubmitted by the next call, after that call has reported the failure
    }
    if (device.receiving && transfer->status != LIBUSB_TRANSFER_CANCELLED) {
        const int code = submit(*slot);
        if (code < 0 && device.failure == 0) {
            device.failure = code;
        }
    }
}

bool any_in_flight(const open_device &device)
{
    for (const std::unique_ptr<in_transfer> &slot : device.transfers) {
        if (slot->in_flight) {
            return true;
        }
    }
    return false;
}

// Runs completions due within `wait_ms` (0: only those already due).
int handle_events(open_device &device, unsigned wait_ms)
{
    timeval wait = {static_cast<time_t>(wait_ms / 1000), static_cast<suseconds_t>(wait_ms % 1000 * 1000)};
    const int code = libusb_handle_events_timeout_completed(device.ftdi->usb_ctx, &wait, nullptr);
    return code == LIBUSB_ERROR_INTERRUPTED ? 0 : code;
}

// Linux wakes a sleeper up to its timer slack late (50 us by default) to
// batch wake-ups; a reply that never comes costs 5000 polls of Sleep(1), and
// a quarter of a second more with that slack. The first Sleep on a thread
// sets its slack to 1 ns for good: the program sleeps on one thread, in a
// short process, where reading, setting and restoring the slack around every
// sleep cost three system calls each time, and nothing is gained by giving
// the thread its old slack back.
void take_precise_timer_slack()
{
#ifdef __linux__
    thread_local bool taken = false;
    if (!taken) {
        taken = true;
        (void)prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    }
#endif
}

} // namespace

FT_STATUS allocate_transfers(open_device &device)
{
    const std::size_t packets = std::max<std::size_t>(device.in_transfer_size / device.in_packet_size, 1);
    ftdi_context *ftdi = device.ftdi.get();
    for (std::size_t i = 0; i < TRANSFERS_IN_FLIGHT; ++i) {
        auto slot = std::unique_ptr<in_transfer>(new in_transfer());
        slot->owner = &device;
        slot->size = packets * device.in_packet_size;
        slot->buffer.reset(new std::uint8_t[slot->size]);
        slot->transfer = libusb_alloc_transfer(0);
        if (slot->transfer == nullptr) {
            return FT_INSUFFICIENT_RESOURCES;
        }
        // No time-out: a transfer stays on the bus until the chip fills it or
        // we cancel it.
        // libftdi's out_ep is the chip's bulk IN.
        libusb_fill_bulk_transfer(slot->transfer, ftdi->usb_dev, static_cast<unsigned char>(ftdi->out_ep),
                                  slot->buffer.get(), static_cast<int>(slot->size), on_in_completed, slot.get(), 0);
        device.transfers.push_back(std::move(slot));
    }
    return FT_OK;
}

void free_transfers(open_device &device)
{
    for (const std::unique_ptr<in_transfer> &slot : device.transfers) {
        libusb_free_transfer(slot->transfer);
    }
    device.transfers.clear();
}

FT_STATUS service(open_device &device, unsigned wait_ms)
{
    if (device.receiving) {
        for (const std::unique_ptr<in_transfer> &slot : device.transfers) {
            if (!slot->in_flight) {
                const int code = submit(*slot);
                if (code < 0) {
                    return libusb_status(code, false);
                }
            }
        }
    }
    const int code = handle_events(device, wait_ms);
    if (code < 0) {
        return libusb_status(code, false);
    }
    if (device.failure != 0) {
        const int failure = device.failure;
        device.failure = 0;
        return libusb_status(failure, false);
    }
    return FT_OK;
}

bool stop_receiving(open_device &device)
{
    device.receiving = false;
    for (const std::unique_ptr<in_transfer> &slot : device.transfers) {
        if (slot->in_flight) {
            // NOT_FOUND: it has completed and waits to be reaped.
            (void)libusb_cancel_transfer(slot->transfer);
        }
    }
    using steady = std::chrono::steady_clock;
    const steady::time_point limit = steady::now() + std::chrono::milliseconds(CANCEL_REAP_LIMIT_MS);
    while (any_in_flight(device)) {
        if (steady::now() >= limit || handle_events(device, CANCEL_REAP_LIMIT_MS) < 0) {
            return !any_in_flight(device);
        }
    }
    return true;
}

FT_STATUS start_receiving(open_device &device)
{
    device.receiving = true;
    for (const std::unique_ptr<in_transfer> &slot : device.transfers) {
        if (!slot->in_flight) {
            const int code = submit(*slot);
            if (code < 0) {
                return libusb_status(code, false);
            }
        }
    }
    return FT_OK;
}

FT_STATUS wait_for_received(open_device &device, std::size_t count)
{
    using steady = std::chrono::steady_clock;
    const steady::time_point deadline = steady::now() + std::chrono::milliseconds(device.read_timeout_ms);
    while (device.received.size() < count) {
        unsigned wait_ms = UNBOUNDED_WAIT_SLICE_MS;
        if (device.read_timeout_ms != 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now()).count();
            if (left <= 0) {
                break;
            }
            wait_ms = std::min<unsigned>(wait_ms, static_cast<unsigned>(left));
        }
        const FT_STATUS status = service(device, wait_ms);
        if (status != FT_OK) {
            return status;
        }
    }
    return FT_OK;
}

void end_receiving(open_device &device)
{
    if (stop_receiving(device)) {
        free_transfers(device);
        return;
    }
    // Still owned by the USB stack: left to it, told there is nobody to call.
    for (std::unique_ptr<in_transfer> &slot : device.transfers) {
        slot->owner = nullptr;
        (void)slot.release();
    }
    device.transfers.clear();
}

void sleep_putting_transfers_back(std::uint32_t milliseconds, void (*put_transfers_back)())
{
    take_precise_timer_slack();
    using steady = std::chrono::steady_clock;
    const steady::time_point deadline = steady::now() + std::chrono::milliseconds(milliseconds);
    if (milliseconds > SLEEP_PRECISE_TAIL_MS) {
        std::this_thread::sleep_until(deadline - std::chrono::milliseconds(SLEEP_PRECISE_TAIL_MS));
        put_transfers_back();
    }
    std::this_thread::sleep_until(deadline);
}

} // namespace d2xx_libftdi
