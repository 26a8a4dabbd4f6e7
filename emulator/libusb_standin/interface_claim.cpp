#include "interface_claim.h"

#include <cstdint>

namespace emu {

namespace {

constexpr std::uint8_t request_set_configuration = 0x09;

// The FT232H has one interface, number 0, with one setting, 0.
bool has_interface(const ftdi_usb_device &device, int interface)
{
    return interface == 0 && device.configuration() != 0;
}

} // namespace

claim_outcome claim_interface(ftdi_usb_device &device, const void *handle, int interface)
{
    if (!has_interface(device, interface)) {
        return claim_outcome::no_such_interface;
    }
    if (device.interface_owner() != nullptr && device.interface_owner() != handle) {
        return claim_outcome::busy;
    }
    device.set_interface_owner(handle);
    return claim_outcome::done;
}

claim_outcome release_interface(ftdi_usb_device &device, const void *handle, int interface)
{
    if (interface != 0 || device.interface_owner() != handle) {
        return claim_outcome::not_claimed;
    }
    device.set_interface_owner(nullptr);
    return claim_outcome::done;
}

void release_on_close(ftdi_usb_device &device, const void *handle)
{
    if (device.interface_owner() == handle) {
        device.set_interface_owner(nullptr);
    }
}

claim_outcome select_configuration(ftdi_usb_device &device, int value)
{
    if (value < 0 || value > ftdi_usb::configuration_value) {
        return claim_outcome::no_such_configuration;
    }
    if (device.interface_owner() != nullptr && value != device.configuration()) {
        return claim_outcome::configuration_in_use;
    }
    device.control(0x00, request_set_configuration, static_cast<std::uint16_t>(value), 0, nullptr, 0);
    return claim_outcome::done;
}

claim_outcome select_alternate_setting(ftdi_usb_device &device, const void *handle, int interface, int setting)
{
    if (interface != 0 || device.interface_owner() != handle) {
        return claim_outcome::not_claimed;
    }
    if (setting != 0) {
        return claim_outcome::no_such_setting;
    }
    return claim_outcome::done;
}

} // namespace emu
