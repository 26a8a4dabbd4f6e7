// The stand-in's one descriptor parser, which both of its APIs build their
// structures from: the FT232H's own descriptors parse field for field, and
// descriptors that lie about their lengths or counts are refused whole.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "usb_descriptors.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// A configuration as the FT232H sends it: one interface, bulk IN 0x81 and
// bulk OUT 0x02 of 512 bytes.
const bytes ft232h_configuration = {
    9, 0x02, 32,   0,    1,    1,    0,    0x80, 45, // configuration
    9, 0x04, 0,    0,    2,    0xFF, 0xFF, 0xFF, 2,  // interface 0
    7, 0x05, 0x81, 0x02, 0x00, 0x02, 0,              // endpoint 0x81
    7, 0x05, 0x02, 0x02, 0x00, 0x02, 0,              // endpoint 0x02
};

TEST(usb_descriptors, parse_the_ft232h_configuration_field_for_field)
{
    emu::parsed_configuration c;
    ASSERT_TRUE(emu::parse_configuration_descriptor(ft232h_configuration, c));
    EXPECT_EQ(c.wTotalLength, 32);
    EXPECT_EQ(c.bConfigurationValue, 1);
    EXPECT_EQ(c.bmAttributes, 0x80);
    EXPECT_EQ(c.MaxPower, 45);
    ASSERT_EQ(c.interfaces.size(), 1u);
    const emu::parsed_interface &i = c.interfaces[0];
    EXPECT_EQ(i.bInterfaceClass, 0xFF);
    EXPECT_EQ(i.iInterface, 2);
    ASSERT_EQ(i.endpoints.size(), 2u);
    EXPECT_EQ(i.endpoints[0].bEndpointAddress, 0x81);
    EXPECT_EQ(i.endpoints[0].bmAttributes, 0x02);
    EXPECT_EQ(i.endpoints[0].wMaxPacketSize, 512);
    EXPECT_EQ(i.endpoints[1].bEndpointAddress, 0x02);
}

struct malformed_case {
    const char *name;
    std::function<void(bytes &)> change; // applied to the FT232H's configuration
};

// Test names and failure messages show the case by its name.
void PrintTo(const malformed_case &c, std::ostream *out)
{
    *out << c.name;
}

const malformed_case malformed_cases[] = {
    {"header_cut_short", [](bytes &w) { w.resize(8); }},
    {"not_a_configuration", [](bytes &w) { w[1] = 0x01; }},
    {"header_length_under_nine", [](bytes &w) { w[0] = 8; }},
    {"total_length_beyond_what_came", [](bytes &w) { w.resize(30); }},
    {"total_length_inside_the_header", [](bytes &w) { w[2] = 4; }},
    // The last endpoint's length byte runs past the total length.
    {"descriptor_cut_off", [](bytes &w) { w[25] = 9; }},
    // A zero length would never move the walk forward.
    {"descriptor_of_length_zero", [](bytes &w) { w[18] = 0; }},
    {"interface_shorter_than_its_kind",
     [](bytes &w) {
         w[9] = 5;
         w.erase(w.begin() + 14, w.begin() + 18);
         w[2] = static_cast<std::uint8_t>(w.size());
     }},
    {"endpoint_before_any_interface",
     [](bytes &w) {
         w.erase(w.begin() + 9, w.begin() + 18);
         w[2] = static_cast<std::uint8_t>(w.size());
     }},
    {"fewer_endpoints_than_counted",
     [](bytes &w) {
         w.resize(25);
         w[2] = 25;
     }},
    {"more_endpoints_than_counted", [](bytes &w) { w[13] = 1; }},
    {"fewer_interfaces_than_counted", [](bytes &w) { w[4] = 2; }},
};

class usb_descriptors_malformed : public ::testing::TestWithParam<malformed_case> {};

TEST_P(usb_descriptors_malformed, are_refused_whole)
{
    bytes wire = ft232h_configuration;
    GetParam().change(wire);
    // Exactly what was sent: a read past it is a read of another vector.
    wire.shrink_to_fit();
    emu::parsed_configuration c;
    EXPECT_FALSE(emu::parse_configuration_descriptor(wire, c));
}

INSTANTIATE_TEST_SUITE_P(configurations, usb_descriptors_malformed, ::testing::ValuesIn(malformed_cases),
                         [](const ::testing::TestParamInfo<malformed_case> &info) { return info.param.name; });

TEST(usb_descriptors, skip_descriptors_of_other_types_inside_the_configuration)
{
    bytes wire = ft232h_configuration;
    // A class-specific descriptor between the interface and its endpoints.
    wire.insert(wire.begin() + 18, {4, 0x21, 0xAA, 0xBB});
    wire[2] = static_cast<std::uint8_t>(wire.size());
    emu::parsed_configuration c;
    ASSERT_TRUE(emu::parse_configuration_descriptor(wire, c));
    ASSERT_EQ(c.interfaces.size(), 1u);
    EXPECT_EQ(c.interfaces[0].endpoints.size(), 2u);
}

TEST(usb_descriptors, device_descriptor_needs_its_18_bytes_and_type)
{
    const bytes ft232h_device = {18, 0x01, 0x00, 0x02, 0, 0, 0, 64, 0x03, 0x04, 0x14, 0x60, 0x00, 0x09, 1, 2, 3, 1};
    emu::parsed_device_descriptor d;
    ASSERT_TRUE(emu::parse_device_descriptor(ft232h_device, d));
    EXPECT_EQ(d.bcdUSB, 0x0200);
    EXPECT_EQ(d.idVendor, 0x0403);
    EXPECT_EQ(d.idProduct, 0x6014);
    EXPECT_EQ(d.bcdDevice, 0x0900);
    EXPECT_EQ(d.iSerialNumber, 3);
    EXPECT_EQ(d.bNumConfigurations, 1);

    bytes short_one(ft232h_device.begin(), ft232h_device.end() - 1);
    EXPECT_FALSE(emu::parse_device_descriptor(short_one, d));
    bytes wrong_type = ft232h_device;
    wrong_type[1] = 0x02;
    EXPECT_FALSE(emu::parse_device_descriptor(wrong_type, d));
    bytes length_under_18 = ft232h_device;
    length_under_18[0] = 17;
    EXPECT_FALSE(emu::parse_device_descriptor(length_under_18, d));
}

struct fold_case {
    const char *name;
    bytes text; // the string descriptor as it came
    std::size_t room;
    emu::string_fold outcome;
    std::string folded;
};

// Test names and failure messages show the case by its name.
void PrintTo(const fold_case &c, std::ostream *out)
{
    *out << c.name;
}

const fold_case fold_cases[] = {
    {"ascii", {8, 0x03, 'F', 0, 'T', 0, 'D', 0}, 16, emu::string_fold::done, "FTD"},
    // Above 0x7F, or any unit with a high byte, is no ASCII character.
    {"outside_ascii_as_question_marks", {8, 0x03, 0xE9, 0, 'x', 0x04, 'A', 0}, 16, emu::string_fold::done, "??A"},
    {"cut_to_the_room_with_its_nul", {8, 0x03, 'F', 0, 'T', 0, 'D', 0}, 3, emu::string_fold::done, "FT"},
    {"odd_length_drops_the_half_unit", {5, 0x03, 'F', 0, 'T'}, 16, emu::string_fold::done, "F"},
    {"empty", {2, 0x03}, 16, emu::string_fold::done, ""},
    {"under_two_bytes", {8}, 16, emu::string_fold::not_a_string, ""},
    {"not_a_string", {4, 0x02, 'F', 0}, 16, emu::string_fold::not_a_string, ""},
    {"longer_than_its_transfer", {10, 0x03, 'F', 0}, 16, emu::string_fold::longer_than_transfer, ""},
};

class usb_string_fold : public ::testing::TestWithParam<fold_case> {};

TEST_P(usb_string_fold, gives_ascii_within_the_room)
{
    const fold_case &c = GetParam();
    std::vector<char> out(c.room, '#');
    std::size_t written = 99;
    EXPECT_EQ(emu::fold_string_descriptor(c.text.data(), c.text.size(), out.data(), out.size(), written), c.outcome);
    EXPECT_EQ(std::string(out.data()), c.folded);
    EXPECT_EQ(written, c.folded.size());
}

INSTANTIATE_TEST_SUITE_P(strings, usb_string_fold, ::testing::ValuesIn(fold_cases),
                         [](const ::testing::TestParamInfo<fold_case> &info) { return info.param.name; });

} // namespace
