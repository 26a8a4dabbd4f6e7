#include "emulated_bus.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "bus_place.h"
#include "emulator_environment.h"
#include "face.h"
#include "output_file.h"

namespace emu {

namespace {

// The file FT232H_EMU_TRANSFER_COUNTS names, opened at start so that a
// path that cannot take the counts is refused before the run.
std::FILE *g_counts_file = nullptr;

// The bus once made: what the exit handlers look at (a process refused at
// start has none, and must not start making one from an exit handler).
emulated_bus *g_made = nullptr;

// Appends the process's counts. A file that does not take them whole ends
// the process with status 64: counts that went missing would read as a run
// that made no transfers. Registered first, so it runs after every other
// exit handler of the bus.
void write_transfer_counts()
{
    if (g_made == nullptr || g_counts_file == nullptr) {
        return;
    }
    emulated_bus &bus = *g_made;
    transfer_counts counts;
    {
        std::lock_guard<std::mutex> held(bus.lock());
        counts = bus.counts();
    }
    const int written = std::fprintf(
        g_counts_file,
        "control %llu\nbulk_out %llu\nbulk_in_sync %llu\nbulk_in_async %llu\npending %llu\ndropped %llu\n",
        counts.control, counts.bulk_out, counts.bulk_in_sync, counts.bulk_in_async, counts.pending, counts.dropped);
    const bool flushed = std::fflush(g_counts_file) == 0;
    const int error = errno;
    const bool closed = std::fclose(g_counts_file) == 0;
    g_counts_file = nullptr;
    if (written < 0 || !flushed || !closed) {
        std::fprintf(stderr, "%s: cannot write the transfer counts to %s: %s\n", standin_face().face,
                     environment_value(transfer_counts_variable), std::strerror(error));
        std::fflush(nullptr);
        std::_Exit(refusal_status);
    }
}

[[noreturn]] void refuse(const std::string &item, const std::string &reason)
{
    refuse_item(standin_face(), item, reason);
}

// The file FT232H_EMU_HOST_RECORD names, opened at start as the counts' is.
std::FILE *g_record_file = nullptr;

// Appends what programs did with the devices; a file that does not take it
// whole ends the process with status 64, as for the counts.
void write_host_record()
{
    if (g_made == nullptr || g_record_file == nullptr) {
        return;
    }
    emulated_bus &bus = *g_made;
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> held(bus.lock());
        lines = bus.host_record();
    }
    bool written = true;
    for (const std::string &line : lines) {
        written = std::fprintf(g_record_file, "%s\n", line.c_str()) >= 0 && written;
    }
    const bool flushed = std::fflush(g_record_file) == 0;
    const int error = errno;
    const bool closed = std::fclose(g_record_file) == 0;
    g_record_file = nullptr;
    if (!written || !flushed || !closed) {
        std::fprintf(stderr, "%s: cannot write the host record to %s: %s\n", standin_face().face,
                     environment_value(host_record_variable), std::strerror(error));
        std::fflush(nullptr);
        std::_Exit(refusal_status);
    }
}

// The reply faults that never took effect, said at exit as by every face.
std::vector<std::string> faults_without_effect()
{
    std::vector<std::string> items;
    if (g_made == nullptr) {
        return items;
    }
    emulated_bus &bus = *g_made;
    std::lock_guard<std::mutex> held(bus.lock());
    for (std::size_t index = 0; index < bus.size(); ++index) {
        const std::vector<std::string> unused = bus.device(index).faults_without_effect();
        items.insert(items.end(), unused.begin(), unused.end());
    }
    return items;
}

} // namespace

emulated_bus &emulated_bus::instance()
{
    static emulated_bus *bus = [] {
        const char *counts = environment_value(transfer_counts_variable);
        if (counts != nullptr) {
            std::string problem;
            g_counts_file = open_output_file(counts, "a", problem);
            if (g_counts_file == nullptr) {
                refuse(std::string(transfer_counts_variable) + "=" + counts, "cannot open it: " + problem);
            }
            std::atexit(write_transfer_counts);
        }
        const char *record = environment_value(host_record_variable);
        if (record != nullptr) {
            std::string problem;
            g_record_file = open_output_file(record, "a", problem);
            if (g_record_file == nullptr) {
                refuse(std::string(host_record_variable) + "=" + record, "cannot open it: " + problem);
            }
            std::atexit(write_host_record);
        }
        const scenario s = start_face(standin_face(), faults_without_effect);
        // Never destroyed: peers may still call in from their own exit
        // handlers after static destructors ran.
        auto *created = new emulated_bus();
        created->attach(s);
        g_made = created;
        return created;
    }();
    return *bus;
}

void emulated_bus::attach(const scenario &s)
{
    std::vector<bus_place> places;
    std::string item;
    std::string reason;
    if (!places_on_bus(s.devices, places, item, reason)) {
        refuse(item, reason);
    }
    board made = make_board(s.devices, s.time);
    std::vector<std::unique_ptr<ftdi_usb_device>> devices;
    for (std::size_t i = 0; i < made.devices.size(); ++i) {
        devices.push_back(
            std::make_unique<ftdi_usb_device>(std::move(made.devices[i]), places[i].address, places[i].ports.back()));
    }
    // The chips hold the old clock: they go first.
    devices_ = std::move(devices);
    places_ = std::move(places);
    unplugged_.assign(devices_.size(), false);
    claims_.assign(devices_.size(), interface_claim{});
    host_record_.clear();
    time_ = std::move(made.time);
    model_ = s.bus;
    counts_ = transfer_counts{};
    ++attachment_;
}

void emulated_bus::record(std::size_t index, const std::string &event)
{
    const ft232h_identity &identity = devices_.at(index)->identity();
    char device[48];
    std::snprintf(device, sizeof device, "device %zu (%04x:%04x): ", index, identity.vendor_id, identity.product_id);
    host_record_.push_back(device + event);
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

void emulated_bus::bulk_write(std::unique_lock<std::mutex> &held, ftdi_usb_device &device, std::size_t interface,
                              const std::uint8_t *data, std::size_t length)
{
    const nanoseconds started = time_->now();
    device.bulk_out(data, length, interface);
    ++counts_.bulk_out;
    take_bus_time(held, started);
}

bulk_read_end emulated_bus::bulk_read(std::unique_lock<std::mutex> &held, std::size_t index, unsigned attachment,
                                      std::size_t interface, std::uint8_t *buffer, std::size_t length,
                                      unsigned timeout_ms, std::size_t &filled)
{
    filled = 0;
    const nanoseconds started = time_->now();
    const nanoseconds deadline = timeout_ms == 0 ? 0 : started + milliseconds(timeout_ms);
    const nanoseconds held_from = empty_in_held_from(started);
    ++counts_.bulk_in_sync;
    take_bus_time(held, started);
    for (;;) {
        // Looked up afresh after every wait: the lock was released.
        bulk_read_end end = bulk_read_end::complete;
        nanoseconds wake = std::numeric_limits<nanoseconds>::max();
        if (bulk_in_step(find(index, attachment), interface, buffer, length, filled, held_from, deadline, end, wake)) {
            return end;
        }
        wait_until(held, wake);
    }
}

bool emulated_bus::bulk_in_step(ftdi_usb_device *device, std::size_t interface, std::uint8_t *buffer,
                                std::size_t length, std::size_t &filled, nanoseconds held_from, nanoseconds deadline,
                                bulk_read_end &end, nanoseconds &wake)
{
    if (device == nullptr) {
        end = bulk_read_end::no_device;
        return true;
    }
    if (device->bulk_in(buffer, length, filled, held_from, interface)) {
        end = bulk_read_end::complete;
        return true;
    }
    if (deadline != 0 && time_->now() >= deadline) {
        end = bulk_read_end::timed_out;
        return true;
    }
    wake = std::min(wake, device->next_in_event(held_from, interface));
    if (deadline != 0) {
        wake = std::min(wake, deadline);
    }
    return false;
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
