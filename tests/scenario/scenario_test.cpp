// Scenario text: good texts and the structure they give, malformed texts
// and the exact error each gets, the environment variables that choose a
// scenario, and the chip a device item builds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "scenario.h"
#include "support/program_oracle.h"

namespace emu {
namespace {

std::string hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

// One interface's chain and reply faults, a line each.
void describe_chain(std::ostringstream &out, const std::vector<tap_config> &taps,
                    const std::vector<reply_fault> &faults)
{
    for (const tap_config &tap : taps) {
        out << "  tap idcode=" << hex(tap.idcode) << (tap.has_idcode ? "" : " no-idcode") << " irlen=" << tap.ir_length
            << " idcode-op=" << hex(tap.idcode_instruction) << "\n";
    }
    for (const reply_fault &fault : faults) {
        out << "  reply=" << fault.reply << " ";
        switch (fault.what) {
        case reply_fault::kind::withhold:
            out << "withhold";
            break;
        case reply_fault::kind::cut:
            out << "cut=" << fault.count;
            break;
        case reply_fault::kind::pieces:
            out << "pieces=" << fault.count;
            break;
        case reply_fault::kind::corrupt:
            out << "corrupt=" << fault.index << ":" << hex(fault.value);
            break;
        case reply_fault::kind::extra:
            out << "extra=";
            for (std::size_t i = 0; i < fault.bytes.size(); ++i) {
                out << (i ? "," : "") << hex(fault.bytes[i]);
            }
            break;
        }
        out << "\n";
    }
}

// Every field of a scenario, one line per device, TAP, fault and setting,
// so that a table can state the whole parse result.
std::string describe(const scenario &s)
{
    std::ostringstream out;
    out << "clock " << (s.time == clock_kind::real ? "real" : "virtual") << "\n";
    for (const device_config &device : s.devices) {
        const ftdi_identity &id = device.identity;
        // Kind, bcdDevice and speed only where they are not the FT232H's.
        const bool plain = id.kind == chip_kind::ft232h && id.speed == usb_speed::high && id.bcd_device == 0x0900;
        out << "device description=\"" << id.description << "\" serial=\"" << id.serial
            << "\" location=" << hex(id.location) << " id=" << hex(id.vendor_id) << ":" << hex(id.product_id)
            << (plain ? ""
                      : std::string(" ") + chip_kind_facts(id.kind).name + " bcd=" + hex(id.bcd_device) +
                            (id.speed == usb_speed::high ? " high" : " full"))
            << (device.wiring == target_wiring::chain ? " chain" : " tdo-stuck-low")
            << (id.blank_eeprom ? " blank-eeprom" : "") << "\n";
        describe_chain(out, device.taps, device.reply_faults);
        for (const string_length_fault &fault : id.string_faults) {
            out << "  string=" << unsigned(fault.index) << " length=" << unsigned(fault.length) << "\n";
        }
        const chip_kind_row &kind = chip_kind_facts(id.kind);
        for (std::size_t interface = 1; interface < kind.interface_count; ++interface) {
            const chain_config &chain = device.later_interfaces.at(interface - 1);
            out << " interface " << kind.interfaces[interface].letter
                << (chain.wiring == target_wiring::chain ? " chain" : " tdo-stuck-low") << "\n";
            describe_chain(out, chain.taps, chain.reply_faults);
        }
    }
    for (const call_fault &fault : s.call_faults) {
        out << "call-fault call=" << fault.call << " n=" << fault.occurrence << " at=" << fault.at
            << " status=" << fault.status << (fault.short_write ? " short=" + std::to_string(fault.written) : "")
            << (fault.no_write ? " nowrite" : "") << (fault.unterminated ? " unterminated" : "") << "\n";
    }
    out << "gone=" << s.gone_from_call << " status=" << s.gone_status << "\n";
    if (s.bus.on) {
        out << "bus transfer_us=" << s.bus.transfer_us << "\n";
    }
    return out.str();
}

// The default TAP is the chip the program expects.
const std::string default_tap = "  tap idcode=" + oracle::expected_idcode_text + " irlen=4 idcode-op=0x2\n";
const std::string default_device =
    "device description=\"Single RS232-HS\" serial=\"FT5JTAG1\" location=0x11 id=0x403:0x6014 chain\n" + default_tap;
const std::string never_gone = "gone=0 status=4\n";

struct good_case {
    const char *name;
    std::string text;
    std::string described;
};

void PrintTo(const good_case &c, std::ostream *out)
{
    *out << c.name;
}

std::vector<good_case> good_cases()
{
    return {
        {"empty_is_the_default_board", "", "clock real\n" + default_device + never_gone},
        {"comments_and_blank_items", "# a board\n\n ; ;# nothing\n   \n", "clock real\n" + default_device + never_gone},
        {"virtual_clock", "clock virtual", "clock virtual\n" + default_device + never_gone},
        {"real_clock", "clock real # as by default", "clock real\n" + default_device + never_gone},
        {"bus_model_of_a_microframe", "bus", "clock real\n" + default_device + never_gone + "bus transfer_us=125\n"},
        {"bus_model_of_its_own_time", "bus transfer_us=0x100",
         "clock real\n" + default_device + never_gone + "bus transfer_us=256\n"},
        {"bus_model_off", "bus off", "clock real\n" + default_device + never_gone},
        // A blank device has no serial number; the next of its kind still
        // counts it.
        {"blank_eeprom_of_the_default_device", "eeprom blank # never programmed",
         "clock real\ndevice description=\"Single RS232-HS\" serial=\"\" location=0x11 id=0x403:0x6014 chain "
         "blank-eeprom\n" +
             default_tap + never_gone},
        {"blank_eeprom_after_interface_b", "device chip=ft2232h; interface B; eeprom blank; device chip=ft2232h",
         "clock real\ndevice description=\"Dual RS232-HS\" serial=\"\" location=0x11 id=0x403:0x6010 ft2232h "
         "bcd=0x700 high chain blank-eeprom\n" +
             default_tap + " interface B chain\n" + default_tap +
             "device description=\"Dual RS232-HS\" serial=\"FT2JTAG2\" location=0x13 id=0x403:0x6010 ft2232h "
             "bcd=0x700 high chain\n" +
             default_tap + " interface B chain\n" + default_tap + never_gone},
        {"no_devices", "devices none\nclock virtual", "clock virtual\n" + never_gone},
        {"one_device_item_keeps_the_defaults", "device", "clock real\n" + default_device + never_gone},
        {"several_devices_get_distinct_serials_and_locations",
         "device\ndevice serial=MINE\ndevice location=0x40\ndevice",
         "clock real\n"
         "device description=\"Single RS232-HS\" serial=\"FT5JTAG1\" location=0x11 id=0x403:0x6014 chain\n" +
             default_tap +
             "device description=\"Single RS232-HS\" serial=\"MINE\" location=0x12 id=0x403:0x6014 chain\n" +
             default_tap +
             "device description=\"Single RS232-HS\" serial=\"FT5JTAG3\" location=0x40 id=0x403:0x6014 chain\n" +
             default_tap +
             "device description=\"Single RS232-HS\" serial=\"FT5JTAG4\" location=0x14 id=0x403:0x6014 chain\n" +
             default_tap + never_gone},
        {"quoted_description_keeps_blanks_hash_and_semicolon",
         "device description=\"Lab adapter #2; spare\" serial=\"A B\" location=33",
         "clock real\n"
         "device description=\"Lab adapter #2; spare\" serial=\"A B\" location=0x21 id=0x403:0x6014 chain\n" +
             default_tap + never_gone},
        {"empty_quoted_description", "device description=\"\"",
         "clock real\ndevice description=\"\" serial=\"FT5JTAG1\" location=0x11 id=0x403:0x6014 chain\n" + default_tap +
             never_gone},
        {"first_tap_replaces_the_default_later_ones_follow",
         "tap idcode=0x22955049 irlen=5 idcode-op=0x1E\ntap no-idcode irlen=8; tap",
         "clock real\n"
         "device description=\"Single RS232-HS\" serial=\"FT5JTAG1\" location=0x11 id=0x403:0x6014 chain\n"
         "  tap idcode=0x22955049 irlen=5 idcode-op=0x1E\n"
         "  tap idcode=" +
             oracle::expected_idcode_text + " no-idcode irlen=8 idcode-op=0x2\n" + default_tap + never_gone},
        {"irlen_bounds", "tap irlen=2 idcode-op=1; tap irlen=32 idcode-op=0xFFFFFFFE",
         "clock real\n"
         "device description=\"Single RS232-HS\" serial=\"FT5JTAG1\" location=0x11 id=0x403:0x6014 chain\n"
         "  tap idcode=" +
             oracle::expected_idcode_text + " irlen=2 idcode-op=0x1\n  tap idcode=" + oracle::expected_idcode_text +
             " irlen=32 idcode-op=0xFFFFFFFE\n" + never_gone},
        {"no_target", "target none",
         "clock real\n"
         "device description=\"Single RS232-HS\" serial=\"FT5JTAG1\" location=0x11 id=0x403:0x6014 chain\n" +
             never_gone},
        {"tdo_stuck_low", "target tdo-low",
         "clock real\n"
         "device description=\"Single RS232-HS\" serial=\"FT5JTAG1\" location=0x11 id=0x403:0x6014 tdo-stuck-low\n" +
             default_tap + never_gone},
        {"items_describe_the_device_before_them",
         "device description=\"Lab adapter A\" serial=FTA00001 location=0x21\n"
         "device description=\"Lab adapter B\" serial=FTB00002 location=0x22\n"
         "tap idcode=0x22955049\n"
         "fault reply=2 cut=3\n"
         "device description=\"Lab adapter C\" serial=FTC00003 location=0x23\n"
         "target none\n",
         "clock real\n"
         "device description=\"Lab adapter A\" serial=\"FTA00001\" location=0x21 id=0x403:0x6014 chain\n" +
             default_tap +
             "device description=\"Lab adapter B\" serial=\"FTB00002\" location=0x22 id=0x403:0x6014 chain\n"
             "  tap idcode=0x22955049 irlen=4 idcode-op=0x2\n"
             "  reply=2 cut=3\n"
             "device description=\"Lab adapter C\" serial=\"FTC00003\" location=0x23 id=0x403:0x6014 chain\n" +
             never_gone},
        {"string_faults",
         "device serial=A\nfault string=2 length=0\ndevice serial=B location=0x12\nfault string=0 length=0xFF\n"
         "fault string=3 length=1",
         "clock real\n"
         "device description=\"Single RS232-HS\" serial=\"A\" location=0x11 id=0x403:0x6014 chain\n" +
             default_tap + "  string=2 length=0\n" +
             "device description=\"Single RS232-HS\" serial=\"B\" location=0x12 id=0x403:0x6014 chain\n" + default_tap +
             "  string=0 length=255\n  string=3 length=1\n" + never_gone},
        // One fault per string of a device: the same string of another device
        // takes its own.
        {"one_string_fault_per_device",
         "device serial=A\nfault string=2 length=4\ndevice serial=B\nfault string=2 length=6",
         "clock real\n"
         "device description=\"Single RS232-HS\" serial=\"A\" location=0x11 id=0x403:0x6014 chain\n" +
             default_tap + "  string=2 length=4\n" +
             "device description=\"Single RS232-HS\" serial=\"B\" location=0x12 id=0x403:0x6014 chain\n" + default_tap +
             "  string=2 length=6\n" + never_gone},
        {"reply_faults_of_every_kind",
         "fault reply=1 withhold\nfault reply=2 cut=0\nfault reply=3 pieces=4\n"
         "fault reply=4 corrupt=1:0xAB\nfault reply=0x5 extra=0x11,34,0xff",
         "clock real\n" + default_device +
             "  reply=1 withhold\n  reply=2 cut=0\n  reply=3 pieces=4\n  reply=4 corrupt=1:0xAB\n"
             "  reply=5 extra=0x11,0x22,0xFF\n" +
             never_gone},
        {"call_faults_of_every_kind",
         "fault call=FT_Open status=3\n"
         "fault call=FT_SetBitMode n=2 status=17\n"
         "fault call=FT_Write n=3 short=5\n"
         "fault status=10 short=0 call=FT_Write\n"
         "fault call=FT_GetDeviceInfoDetail nowrite status=18\n"
         "fault call=FT_Read nowrite\n"
         "fault at=7 status=4\n"
         "fault at=8 status=0 short=2\n"
         "fault at=9 status=0 nowrite\n"
         "fault call=FT_SetUSBParameters status=-1\n"
         "fault call=FT_SetTimeouts status=-2147483648\n"
         "fault call=FT_Purge status=0xFFFFFFFF",
         "clock real\n" + default_device +
             "call-fault call=FT_Open n=0 at=0 status=3\n"
             "call-fault call=FT_SetBitMode n=2 at=0 status=17\n"
             "call-fault call=FT_Write n=3 at=0 status=0 short=5\n"
             "call-fault call=FT_Write n=0 at=0 status=10 short=0\n"
             "call-fault call=FT_GetDeviceInfoDetail n=0 at=0 status=18 nowrite\n"
             "call-fault call=FT_Read n=0 at=0 status=0 nowrite\n"
             "call-fault call= n=0 at=7 status=4\n"
             "call-fault call= n=0 at=8 status=0 short=2\n"
             "call-fault call= n=0 at=9 status=0 nowrite\n"
             "call-fault call=FT_SetUSBParameters n=0 at=0 status=4294967295\n"
             "call-fault call=FT_SetTimeouts n=0 at=0 status=2147483648\n"
             "call-fault call=FT_Purge n=0 at=0 status=4294967295\n" +
             never_gone},
        {"unterminated_detail_texts",
         "fault call=FT_GetDeviceInfoDetail unterminated\n"
         "fault call=FT_GetDeviceInfoDetail n=2 status=18 unterminated",
         "clock real\n" + default_device +
             "call-fault call=FT_GetDeviceInfoDetail n=0 at=0 status=0 unterminated\n"
             "call-fault call=FT_GetDeviceInfoDetail n=2 at=0 status=18 unterminated\n" +
             never_gone},
        // Each kind with its own IDs, bcdDevice, factory strings and serials,
        // numbered per kind; the kind goes first whatever the key order.
        {"chip_kinds_with_their_own_identities",
         "device chip=ft232r\ndevice\ndevice serial=MINE chip=ft232r\ndevice chip=ft2232h\ndevice chip=ft232h",
         "clock real\n"
         "device description=\"FT232R USB UART\" serial=\"A5CONS1\" location=0x11 id=0x403:0x6001 ft232r bcd=0x600 "
         "full chain\n" +
             default_tap +
             "device description=\"Single RS232-HS\" serial=\"FT5JTAG1\" location=0x12 id=0x403:0x6014 chain\n" +
             default_tap +
             "device description=\"FT232R USB UART\" serial=\"MINE\" location=0x13 id=0x403:0x6001 ft232r bcd=0x600 "
             "full chain\n" +
             default_tap +
             "device description=\"Dual RS232-HS\" serial=\"FT2JTAG1\" location=0x14 id=0x403:0x6010 ft2232h "
             "bcd=0x700 high chain\n" +
             default_tap + " interface B chain\n" + default_tap +
             "device description=\"Single RS232-HS\" serial=\"FT5JTAG2\" location=0x16 id=0x403:0x6014 chain\n" +
             default_tap + never_gone},
        {"full_speed_high_speed_kinds", "device speed=full; device chip=ft2232h speed=full; device speed=high",
         "clock real\n"
         "device description=\"Single RS232-HS\" serial=\"FT5JTAG1\" location=0x11 id=0x403:0x6014 ft232h bcd=0x900 "
         "full chain\n" +
             default_tap +
             "device description=\"Dual RS232-HS\" serial=\"FT2JTAG1\" location=0x12 id=0x403:0x6010 ft2232h "
             "bcd=0x700 full chain\n" +
             default_tap + " interface B chain\n" + default_tap +
             "device description=\"Single RS232-HS\" serial=\"FT5JTAG2\" location=0x14 id=0x403:0x6014 chain\n" +
             default_tap + never_gone},
        // Items before `interface B` describe A; after it, B, until the next
        // device.
        {"interface_b_takes_the_items_after_it",
         "device chip=ft2232h\ntap idcode=0x22955049\ninterface B\ntarget tdo-low\nfault reply=1 withhold\n"
         "device chip=ft2232h description=\"Second\"\ninterface B\ntarget none",
         "clock real\n"
         "device description=\"Dual RS232-HS\" serial=\"FT2JTAG1\" location=0x11 id=0x403:0x6010 ft2232h bcd=0x700 "
         "high chain\n"
         "  tap idcode=0x22955049 irlen=4 idcode-op=0x2\n"
         " interface B tdo-stuck-low\n" +
             default_tap + "  reply=1 withhold\n" +
             "device description=\"Second\" serial=\"FT2JTAG2\" location=0x13 id=0x403:0x6010 ft2232h bcd=0x700 "
             "high chain\n" +
             default_tap + " interface B chain\n" + never_gone},
        // An FT4232H's four interfaces take four locations; each named
        // interface takes the items after it, in any order of letters.
        {"ft4232h_interfaces_take_the_items_after_their_letter",
         "device chip=ft4232h\ninterface D\ntarget none\ninterface B\ntap idcode=0x22955049\n"
         "interface C\ntarget tdo-low\ndevice chip=ft4232h speed=full",
         "clock real\n"
         "device description=\"Quad RS232-HS\" serial=\"FT4JTAG1\" location=0x11 id=0x403:0x6011 ft4232h bcd=0x800 "
         "high chain\n" +
             default_tap +
             " interface B chain\n"
             "  tap idcode=0x22955049 irlen=4 idcode-op=0x2\n"
             " interface C tdo-stuck-low\n" +
             default_tap + " interface D chain\n" +
             "device description=\"Quad RS232-HS\" serial=\"FT4JTAG2\" location=0x15 id=0x403:0x6011 ft4232h "
             "bcd=0x800 full chain\n" +
             default_tap + " interface B chain\n" + default_tap + " interface C chain\n" + default_tap +
             " interface D chain\n" + default_tap + never_gone},
        {"gone_with_default_status", "fault gone=4", "clock real\n" + default_device + "gone=4 status=4\n"},
        {"gone_with_status", "fault gone=12 status=18", "clock real\n" + default_device + "gone=12 status=18\n"},
        {"call_faults_with_no_devices", "devices none; fault call=FT_CreateDeviceInfoList status=4",
         "clock real\ncall-fault call=FT_CreateDeviceInfoList n=0 at=0 status=4\n" + never_gone},
    };
}

class scenario_good : public ::testing::TestWithParam<good_case> {};

TEST_P(scenario_good, parses_to_exactly_this)
{
    scenario parsed;
    std::string error;
    ASSERT_TRUE(parse_scenario(GetParam().text, parsed, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(describe(parsed), GetParam().described);
}

INSTANTIATE_TEST_SUITE_P(texts, scenario_good, ::testing::ValuesIn(good_cases()),
                         [](const ::testing::TestParamInfo<good_case> &info) { return info.param.name; });

struct bad_case {
    const char *name;
    std::string text;
    std::string error;
};

void PrintTo(const bad_case &c, std::ostream *out)
{
    *out << c.name;
}

std::vector<bad_case> bad_cases()
{
    return {
        {"unknown_item", "bogus", "line 1: item 'bogus': unknown item 'bogus'"},
        {"line_counts_comment_lines", "# board\n\n  bogus thing # trailing",
         "line 3: item 'bogus thing': unknown item 'bogus'"},
        {"items_on_one_line_share_its_number", "clock virtual\ntap; tap irlen=1",
         "line 2: item 'tap irlen=1': IR length outside 2..32 'irlen=1'"},
        {"bad_number", "tap idcode=0xZZ", "line 1: item 'tap idcode=0xZZ': bad number 'idcode=0xZZ'"},
        {"bad_number_bare_prefix", "tap idcode=0x", "line 1: item 'tap idcode=0x': bad number 'idcode=0x'"},
        {"bad_number_too_big", "tap idcode=0x100000000",
         "line 1: item 'tap idcode=0x100000000': bad number 'idcode=0x100000000'"},
        {"bad_number_negative_where_unsigned", "device location=-1",
         "line 1: item 'device location=-1': bad number 'location=-1'"},
        {"bad_number_leading_zero", "tap idcode=010", "line 1: item 'tap idcode=010': bad number 'idcode=010'"},
        {"bad_number_negative_leading_zero", "fault call=FT_Open status=-01",
         "line 1: item 'fault call=FT_Open status=-01': bad number 'status=-01'"},
        {"bad_number_plus_sign", "tap idcode=+5", "line 1: item 'tap idcode=+5': bad number 'idcode=+5'"},
        {"irlen_too_long", "tap irlen=33", "line 1: item 'tap irlen=33': IR length outside 2..32 'irlen=33'"},
        {"unknown_key", "tap foo=1", "line 1: item 'tap foo=1': unknown key 'foo=1'"},
        {"unknown_chip", "device chip=ft4232",
         "line 1: item 'device chip=ft4232': expected chip=" + chip_kind_names() + ", not 'chip=ft4232'"},
        {"chip_twice", "device chip=ft232r chip=ft232h",
         "line 1: item 'device chip=ft232r chip=ft232h': repeated key 'chip=ft232h'"},
        {"chip_without_value", "device chip", "line 1: item 'device chip': missing value 'chip'"},
        {"unknown_speed", "device speed=low",
         "line 1: item 'device speed=low': expected speed=high|full, not 'speed=low'"},
        {"full_speed_only_kind_at_high_speed", "device speed=high chip=ft232r",
         "line 1: item 'device speed=high chip=ft232r': 'speed=high': an ft232r runs at full speed only"},
        {"interface_b_of_a_one_interface_kind", "device chip=ft232r\ninterface B",
         "line 2: item 'interface B': an ft232r has no interface B"},
        {"interface_b_of_the_default_device", "interface B",
         "line 1: item 'interface B': an ft232h has no interface B"},
        {"interface_b_before_the_first_device", "interface B\ndevice chip=ft2232h",
         "line 1: item 'interface B': an ft232h has no interface B"},
        {"interface_without_letter", "device chip=ft2232h; interface",
         "line 1: item 'interface': expected 'B', 'C' or 'D'"},
        {"interface_a", "device chip=ft4232h; interface A",
         "line 1: item 'interface A': expected 'B', 'C' or 'D', not 'A'"},
        {"interface_e", "device chip=ft4232h; interface E",
         "line 1: item 'interface E': expected 'B', 'C' or 'D', not 'E'"},
        {"interface_lowercase", "device chip=ft4232h; interface c",
         "line 1: item 'interface c': expected 'B', 'C' or 'D', not 'c'"},
        {"interface_c_of_a_two_interface_kind", "device chip=ft2232h\ninterface C",
         "line 2: item 'interface C': an ft2232h has no interface C"},
        {"interface_d_of_a_two_interface_kind", "device chip=ft2232h\ninterface B\ninterface D",
         "line 3: item 'interface D': an ft2232h has no interface D"},
        {"interface_c_of_the_default_device", "interface C",
         "line 1: item 'interface C': an ft232h has no interface C"},
        {"interface_d_twice", "device chip=ft4232h; interface D; interface C; interface D",
         "line 1: item 'interface D': given twice for the device (line 1)"},
        {"interface_two_letters", "device chip=ft4232h; interface C D", "line 1: item 'interface C D': unexpected 'D'"},
        {"interface_b_twice", "device chip=ft2232h; interface B; interface B",
         "line 1: item 'interface B': given twice for the device (line 1)"},
        {"interface_b_then_second_target", "device chip=ft2232h; target tdo-low; interface B; target none; target none",
         "line 1: item 'target none': a second 'target' for the device (line 1)"},
        {"devices_none_then_interface", "devices none; interface B",
         "line 1: item 'interface B': contradicts 'devices none' on line 1"},
        {"unknown_device_key", "device name=x", "line 1: item 'device name=x': unknown key 'name=x'"},
        {"missing_value_no_equals", "tap idcode", "line 1: item 'tap idcode': missing value 'idcode'"},
        {"missing_value_after_equals", "device serial=", "line 1: item 'device serial=': missing value 'serial='"},
        {"repeated_key", "tap irlen=4 irlen=5", "line 1: item 'tap irlen=4 irlen=5': repeated key 'irlen=5'"},
        {"flag_with_value", "tap no-idcode=1", "line 1: item 'tap no-idcode=1': takes no value 'no-idcode=1'"},
        {"no_idcode_with_idcode", "tap no-idcode idcode=0x1",
         "line 1: item 'tap no-idcode idcode=0x1': 'no-idcode' contradicts 'idcode=0x1'"},
        {"no_idcode_with_opcode", "tap idcode-op=3 no-idcode",
         "line 1: item 'tap idcode-op=3 no-idcode': 'no-idcode' contradicts 'idcode-op=3'"},
        {"opcode_too_wide", "tap irlen=2 idcode-op=4",
         "line 1: item 'tap irlen=2 idcode-op=4': IDCODE opcode does not fit in 2 bits"},
        {"opcode_is_bypass", "tap irlen=2 idcode-op=3",
         "line 1: item 'tap irlen=2 idcode-op=3': IDCODE opcode is the BYPASS opcode (all ones)"},
        {"unterminated_quote", "device description=\"open\nclock virtual",
         "line 1: item 'device description=\"open': unterminated quote"},
        {"devices_none_then_device", "devices none; device",
         "line 1: item 'device': contradicts 'devices none' on line 1"},
        {"device_then_devices_none", "device\ndevices none",
         "line 2: item 'devices none': contradicts 'device' on line 1"},
        {"devices_none_then_tap", "devices none\ntap", "line 2: item 'tap': contradicts 'devices none' on line 1"},
        {"tap_then_devices_none", "tap\ndevices none", "line 2: item 'devices none': contradicts 'tap' on line 1"},
        {"devices_none_then_reply_fault", "devices none\nfault reply=1 withhold",
         "line 2: item 'fault reply=1 withhold': contradicts 'devices none' on line 1"},
        {"devices_none_twice", "devices none\ndevices none", "line 2: item 'devices none': given twice (line 1)"},
        {"tap_before_the_first_device", "target tdo-low\ndevice",
         "line 2: item 'device': 'target' on line 1 comes before the first 'device'"},
        {"devices_without_none", "devices", "line 1: item 'devices': expected 'none'"},
        {"devices_all", "devices all", "line 1: item 'devices all': expected 'none'"},
        {"devices_none_extra_word", "devices none now", "line 1: item 'devices none now': unexpected 'now'"},
        {"target_without_word", "target", "line 1: item 'target': expected 'none' or 'tdo-low'"},
        {"target_unknown_word", "target high", "line 1: item 'target high': expected 'none' or 'tdo-low', not 'high'"},
        {"target_none_then_tap", "target none\ntap", "line 2: item 'tap': contradicts 'target none' on line 1"},
        {"tap_then_target_none", "tap\ntarget none", "line 2: item 'target none': contradicts 'tap' on line 1"},
        {"second_target", "target tdo-low; target tdo-low",
         "line 1: item 'target tdo-low': a second 'target' for the device (line 1)"},
        {"clock_unknown", "clock fast", "line 1: item 'clock fast': expected 'real' or 'virtual', not 'fast'"},
        {"clock_two_words", "clock real virtual", "line 1: item 'clock real virtual': unexpected 'virtual'"},
        {"clock_twice", "clock real\nclock virtual", "line 2: item 'clock virtual': given twice (line 1)"},
        {"bus_twice", "bus\nbus off", "line 2: item 'bus off': given twice (line 1)"},
        {"escape_not_hex", R"(device description="A\xZZ")",
         R"(line 1: item 'device description="A\xZZ"': malformed escape '\xZZ' in 'description="A\xZZ"' (\x takes )"
         R"(two hex digits))"},
        {"escape_one_digit", R"(device serial="\x4")",
         R"(line 1: item 'device serial="\x4"': malformed escape '\x4' in 'serial="\x4"' (\x takes two hex digits))"},
        {"escape_without_digits", R"(device serial="AB\x")",
         R"(line 1: item 'device serial="AB\x"': malformed escape '\x' in 'serial="AB\x"' (\x takes two hex digits))"},
        {"bus_unknown_key", "bus speed=480", "line 1: item 'bus speed=480': unknown key 'speed=480'"},
        {"bus_bad_time", "bus transfer_us=fast", "line 1: item 'bus transfer_us=fast': bad number 'transfer_us=fast'"},
        {"bus_time_of_no_bus", "bus transfer_us=1000001",
         "line 1: item 'bus transfer_us=1000001': more than 1000000 us 'transfer_us=1000001'"},
        {"fault_without_selector", "fault status=4",
         "line 1: item 'fault status=4': a fault needs call=, at=, gone=, reply= or string="},
        {"string_fault_without_length", "fault string=2", "line 1: item 'fault string=2': fault without an effect"},
        {"string_fault_length_beyond_a_byte", "fault string=2 length=256",
         "line 1: item 'fault string=2 length=256': not a byte 'length=256'"},
        {"string_fault_index_beyond_a_byte", "fault string=0x100 length=0",
         "line 1: item 'fault string=0x100 length=0': not a byte 'string=0x100'"},
        {"string_fault_with_status", "fault string=2 length=0 status=4",
         "line 1: item 'fault string=2 length=0 status=4': 'status=4' does not go with string="},
        {"string_fault_with_reply", "fault string=2 reply=1 length=0",
         "line 1: item 'fault string=2 reply=1 length=0': 'reply=1' contradicts 'string=2'"},
        {"length_without_string", "fault call=FT_Open length=1",
         "line 1: item 'fault call=FT_Open length=1': 'length=1' does not go with call="},
        {"fault_without_effect", "fault call=FT_Open", "line 1: item 'fault call=FT_Open': fault without an effect"},
        {"fault_occurrence_only", "fault call=FT_Open n=2",
         "line 1: item 'fault call=FT_Open n=2': fault without an effect"},
        {"unknown_driver_call", "fault call=FT_Foo status=1",
         "line 1: item 'fault call=FT_Foo status=1': unknown driver call 'call=FT_Foo'"},
        {"sleep_is_not_a_driver_call", "fault call=Sleep status=1",
         "line 1: item 'fault call=Sleep status=1': unknown driver call 'call=Sleep'"},
        {"occurrence_zero", "fault call=FT_Open n=0 status=1",
         "line 1: item 'fault call=FT_Open n=0 status=1': counts from 1 'n=0'"},
        {"short_on_another_call", "fault call=FT_Read short=1",
         "line 1: item 'fault call=FT_Read short=1': 'short=1' applies to FT_Write only"},
        {"short_with_nowrite", "fault call=FT_Write short=1 nowrite",
         "line 1: item 'fault call=FT_Write short=1 nowrite': 'nowrite' contradicts 'short=1'"},
        {"unterminated_on_another_call", "fault call=FT_Open unterminated",
         "line 1: item 'fault call=FT_Open unterminated': 'unterminated' applies to FT_GetDeviceInfoDetail only"},
        {"unterminated_with_a_short_write", "fault call=FT_Write short=1 unterminated",
         "line 1: item 'fault call=FT_Write short=1 unterminated': 'unterminated' applies to FT_GetDeviceInfoDetail "
         "only"},
        {"unterminated_with_nowrite", "fault call=FT_GetDeviceInfoDetail unterminated nowrite",
         "line 1: item 'fault call=FT_GetDeviceInfoDetail unterminated nowrite': 'nowrite' contradicts "
         "'unterminated'"},
        {"unterminated_with_value", "fault call=FT_GetDeviceInfoDetail unterminated=1",
         "line 1: item 'fault call=FT_GetDeviceInfoDetail unterminated=1': takes no value 'unterminated=1'"},
        {"unterminated_twice", "fault call=FT_GetDeviceInfoDetail unterminated unterminated",
         "line 1: item 'fault call=FT_GetDeviceInfoDetail unterminated unterminated': repeated key 'unterminated'"},
        {"unterminated_by_position", "fault at=2 status=0 unterminated",
         "line 1: item 'fault at=2 status=0 unterminated': 'unterminated' does not go with at="},
        {"unterminated_reply", "fault reply=1 unterminated",
         "line 1: item 'fault reply=1 unterminated': 'unterminated' does not go with reply="},
        {"unterminated_gone", "fault gone=2 unterminated",
         "line 1: item 'fault gone=2 unterminated': 'unterminated' does not go with gone="},
        {"at_without_status", "fault at=3 nowrite", "line 1: item 'fault at=3 nowrite': at= needs status="},
        {"at_zero", "fault at=0 status=1", "line 1: item 'fault at=0 status=1': counts from 1 'at=0'"},
        {"at_with_occurrence", "fault at=2 n=1 status=1",
         "line 1: item 'fault at=2 n=1 status=1': 'n=1' does not go with at="},
        {"call_and_at", "fault call=FT_Open at=2 status=1",
         "line 1: item 'fault call=FT_Open at=2 status=1': 'at=2' contradicts 'call=FT_Open'"},
        {"status_below_int_min", "fault call=FT_Open status=-0x80000001",
         "line 1: item 'fault call=FT_Open status=-0x80000001': bad number 'status=-0x80000001'"},
        {"status_above_32_bits", "fault call=FT_Open status=4294967296",
         "line 1: item 'fault call=FT_Open status=4294967296': bad number 'status=4294967296'"},
        {"status_bare_minus", "fault call=FT_Open status=-",
         "line 1: item 'fault call=FT_Open status=-': bad number 'status=-'"},
        {"fault_unknown_word", "fault call=FT_Open status=1 bogus",
         "line 1: item 'fault call=FT_Open status=1 bogus': unknown key 'bogus'"},
        {"fault_repeated_status", "fault call=FT_Open status=1 status=2",
         "line 1: item 'fault call=FT_Open status=1 status=2': repeated key 'status=2'"},
        {"gone_zero", "fault gone=0", "line 1: item 'fault gone=0': counts from 1 'gone=0'"},
        {"gone_with_occurrence", "fault gone=3 n=1", "line 1: item 'fault gone=3 n=1': 'n=1' does not go with gone="},
        {"string_fault_twice", "fault string=2 length=4; fault string=2 length=6",
         "line 1: item 'fault string=2 length=6': a second fault on string 2 for the device (line 1)"},
        // Strings are the device's: interface B shares them with A.
        {"string_fault_twice_for_one_device",
         "device\nfault string=0x3 length=4\ndevice chip=ft2232h\nfault string=2 length=0\ninterface B\n"
         "fault string=3 length=6\nfault string=2 length=1",
         "line 7: item 'fault string=2 length=1': a second fault on string 2 for the device (line 4)"},
        {"string_fault_twice_by_another_spelling", "fault string=3 length=4\nfault length=6 string=0x03",
         "line 2: item 'fault length=6 string=0x03': a second fault on string 3 for the device (line 1)"},
        {"gone_twice", "fault gone=3\nfault gone=5",
         "line 2: item 'fault gone=5': the devices are already gone from line 1"},
        {"reply_without_effect", "fault reply=1", "line 1: item 'fault reply=1': fault without an effect"},
        {"reply_two_effects", "fault reply=1 cut=1 withhold",
         "line 1: item 'fault reply=1 cut=1 withhold': 'withhold' contradicts 'cut=1'"},
        {"reply_zero", "fault reply=0 withhold", "line 1: item 'fault reply=0 withhold': counts from 1 'reply=0'"},
        {"pieces_zero", "fault reply=1 pieces=0", "line 1: item 'fault reply=1 pieces=0': counts from 1 'pieces=0'"},
        {"corrupt_without_colon", "fault reply=1 corrupt=1",
         "line 1: item 'fault reply=1 corrupt=1': expected index:byte 'corrupt=1'"},
        {"corrupt_value_not_a_byte", "fault reply=1 corrupt=1:0x100",
         "line 1: item 'fault reply=1 corrupt=1:0x100': not a byte 'corrupt=1:0x100'"},
        {"extra_empty_element", "fault reply=1 extra=0x11,,0x22",
         "line 1: item 'fault reply=1 extra=0x11,,0x22': bad number 'extra=0x11,,0x22'"},
        {"extra_trailing_comma", "fault reply=1 extra=0x11,",
         "line 1: item 'fault reply=1 extra=0x11,': bad number 'extra=0x11,'"},
        {"extra_not_a_byte", "fault reply=1 extra=256",
         "line 1: item 'fault reply=1 extra=256': not a byte 'extra=256'"},
        {"extra_without_bytes", "fault reply=1 extra=", "line 1: item 'fault reply=1 extra=': missing value 'extra='"},
        {"reply_with_status", "fault reply=1 withhold status=1",
         "line 1: item 'fault reply=1 withhold status=1': 'status=1' does not go with reply="},
        {"eeprom_without_blank", "eeprom", "line 1: item 'eeprom': expected 'blank'"},
        {"eeprom_programmed", "eeprom programmed", "line 1: item 'eeprom programmed': expected 'blank'"},
        {"eeprom_blank_and_more", "eeprom blank now", "line 1: item 'eeprom blank now': unexpected 'now'"},
        {"eeprom_blank_twice_for_a_device", "device chip=ft2232h\neeprom blank\ninterface B\neeprom blank",
         "line 4: item 'eeprom blank': given twice for the device (line 2)"},
        {"eeprom_blank_of_an_ft232r", "device chip=ft232r; eeprom blank",
         "line 1: item 'eeprom blank': an ft232r's EEPROM is inside the chip, programmed at the factory, never blank"},
        {"eeprom_blank_with_a_serial", "device serial=MINE; eeprom blank",
         "line 1: item 'eeprom blank': contradicts 'device serial=MINE': a blank EEPROM holds no strings"},
        {"eeprom_blank_with_a_description", "device description=\"Lab\"\neeprom blank",
         "line 2: item 'eeprom blank': contradicts 'device description=\"Lab\"': a blank EEPROM holds no strings"},
        {"eeprom_blank_before_the_first_device", "eeprom blank\ndevice",
         "line 2: item 'device': 'eeprom' on line 1 comes before the first 'device'"},
        {"devices_none_then_eeprom_blank", "devices none; eeprom blank",
         "line 1: item 'eeprom blank': contradicts 'devices none' on line 1"},
        {"first_bad_item_reported", "clock virtual; bogus\nalso bad", "line 1: item 'bogus': unknown item 'bogus'"},
    };
}

class scenario_bad : public ::testing::TestWithParam<bad_case> {};

TEST_P(scenario_bad, refused_with_this_error)
{
    scenario parsed;
    std::string error;
    EXPECT_FALSE(parse_scenario(GetParam().text, parsed, error));
    EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(texts, scenario_bad, ::testing::ValuesIn(bad_cases()),
                         [](const ::testing::TestParamInfo<bad_case> &info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The environment
// ---------------------------------------------------------------------------

class scenario_environment : public ::testing::Test {
  protected:
    const char *const variables[3] = {"FT232H_EMU_SCENARIO", "FT232H_EMU_SCENARIO_FILE", "FT232H_EMU_CLOCK"};

    void SetUp() override
    {
        for (const char *name : variables) {
            unsetenv(name);
        }
        char pattern[] = "/tmp/scenario_test_XXXXXX";
        const int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        file_ = pattern;
    }
    void TearDown() override
    {
        for (const char *name : variables) {
            unsetenv(name);
        }
        std::remove(file_.c_str());
    }
    void write_file(const std::string &text)
    {
        std::ofstream out(file_, std::ios::binary | std::ios::trunc);
        out << text;
    }

    std::string file_;
};

TEST_F(scenario_environment, nothing_set_gives_the_default_board_on_real_time)
{
    scenario s;
    std::string error;
    ASSERT_TRUE(scenario_from_environment(s, error)) << error;
    EXPECT_EQ(describe(s), "clock real\n" + default_device + never_gone);
}

TEST_F(scenario_environment, empty_variables_count_as_unset)
{
    setenv("FT232H_EMU_SCENARIO", "", 1);
    setenv("FT232H_EMU_SCENARIO_FILE", "", 1);
    setenv("FT232H_EMU_CLOCK", "", 1);
    scenario s;
    std::string error;
    ASSERT_TRUE(scenario_from_environment(s, error)) << error;
    EXPECT_EQ(describe(s), "clock real\n" + default_device + never_gone);
}

TEST_F(scenario_environment, text_from_the_variable)
{
    setenv("FT232H_EMU_SCENARIO", "clock virtual; fault gone=3", 1);
    scenario s;
    std::string error;
    ASSERT_TRUE(scenario_from_environment(s, error)) << error;
    EXPECT_EQ(describe(s), "clock virtual\n" + default_device + "gone=3 status=4\n");
}

TEST_F(scenario_environment, text_from_the_file)
{
    write_file("# two boards\ndevice serial=ONE\ndevice serial=TWO\ntarget none\n");
    setenv("FT232H_EMU_SCENARIO_FILE", file_.c_str(), 1);
    scenario s;
    std::string error;
    ASSERT_TRUE(scenario_from_environment(s, error)) << error;
    EXPECT_EQ(describe(s),
              "clock real\n"
              "device description=\"Single RS232-HS\" serial=\"ONE\" location=0x11 id=0x403:0x6014 chain\n" +
                  default_tap +
                  "device description=\"Single RS232-HS\" serial=\"TWO\" location=0x12 id=0x403:0x6014 "
                  "chain\n" +
                  never_gone);
}

TEST_F(scenario_environment, clock_variable_overrides_the_text)
{
    setenv("FT232H_EMU_SCENARIO", "clock real", 1);
    setenv("FT232H_EMU_CLOCK", "virtual", 1);
    scenario s;
    std::string error;
    ASSERT_TRUE(scenario_from_environment(s, error)) << error;
    EXPECT_EQ(s.time, clock_kind::virtual_time);

    setenv("FT232H_EMU_SCENARIO", "clock virtual", 1);
    setenv("FT232H_EMU_CLOCK", "real", 1);
    ASSERT_TRUE(scenario_from_environment(s, error)) << error;
    EXPECT_EQ(s.time, clock_kind::real);
}

struct environment_error_case {
    const char *name;
    const char *text;           // FT232H_EMU_SCENARIO, or null
    bool file;                  // FT232H_EMU_SCENARIO_FILE names the fixture's file
    const char *file_text;      // what the file holds, or null: the file does not exist
    const char *clock;          // FT232H_EMU_CLOCK, or null
    std::string error;          // "<file>" stands for the file's path
    const char *path = nullptr; // FT232H_EMU_SCENARIO_FILE names this instead of the fixture's file
    std::string file_bytes;     // when not empty, what the fixture's file holds (NUL bytes allowed)
};

void PrintTo(const environment_error_case &c, std::ostream *out)
{
    *out << c.name;
}

class scenario_environment_error : public scenario_environment,
                                   public ::testing::WithParamInterface<environment_error_case> {};

TEST_P(scenario_environment_error, refused_with_this_error)
{
    const environment_error_case &c = GetParam();
    if (c.text != nullptr) {
        setenv("FT232H_EMU_SCENARIO", c.text, 1);
    }
    if (c.file) {
        if (!c.file_bytes.empty()) {
            write_file(c.file_bytes);
        } else if (c.file_text != nullptr) {
            write_file(c.file_text);
        } else {
            std::remove(file_.c_str());
        }
        setenv("FT232H_EMU_SCENARIO_FILE", c.path != nullptr ? c.path : file_.c_str(), 1);
    }
    if (c.clock != nullptr) {
        setenv("FT232H_EMU_CLOCK", c.clock, 1);
    }
    std::string expected = c.error;
    const std::size_t at = expected.find("<file>");
    if (at != std::string::npos) {
        expected.replace(at, 6, file_);
    }
    scenario s;
    std::string error;
    EXPECT_FALSE(scenario_from_environment(s, error));
    EXPECT_EQ(error, expected);
}

INSTANTIATE_TEST_SUITE_P(
    variables, scenario_environment_error,
    ::testing::Values(
        environment_error_case{"text_and_file", "clock virtual", true, "clock virtual", nullptr,
                               "FT232H_EMU_SCENARIO and FT232H_EMU_SCENARIO_FILE are both set", nullptr, ""},
        environment_error_case{"missing_file", nullptr, true, nullptr, nullptr,
                               "cannot read FT232H_EMU_SCENARIO_FILE '<file>': No such file or directory", nullptr, ""},
        environment_error_case{"directory", nullptr, true, nullptr, nullptr,
                               "cannot read FT232H_EMU_SCENARIO_FILE '/': a directory", "/", ""},
        environment_error_case{"endless_device", nullptr, true, nullptr, nullptr,
                               "cannot read FT232H_EMU_SCENARIO_FILE '/dev/zero': not a regular file", "/dev/zero", ""},
        environment_error_case{"file_too_long", nullptr, true, nullptr, nullptr,
                               "cannot read FT232H_EMU_SCENARIO_FILE '<file>': longer than 1 MiB", nullptr,
                               std::string((1u << 20) + 1, '#')},
        environment_error_case{"nul_byte_in_file", nullptr, true, nullptr, nullptr,
                               "<file>: line 2: control byte 0x00 (write \\x00 inside quotes)", nullptr,
                               std::string("clock virtual\ndevice description=\"A") + '\0' + "B\"\n"},
        environment_error_case{"escape_byte_in_text", "device description=\"\x1B[2J\"", false, nullptr, nullptr,
                               "line 1: control byte 0x1B (write \\x1B inside quotes)", nullptr, ""},
        environment_error_case{"malformed_file", nullptr, true, "clock virtual\ntap irlen=99\n", nullptr,
                               "<file>: line 2: item 'tap irlen=99': IR length outside 2..32 'irlen=99'", nullptr, ""},
        environment_error_case{"malformed_text", "devices none; device", false, nullptr, nullptr,
                               "line 1: item 'device': contradicts 'devices none' on line 1", nullptr, ""},
        environment_error_case{"unknown_clock", nullptr, false, nullptr, "fast",
                               "FT232H_EMU_CLOCK must be 'real' or 'virtual', not 'fast'", nullptr, ""}),
    [](const ::testing::TestParamInfo<environment_error_case> &info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The chip a device item builds
// ---------------------------------------------------------------------------

device_config device_from(const std::string &text)
{
    scenario s;
    std::string error;
    EXPECT_TRUE(parse_scenario(text, s, error)) << error;
    EXPECT_EQ(s.devices.size(), 1u);
    return s.devices.empty() ? device_config{} : s.devices[0];
}

// The program's JTAG bytes, after MPSSE mode is set: set-up, reset to
// Run-Test/Idle, into Shift-DR, the 32-bit scan, back to Run-Test/Idle.
std::vector<std::uint8_t> idcode_read(ftdi_chip &chip, clock &time)
{
    chip.set_bit_mode(0x00, 0x02);
    chip.set_latency_timer(1);
    std::vector<std::uint8_t> commands;
    for (const std::vector<std::uint8_t> *part :
         {&oracle::setup_command, &oracle::reset_command, &oracle::shift_dr_command, &oracle::scan_command,
          &oracle::rti_command}) {
        commands.insert(commands.end(), part->begin(), part->end());
    }
    chip.write(commands.data(), commands.size());
    time.sleep_for(milliseconds(2));
    std::vector<std::uint8_t> reply(chip.available());
    chip.read(reply.data(), reply.size());
    return reply;
}

struct chip_case {
    const char *name;
    std::string text;
    std::vector<std::uint8_t> reply;
    std::uint8_t pins_after; // TCK, TDI and TMS low (the last TMS command's levels), TDO as wired
};

void PrintTo(const chip_case &c, std::ostream *out)
{
    *out << c.name;
}

class scenario_chip : public ::testing::TestWithParam<chip_case> {};

TEST_P(scenario_chip, wired_and_faulted_as_described)
{
    const chip_case &c = GetParam();
    virtual_clock time;
    std::unique_ptr<ftdi_chip> chip = make_chip(device_from(c.text), time);
    EXPECT_EQ(idcode_read(*chip, time), c.reply);
    EXPECT_EQ(chip->read_pins(), c.pins_after);
}

INSTANTIATE_TEST_SUITE_P(
    devices, scenario_chip,
    ::testing::Values(chip_case{"default_target", "", oracle::expected_scan_reply, 0xF4},
                      chip_case{"other_idcode", "tap idcode=0x92955049", {0x49, 0x50, 0x95, 0x24, 0x80}, 0xF4},
                      chip_case{"no_target", "target none", {0xFF, 0xFF, 0xFF, 0xFE, 0x80}, 0xF4},
                      chip_case{"tdo_stuck_low", "target tdo-low", {0x00, 0x00, 0x00, 0x00, 0x00}, 0xF0},
                      // Without IDCODE the reset selects BYPASS: one 0 bit, then the zeros shifted in.
                      chip_case{"bypass_only", "tap no-idcode", {0x00, 0x00, 0x00, 0x00, 0x00}, 0xF4},
                      chip_case{
                          "reply_fault_carried", "fault reply=1 corrupt=0:0x48", {0x48, 0x50, 0x95, 0x24, 0x00}, 0xF4}),
    [](const ::testing::TestParamInfo<chip_case> &info) { return info.param.name; });

TEST(scenario_chip_identity, device_identity_carried)
{
    virtual_clock time;
    std::unique_ptr<ftdi_chip> chip =
        make_chip(device_from("device description=\"Lab adapter\" serial=XY12 location=0x2A"), time);
    EXPECT_EQ(chip->identity().description, "Lab adapter");
    EXPECT_EQ(chip->identity().serial, "XY12");
    EXPECT_EQ(chip->identity().location, 0x2Au);
    EXPECT_EQ(&chip->time(), &time);
}

} // namespace
} // namespace emu
