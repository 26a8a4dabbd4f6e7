#include "emulated_bus.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// An output file that did not take what was written to it, found at exit:
// the run's own status gives way to 64, after one line naming the file.
[[noreturn]] void output_file_failed(const char *what, const char *variable, int error)
{
    std::fprintf(stderr, "%s: cannot write the %s to %s: %s\n", standin_face().face, what, environment_value(variable),
                 std::strerror(error));
    std::fflush(nullptr);
    std::_Exit(refusal_status);
}

// Appends the process's counts. A file that does not take them whole ends
// the process with status 64: counts that went missing would read as a run
// that made no transfers. Registered first of the bus's own, so it runs
// after the record is closed.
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
        output_file_failed("transfer counts", transfer_counts_variable, error);
    }
}

[[noreturn]] void refuse(const std::string &item, const std::string &reason)
{
    refuse_item(standin_face(), item, reason);
}

// The file FT232H_EMU_HOST_RECORD names, opened at start as the counts' is.
// Each event is appended with one plain write as it happens, so that the
// record of a run a signal ended holds everything it did up to then.
std::FILE *g_record_file = nullptr;
// The error of the first write the file did not take whole (0: none).
int g_record_error = 0;

void append_to_host_record(const std::string &line)
{
    if (g_record_file == nullptr || g_record_error != 0) {
        return;
    }
    const int fd = ::fileno(g_record_file);
    const std::string text = line + '\n';
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            g_record_error = written < 0 ? errno : ENOSPC;
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

// A file that did not take the record whole ends the process with status
// 64 at exit, as for the counts: events that went missing would read as a
// run that did less than it did.
void close_host_record()
{
    if (g_record_file == nullptr) {
        return;
    }
    const bool closed = std::fclose(g_record_file) == 0;
    const int error = g_record_error != 0 ? g_record_error : errno;
    g_record_file = nullptr;
    if (g_record_error != 0 || !closed) {
        output_file_failed("host record", host_record_variable, error);
    }
}

// The output files' exit handlers, registered after the face's check of
// the faults at exit, so that they run before it: a run that check ends
// still leaves its counts and its record. The counts come last.
void register_output_files_at_exit()
{
    if (g_counts_file != nullptr) {
        std::atexit(write_transfer_counts);
    }
    if (g_record_file != nullptr) {
        std::atexit(close_host_record);
    }
}

// What the record already holds when the process starts: the events of the
// runs before it on the same host. Read through a descriptor of its own,
// and only when it is the very file the record is appended to.
std::string earlier_host_record(const char *path)
{
    std::string text;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    struct stat read_side {};
    struct stat write_side {};
    if (::fstat(fd, &read_side) == 0 && ::fstat(::fileno(g_record_file), &write_side) == 0 &&
        S_ISREG(read_side.st_mode) && read_side.st_dev == write_side.st_dev && read_side.st_ino == write_side.st_ino) {
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            text.append(chunk, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return text;
}

// The kernel keeps the serial driver's bindings from one program to the
// next; claims end with the program that held them. So a run starts with
// ftdi_sio where the runs before it on the record left it: unbound on an
// interface a run detached it from and nobody attached it to again (a run a
// signal ended after its open, say), bound everywhere else. Lines of a
// device that is not the one at that place now are not its history.
void take_driver_bindings(emulated_bus &bus, const std::string &earlier)
{
    const std::string detached[] = {emulated_bus::driver_detached, emulated_bus::driver_detached_with_claim};
    const std::string attached = emulated_bus::driver_attached;
    std::vector<std::string> prefixes;
    for (std::size_t index = 0; index < bus.size(); ++index) {
        prefixes.push_back(bus.record_prefix(index));
    }
    std::size_t start = 0;
    while (start < earlier.size()) {
        std::size_t end = earlier.find('\n', start);
        if (end == std::string::npos) {
            end = earlier.size();
        }
        const std::string line = earlier.substr(start, end - start);
        start = end + 1;
        for (std::size_t index = 0; index < bus.size(); ++index) {
            const std::string &prefix = prefixes[index];
            if (line.compare(0, prefix.size(), prefix) != 0) {
                continue;
            }
            const std::string event = line.substr(prefix.size());
            // The interface's number, one digit; none the device cannot have.
            const std::size_t interface = static_cast<unsigned char>(event.empty() ? 0 : event.back()) - '0';
            if (event.empty() || interface >= bus.device(index).interface_count()) {
                continue;
            }
            const std::string named = event.substr(0, event.size() - 1);
            if (named == attached) {
                bus.claim(index).serial_driver[interface] = true;
            } else if (named == detached[0] || named == detached[1]) {
                bus.claim(index).serial_driver[interface] = false;
            }
        }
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
        }
        const char *record = environment_value(host_record_variable);
        if (record != nullptr) {
            std::string problem;
            g_record_file = open_output_file(record, "a", problem);
            if (g_record_file == nullptr) {
                refuse(std::string(host_record_variable) + "=" + record, "cannot open it: " + problem);
            }
        }
        const scenario s = start_face(standin_face(), faults_without_effect);
        register_output_files_at_exit();
        // Never destroyed: peers may still call in from their own exit
        // handlers after static destructors ran.
        auto *created = new emulated_bus();
        created->attach(s);
        if (record != nullptr) {
            take_driver_bindings(*created, earlier_host_record(record));
        }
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

std::string emulated_bus::record_prefix(std::size_t index) const
{
    const ftdi_identity &identity = devices_.at(index)->identity();
    char device[48];
    std::snprintf(device, sizeof device, "device %zu (%04x:%04x): ", index, identity.vendor_id, identity.product_id);
    return device;
}

void emulated_bus::record(std::size_t index, const std::string &event)
{
    host_record_.push_back(record_prefix(index) + event);
    append_to_host_record(host_record_.back());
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
