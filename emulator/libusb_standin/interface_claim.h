// Which host handle may use a device's interface, and when its
// configuration may change: the rule both of the stand-in's APIs keep, as
// the operating system does for libusb. Which handle holds an interface is
// the host's state, not the device's: the bus keeps one interface_claim per
// device. Each API says the outcome in its own error codes.
#ifndef EMU_INTERFACE_CLAIM_H
#define EMU_INTERFACE_CLAIM_H

#include <cstddef>
#include <cstdint>

#include "ftdi_usb_device.h"

namespace emu {

// The host handle that holds each of the device's interfaces (as many as a
// chip kind has at most); null when free. And whether the kernel's serial
// driver, ftdi_sio, holds it: as on a Linux host, from the device's arrival
// until a program detaches it; a claim is refused while it does.
struct interface_claim {
    const void *holder[max_interfaces] = {};
    bool serial_driver[max_interfaces] = {true, true, true, true};
    static_assert(max_interfaces == 4, "the serial driver starts out holding every interface");
};

enum class claim_outcome {
    done,
    no_such_interface,     // not the device's interface, or the device is unconfigured
    no_such_configuration, // a configuration value the device does not have
    no_such_setting,       // an alternate setting the interface does not have
    not_claimed,           // the handle does not hold the interface
    busy,                  // another handle holds the interface
    configuration_in_use,  // an interface is claimed: the configuration stays
    driver_holds,          // the kernel's serial driver holds the interface
    no_driver,             // no kernel driver holds the interface
    unconfigured,          // the device has no configuration selected: no endpoint but the control pipe's
    no_such_endpoint,      // the configuration has no such endpoint
};

// `handle` takes interface `interface`; again by its holder is no change.
claim_outcome claim_interface(interface_claim &claim, const ftdi_usb_device &device, const void *handle, int interface);
// The same in one step with the serial driver let go first where it holds
// the interface, as the kernel's disconnect-and-claim does: refused, and
// nothing changed, while another handle holds it. `detached` says whether
// the driver was let go.
claim_outcome claim_interface_detaching(interface_claim &claim, const ftdi_usb_device &device, const void *handle,
                                        int interface, bool &detached);
// `handle` gives interface `interface` back.
claim_outcome release_interface(interface_claim &claim, const void *handle, int interface);
// Whether any handle holds any interface of the device.
bool any_claimed(const interface_claim &claim);
// Whether the kernel's serial driver holds interface `interface`.
claim_outcome serial_driver_state(const interface_claim &claim, const ftdi_usb_device &device, int interface);
// The kernel's serial driver lets go of the interface (no_driver when it did
// not hold it), or takes back one that no handle holds.
claim_outcome detach_serial_driver(interface_claim &claim, const ftdi_usb_device &device, int interface);
claim_outcome attach_serial_driver(interface_claim &claim, const ftdi_usb_device &device, int interface);
// The handle going away gives back what it held.
void release_on_close(interface_claim &claim, const void *handle);
// Selects configuration `value` (0: unconfigured), as usbfs does: refused
// while any interface of the configuration in use is held, by a handle or
// by the serial driver, even to select the same one again. The one in use
// selected again is reset in place; another one brings its interfaces anew,
// and the serial driver binds to each (`drivers_bound`), as the kernel
// probes its drivers for every new interface.
claim_outcome select_configuration(interface_claim &claim, ftdi_usb_device &device, int value, bool &drivers_bound);
// The interface a bulk transfer of `handle` on `endpoint` (`in` for an IN
// endpoint) goes through, as the kernel's usbfs decides it: refused on an
// unconfigured device and for an endpoint the configuration lacks; on an
// interface the handle has not claimed, claimed for it there and then
// (`claimed_here`) when it is free, and refused while another handle or
// the serial driver holds it.
claim_outcome claim_for_transfer(interface_claim &claim, const ftdi_usb_device &device, const void *handle,
                                 std::uint8_t endpoint, bool in, std::size_t &interface, bool &claimed_here);
// Selects an alternate setting of an interface the handle holds.
claim_outcome select_alternate_setting(const interface_claim &claim, const void *handle, int interface, int setting);

} // namespace emu

#endif
