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

claim_outcome claim_interface(interface_claim &claim, const ftdi_usb_device &device, const void *handle, int interface)
{
    if (!has_interface(device, interface)) {
        return claim_outcome::no_such_interface;
    }
    if (claim.holder != nullptr && claim.holder != handle) {
        return claim_outcome::busy;
    }
    claim.holder = handle;
    return claim_outcome::done;
}

claim_outcome release_interface(interface_claim &claim, const void *handle, int interface)
{
    if (interface != 0 || claim.holder != handle) {
        return claim_outcome::not_claimed;
    }
    claim.holder = nullptr;
    return claim_outcome::done;
}

void release_on_close(interface_claim &claim, const void *handle)
{
    if (claim.holder == handle) {
        claim.holder = nullptr;
    }
}

claim_outcome select_configuration(const interface_claim &claim, ftdi_usb_device &device, int value)
{
    if (value < 0 || value > ftdi_usb::configuration_value) {
        return claim_outcome::no_such_configuration;
    }
    if (claim.holder != nullptr && value != device.configuration()) {
        return claim_outcome::configuration_in_use;
    }
    device.control(0x00, request_set_configuration, static_cast<std::uint16_t>(value), 0, nullptr, 0);
    return claim_outcome::done;
}

claim_outcome select_alternate_setting(const interface_claim &claim, const void *handle, int interface, int setting)
{
    if (interface != 0 || claim.holder != handle) {
        return claim_outcome::not_claimed;
    }
    if (setting != 0) {
        return claim_outcome::no_such_setting;
    }
    return claim_outcome::done;
}

} // namespace emu
