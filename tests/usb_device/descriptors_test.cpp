// The descriptors each chip kind sends, byte for byte as GET_DESCRIPTOR
// returns them: the device, the configuration with its interfaces and
// endpoints, and the strings, with what an identity without a product
// string or serial number leaves out, and a string fault's bLength.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "usb_device_test_support.h"

namespace {

using namespace usb_device_test;

// GET_DESCRIPTOR's wValue: the type in the high byte, the index in the low.
constexpr std::uint16_t device_descriptor = 0x0100;
constexpr std::uint16_t configuration_descriptor = 0x0200;
constexpr std::uint16_t string_descriptor = 0x0300;

struct kind_case {
    const char *name;
    const char *scenario;
    bytes device;
    bytes configuration;
    bytes product; // string 2
    bytes serial;  // string 3
};

void PrintTo(const kind_case &c, std::ostream *out)
{
    *out << c.name;
}

// "Single RS232-HS", "FT232R USB UART", "Dual RS232-HS" in UTF-16LE.
const bytes single_rs232_hs = {32,  3, 'S', 0, 'i', 0, 'n', 0, 'g', 0, 'l', 0, 'e', 0, ' ', 0,
                               'R', 0, 'S', 0, '2', 0, '3', 0, '2', 0, '-', 0, 'H', 0, 'S', 0};
const bytes ft232r_usb_uart = {32,  3, 'F', 0, 'T', 0, '2', 0, '3', 0, '2', 0, 'R', 0, ' ', 0,
                               'U', 0, 'S', 0, 'B', 0, ' ', 0, 'U', 0, 'A', 0, 'R', 0, 'T', 0};
const bytes dual_rs232_hs = {28,  3, 'D', 0, 'u', 0, 'a', 0, 'l', 0, ' ', 0, 'R', 0,
                             'S', 0, '2', 0, '3', 0, '2', 0, '-', 0, 'H', 0, 'S', 0};

const kind_case kind_cases[] = {
    {"ft232h",
     "device chip=ft232h",
     {18, 0x01, 0x00, 0x02, 0, 0, 0, 64, 0x03, 0x04, 0x14, 0x60, 0x00, 0x09, 1, 2, 3, 1},
     {9, 0x02, 32,   0,    1,    1,    0,    0x80, 45, //
      9, 0x04, 0,    0,    2,    0xFF, 0xFF, 0xFF, 2,  // interface 0
      7, 0x05, 0x81, 0x02, 0x00, 0x02, 0,              // bulk IN, 512 bytes
      7, 0x05, 0x02, 0x02, 0x00, 0x02, 0},             // bulk OUT, 512 bytes
     single_rs232_hs,
     {18, 3, 'F', 0, 'T', 0, '5', 0, 'J', 0, 'T', 0, 'A', 0, 'G', 0, '1', 0}},
    {"ft232h_behind_a_full_speed_hub",
     "device speed=full",
     {18, 0x01, 0x00, 0x02, 0, 0, 0, 64, 0x03, 0x04, 0x14, 0x60, 0x00, 0x09, 1, 2, 3, 1},
     {9, 0x02, 32,   0,    1,    1,    0,    0x80, 45, //
      9, 0x04, 0,    0,    2,    0xFF, 0xFF, 0xFF, 2,  //
      7, 0x05, 0x81, 0x02, 0x40, 0x00, 0,              // 64 bytes at full speed
      7, 0x05, 0x02, 0x02, 0x40, 0x00, 0},
     single_rs232_hs,
     {18, 3, 'F', 0, 'T', 0, '5', 0, 'J', 0, 'T', 0, 'A', 0, 'G', 0, '1', 0}},
    {"ft232r",
     "device chip=ft232r",
     {18, 0x01, 0x00, 0x02, 0, 0, 0, 8, 0x03, 0x04, 0x01, 0x60, 0x00, 0x06, 1, 2, 3, 1},
     {9, 0x02, 32,   0,    1,    1,    0,    0x80, 45, //
      9, 0x04, 0,    0,    2,    0xFF, 0xFF, 0xFF, 2,  //
      7, 0x05, 0x81, 0x02, 0x40, 0x00, 0,              //
      7, 0x05, 0x02, 0x02, 0x40, 0x00, 0},
     ft232r_usb_uart,
     {16, 3, 'A', 0, '5', 0, 'C', 0, 'O', 0, 'N', 0, 'S', 0, '1', 0}},
    {"ft2232h",
     "device chip=ft2232h",
     {18, 0x01, 0x00, 0x02, 0, 0, 0, 64, 0x03, 0x04, 0x10, 0x60, 0x00, 0x07, 1, 2, 3, 1},
     {9, 0x02, 55,   0,    2,    1,    0,    0x80, 45, //
      9, 0x04, 0,    0,    2,    0xFF, 0xFF, 0xFF, 2,  // interface A
      7, 0x05, 0x81, 0x02, 0x00, 0x02, 0,              //
      7, 0x05, 0x02, 0x02, 0x00, 0x02, 0,              //
      9, 0x04, 1,    0,    2,    0xFF, 0xFF, 0xFF, 2,  // interface B
      7, 0x05, 0x83, 0x02, 0x00, 0x02, 0,              //
      7, 0x05, 0x04, 0x02, 0x00, 0x02, 0},
     dual_rs232_hs,
     {18, 3, 'F', 0, 'T', 0, '2', 0, 'J', 0, 'T', 0, 'A', 0, 'G', 0, '1', 0}},
};

class usb_descriptors_of : public usb_device_host, public ::testing::WithParamInterface<kind_case> {};

TEST_P(usb_descriptors_of, are_the_kind_s_bytes_whole)
{
    const kind_case &c = GetParam();
    plug(c.scenario);
    EXPECT_EQ(device().device_descriptor(), c.device);
    EXPECT_EQ(device().configuration_descriptor(), c.configuration);
    // GET_DESCRIPTOR gives the same bytes, the configuration's whole length
    // included.
    EXPECT_EQ(control(standard_in, 0x06, device_descriptor, 0, 255), answered(c.device));
    EXPECT_EQ(control(standard_in, 0x06, configuration_descriptor, 0, 255), answered(c.configuration));
    EXPECT_EQ(control(standard_in, 0x06, string_descriptor | 0, 0, 255), answered({4, 3, 0x09, 0x04}));
    EXPECT_EQ(control(standard_in, 0x06, string_descriptor | 1, 0x0409, 255),
              answered({10, 3, 'F', 0, 'T', 0, 'D', 0, 'I', 0}));
    EXPECT_EQ(control(standard_in, 0x06, string_descriptor | 2, 0x0409, 255), answered(c.product));
    EXPECT_EQ(control(standard_in, 0x06, string_descriptor | 3, 0x0409, 255), answered(c.serial));
    EXPECT_EQ(control(standard_in, 0x06, string_descriptor | 4, 0x0409, 255), stall());
}

INSTANTIATE_TEST_SUITE_P(kinds, usb_descriptors_of, ::testing::ValuesIn(kind_cases),
                         [](const ::testing::TestParamInfo<kind_case> &info) { return info.param.name; });

// An unprogrammed chip names no serial string and a chip without a product
// string names none, in the device and in the interface descriptor, rather
// than pointing at empty ones.
TEST_F(usb_device_host, names_no_string_it_does_not_have)
{
    plug("device description=\"\" serial=\"\"");
    EXPECT_EQ(device().device_descriptor(),
              bytes({18, 0x01, 0x00, 0x02, 0, 0, 0, 64, 0x03, 0x04, 0x14, 0x60, 0x00, 0x09, 1, 0, 0, 1}));
    EXPECT_EQ(device().configuration_descriptor()[9 + 8], 0); // iInterface
    EXPECT_EQ(control(standard_in, 0x06, string_descriptor | 2, 0x0409, 255), stall());
    EXPECT_EQ(control(standard_in, 0x06, string_descriptor | 3, 0x0409, 255), stall());
    EXPECT_EQ(control(standard_in, 0x06, string_descriptor | 1, 0x0409, 255),
              answered({10, 3, 'F', 0, 'T', 0, 'D', 0, 'I', 0}));
}

// A descriptor's length is one byte: a longer text is cut to the 126
// UTF-16 units that fit.
TEST_F(usb_device_host, cuts_a_string_to_what_its_length_byte_holds)
{
    plug("device serial=" + std::string(130, 'S'));
    std::vector<std::uint8_t> serial;
    ASSERT_TRUE(device().string_descriptor(3, serial));
    ASSERT_EQ(serial.size(), 254u);
    EXPECT_EQ(serial[0], 254);
    EXPECT_EQ(serial[1], 3);
    EXPECT_EQ(serial[252], 'S');
    EXPECT_EQ(serial[253], 0);
}

// A string fault sends the string with the bLength the scenario gives, and
// counts as having taken effect only once that string went.
TEST_F(usb_device_host, sends_a_faulty_string_with_the_scenario_s_length)
{
    plug("device serial=AB\nfault string=3 length=200");
    EXPECT_EQ(device().faults_without_effect(), std::vector<std::string>({"fault string=3 length=200"}));
    EXPECT_EQ(control(standard_in, 0x06, string_descriptor | 2, 0x0409, 255), answered(single_rs232_hs));
    EXPECT_EQ(device().faults_without_effect(), std::vector<std::string>({"fault string=3 length=200"}));
    EXPECT_EQ(control(standard_in, 0x06, string_descriptor | 3, 0x0409, 255), answered({200, 3, 'A', 0, 'B', 0}));
    EXPECT_EQ(device().faults_without_effect(), std::vector<std::string>());
}

// The standard requests a host makes of endpoint 0: answers cut to what
// the host asked for, one configuration, one alternate setting, a stall for
// anything the chip has not got.
struct standard_case {
    const char *name;
    std::uint8_t type;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    std::size_t length;
    control_answer answer;
    std::uint8_t configuration_after;
};

void PrintTo(const standard_case &c, std::ostream *out)
{
    *out << c.name;
}

const standard_case standard_cases[] = {
    {"device_descriptor_cut_to_its_first_8_bytes", standard_in, 0x06, device_descriptor, 0, 8,
     answered({18, 0x01, 0x00, 0x02, 0, 0, 0, 64}), 1},
    {"configuration_header_alone", standard_in, 0x06, configuration_descriptor, 0, 9,
     answered({9, 0x02, 32, 0, 1, 1, 0, 0x80, 45}), 1},
    {"second_configuration", standard_in, 0x06, configuration_descriptor | 1, 0, 255, stall(), 1},
    {"second_device_descriptor", standard_in, 0x06, device_descriptor | 1, 0, 255, stall(), 1},
    {"unknown_descriptor_type", standard_in, 0x06, 0x0600, 0, 255, stall(), 1},
    {"get_status", standard_in, 0x00, 0, 0, 2, answered({0, 0}), 1},
    {"get_configuration", standard_in, 0x08, 0, 0, 1, answered({1}), 1},
    {"get_interface", standard_in, 0x0A, 0, 0, 1, answered({0}), 1},
    {"set_configuration_1", standard_out, 0x09, 1, 0, 0, answered(), 1},
    {"set_configuration_0_unconfigures", standard_out, 0x09, 0, 0, 0, answered(), 0},
    {"set_configuration_2", standard_out, 0x09, 2, 0, 0, stall(), 1},
    {"set_interface_alt_0", standard_out, 0x0B, 0, 0, 0, answered(), 1},
    {"set_interface_alt_1", standard_out, 0x0B, 1, 0, 0, stall(), 1},
    {"clear_feature", standard_out, 0x01, 0, 0x81, 0, answered(), 1},
    {"unknown_in_request", standard_in, 0x33, 0, 0, 8, stall(), 1},
    {"class_request", 0x21, 0x00, 0, 0, 0, stall(), 1},
};

class usb_standard_requests : public usb_device_host, public ::testing::WithParamInterface<standard_case> {};

TEST_P(usb_standard_requests, are_answered_as_the_chip_does)
{
    const standard_case &c = GetParam();
    EXPECT_EQ(control(c.type, c.request, c.value, c.index, c.length), c.answer);
    EXPECT_EQ(device().configuration(), c.configuration_after);
    EXPECT_EQ(control(standard_in, 0x08, 0, 0, 1), answered({c.configuration_after}));
}

INSTANTIATE_TEST_SUITE_P(requests, usb_standard_requests, ::testing::ValuesIn(standard_cases),
                         [](const ::testing::TestParamInfo<standard_case> &info) { return info.param.name; });

// A port reset brings the configuration back: the host enumerates the
// device again and selects it.
TEST_F(usb_device_host, is_configured_again_after_a_port_reset)
{
    ASSERT_EQ(control(standard_out, 0x09, 0, 0), answered());
    ASSERT_EQ(device().configuration(), 0);
    device().port_reset();
    EXPECT_EQ(device().configuration(), 1);
}

} // namespace
