#include "usb_admission.h"

#include <cstdlib>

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
        const char *clock = std::getenv("FT232H_EMU_CLOCK");
        item = clock != nullptr && *clock != '\0' ? std::string("FT232H_EMU_CLOCK=") + clock : "clock virtual";
        reason = "a real host runs on real time";
        return false;
    }
    return true;
}

} // namespace emu
