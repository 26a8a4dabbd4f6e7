// Where each device of a scenario hangs on the emulated USB: its bus, the
// port path from that bus's root hub, and the address the bus gives it.
// Decided here once for every face that puts devices on a bus.
#ifndef EMU_BUS_PLACE_H
#define EMU_BUS_PLACE_H

#include <cstdint>
#include <string>
#include <vector>

#include "board.h"

namespace emu {

// A bus has 127 addresses and its root hub takes the first.
constexpr std::size_t max_devices_per_bus = 126;

struct bus_place {
    std::uint8_t bus = 1;
    std::vector<std::uint8_t> ports; // from the root hub down, the device's own port last
    std::uint8_t address = 0;
};

// The place a location word names (see `device location=` in scenario.h):
// its hex digits from the first non-zero one, the bus number first, then
// one port per hub level. False when the word names no place.
bool place_of_location(std::uint32_t location, bus_place &out);

// The places of `devices`, in their order: the place each one's location
// names, or, for a device without `location=`, bus 1 at the port of its
// number. Addresses go from 2 up on each bus, in the order given. False,
// with `item` and `reason` set, when a location names no place, two devices
// share a port, a device hangs where another's hub would be, or a bus has
// more devices than addresses.
bool places_on_bus(const std::vector<device_config> &devices, std::vector<bus_place> &out, std::string &item,
                   std::string &reason);

} // namespace emu

#endif
