/*
 * Decides whether a scenario can run over a usb-redir channel. The checks of admit_on_usb come
 * first, then the ones of this face, and the first refusal ends the search, so item and reason
 * describe one obstacle even when there are several.
 */
#include "scenario_admission.h"

#include "usb_admission.h"

namespace emu {

bool admit_on_usbredir(const scenario &s, std::string &item, std::string &reason)
{
    if (!admit_on_usb(s, item, reason)) {
        // The hint is appended to the reason admit_on_usb gave, so that text stays in front.
        if (s.call_faults.empty() && s.gone_from_call != 0) {
            reason += "; unplug it at a USB request instead";
        }
        return false;
    }
    if (s.bus.on) {
        item = s.bus.item;
        reason = "the device is on the host's bus, which takes the time it takes";
        return false;
    }
    if (environment_value("FT232H_EMU_TRANSFER_COUNTS") != nullptr) {
        item = "FT232H_EMU_TRANSFER_COUNTS";
        reason = "the transfers are the host's, counted on its side";
        return false;
    }
    if (environment_value("FT232H_EMU_HOST_RECORD") != nullptr) {
        item = "FT232H_EMU_HOST_RECORD";
        reason = "the claims and kernel drivers are the host's, seen on its side";
        return false;
    }
    if (s.devices.size() > 1) {
        item = "device (the second)";
        reason = "one usb-redir channel carries one device";
        return false;
    }
    // With two or more devices refused above, this loop sees one at most.
    for (const device_config &device : s.devices) {
        if (device.location_given) {
            item = device.item;
            reason = "the host's bus gives the device its location";
            return false;
        }
    }
    return true;
}

} // namespace emu
