#include "interface_claim.h"

#include <cstdint>

namespace emu {

namespace {

constexpr std::uint8_t request_set_configuration = 0x09;

constexpr int most_interfaces = 2;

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

} // namespace

claim_outcome claim_interface(interface_claim &claim, const ftdi_usb_device &device, const void *handle, int interface)
{
    if (!has_interface(device, interface)) {
        return claim_outcome::no_such_interface;
    }
    const void *&holder = claim.holder[interface];
    if (holder != nullptr && holder != handle) {
        return claim_outcome::busy;
    }
    holder = handle;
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

claim_outcome select_configuration(const interface_claim &claim, ftdi_usb_device &device, int value)
{
    if (value < 0 || value > ftdi_usb::configuration_value) {
        return claim_outcome::no_such_configuration;
    }
    if (any_claimed(claim) && value != device.configuration()) {
        return claim_outcome::configuration_in_use;
    }
    device.control(0x00, request_set_configuration, static_cast<std::uint16_t>(value), 0, nullptr, 0);
    return claim_outcome::done;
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
