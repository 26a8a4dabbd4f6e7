// The EEPROM each device comes up with, read as a host reads it (vendor
// request 0x90, word by word): the image its descriptors come from, in its
// kind's layout with a valid checksum, or blank.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "usb_device_test_support.h"

namespace {

using namespace usb_device_test;

constexpr std::uint16_t device_descriptor = 0x0100;
constexpr std::uint16_t string_descriptor = 0x0300;

class usb_device_eeprom : public usb_device_host {
  protected:
    // The EEPROM's bytes, from `words` words read over USB.
    bytes image(std::size_t words = 128)
    {
        bytes out;
        for (std::size_t address = 0; address < words; ++address) {
            const control_answer word = control(vendor_in, 0x90, 0, static_cast<std::uint16_t>(address), 2);
            EXPECT_EQ(word.data.size(), 2u) << "word " << address;
            out.insert(out.end(), word.data.begin(), word.data.end());
        }
        return out;
    }

    // The string descriptor the image's table entry `entry` (0 manufacturer,
    // 1 product, 2 serial number) points at; empty when it points at none.
    static bytes string_in(const bytes &image, std::size_t entry)
    {
        const std::size_t at = image.at(0x0E + 2 * entry) & 0x7F;
        const std::size_t length = image.at(0x0F + 2 * entry);
        if (length == 0) {
            return {};
        }
        // A 128-word part keeps its strings in its upper half.
        const std::size_t base = image.size() > 128 ? 0x80 : 0;
        return bytes(image.begin() + static_cast<long>(base + at),
                     image.begin() + static_cast<long>(base + at + length));
    }

    // The checksum over every word but the last: from 0xAAAA, each word
    // XORed in and the sum rotated left by one.
    static bool checksum_holds(const bytes &image)
    {
        std::uint16_t sum = 0xAAAA;
        for (std::size_t at = 0; at + 2 < image.size(); at += 2) {
            sum = static_cast<std::uint16_t>(sum ^ (image[at] | (image[at + 1] << 8)));
            sum = static_cast<std::uint16_t>((sum << 1) | (sum >> 15));
        }
        return sum == (image[image.size() - 2] | (image[image.size() - 1] << 8));
    }

    control_answer string_descriptor_of(std::uint8_t index)
    {
        return control(standard_in, 0x06, string_descriptor | index, 0x0409, 255);
    }
};

// The default FT232H's image whole: the bytes `ftdi_eeprom --read-eeprom`
// decodes into the device's IDs and strings with a valid checksum.
TEST_F(usb_device_eeprom, of_the_default_ft232h_is_its_programmed_image_whole)
{
    bytes expected(256, 0);
    const bytes head = {0x10, 0x00, 0x03, 0x04, 0x14, 0x60, 0x00, 0x09, 0x80, 0x2D,
                        0x08, 0x00, 0x00, 0x00, 0xA0, 0x0A, 0xAA, 0x20, 0xCA, 0x12};
    std::copy(head.begin(), head.end(), expected.begin());
    expected[0x1E] = 0x56;
    const std::string strings[] = {"FTDI", "Single RS232-HS", "FT5JTAG1"};
    std::size_t at = 0xA0;
    for (const std::string &text : strings) {
        expected[at++] = static_cast<std::uint8_t>(2 + 2 * text.size());
        expected[at++] = 0x03;
        for (char c : text) {
            expected[at++] = static_cast<std::uint8_t>(c);
            expected[at++] = 0;
        }
    }
    expected[0xFE] = 0x45;
    expected[0xFF] = 0x31;
    EXPECT_EQ(image(), expected);
}

struct image_case {
    const char *name;
    const char *scenario;
    std::size_t words;
    // The strings the image holds, when they are not the descriptors'
    // (cut to the string area): empty to take the descriptors'.
    std::vector<bytes> strings;
};

void PrintTo(const image_case &c, std::ostream *out)
{
    *out << c.name;
}

// Forty characters of product string: more than the FT232H's string area
// leaves beside the manufacturer's and the serial number's.
const char long_description[] = "device description=\"0123456789012345678901234567890123456789\"";

bytes descriptor_of(const std::string &text)
{
    bytes out = {static_cast<std::uint8_t>(2 + 2 * text.size()), 0x03};
    for (char c : text) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

const image_case image_cases[] = {
    {"ft232h", "", 128, {}},
    {"ft232r", "device chip=ft232r", 64, {}},
    {"ft2232h", "device chip=ft2232h", 128, {}},
    {"ft4232h", "device chip=ft4232h", 128, {}},
    {"own_strings", "device description=\"Probe \\xE9\" serial=ZX-9", 128, {}},
    {"without_serial", "device serial=\"\"", 128, {}},
    // 94 bytes from 0xA0 to the checksum word: 10 for FTDI, the product's
    // 82 up to its 40 characters, and no room left for a serial number.
    {"strings_cut_to_the_area",
     long_description,
     128,
     {descriptor_of("FTDI"), descriptor_of("0123456789012345678901234567890123456789"), {}}},
};

class usb_device_eeprom_of : public usb_device_eeprom, public ::testing::WithParamInterface<image_case> {};

TEST_P(usb_device_eeprom_of, holds_the_descriptors_ids_and_strings_with_a_valid_checksum)
{
    const image_case &c = GetParam();
    plug(c.scenario);
    const bytes eeprom = image(c.words);
    // The part decodes only its own address bits: the next word is the first.
    EXPECT_EQ(control(vendor_in, 0x90, 0, static_cast<std::uint16_t>(c.words), 2), answered({eeprom[0], eeprom[1]}));
    EXPECT_TRUE(checksum_holds(eeprom));

    const control_answer device = control(standard_in, 0x06, device_descriptor, 0, 18);
    ASSERT_EQ(device.data.size(), 18u);
    EXPECT_EQ(bytes(eeprom.begin() + 2, eeprom.begin() + 8), bytes(device.data.begin() + 8, device.data.begin() + 14))
        << "VID, PID and bcdDevice";
    EXPECT_EQ((eeprom[0x0A] & 0x08) != 0, !string_in(eeprom, 2).empty()) << "the serial number's use";
    for (std::size_t entry = 0; entry < 3; ++entry) {
        SCOPED_TRACE("string " + std::to_string(entry + 1));
        if (!c.strings.empty()) {
            EXPECT_EQ(string_in(eeprom, entry), c.strings[entry]);
            continue;
        }
        const control_answer descriptor = string_descriptor_of(static_cast<std::uint8_t>(entry + 1));
        EXPECT_EQ(string_in(eeprom, entry), descriptor.stalled ? bytes{} : descriptor.data);
    }
}

INSTANTIATE_TEST_SUITE_P(images, usb_device_eeprom_of, ::testing::ValuesIn(image_cases),
                         [](const ::testing::TestParamInfo<image_case> &info) { return info.param.name; });

// A blank FT232H reads 0xFFFF in every word and comes up with its built-in
// strings and no serial number.
TEST_F(usb_device_eeprom, blank_reads_all_ones_and_the_chip_shows_its_built_in_strings)
{
    plug("eeprom blank");
    EXPECT_EQ(image(), bytes(256, 0xFF));
    EXPECT_EQ(device().device_descriptor(),
              bytes({18, 0x01, 0x00, 0x02, 0, 0, 0, 64, 0x03, 0x04, 0x14, 0x60, 0x00, 0x09, 1, 2, 0, 1}));
    EXPECT_EQ(string_descriptor_of(1), answered(descriptor_of("FTDI")));
    EXPECT_EQ(string_descriptor_of(2), answered(descriptor_of("Single RS232-HS")));
    EXPECT_EQ(string_descriptor_of(3), stall());
    // What a host writes there stays, as on any part.
    ASSERT_EQ(control(vendor_out, 0x91, 0x0403, 1), answered());
    EXPECT_EQ(control(vendor_in, 0x90, 0, 1, 2), answered({0x03, 0x04}));
}

} // namespace
