// What every D2XX backend of ours decides alike, written once: which
// arguments a call refuses, and the table of open handles. The emulated
// library (and with it the emulated FTD2XX.dll) and the libftdi1 layer both
// build on it, so a caller meets one behaviour whichever is linked. The
// program itself knows only d2xx.h.
#ifndef PPC405_D2XX_BACKEND_H
#define PPC405_D2XX_BACKEND_H

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "d2xx.h"

namespace d2xx_backend {

// ---------------------------------------------------------------------------
// Argument rules: FT_OK, or the status that refuses the call. Each is checked
// after the handle, before the call does anything or stores anything.
// ---------------------------------------------------------------------------

// USB transfer sizes run from one byte to 64 KiB; 0 would leave a transfer
// loop without progress.
const FT_ULONG LARGEST_TRANSFER_SIZE = 65536;

inline FT_STATUS usb_parameters_status(FT_ULONG in_transfer_size, FT_ULONG out_transfer_size)
{
    const bool in_ok = in_transfer_size != 0 && in_transfer_size <= LARGEST_TRANSFER_SIZE;
    const bool out_ok = out_transfer_size != 0 && out_transfer_size <= LARGEST_TRANSFER_SIZE;
    return in_ok && out_ok ? static_cast<FT_STATUS>(FT_OK) : static_cast<FT_STATUS>(FT_INVALID_PARAMETER);
}

// The latency timer runs from 1 to 255 ms; 0 is no setting.
inline FT_STATUS latency_timer_status(FT_UCHAR latency_ms)
{
    return latency_ms != 0 ? static_cast<FT_STATUS>(FT_OK) : static_cast<FT_STATUS>(FT_INVALID_PARAMETER);
}

// One of the four modes, never a combination.
inline FT_STATUS flow_control_status(FT_USHORT flow_control)
{
    switch (flow_control) {
    case FT_FLOW_NONE:
    case FT_FLOW_RTS_CTS:
    case FT_FLOW_DTR_DSR:
    case FT_FLOW_XON_XOFF:
        return FT_OK;
    default:
        return FT_INVALID_PARAMETER;
    }
}

// RX, TX, both or neither; any other bit is refused.
inline FT_STATUS purge_mask_status(FT_ULONG mask)
{
    const FT_ULONG known = FT_PURGE_RX | FT_PURGE_TX;
    return (mask & ~known) == 0 ? static_cast<FT_STATUS>(FT_OK) : static_cast<FT_STATUS>(FT_INVALID_PARAMETER);
}

// FT_Write and FT_Read: somewhere to put the count, and a buffer unless the
// count is 0.
inline FT_STATUS transfer_arguments_status(const void *buffer, FT_DWORD count, const FT_DWORD *done)
{
    return done != nullptr && (buffer != nullptr || count == 0) ? static_cast<FT_STATUS>(FT_OK)
                                                                : static_cast<FT_STATUS>(FT_INVALID_PARAMETER);
}

// FT_GetQueueStatus: somewhere to put the count.
inline FT_STATUS queue_status_arguments_status(const FT_DWORD *waiting)
{
    return waiting != nullptr ? static_cast<FT_STATUS>(FT_OK) : static_cast<FT_STATUS>(FT_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------
// Open handles
// ---------------------------------------------------------------------------

// The open records of a backend, each behind a handle of its own. A handle is
// a number drawn once from a count that only goes up, not the record's
// address: a closed handle never names anything again, not even a record
// opened later at the same address, so a caller's stale handle gets
// FT_INVALID_HANDLE rather than driving another open. The count outlives
// clear(), so a backend that drops every record keeps the rule.
template <typename record> class handle_table {
  public:
    explicit handle_table(std::uintptr_t first_handle = 1) : next_(first_handle) {}

    // False once every handle value has been drawn: an open must then fail
    // (FT_INSUFFICIENT_RESOURCES) rather than issue one a second time.
    bool can_issue() const { return next_ != 0; }

    // Takes `open` into the table under a new handle; can_issue() must hold.
    FT_HANDLE add(std::unique_ptr<record> open)
    {
        const std::uintptr_t value = next_++;
        entries_.emplace_back(value, std::move(open));
        return to_handle(value);
    }

    // The record behind `handle`, or null for a handle that is not open.
    record *find(FT_HANDLE handle) const
    {
        for (const entry &e : entries_) {
            if (to_handle(e.first) == handle) {
                return e.second.get();
            }
        }
        return nullptr;
    }

    // The handle of the first record `matches` accepts, or null.
    template <typename predicate> FT_HANDLE find_handle(predicate &&matches) const
    {
        for (const entry &e : entries_) {
            if (matches(*e.second)) {
                return to_handle(e.first);
            }
        }
        return nullptr;
    }

    // Takes the record out of the table; its handle is dead from here on.
    // Null for a handle that is not open.
    std::unique_ptr<record> remove(FT_HANDLE handle)
    {
        for (auto at = entries_.begin(); at != entries_.end(); ++at) {
            if (to_handle(at->first) == handle) {
                std::unique_ptr<record> open = std::move(at->second);
                entries_.erase(at);
                return open;
            }
        }
        return nullptr;
    }

    bool empty() const { return entries_.empty(); }

    // Drops every record; no handle issued so far becomes valid again.
    void clear() { entries_.clear(); }

  private:
    using entry = std::pair<std::uintptr_t, std::unique_ptr<record>>;

    // A handle is an opaque number to its caller and to us alike: nothing
    // ever reads through it, so the pointer it is carried in points nowhere.
    static FT_HANDLE to_handle(std::uintptr_t value)
    {
        return reinterpret_cast<FT_HANDLE>(value); // NOLINT(performance-no-int-to-ptr)
    }

    std::uintptr_t next_;
    std::vector<entry> entries_;
};

} // namespace d2xx_backend

#endif
