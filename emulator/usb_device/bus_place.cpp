#include "bus_place.h"

#include <algorithm>
#include <map>

namespace emu {

namespace {

std::string device_item(const device_config &device, std::size_t index)
{
    return device.item.empty() ? "device (number " + std::to_string(index + 1) + ")" : device.item;
}

// True when one path is the other's start: a device where a hub would be.
bool nested(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b)
{
    const std::size_t shorter = std::min(a.size(), b.size());
    return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(shorter), b.begin());
}

} // namespace

bool place_of_location(std::uint32_t location, bus_place &out)
{
    std::vector<std::uint8_t> digits;
    for (int shift = 28; shift >= 0; shift -= 4) {
        const std::uint8_t digit = static_cast<std::uint8_t>((location >> shift) & 0xF);
        if (digit != 0 || !digits.empty()) {
            digits.push_back(digit);
        }
    }
    if (digits.size() < 2) {
        return false;
    }
    if (std::find(digits.begin() + 1, digits.end(), 0) != digits.end()) {
        return false;
    }
    out = bus_place{};
    out.bus = digits[0];
    out.ports.assign(digits.begin() + 1, digits.end());
    return true;
}

bool places_on_bus(const std::vector<device_config> &devices, std::vector<bus_place> &out, std::string &item,
                   std::string &reason)
{
    out.clear();
    std::map<unsigned, std::size_t> on_bus;
    for (std::size_t index = 0; index < devices.size(); ++index) {
        const device_config &device = devices[index];
        bus_place place;
        if (device.location_given) {
            if (!place_of_location(device.identity.location, place)) {
                item = device_item(device, index);
                reason = "a location is a bus digit (1-F) and one port digit (1-F) per hub level, at most seven";
                return false;
            }
        } else {
            place.ports.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(index + 1, 0xFF)));
        }
        for (std::size_t other = 0; other < out.size(); ++other) {
            if (out[other].bus == place.bus && nested(out[other].ports, place.ports)) {
                item = device_item(device, index);
                reason = out[other].ports.size() == place.ports.size()
                             ? "device " + std::to_string(other + 1) + " is on that port"
                             : "device " + std::to_string(other + 1) + " is where a hub on that path would be";
                return false;
            }
        }
        std::size_t &count = on_bus[place.bus];
        if (count == max_devices_per_bus) {
            item = device_item(device, index);
            reason = "bus " + std::to_string(place.bus) + " already holds " + std::to_string(max_devices_per_bus) +
                     " devices, all its addresses but the root hub's";
            return false;
        }
        place.address = static_cast<std::uint8_t>(2 + count++);
        out.push_back(place);
    }
    return true;
}

} // namespace emu
