// Where the devices of a scenario hang on the emulated USB: the place a
// location word names, the port and address each device is given, and the
// scenarios no bus can hold, refused naming their item.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bus_place.h"
#include "scenario.h"

namespace {

// The words that name no place are refused with the scenario's item, below.
struct location_case {
    const char *name;
    std::uint32_t location;
    unsigned bus;
    std::vector<std::uint8_t> ports;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of its raw bytes.
void PrintTo(const location_case &c, std::ostream *out)
{
    *out << c.name;
}

// The highest nonzero hex digit is the bus and the rest are ports from the root down: 0x2143 is
// bus 2, then ports 1, 4 and 3. 0xF1234567 fills all eight digits, which gives the longest path,
// seven ports.
const location_case location_cases[] = {
    {"bus_1_port_1", 0x11, 1, {1}},
    {"behind_two_hubs", 0x2143, 2, {1, 4, 3}},
    {"seven_levels", 0xF1234567, 15, {1, 2, 3, 4, 5, 6, 7}},
    {"leading_zeros_ignored", 0x000000A9, 10, {9}},
};

class bus_place_of_location : public ::testing::TestWithParam<location_case> {};

TEST_P(bus_place_of_location, is_the_bus_digit_then_a_port_digit_per_level)
{
    const location_case &c = GetParam();
    emu::bus_place place;
    // No case expects bus 0, so a call that succeeds without setting the bus still fails the test.
    place.bus = 0;
    ASSERT_TRUE(emu::place_of_location(c.location, place));
    EXPECT_EQ(place.bus, c.bus);
    EXPECT_EQ(place.ports, c.ports);
    // A location word carries no address; places_on_bus gives those out.
    EXPECT_EQ(place.address, 0);
}

// The case's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(words, bus_place_of_location, ::testing::ValuesIn(location_cases),
                         [](const ::testing::TestParamInfo<location_case> &info) { return info.param.name; });

// Where a scenario can put devices on a bus, and what no bus can hold.
struct place_case {
    const char *name;
    std::string scenario;
    std::string item; // empty: placed
    std::string reason;
};

void PrintTo(const place_case &c, std::ostream *out)
{
    *out << c.name;
}

const char no_place[] = "a location is a bus digit (1-F) and one port digit (1-F) per hub level, at most seven";

// In a clash the item is the later device and the reason gives the earlier one's number, counted
// from 1. A device without a location can clash too: as the second device it takes port 2 of bus
// 1, which is 0x12. In the last case 0x132 runs through a hub at 0x13, so no device can sit there.
const place_case place_cases[] = {
    {"deepest_path", "device location=0xF1234567", "", ""},
    {"default_and_given_apart", "device; device location=0x12", "", ""},
    {"bus_without_port", "device location=0x1", "device location=0x1", no_place},
    {"port_zero", "device location=0x10", "device location=0x10", no_place},
    {"port_zero_inside", "device location=0x1021", "device location=0x1021", no_place},
    {"nothing", "device location=0", "device location=0", no_place},
    {"same_port", "device location=0x13; device location=0x13 serial=B", "device location=0x13 serial=B",
     "device 1 is on that port"},
    {"default_on_a_given_port", "device location=0x12; device", "device", "device 1 is on that port"},
    {"device_where_a_hub_is", "device location=0x132; device location=0x13", "device location=0x13",
     "device 1 is where a hub on that path would be"},
};

class bus_places : public ::testing::TestWithParam<place_case> {};

TEST_P(bus_places, are_given_or_refused_naming_the_item)
{
    emu::scenario s;
    std::string error;
    // Even the refused scenarios must parse: a location that names no place is reported by
    // places_on_bus, not by the parser.
    ASSERT_TRUE(emu::parse_scenario(GetParam().scenario, s, error)) << error;
    std::vector<emu::bus_place> places;
    std::string item, reason;
    // An empty expected item means success, and then the item and the reason must both come back
    // empty.
    EXPECT_EQ(emu::places_on_bus(s.devices, places, item, reason), GetParam().item.empty());
    EXPECT_EQ(item, GetParam().item);
    EXPECT_EQ(reason, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(scenarios, bus_places, ::testing::ValuesIn(place_cases),
                         [](const ::testing::TestParamInfo<place_case> &info) { return info.param.name; });

// Devices without a location take bus 1 at the port of their number;
// addresses go from 2 up on each bus in the scenario's order.
TEST(bus_places_given, follow_the_scenario_s_order_on_each_bus)
{
    emu::scenario s;
    std::string error;
    ASSERT_TRUE(
        emu::parse_scenario("device location=0x2143\ndevice\ndevice location=0x15\ndevice location=0x22", s, error))
        << error;
    std::vector<emu::bus_place> places;
    std::string item, reason;
    ASSERT_TRUE(emu::places_on_bus(s.devices, places, item, reason)) << item << ": " << reason;
    ASSERT_EQ(places.size(), 4u);
    struct where {
        unsigned bus;
        std::vector<std::uint8_t> ports;
        unsigned address;
    };
    // The second device has no location, so its number puts it on port 2 of bus 1. Addresses count
    // separately on each bus: the first and fourth devices get 2 and 3 on bus 2, the second and
    // third get 2 and 3 on bus 1.
    const where expected[] = {{2, {1, 4, 3}, 2}, {1, {2}, 2}, {1, {5}, 3}, {2, {2}, 3}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(places[i].bus, expected[i].bus) << "device " << i + 1;
        EXPECT_EQ(places[i].ports, expected[i].ports) << "device " << i + 1;
        EXPECT_EQ(places[i].address, expected[i].address) << "device " << i + 1;
    }
}

// Addresses 2 to 127 make 126 devices. The 127th fits when its location puts it on bus 2, where it
// starts again at address 2, and is refused when it falls to the full bus 1.
TEST(bus_places_limit, is_126_devices_a_bus)
{
    std::string text;
    for (int i = 0; i < 126; ++i) {
        text += "device\n";
    }
    emu::scenario s;
    std::string error;
    ASSERT_TRUE(emu::parse_scenario(text + "device location=0x21", s, error)) << error;
    std::vector<emu::bus_place> places;
    std::string item, reason;
    ASSERT_TRUE(emu::places_on_bus(s.devices, places, item, reason)) << item << ": " << reason;
    EXPECT_EQ(places[125].address, 127);
    EXPECT_EQ(places[126].address, 2);
    ASSERT_TRUE(emu::parse_scenario(text + "device", s, error)) << error;
    EXPECT_FALSE(emu::places_on_bus(s.devices, places, item, reason));
    EXPECT_EQ(item, "device");
    EXPECT_EQ(reason, "bus 1 already holds 126 devices, all its addresses but the root hub's");
}

} // namespace
