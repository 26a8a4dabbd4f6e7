// The FT-series chip generations as a host tells them apart, by the USB
// device release number (bcdDevice): how many interfaces each has and how
// many of them, from A on, have an MPSSE. The one table the tests script
// devices from and judge listings by.
#ifndef TEST_SUPPORT_CHIP_GENERATIONS_H
#define TEST_SUPPORT_CHIP_GENERATIONS_H

#include <cstdint>
#include <vector>

namespace test_support {

struct chip_generation {
    const char *name;
    std::uint16_t bcd_device;
    unsigned interfaces;       // each listed as a device of its own, A first
    unsigned mpsse_interfaces; // A has one when 1, A and B when 2; none when 0
};

// Every generation, oldest first.
const std::vector<chip_generation> &chip_generations();

// The generation of `bcd_device`; null for a release number none has.
const chip_generation *generation_of(std::uint16_t bcd_device);

// The interfaces of `bcd_device`'s generation: one for a release number
// none has.
unsigned generation_interfaces(std::uint16_t bcd_device);

// Whether `bcd_device`'s generation has an MPSSE (on interface A at least);
// none for a release number no generation has.
bool generation_has_mpsse(std::uint16_t bcd_device);

} // namespace test_support

#endif
