#include "emulated_bus.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bus_place.h"
#include "usb_admission.h"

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
        std::fprintf(stderr, "ft232h-emu: cannot write the transfer counts to %s: %s\n",
                     environment_value("FT232H_EMU_TRANSFER_COUNTS"), std::strerror(error));
        std::fflush(nullptr);
        std::_Exit(64);
    }
}

[[noreturn]] void refuse(const std::string &item, const std::string &reason)
{
    std::fprintf(stderr, "ft232h-emu: \"%s\" is refused by the stand-in libusb: %s\n", item.c_str(), reason.c_str());
    std::exit(64);
}

void refuse_what_usb_cannot_see(const scenario &s)
{
    std::string item;
    std::string reason;
    if (!admit_on_usb(s, item, reason)) {
        refuse(item, reason);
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
        const std::vector<std::string> unused = bus.device(index).chip().faults_without_effect();
        items.insert(items.end(), unused.begin(), unused.end());
    }
    return items;
}

} // namespace

emulated_bus &emulated_bus::instance()
{
    static emulated_bus *bus = [] {
        const char *counts = environment_value("FT232H_EMU_TRANSFER_COUNTS");
        if (counts != nullptr) {
            std::string problem;
            g_counts_file = open_output_file(counts, "a", problem);
            if (g_counts_file == nullptr) {
                refuse("FT232H_EMU_TRANSFER_COUNTS=" + std::string(counts), "cannot open it: " + problem);
            }
            std::atexit(write_transfer_counts);
        }
        const scenario s = start_face("ft232h-emu", faults_without_effect);
        refuse_what_usb_cannot_see(s);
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
    for (std::size_t i = 0; i < made.chips.size(); ++i) {
        devices.push_back(
            std::make_unique<ftdi_usb_device>(std::move(made.chips[i]), places[i].address, places[i].ports.back()));
    }
    // The chips hold the old clock: they go first.
    devices_ = std::move(devices);
    places_ = std::move(places);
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
