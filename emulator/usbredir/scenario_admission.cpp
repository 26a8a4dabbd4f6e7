#include "scenario_admission.h"

namespace emu {

namespace {

std::string call_fault_item(const call_fault &f)
{
    std::string text = "fault ";
    if (!f.call.empty()) {
        text += "call=" + f.call;
        if (f.occurrence != 0) {
            text += " n=" + std::to_string(f.occurrence);
        }
    } else {
        text += "at=" + std::to_string(f.at);
    }
    return text;
}

} // namespace

bool admit_on_usb(const scenario &s, std::string &item, std::string &reason)
{
    if (s.time != clock_kind::real) {
        item = "clock virtual";
        reason = "a real host runs on real time";
        return false;
    }
    if (s.devices.size() > 1) {
        item = "device (the second)";
        reason = "one usb-redir channel carries one device";
        return false;
    }
    if (!s.call_faults.empty()) {
        item = call_fault_item(s.call_faults.front());
        reason = "a USB device does not see the driver's calls";
        return false;
    }
    if (s.gone_from_call != 0) {
        item = "fault gone=" + std::to_string(s.gone_from_call);
        reason = "a USB device does not see the driver's calls; unplug it at a USB request instead";
        return false;
    }
    const ft232h_identity defaults;
    for (const device_config &device : s.devices) {
        if (device.identity.location != defaults.location) {
            item = "device location=" + std::to_string(device.identity.location);
            reason = "the host's bus gives the device its location";
            return false;
        }
    }
    return true;
}

} // namespace emu
