#include "emulated_bus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "usb_admission.h"

namespace emu {

namespace {

void write_transfer_counts()
{
    const char *path = std::getenv("FT232H_EMU_TRANSFER_COUNTS");
    if (path == nullptr || *path == '\0') {
        return;
    }
    emulated_bus &bus = emulated_bus::instance();
    transfer_counts counts;
    {
        std::lock_guard<std::mutex> held(bus.lock());
        counts = bus.counts();
    }
    std::FILE *out = std::fopen(path, "a");
    if (out == nullptr) {
        std::fprintf(stderr, "ft232h-emu: cannot write the transfer counts to %s\n", path);
        return;
    }
    std::fprintf(
        out, "control %llu\nbulk_out %llu\nbulk_in_sync %llu\nbulk_in_async %llu\npending %llu\ndropped %llu\n",
        counts.control, counts.bulk_out, counts.bulk_in_sync, counts.bulk_in_async, counts.pending, counts.dropped);
    std::fclose(out);
}

// What a USB device cannot honour (usb_admission.h), and the call trace,
// which records the driver's calls: refused at start, naming the item, so
// that a test built on one cannot pass wrongly.
void refuse_what_usb_cannot_see(const scenario &s)
{
    std::string item;
    std::string reason;
    const char *trace = std::getenv("FT232H_EMU_TRACE");
    if (admit_on_usb(s, item, reason) && trace != nullptr && *trace != '\0') {
        item = "FT232H_EMU_TRACE";
        reason = "it traces the driver's calls, which a USB device does not see";
    }
    if (!item.empty()) {
        std::fprintf(stderr, "ft232h-emu: \"%s\" is refused by the stand-in libusb: %s\n", item.c_str(),
                     reason.c_str());
        std::exit(64);
    }
}

// At exit, every reply fault that never took effect is said on standard
// error, as the emulated D2XX library does.
void report_faults_without_effect()
{
    emulated_bus &bus = emulated_bus::instance();
    std::lock_guard<std::mutex> held(bus.lock());
    for (std::size_t index = 0; index < bus.size(); ++index) {
        say_faults_without_effect(bus.device(index).chip().faults_without_effect());
    }
}

} // namespace

emulated_bus &emulated_bus::instance()
{
    static emulated_bus *bus = [] {
        scenario s;
        std::string error;
        if (!scenario_from_environment(s, error)) {
            std::fprintf(stderr, "ft232h-emu: scenario: %s\n", error.c_str());
            std::exit(64);
        }
        refuse_what_usb_cannot_see(s);
        // Never destroyed: peers may still call in from their own exit
        // handlers after static destructors ran.
        auto *created = new emulated_bus();
        created->attach(s);
        const char *counts = std::getenv("FT232H_EMU_TRANSFER_COUNTS");
        if (counts != nullptr && *counts != '\0') {
            std::atexit(write_transfer_counts);
        }
        std::atexit(report_faults_without_effect);
        return created;
    }();
    return *bus;
}

void emulated_bus::attach(const scenario &s)
{
    board made = make_board(s.devices, s.time);
    std::vector<std::unique_ptr<ftdi_usb_device>> devices;
    for (std::size_t i = 0; i < made.chips.size(); ++i) {
        // Addresses from 2 up (the root hub has 1), one hub port each.
        devices.push_back(std::make_unique<ftdi_usb_device>(std::move(made.chips[i]), static_cast<std::uint8_t>(2 + i),
                                                            static_cast<std::uint8_t>(1 + i)));
    }
    // The chips hold the old clock: they go first.
    devices_ = std::move(devices);
    unplugged_.assign(devices_.size(), false);
    claims_.assign(devices_.size(), interface_claim{});
    time_ = std::move(made.time);
    model_ = s.bus;
    counts_ = transfer_counts{};
    ++attachment_;
}

void emulated_bus::unplug(std::size_t index)
{
    std::lock_guard<std::mutex> held(lock_);
    if (index < unplugged_.size()) {
        unplugged_[index] = true;
    }
}

ftdi_usb_device *emulated_bus::find(std::size_t index, unsigned attachment)
{
    if (attachment != attachment_ || !present(index)) {
        return nullptr;
    }
    return devices_[index].get();
}

control_outcome emulated_bus::control(std::unique_lock<std::mutex> &held, ftdi_usb_device &device,
                                      std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                                      std::uint16_t index, std::uint8_t *data, std::size_t length)
{
    const nanoseconds started = time_->now();
    const control_outcome outcome = device.control(request_type, request, value, index, data, length);
    ++counts_.control;
    take_bus_time(held, started);
    return outcome;
}

void emulated_bus::bulk_write(std::unique_lock<std::mutex> &held, ftdi_usb_device &device, const std::uint8_t *data,
                              std::size_t length)
{
    const nanoseconds started = time_->now();
    device.bulk_out(data, length);
    ++counts_.bulk_out;
    take_bus_time(held, started);
}

bulk_read_end emulated_bus::bulk_read(std::unique_lock<std::mutex> &held, std::size_t index, unsigned attachment,
                                      std::uint8_t *buffer, std::size_t length, unsigned timeout_ms,
                                      std::size_t &filled)
{
    filled = 0;
    const nanoseconds started = time_->now();
    const nanoseconds deadline = timeout_ms == 0 ? 0 : started + milliseconds(timeout_ms);
    const nanoseconds held_from = empty_in_held_from(started);
    ++counts_.bulk_in_sync;
    take_bus_time(held, started);
    for (;;) {
        // Looked up afresh after every wait: the lock was released.
        ftdi_usb_device *device = find(index, attachment);
        if (device == nullptr) {
            return bulk_read_end::no_device;
        }
        if (device->bulk_in(buffer, length, filled, held_from)) {
            return bulk_read_end::complete;
        }
        if (deadline != 0 && time_->now() >= deadline) {
            return bulk_read_end::timed_out;
        }
        nanoseconds wake = device->next_in_event(held_from);
        if (deadline != 0) {
            wake = std::min(wake, deadline);
        }
        wait_until(held, wake);
    }
}

void emulated_bus::take_bus_time(std::unique_lock<std::mutex> &held, nanoseconds started)
{
    if (transfer_time() != 0) {
        wait_until(held, started + transfer_time());
    }
}

void emulated_bus::wait_until(std::unique_lock<std::mutex> &held, nanoseconds when)
{
    nanoseconds now = time_->now();
    if (when <= now) {
        return;
    }
    clock &time = *time_;
    held.unlock();
    time.sleep_for(when - now);
    held.lock();
}

} // namespace emu
