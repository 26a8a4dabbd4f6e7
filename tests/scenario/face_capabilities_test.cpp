// Each face's row of what it honours and refuses: every item once in every
// row, and each item recognised in a scenario (or the environment) by what
// asks for it, named as it is written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "face_capabilities.h"

namespace emu {
namespace {

TEST(face_rows, name_every_item_once)
{
    for (const face_row *row : {&d2xx_face(), &standin_face(), &usbredir_face()}) {
        SCOPED_TRACE(row->refused_by);
        std::set<face_item> named;
        for (const face_rule &rule : row->rules) {
            EXPECT_TRUE(named.insert(rule.item).second) << "item " << static_cast<int>(rule.item) << " twice";
        }
        EXPECT_EQ(named.size(), face_item_count);
    }
}

struct asked_case {
    const char *name;
    face_item item;
    const char *scenario_text;
    const char *variable; // set to "x" for the case; null: none
    const char *written;  // null: not asked for
};

void PrintTo(const asked_case &c, std::ostream *out)
{
    *out << c.name;
}

const asked_case asked_cases[] = {
    {"call_fault", face_item::call_faults, "fault at=3 status=4; fault call=FT_Open status=1", nullptr,
     "fault at=3 status=4"},
    {"no_call_fault", face_item::call_faults, "fault gone=2", nullptr, nullptr},
    {"gone", face_item::gone, "fault gone=2", nullptr, "fault gone=2"},
    {"virtual_clock", face_item::virtual_clock, "clock virtual", nullptr, "clock virtual"},
    {"real_clock", face_item::virtual_clock, "clock real", nullptr, nullptr},
    {"bus_model", face_item::bus_model, "bus transfer_us=10", nullptr, "bus transfer_us=10"},
    {"bus_off", face_item::bus_model, "bus off", nullptr, nullptr},
    {"string_fault_of_the_second_device", face_item::string_faults, "device; device; fault string=3 length=1", nullptr,
     "fault string=3 length=1"},
    {"second_device", face_item::second_device, "device; device", nullptr, "device (the second)"},
    {"one_device", face_item::second_device, "device", nullptr, nullptr},
    {"blank_eeprom_of_the_second_device", face_item::blank_eeprom, "device; device; eeprom blank", nullptr,
     "eeprom blank"},
    {"programmed_eeprom", face_item::blank_eeprom, "device", nullptr, nullptr},
    {"location", face_item::location, "device; device location=0x21", nullptr, "device location=0x21"},
    {"trace", face_item::call_trace, "", "FT232H_EMU_TRACE", "FT232H_EMU_TRACE"},
    {"no_trace", face_item::call_trace, "", "FT232H_EMU_HOST_RECORD", nullptr},
    {"transfer_counts", face_item::transfer_counts, "", "FT232H_EMU_TRANSFER_COUNTS", "FT232H_EMU_TRANSFER_COUNTS"},
    {"host_record", face_item::host_record, "", "FT232H_EMU_HOST_RECORD", "FT232H_EMU_HOST_RECORD"},
    {"usb_unplug", face_item::usb_unplug, "", "FT232H_EMU_USB_UNPLUG", "FT232H_EMU_USB_UNPLUG"},
};

class asked_for : public ::testing::TestWithParam<asked_case> {};

TEST_P(asked_for, names_the_item_as_written)
{
    const asked_case &c = GetParam();
    for (const char *name :
         {"FT232H_EMU_TRACE", "FT232H_EMU_TRANSFER_COUNTS", "FT232H_EMU_HOST_RECORD", "FT232H_EMU_USB_UNPLUG"}) {
        ::unsetenv(name);
    }
    if (c.variable != nullptr) {
        ::setenv(c.variable, "x", 1);
    }
    scenario s;
    std::string error;
    ASSERT_TRUE(parse_scenario(c.scenario_text, s, error)) << error;
    std::string written = "untouched";
    const bool asked = asks_for(c.item, s, written);
    if (c.variable != nullptr) {
        ::unsetenv(c.variable);
    }
    EXPECT_EQ(asked, c.written != nullptr);
    EXPECT_EQ(written, c.written != nullptr ? c.written : "untouched");
}

INSTANTIATE_TEST_SUITE_P(face_rows, asked_for, ::testing::ValuesIn(asked_cases),
                         [](const ::testing::TestParamInfo<asked_case> &info) { return info.param.name; });

// Of two refused items, the one the row checks first is named.
TEST(face_rows, refuse_the_first_item_of_the_row)
{
    scenario s;
    std::string error;
    ASSERT_TRUE(parse_scenario("clock virtual; fault call=FT_Open status=1; bus", s, error)) << error;
    std::string item;
    std::string reason;
    EXPECT_FALSE(admit_on_face(standin_face(), s, item, reason));
    EXPECT_EQ(item, "fault call=FT_Open status=1");
    EXPECT_EQ(reason, "a USB device does not see the driver's calls");
    EXPECT_FALSE(admit_on_face(usbredir_face(), s, item, reason));
    EXPECT_EQ(item, "fault call=FT_Open status=1");
    ASSERT_TRUE(parse_scenario("fault call=FT_Open status=1; fault gone=2; device location=0x11", s, error)) << error;
    EXPECT_TRUE(admit_on_face(d2xx_face(), s, item, reason)) << item;
}

} // namespace
} // namespace emu
