#include "interface_claim.h"

#include <cstdint>

#include "usb_standard.h"

namespace emu {

namespace {

constexpr int most_interfaces = static_cast<int>(max_interfaces);

// The device's interfaces are numbered from 0, each with one setting, 0.
bool has_interface(const ftdi_usb_device &device, int interface)
{
    return interface >= 0 && static_cast<std::size_t>(interface) < device.interface_count() &&
           interface < most_interfaces && device.configuration() != 0;
}

bool in_range(int interface)
{
    return interface >= 0 && interface < most_interfaces;
}

// A claim, and with `detach` the serial driver let go of in the same step,
// as usbfs's disconnect-and-claim does: refused with nothing changed when
// another handle holds the interface.
claim_outcome take_interface(interface_claim &claim, const ftdi_usb_device &device, const void *handle, int interface,
                             bool detach, bool &detached)
{
    detached = false;
    if (!has_interface(device, interface)) {
        return claim_outcome::no_such_interface;
    }
    const void *&holder = claim.holder[interface];
    if (holder != nullptr && holder != handle) {
        return claim_outcome::busy;
    }
    if (claim.serial_driver[interface]) {
        if (!detach) {
            return claim_outcome::driver_holds;
        }
        claim.serial_driver[interface] = false;
        detached = true;
    }
    holder = handle;
    return claim_outcome::done;
}

} // namespace

claim_outcome claim_interface(interface_claim &claim, const ftdi_usb_device &device, const void *handle, int interface)
{
    bool detached = false;
    return take_interface(claim, device, handle, interface, false, detached);
}

claim_outcome claim_interface_detaching(interface_claim &claim, const ftdi_usb_device &device, const void *handle,
                                        int interface, bool &detached)
{
    return take_interface(claim, device, handle, interface, true, detached);
}

// The kernel's drivers bind an interface whether or not a configuration is
// selected by a program; only its number is checked.
claim_outcome serial_driver_state(const interface_claim &claim, const ftdi_usb_device &device, int interface)
{
    if (!in_range(interface) || static_cast<std::size_t>(interface) >= device.interface_count()) {
        return claim_outcome::no_such_interface;
    }
    return claim.serial_driver[interface] ? claim_outcome::driver_holds : claim_outcome::no_driver;
}

claim_outcome detach_serial_driver(interface_claim &claim, const ftdi_usb_device &device, int interface)
{
    const claim_outcome state = serial_driver_state(claim, device, interface);
    if (state != claim_outcome::driver_holds) {
        return state;
    }
    claim.serial_driver[interface] = false;
    return claim_outcome::done;
}

claim_outcome attach_serial_driver(interface_claim &claim, const ftdi_usb_device &device, int interface)
{
    const claim_outcome state = serial_driver_state(claim, device, interface);
    if (state != claim_outcome::no_driver) {
        return state;
    }
    if (claim.holder[interface] != nullptr) {
        return claim_outcome::busy;
    }
    claim.serial_driver[interface] = true;
    return claim_outcome::done;
}

claim_outcome release_interface(interface_claim &claim, const void *handle, int interface)
{
    if (!in_range(interface) || claim.holder[interface] != handle) {
        return claim_outcome::not_claimed;
    }
    claim.holder[interface] = nullptr;
    return claim_outcome::done;
}

bool any_claimed(const interface_claim &claim)
{
    for (const void *holder : claim.holder) {
        if (holder != nullptr) {
            return true;
        }
    }
    return false;
}

void release_on_close(interface_claim &claim, const void *handle)
{
    for (const void *&holder : claim.holder) {
        if (holder == handle) {
            holder = nullptr;
        }
    }
}

claim_outcome select_configuration(interface_claim &claim, ftdi_usb_device &device, int value, bool &drivers_bound)
{
    drivers_bound = false;
    if (value < 0 || value > ftdi_usb::configuration_value) {
        return claim_outcome::no_such_configuration;
    }
    if (device.configuration() != 0) {
        if (any_claimed(claim)) {
            return claim_outcome::configuration_in_use;
        }
        for (std::size_t i = 0; i < device.interface_count() && i < max_interfaces; ++i) {
            if (claim.serial_driver[i]) {
                return claim_outcome::configuration_in_use;
            }
        }
    }
    const bool anew = value != device.configuration();
    device.control(0x00, usb_standard_request::set_configuration, static_cast<std::uint16_t>(value), 0, nullptr, 0);
    if (anew && value != 0) {
        for (std::size_t i = 0; i < device.interface_count() && i < max_interfaces; ++i) {
            claim.serial_driver[i] = true;
        }
        drivers_bound = true;
    }
    return claim_outcome::done;
}

claim_outcome claim_for_transfer(interface_claim &claim, const ftdi_usb_device &device, const void *handle,
                                 std::uint8_t endpoint, bool in, std::size_t &interface, bool &claimed_here)
{
    claimed_here = false;
    if (device.configuration() == 0) {
        return claim_outcome::unconfigured;
    }
    if (!device.interface_of_endpoint(endpoint, in, interface) || interface >= max_interfaces) {
        return claim_outcome::no_such_endpoint;
    }
    if (claim.holder[interface] == handle) {
        return claim_outcome::done;
    }
    const claim_outcome outcome = claim_interface(claim, device, handle, static_cast<int>(interface));
    claimed_here = outcome == claim_outcome::done;
    return outcome;
}

claim_outcome select_alternate_setting(const interface_claim &claim, const void *handle, int interface, int setting)
{
    if (!in_range(interface) || claim.holder[interface] != handle) {
        return claim_outcome::not_claimed;
    }
    if (setting != 0) {
        return claim_outcome::no_such_setting;
    }
    return claim_outcome::done;
}

} // namespace emu
