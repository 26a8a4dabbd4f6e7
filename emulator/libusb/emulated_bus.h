// The emulated USB bus of one process: the scenario's FT232H devices on the
// clock the scenario asks for, shared by the libusb-1.0 and libusb-0.1
// surfaces. Attached from the environment on first use (see scenario.h); a
// malformed scenario is reported on stderr and ends the process with status
// 64. One lock serialises every surface call; waits happen outside it.
#ifndef EMU_EMULATED_BUS_H
#define EMU_EMULATED_BUS_H

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "clock.h"
#include "ftdi_usb_device.h"
#include "scenario.h"

namespace emu {

class emulated_bus {
  public:
    // The process's bus, attached on first use.
    static emulated_bus &instance();

    std::mutex &lock() { return lock_; }
    clock &time() { return *time_; }
    std::size_t size() const { return devices_.size(); }
    ftdi_usb_device &device(std::size_t index) { return *devices_.at(index); }
    // Counts attachments from 1: what a host object was made for.
    unsigned attachment() const { return attachment_; }

    // For in-process tests: replaces the attached devices with the
    // scenario's. Handles and device lists of the old ones become invalid.
    void attach(const scenario &s);

    // Lets time pass until `when` (at most) with the lock released, so the
    // caller must hold it and must look at the devices afresh afterwards.
    void wait_until(std::unique_lock<std::mutex> &held, nanoseconds when);

  private:
    emulated_bus() = default;

    std::mutex lock_;
    std::unique_ptr<clock> time_;
    std::vector<std::unique_ptr<ftdi_usb_device>> devices_;
    unsigned attachment_ = 0;
};

} // namespace emu

#endif
