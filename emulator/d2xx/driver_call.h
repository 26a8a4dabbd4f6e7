// The wrapper every call of the emulated D2XX library goes through: on entry
// it counts the call, decides which of the scenario's driver faults (and
// whether the device's going away) applies to it, before the call does any
// work; on the way out it writes the call's trace record.
#ifndef EMU_DRIVER_CALL_H
#define EMU_DRIVER_CALL_H

#include <cstddef>
#include <cstdint>

#include "call_trace.h"
#include "d2xx.h"
#include "d2xx_bus.h"
#include "ftdi_chip.h"
#include "scenario.h"

namespace emu {

// One driver call from entry to its trace record. The scenario's faults are
// decided on entry, before the call does any work.
class driver_call {
  public:
    explicit driver_call(const char *name);

    bus_state &bus() { return bus_; }
    bool gone() const { return gone_; }
    std::uint32_t gone_status() const { return bus_.config.gone_status; }

    // A fault that replaces the whole call: the status comes back and nothing
    // is done or stored (a `nowrite` fault is this with status 0 by default).
    bool replaced() const { return fault_ != nullptr && !short_write() && !unterminated(); }
    // A fault on FT_Write other than `nowrite`: the write takes the fault's
    // `short` count of bytes (none for a plain status fault), says so through
    // its written count and returns the fault's status.
    bool short_write() const { return fault_ != nullptr && !fault_->no_write && record.call == "FT_Write"; }
    // An `unterminated` fault on FT_GetDeviceInfoDetail: the call does its
    // work, but fills its text fields to the last byte, and returns the
    // fault's status.
    bool unterminated() const
    {
        return fault_ != nullptr && fault_->unterminated && record.call == "FT_GetDeviceInfoDetail";
    }
    const call_fault &fault() const { return *fault_; }
    // For a fault whose effect depends on the call's own arguments.
    void fault_took_effect() { bus_.call_fault_took_effect[fault_index_] = true; }

    FT_STATUS injected();

    FT_STATUS finish(FT_STATUS status);

    // The open device behind `handle`, or null.
    open_device *find(FT_HANDLE handle) { return open_handles().find(handle); }

    // The common entry of every call on a handle: the chip the call goes on
    // to, or null when a fault, an unknown handle or a device that has gone
    // ended the call (with status()). On success driver_settings() is the
    // handle's open record.
    ftdi_chip *chip_for(FT_HANDLE handle);

    // The driver's record of the handle chip_for() accepted.
    d2xx_driver_settings &driver_settings() { return open_->settings; }

    // The status the call ended with.
    FT_STATUS status() const { return record.status; }

    trace_record record;

  private:
    bus_state &bus_;
    const call_fault *fault_ = nullptr;
    open_device *open_ = nullptr;
    std::size_t fault_index_ = 0;
    bool gone_ = false;
};

} // namespace emu

#endif
