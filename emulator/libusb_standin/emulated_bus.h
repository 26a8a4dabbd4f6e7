// The emulated USB bus of one process: the scenario's FT232H devices on the
// clock the scenario asks for, shared by the libusb-1.0 and libusb-0.1
// faces. Attached from the environment on first use (see scenario.h); a
// malformed scenario is reported on stderr and ends the process with status
// 64. One lock serialises every face call; waits happen outside it. When
// Each device hangs where its location says (bus_place.h). When
// FT232H_EMU_TRANSFER_COUNTS names a file, the process's transfer counts are
// appended to it at exit, one `name value` a line.
//
// The bus also keeps the host's side of each device as a Linux host has it:
// the kernel's serial driver, ftdi_sio, holds every interface of every
// device from the moment it is attached, until a program detaches it (and
// holds it again once attached back). What programs did with the devices
// (opened, closed, claimed, released, detached, attached) is kept in order,
// and appended as it happens to the file FT232H_EMU_HOST_RECORD names, one
// event a line: "device N (VVVV:PPPP): EVENT", N counting the scenario's
// devices from 0. That file is the host's memory from one run to the next:
// as the kernel keeps a driver's binding after the program that changed it
// has gone, a run starts with ftdi_sio unbound from an interface that the
// record shows detached and never attached again (claims end with their
// program).
#ifndef EMU_EMULATED_BUS_H
#define EMU_EMULATED_BUS_H

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bus_place.h"
#include "clock.h"
#include "ftdi_usb_device.h"
#include "interface_claim.h"
#include "scenario.h"

namespace emu {

// How a synchronous bulk IN ended.
enum class bulk_read_end {
    complete,  // a short packet ended it or the buffer is full
    timed_out, // the time-out passed first (bytes may have come)
    no_device, // the device was pulled out or replaced
};

// The transfers hosts made on the bus, by kind: what the benchmarks and the
// tests count a tool's USB traffic by. Asynchronous transfers are counted
// when submitted.
struct transfer_counts {
    unsigned long long control = 0;
    unsigned long long bulk_out = 0;
    unsigned long long bulk_in_sync = 0;  // a caller blocked on each
    unsigned long long bulk_in_async = 0; // submitted, completed through the event handling
    // Asynchronous transfers submitted and not yet given back by a callback.
    unsigned long long pending = 0;
    // Asynchronous transfers still pending when their handle was closed, their
    // context ended or they were freed: a host that did not reap them.
    unsigned long long dropped = 0;
};

class emulated_bus {
  public:
    // The process's bus, attached on first use.
    static emulated_bus &instance();

    std::mutex &lock() { return lock_; }
    clock &time() { return *time_; }
    std::size_t size() const { return devices_.size(); }
    ftdi_usb_device &device(std::size_t index) { return *devices_.at(index); }
    // Where device `index` hangs: its bus, port path and address.
    const bus_place &place(std::size_t index) const { return places_.at(index); }
    // False once the device was pulled out (see unplug).
    bool present(std::size_t index) const { return index < devices_.size() && !unplugged_.at(index); }
    // Device `index` of attachment `attachment` as a host handle or device
    // object made then finds it; null once it was pulled out or replaced.
    ftdi_usb_device *find(std::size_t index, unsigned attachment);
    // Which host handle holds device `index`'s interface.
    interface_claim &claim(std::size_t index) { return claims_.at(index); }
    transfer_counts &counts() { return counts_; }
    // What each transfer costs, as the scenario set it.
    const bus_model &model() const { return model_; }
    // Counts attachments from 1: what a host object was made for.
    unsigned attachment() const { return attachment_; }

    // Adds an event to the host record for device `index`.
    void record(std::size_t index, const std::string &event);
    // The record's words for what happened to the kernel's serial driver,
    // each followed by the interface's number: written by both APIs, and read
    // back at start, where they carry the driver's bindings from one run to
    // the next.
    static constexpr const char *driver_detached = "detach ftdi_sio from interface ";
    static constexpr const char *driver_detached_with_claim = "detach ftdi_sio and claim interface ";
    // usbfs claims a free interface for a program's transfer on it, as its
    // kernel log says ("did not claim interface N before use").
    static constexpr const char *claimed_by_transfer = "claim interface before use ";
    static constexpr const char *driver_attached = "attach ftdi_sio to interface ";
    // Records the serial driver bound to every interface of device `index`,
    // as a new configuration's interfaces are.
    void record_drivers_attached(std::size_t index);
    // How the record's lines of device `index` start: "device N (VVVV:PPPP): ".
    std::string record_prefix(std::size_t index) const;
    const std::vector<std::string> &host_record() const { return host_record_; }

    // For in-process tests: replaces the attached devices with the
    // scenario's. Handles and device lists of the old ones become invalid.
    void attach(const scenario &s);
    // The same on `time` in place of the clock the scenario asks for.
    void attach(const scenario &s, std::unique_ptr<clock> time);
    // For in-process tests: pulls device `index` out, from any thread.
    // Its transfers end with "no device" from then on.
    void unplug(std::size_t index);

    // Bus time of one transfer: 0 without the bus model.
    nanoseconds transfer_time() const { return model_.on ? microseconds(model_.transfer_us) : 0; }
    // When a bulk IN requested at `requested` holds an empty answer from
    // (0: it does not).
    nanoseconds empty_in_held_from(nanoseconds requested) const { return model_.on ? requested : 0; }
    // Lets one transfer's bus time pass from `started`, the lock released.
    void take_bus_time(std::unique_lock<std::mutex> &held, nanoseconds started);

    // The synchronous transfers of both APIs, counted and taking their bus
    // time. The caller holds the lock and has checked its arguments.
    control_outcome control(std::unique_lock<std::mutex> &held, ftdi_usb_device &device, std::uint8_t request_type,
                            std::uint8_t request, std::uint16_t value, std::uint16_t index, std::uint8_t *data,
                            std::size_t length);
    // Both on the bulk endpoints of the device's interface `interface`.
    void bulk_write(std::unique_lock<std::mutex> &held, ftdi_usb_device &device, std::size_t interface,
                    const std::uint8_t *data, std::size_t length);
    // A bulk IN into buffer[0, length) from device `index` of `attachment`,
    // blocking until the chip's packets end it, `timeout_ms` passes (0: no
    // time-out) or the device goes. `filled` says how many bytes came,
    // status bytes included, however it ended.
    bulk_read_end bulk_read(std::unique_lock<std::mutex> &held, std::size_t index, unsigned attachment,
                            std::size_t interface, std::uint8_t *buffer, std::size_t length, unsigned timeout_ms,
                            std::size_t &filled);

    // One look at a bulk IN into buffer[0, length) on the device's interface
    // `interface`, `filled` bytes of it come so far: what both the blocking
    // read and the event handling of submitted transfers do each time they
    // look. True when it ended, `end` saying how (null `device`: it went;
    // a `deadline` of 0 never passes); false while it waits, `wake` then
    // lowered to when it may next end. The caller holds the lock.
    bool bulk_in_step(ftdi_usb_device *device, std::size_t interface, std::uint8_t *buffer, std::size_t length,
                      std::size_t &filled, nanoseconds held_from, nanoseconds deadline, bulk_read_end &end,
                      nanoseconds &wake);

    // Lets time pass until `when` (at most) with the lock released, so the
    // caller must hold it and must look at the devices afresh afterwards.
    void wait_until(std::unique_lock<std::mutex> &held, nanoseconds when);

  private:
    emulated_bus() = default;

    std::mutex lock_;
    std::unique_ptr<clock> time_;
    std::vector<std::unique_ptr<ftdi_usb_device>> devices_;
    std::vector<bus_place> places_;
    std::vector<bool> unplugged_;
    std::vector<interface_claim> claims_;
    std::vector<std::string> host_record_;
    transfer_counts counts_;
    bus_model model_;
    unsigned attachment_ = 0;
};

} // namespace emu

#endif
