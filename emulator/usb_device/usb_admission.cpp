/*
 * Tests the scenario for call faults, a departure counted in calls and a clock other than the real
 * one, then the environment for the trace variable, and stops at the first hit; on success `item`
 * and `reason` stay untouched.
 */
#include "usb_admission.h"

namespace emu {

bool admit_on_usb(const scenario &s, std::string &item, std::string &reason)
{
    if (!s.call_faults.empty()) {
        item = s.call_faults.front().item;
        reason = "a USB device does not see the driver's calls";
        return false;
    }
    if (s.gone_from_call != 0) {
        item = s.gone_item;
        reason = "a USB device does not see the driver's calls";
        return false;
    }
    if (s.time != clock_kind::real) {
        item = s.clock_item;
        reason = "a real host runs on real time";
        return false;
    }
    if (environment_value("FT232H_EMU_TRACE") != nullptr) {
        item = "FT232H_EMU_TRACE";
        reason = "it traces the driver's calls, which a USB device does not see";
        return false;
    }
    return true;
}

} // namespace emu
