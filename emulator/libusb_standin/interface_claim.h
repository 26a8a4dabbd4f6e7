// Which host handle may use a device's interface, and when its
// configuration may change: the rule both of the stand-in's APIs keep, as
// the operating system does for libusb. Which handle holds an interface is
// the host's state, not the device's: the bus keeps one interface_claim per
// device. Each API says the outcome in its own error codes.
#ifndef EMU_INTERFACE_CLAIM_H
#define EMU_INTERFACE_CLAIM_H

#include "ftdi_usb_device.h"

namespace emu {

// The host handle that holds each of the device's interfaces (two at most,
// an FT2232H's A and B); null when free.
struct interface_claim {
    const void *holder[2] = {nullptr, nullptr};
};

enum class claim_outcome {
    done,
    no_such_interface,     // not the device's interface, or the device is unconfigured
    no_such_configuration, // a configuration value the device does not have
    no_such_setting,       // an alternate setting the interface does not have
    not_claimed,           // the handle does not hold the interface
    busy,                  // another handle holds the interface
    configuration_in_use,  // an interface is claimed: the configuration stays
};

// `handle` takes interface `interface`; again by its holder is no change.
claim_outcome claim_interface(interface_claim &claim, const ftdi_usb_device &device, const void *handle, int interface);
// `handle` gives interface `interface` back.
claim_outcome release_interface(interface_claim &claim, const void *handle, int interface);
// Whether any handle holds any interface of the device.
bool any_claimed(const interface_claim &claim);
// The handle going away gives back what it held.
void release_on_close(interface_claim &claim, const void *handle);
// Selects configuration `value` (0: unconfigured): refused while an interface
// is claimed, unless it is the one already selected.
claim_outcome select_configuration(const interface_claim &claim, ftdi_usb_device &device, int value);
// Selects an alternate setting of an interface the handle holds.
claim_outcome select_alternate_setting(const interface_claim &claim, const void *handle, int interface, int setting);

} // namespace emu

#endif
