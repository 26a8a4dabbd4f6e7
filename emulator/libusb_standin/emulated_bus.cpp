#include "emulated_bus.h"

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
        say_faults_without_effect(bus.device(index).faults_without_effect());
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
