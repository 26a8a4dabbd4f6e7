#include "face_capabilities.h"

#include "emulator_environment.h"

namespace emu {

namespace {

// What no USB device can see: the driver's calls are made above it, and a
// real host's programs sleep on real time.
constexpr const char not_on_usb_calls[] = "a USB device does not see the driver's calls";
constexpr const char not_on_usb_clock[] = "a real host runs on real time";
constexpr const char not_on_usb_trace[] = "it traces the driver's calls, which a USB device does not see";

} // namespace

const face_row &d2xx_face()
{
    // The D2XX library makes the driver's calls, so it takes their faults
    // and traces them; it has no USB bus under it, so nothing of one.
    static const face_row row{
        "ft232h-emu",
        "the emulated D2XX library",
        "",
        {{
            {face_item::bus_model, "it has no USB bus to time"},
            {face_item::transfer_counts, "it makes no USB transfers to count"},
            {face_item::host_record, "it has no USB host whose claims and drivers to record"},
            {face_item::usb_unplug,
             "it names where the usbredir server pulls its device out; fault gone= takes the device away here"},
#ifdef _WIN32
            // The Windows program waits on kernel32's timers, which the
            // model's clock cannot see: on virtual time the chip would never
            // move on.
            {face_item::virtual_clock,
             "on Windows the program waits on the system's timers; only clock real runs here"},
#else
            {face_item::virtual_clock, nullptr},
#endif
            // Its caller sees the strings the driver made of the descriptors,
            // never the descriptors.
            {face_item::string_faults, "its caller does not see USB descriptors"},
            {face_item::call_faults, nullptr},
            {face_item::gone, nullptr},
            {face_item::call_trace, nullptr},
            {face_item::second_device, nullptr},
            {face_item::location, nullptr},
            // The driver lists the strings a blank chip shows, without a
            // serial number.
            {face_item::blank_eeprom, nullptr},
        }},
    };
    return row;
}

const face_row &standin_face()
{
    // A process's own USB bus: its timing, counts and host record are the
    // stand-in's, and it hangs each device where its location says.
    static const face_row row{
        "ft232h-emu",
        "the stand-in libusb",
        "",
        {{
            {face_item::call_faults, not_on_usb_calls},
            {face_item::gone, not_on_usb_calls},
            {face_item::virtual_clock, not_on_usb_clock},
            {face_item::call_trace, not_on_usb_trace},
            {face_item::usb_unplug,
             "it names where the usbredir server pulls its device out, which a process's own bus cannot do"},
            {face_item::bus_model, nullptr},
            {face_item::transfer_counts, nullptr},
            {face_item::host_record, nullptr},
            {face_item::string_faults, nullptr},
            {face_item::second_device, nullptr},
            {face_item::location, nullptr},
            {face_item::blank_eeprom, nullptr},
        }},
    };
    return row;
}

const face_row &usbredir_face()
{
    // One device on one usb-redir channel, on the host's bus: the host gives
    // it its place and time, and counts and records on its own side.
    static const face_row row{
        "ft232h-emu usbredir",
        "the usbredir face",
        "scenario item ",
        {{
            {face_item::call_faults, not_on_usb_calls},
            {face_item::gone, "a USB device does not see the driver's calls; unplug it at a USB request instead"},
            {face_item::virtual_clock, not_on_usb_clock},
            {face_item::call_trace, not_on_usb_trace},
            {face_item::bus_model, "the device is on the host's bus, which takes the time it takes"},
            {face_item::transfer_counts, "the transfers are the host's, counted on its side"},
            {face_item::host_record, "the claims and kernel drivers are the host's, seen on its side"},
            {face_item::second_device, "one usb-redir channel carries one device"},
            {face_item::location, "the host's bus gives the device its location"},
            {face_item::usb_unplug, nullptr},
            {face_item::string_faults, nullptr},
            {face_item::blank_eeprom, nullptr},
        }},
    };
    return row;
}

bool asks_for(face_item item, const scenario &s, std::string &written)
{
    const char *variable = nullptr;
    switch (item) {
    case face_item::call_faults:
        if (s.call_faults.empty()) {
            return false;
        }
        written = s.call_faults.front().item;
        return true;
    case face_item::gone:
        if (s.gone_from_call == 0) {
            return false;
        }
        written = s.gone_item;
        return true;
    case face_item::virtual_clock:
        if (s.time == clock_kind::real) {
            return false;
        }
        written = s.clock_item;
        return true;
    case face_item::bus_model:
        if (!s.bus.on) {
            return false;
        }
        written = s.bus.item;
        return true;
    case face_item::string_faults:
        for (const device_config &device : s.devices) {
            if (!device.identity.string_faults.empty()) {
                written = device.identity.string_faults.front().item;
                return true;
            }
        }
        return false;
    case face_item::second_device:
        if (s.devices.size() < 2) {
            return false;
        }
        written = "device (the second)";
        return true;
    case face_item::location:
        for (const device_config &device : s.devices) {
            if (device.location_given) {
                written = device.item;
                return true;
            }
        }
        return false;
    case face_item::blank_eeprom:
        for (const device_config &device : s.devices) {
            if (device.identity.blank_eeprom) {
                written = "eeprom blank";
                return true;
            }
        }
        return false;
    case face_item::call_trace:
        variable = trace_variable;
        break;
    case face_item::transfer_counts:
        variable = transfer_counts_variable;
        break;
    case face_item::host_record:
        variable = host_record_variable;
        break;
    case face_item::usb_unplug:
        variable = usb_unplug_variable;
        break;
    }
    if (variable == nullptr || environment_value(variable) == nullptr) {
        return false;
    }
    written = variable;
    return true;
}

bool admit_on_face(const face_row &row, const scenario &s, std::string &item, std::string &reason)
{
    for (const face_rule &rule : row.rules) {
        if (rule.refused_because != nullptr && asks_for(rule.item, s, item)) {
            reason = rule.refused_because;
            return false;
        }
    }
    return true;
}

} // namespace emu
