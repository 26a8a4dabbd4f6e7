// The wrapper every emulated D2XX call goes through (driver_call.h): the
// scenario's driver faults decided on entry, the trace record on the way out.
#include "driver_call.h"

namespace emu {

driver_call::driver_call(const char *name) : bus_(attached_bus())
{
    record.call = name;
    const unsigned index = ++bus_.calls;
    const unsigned occurrence = ++bus_.calls_by_name[name];
    for (std::size_t at = 0; at < bus_.config.call_faults.size(); ++at) {
        const call_fault &candidate = bus_.config.call_faults[at];
        const bool selected = candidate.at != 0 ? candidate.at == index
                                                : candidate.call == name &&
                                                      (candidate.occurrence == 0 || candidate.occurrence == occurrence);
        if (selected) {
            fault_ = &candidate;
            // A short write takes effect only when it takes fewer bytes
            // than asked (FT_Write says so).
            if (!candidate.short_write) {
                bus_.call_fault_took_effect[at] = true;
            }
            fault_index_ = at;
            break;
        }
    }
    gone_ = bus_.config.gone_from_call != 0 && index >= bus_.config.gone_from_call;
    if (gone_) {
        bus_.gone_took_effect = true;
    }
}

FT_STATUS driver_call::injected()
{
    record.injected = true;
    return finish(fault_->status);
}

FT_STATUS driver_call::finish(FT_STATUS status)
{
    record.status = status;
    add_to_trace(record);
    return status;
}

ftdi_chip *driver_call::chip_for(FT_HANDLE handle)
{
    if (replaced()) {
        injected();
        return nullptr;
    }
    open_device *open = find(handle);
    if (open == nullptr) {
        finish(FT_INVALID_HANDLE);
        return nullptr;
    }
    if (gone()) {
        finish(gone_status());
        return nullptr;
    }
    open_ = open;
    return bus_.listed[open->device].chip;
}

} // namespace emu
