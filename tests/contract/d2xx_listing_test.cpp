// The listing rule both backends share: each interface's strings as its
// fields hold them, the detail call's flags, the order of the rows and the
// listing calls' argument checks, as tables of literal cases.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "d2xx_listing.h"

namespace {

// One interface's text is put through both field functions, because the fields differ in size and
// in how the letter is joined: "A" directly on a serial number, " A" with a space on a
// description.
struct field_case {
    const char *name;
    // A std::string and not a char pointer, so that a row can hold a NUL inside its text: the last
    // row gives the length 13 explicitly, and what follows the NUL must not appear.
    std::string text;
    std::size_t index;
    // With 1 no letter is added; from 2 on, `index` picks it, 0 for A to 3 for D.
    std::size_t interfaces;
    std::string serial;      // as the serial-number field holds it
    std::string description; // as the description field holds it
};

// The fields hold 15 and 63 characters before their NUL. Where text and letter do not both fit,
// the text is cut: "ABCDEFGHIJKLMNO" fills the serial field, so 14 of its characters stay and B
// becomes the 15th. A long description keeps 61 characters ahead of " A".
const field_case field_cases[] = {
    {"single_interface_as_it_stands", "FT5JTAG1", 0, 1, "FT5JTAG1", "FT5JTAG1"},
    {"single_interface_empty_stays_empty", "", 0, 1, "", ""},
    {"single_interface_cut_to_the_field", "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-+=", 0, 1,
     "0123456789abcde", "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-"},
    {"dual_interface_a", "FT2JTAG1", 0, 2, "FT2JTAG1A", "FT2JTAG1 A"},
    {"dual_interface_b", "FT2JTAG1", 1, 2, "FT2JTAG1B", "FT2JTAG1 B"},
    {"quad_interface_d", "Q1", 3, 4, "Q1D", "Q1 D"},
    {"letter_alone_where_there_is_no_text", "", 1, 2, "B", " B"},
    {"letter_kept_where_the_text_fills_the_field", "ABCDEFGHIJKLMNO", 1, 2, "ABCDEFGHIJKLMNB", "ABCDEFGHIJKLMNO B"},
    {"long_description_gives_way_to_the_letter", "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-+", 0,
     2, "0123456789abcdA", "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXY A"},
    {"text_ends_at_its_nul", std::string("FT232H\0secret", 13), 0, 2, "FT232HA", "FT232H A"},
};

class listing_fields : public ::testing::TestWithParam<field_case> {};

TEST_P(listing_fields, hold_the_text_and_the_interface_letter)
{
    const field_case &c = GetParam();
    EXPECT_EQ(d2xx_listing::serial_field_text(c.text, c.index, c.interfaces), c.serial);
    EXPECT_EQ(d2xx_listing::description_field_text(c.text, c.index, c.interfaces), c.description);
}

INSTANTIATE_TEST_SUITE_P(cases, listing_fields, ::testing::ValuesIn(field_cases),
                         [](const ::testing::TestParamInfo<field_case> &info) { return info.param.name; });

// The first argument is high speed and gives 0x2, the second is open and gives 0x1; they are
// independent bits, so both together make 0x3.
TEST(listing_flags, high_speed_as_enumerated_and_open)
{
    EXPECT_EQ(d2xx_listing::detail_flags(false, false), 0x0u);
    EXPECT_EQ(d2xx_listing::detail_flags(true, false), 0x2u);
    EXPECT_EQ(d2xx_listing::detail_flags(false, true), 0x1u);
    EXPECT_EQ(d2xx_listing::detail_flags(true, true), 0x3u);
}

struct order_case {
    const char *name;
    std::vector<d2xx_listing::row_place> enumerated;
    // The first entry is the position of the row to be listed first. {2, 1, 0} thus means that the
    // row enumerated last leads.
    std::vector<std::size_t> listed; // positions in `enumerated`
};

// In interfaces_of_a_chip_in_order, row 1 goes last as its first field is false, although its port
// is lowest. Of the others, row 3 on port 2 leads, and rows 2 and 0 share port 3 and follow by
// interface number, giving {3, 2, 0, 1}.
const order_case order_cases[] = {
    {"console_cable_after_the_adapter", {{false, 1, {1}, 0}, {true, 1, {2}, 0}}, {1, 0}},
    {"by_bus_then_port_path", {{true, 2, {1}, 0}, {true, 1, {2}, 0}, {true, 1, {1, 4}, 0}}, {2, 1, 0}},
    {"shorter_path_first_where_it_leads", {{true, 1, {1, 4}, 0}, {true, 1, {1}, 0}}, {1, 0}},
    {"interfaces_of_a_chip_in_order",
     {{true, 1, {3}, 1}, {false, 1, {1}, 0}, {true, 1, {3}, 0}, {true, 1, {2}, 0}},
     {3, 2, 0, 1}},
    {"same_place_keeps_the_order_of_enumeration", {{false, 0, {}, 0}, {true, 0, {}, 0}, {true, 0, {}, 0}}, {1, 2, 0}},
};

class listing_order : public ::testing::TestWithParam<order_case> {};

TEST_P(listing_order, mpsse_chips_first_then_bus_and_ports)
{
#ifdef _WIN32
    // GTEST_SKIP returns from the test, so the comparison below is not reached there; the expected
    // orders do not hold on that platform.
    GTEST_SKIP() << "the vendor's driver on Windows lists in the order of enumeration";
#endif
    EXPECT_EQ(d2xx_listing::listing_order(GetParam().enumerated), GetParam().listed);
}

INSTANTIATE_TEST_SUITE_P(cases, listing_order, ::testing::ValuesIn(order_cases),
                         [](const ::testing::TestParamInfo<order_case> &info) { return info.param.name; });

TEST(listing_arguments, refused_before_anything_is_done)
{
    FT_DWORD count = 0;
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(d2xx_listing::device_list_arguments_status(nullptr), static_cast<FT_STATUS>(FT_INVALID_PARAMETER));
    EXPECT_EQ(d2xx_listing::device_list_arguments_status(&count), static_cast<FT_STATUS>(FT_OK));
    // Index 2 of 2 rows is the first one missing; index 1 below is the last one present.
    EXPECT_EQ(d2xx_listing::detail_arguments_status(2, 2), static_cast<FT_STATUS>(FT_DEVICE_NOT_FOUND));
    EXPECT_EQ(d2xx_listing::detail_arguments_status(1, 2), static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(d2xx_listing::open_arguments_status(0, nullptr), static_cast<FT_STATUS>(FT_INVALID_PARAMETER));
    // Both arguments are bad here, which fixes the order of the checks: the null pointer is
    // reported before the index.
    EXPECT_EQ(d2xx_listing::open_arguments_status(-1, nullptr), static_cast<FT_STATUS>(FT_INVALID_PARAMETER));
    EXPECT_EQ(d2xx_listing::open_arguments_status(-1, &handle), static_cast<FT_STATUS>(FT_DEVICE_NOT_FOUND));
    EXPECT_EQ(d2xx_listing::open_arguments_status(0, &handle), static_cast<FT_STATUS>(FT_OK));
}

} // namespace
