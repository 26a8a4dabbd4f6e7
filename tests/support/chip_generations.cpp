#include "chip_generations.h"

namespace test_support {

const std::vector<chip_generation> &chip_generations()
{
    // The FT2232C has an MPSSE on A only, the FT4232H on A and B only (C and
    // D are serial ports).
    static const std::vector<chip_generation> generations = {
        {"AM", 0x0200, 1, 0},      {"BM", 0x0400, 1, 0},      {"FT2232C", 0x0500, 2, 1}, {"FT232R", 0x0600, 1, 0},
        {"FT2232H", 0x0700, 2, 2}, {"FT4232H", 0x0800, 4, 2}, {"FT232H", 0x0900, 1, 1},  {"FT-X", 0x1000, 1, 0},
    };
    return generations;
}

const chip_generation *generation_of(std::uint16_t bcd_device)
{
    for (const chip_generation &generation : chip_generations()) {
        if (generation.bcd_device == bcd_device) {
            return &generation;
        }
    }
    return nullptr;
}

unsigned generation_interfaces(std::uint16_t bcd_device)
{
    const chip_generation *generation = generation_of(bcd_device);
    return generation == nullptr ? 1 : generation->interfaces;
}

bool generation_has_mpsse(std::uint16_t bcd_device)
{
    const chip_generation *generation = generation_of(bcd_device);
    return generation != nullptr && generation->mpsse_interfaces > 0;
}

} // namespace test_support
