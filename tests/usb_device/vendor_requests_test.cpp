// The FTDI vendor requests on endpoint 0: what each answers (its status and
// data stage) and what it leaves the chip as, the port each names in wIndex,
// the resets and purges, and the EEPROM.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "usb_device_test_support.h"

namespace {

using namespace usb_device_test;

// TMS driven high, TCK and TDI low, TDO undriven in Test-Logic-Reset: the
// pins as the IDCODE scan's first command leaves them.
const bytes drive_the_jtag_pins = {0x80, 0x08, 0x0B};

// A chip in use: latency timer at 2 ms, in MPSSE mode, its JTAG pins driven
// and a probe's answer waiting, sent on at once.
void busy_chip(emu::ftdi_usb_device &device)
{
    ASSERT_FALSE(device.control(vendor_out, 0x09, 2, 1, nullptr, 0).stalled);
    ASSERT_FALSE(device.control(vendor_out, 0x0B, 0x0200, 1, nullptr, 0).stalled);
    const bytes commands = drive_the_jtag_pins + bytes{0xAA, 0x87};
    device.bulk_out(commands.data(), commands.size());
    ASSERT_EQ(device.chip().available(), 2u);
}

void power_on_chip(emu::ftdi_usb_device &) {}

// The chip as it powers on, in what these requests can change.
void as_at_power_on(emu::ftdi_usb_device &device)
{
    emu::ftdi_chip &c = device.chip();
    EXPECT_EQ(c.latency_timer(), 16);
    EXPECT_EQ(c.bit_mode(), 0x00);
    EXPECT_EQ(c.bit_mask(), 0x00);
    EXPECT_EQ(c.settings().baud_rate, 9600u);
    EXPECT_EQ(c.settings().flow_control, 0);
    EXPECT_EQ(c.settings().event_enable, 0);
    EXPECT_EQ(c.settings().error_enable, 0);
    EXPECT_EQ(c.settings().data_characteristics, 0x0008);
}

struct vendor_case {
    const char *name;
    const char *scenario;
    std::function<void(emu::ftdi_usb_device &)> before;
    std::uint8_t type;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    std::size_t length;
    control_answer answer;
    std::function<void(emu::ftdi_usb_device &)> after;
};

void PrintTo(const vendor_case &c, std::ostream *out)
{
    *out << c.name;
}

const vendor_case vendor_cases[] =
    {
        // Settings, each reaching the chip of the port wIndex names.
        {"set_latency_timer", "", power_on_chip, vendor_out, 0x09, 5, 1, 0, answered(),
         [](emu::ftdi_usb_device &d) { EXPECT_EQ(d.chip().latency_timer(), 5); }},
        {"set_latency_timer_port_zero", "", power_on_chip, vendor_out, 0x09, 2, 0, 0, answered(),
         [](emu::ftdi_usb_device &d) { EXPECT_EQ(d.chip().latency_timer(), 2); }},
        {"set_bit_mode_mpsse", "", power_on_chip, vendor_out, 0x0B, 0x020B, 1, 0, answered(),
         [](emu::ftdi_usb_device &d) {
             EXPECT_EQ(d.chip().bit_mode(), 0x02);
             EXPECT_EQ(d.chip().bit_mask(), 0x0B);
         }},
        {"set_bit_mode_reset", "", busy_chip, vendor_out, 0x0B, 0x0000, 1, 0, answered(),
         [](emu::ftdi_usb_device &d) {
             EXPECT_EQ(d.chip().bit_mode(), 0x00);
             EXPECT_EQ(d.chip().latency_timer(), 2);
         }},
        {"event_char", "", power_on_chip, vendor_out, 0x06, 0x017E, 1, 0, answered(),
         [](emu::ftdi_usb_device &d) {
             EXPECT_EQ(d.chip().settings().event_char, 0x7E);
             EXPECT_EQ(d.chip().settings().event_enable, 1);
         }},
        {"error_char", "", power_on_chip, vendor_out, 0x07, 0x0155, 1, 0, answered(),
         [](emu::ftdi_usb_device &d) {
             EXPECT_EQ(d.chip().settings().error_char, 0x55);
             EXPECT_EQ(d.chip().settings().error_enable, 1);
         }},
        {"flow_control_rts_cts", "", power_on_chip, vendor_out, 0x02, 0x1311, 0x0101, 0, answered(),
         [](emu::ftdi_usb_device &d) {
             EXPECT_EQ(d.chip().settings().flow_control, 0x0100);
             EXPECT_EQ(d.chip().settings().xon, 0x11);
             EXPECT_EQ(d.chip().settings().xoff, 0x13);
         }},
        {"data_characteristics", "", power_on_chip, vendor_out, 0x04, 0x1207, 1, 0, answered(),
         [](emu::ftdi_usb_device &d) { EXPECT_EQ(d.chip().settings().data_characteristics, 0x1207); }},
        // 3 MHz / 312.5 and 12 MHz / 1250: both 9600 baud; 3 MHz / 26 is 115384.
        {"baud_rate_3mhz_base", "", power_on_chip, vendor_out, 0x03, 0x4138, 1, 0, answered(),
         [](emu::ftdi_usb_device &d) { EXPECT_EQ(d.chip().settings().baud_rate, 9600u); }},
        {"baud_rate_12mhz_base", "", power_on_chip, vendor_out, 0x03, 0x04E2, 0x0201, 0, answered(),
         [](emu::ftdi_usb_device &d) { EXPECT_EQ(d.chip().settings().baud_rate, 9600u); }},
        {"baud_rate_whole_divisor", "", power_on_chip, vendor_out, 0x03, 0x001A, 1, 0, answered(),
         [](emu::ftdi_usb_device &d) { EXPECT_EQ(d.chip().settings().baud_rate, 115384u); }},
        {"modem_control", "", power_on_chip, vendor_out, 0x01, 0x0303, 1, 0, answered(), as_at_power_on},

        // Readings.
        {"get_latency_timer", "", busy_chip, vendor_in, 0x0A, 0, 1, 1, answered({2}), [](emu::ftdi_usb_device &) {}},
        {"get_latency_timer_at_power_on", "", power_on_chip, vendor_in, 0x0A, 0, 1, 1, answered({16}), as_at_power_on},
        {"poll_modem_status", "", power_on_chip, vendor_in, 0x05, 0, 1, 2, answered({0x32, 0x60}), as_at_power_on},
        // Every pin an input and high: the others pulled up, TDO idle in
        // Test-Logic-Reset.
        {"read_pins_at_power_on", "", power_on_chip, vendor_in, 0x0C, 0, 1, 1, answered({0xFF}), as_at_power_on},
        {"read_pins_driven", "", busy_chip, vendor_in, 0x0C, 0, 1, 1, answered({0xFC}), [](emu::ftdi_usb_device &) {}},
        {"read_pins_tdo_low", "target tdo-low", busy_chip, vendor_in, 0x0C, 0, 1, 1, answered({0xF8}),
         [](emu::ftdi_usb_device &) {}},
        {"modem_status_cut_to_one_byte", "", power_on_chip, vendor_in, 0x05, 0, 1, 1, answered({0x32}), as_at_power_on},

        // Resets and purges: what each empties, and that the settings stay.
        {"reset_port", "", busy_chip, vendor_out, 0x00, 0, 1, 0, answered(),
         [](emu::ftdi_usb_device &d) {
             EXPECT_EQ(d.chip().available(), 0u);
             EXPECT_EQ(d.chip().latency_timer(), 2);
             EXPECT_EQ(d.chip().bit_mode(), 0x02);
             EXPECT_EQ(d.chip().read_pins(), 0xFC);
         }},
        {"purge_to_host", "", busy_chip, vendor_out, 0x00, 2, 1, 0, answered(),
         [](emu::ftdi_usb_device &d) {
             EXPECT_EQ(d.chip().available(), 0u);
             EXPECT_EQ(d.chip().latency_timer(), 2);
         }},
        {"purge_from_host", "", busy_chip, vendor_out, 0x00, 1, 1, 0, answered(),
         [](emu::ftdi_usb_device &d) { EXPECT_EQ(d.chip().available(), 2u); }},

        // What the chip does not serve stalls and changes nothing.
        {"unknown_request", "", power_on_chip, vendor_out, 0x55, 0, 1, 0, stall(), as_at_power_on},
        {"unknown_in_request", "", power_on_chip, vendor_in, 0x55, 0, 1, 2, stall(), as_at_power_on},
        {"reset_of_unknown_kind", "", busy_chip, vendor_out, 0x00, 3, 1, 0, stall(),
         [](emu::ftdi_usb_device &d) { EXPECT_EQ(d.chip().available(), 2u); }},
        {"setting_sent_as_in", "", power_on_chip, vendor_in, 0x09, 1, 1, 1, stall(), as_at_power_on},
        {"reading_sent_as_out", "", power_on_chip, vendor_out, 0x0A, 1, 1, 0, stall(), as_at_power_on},
        {"port_b_of_a_one_port_chip", "", power_on_chip, vendor_out, 0x09, 1, 2, 0, stall(), as_at_power_on},
        {"eeprom_read_sent_as_out", "", power_on_chip, vendor_out, 0x90, 0, 0, 0, stall(), as_at_power_on},
        {"eeprom_write_sent_as_in", "", power_on_chip, vendor_in, 0x91, 0x1234, 5, 2, stall(),
         [](emu::ftdi_usb_device &d) {
             // Word 5 keeps what the EEPROM was programmed with: bit 3 of
             // byte 0x0A, the serial number used.
             std::uint8_t word[2] = {};
             ASSERT_FALSE(d.control(vendor_in, 0x90, 0, 5, word, 2).stalled);
             EXPECT_EQ(word[0], 0x08);
             EXPECT_EQ(word[1], 0x00);
         }},

        // A two-port chip: port 2 is interface B, apart from A; there is no 3.
        {"ft2232h_port_b", "device chip=ft2232h", power_on_chip, vendor_out, 0x09, 5, 2, 0, answered(),
         [](emu::ftdi_usb_device &d) {
             EXPECT_EQ(d.chip(1).latency_timer(), 5);
             EXPECT_EQ(d.chip(0).latency_timer(), 16);
         }},
        {"ft2232h_port_b_reading", "device chip=ft2232h", busy_chip, vendor_in, 0x0A, 0, 2, 1, answered({16}),
         [](emu::ftdi_usb_device &d) { EXPECT_EQ(d.chip(0).latency_timer(), 2); }},
        {"ft2232h_port_3", "device chip=ft2232h", power_on_chip, vendor_out, 0x09, 5, 3, 0, stall(),
         [](emu::ftdi_usb_device &d) {
             EXPECT_EQ(d.chip(0).latency_timer(), 16);
             EXPECT_EQ(d.chip(1).latency_timer(), 16);
         }},
};

class usb_vendor_requests : public usb_device_host, public ::testing::WithParamInterface<vendor_case> {};

TEST_P(usb_vendor_requests, answer_and_leave_the_chip_as_it_does)
{
    const vendor_case &c = GetParam();
    plug(c.scenario);
    c.before(device());
    EXPECT_EQ(control(c.type, c.request, c.value, c.index, c.length), c.answer);
    c.after(device());
}

INSTANTIATE_TEST_SUITE_P(requests, usb_vendor_requests, ::testing::ValuesIn(vendor_cases),
                         [](const ::testing::TestParamInfo<vendor_case> &info) { return info.param.name; });

// Each purge empties its own queue, the reset request both: the answer
// waiting for the host, and a command cut short on its way to the engine.
struct purge_case {
    const char *name;
    std::uint16_t reset_value;
    bytes before; // written before the reset request
    bytes after;  // written after it
    bytes expected;
};

void PrintTo(const purge_case &c, std::ostream *out)
{
    *out << c.name;
}

const purge_case purge_cases[] = {
    // 0xAA answered and flushed, then the chip's transmit side emptied.
    {"to_host_drops_the_waiting_reply", 2, {0xAA, 0x87}, {}, packet({})},
    {"from_host_keeps_the_waiting_reply", 1, {0xAA, 0x87}, {}, packet({0xFA, 0xAA})},
    // A divisor command missing its high byte: once it is dropped the probe
    // is a command again; otherwise the probe is taken as that byte.
    {"from_host_drops_a_partial_command", 1, {0x86, 0x1D}, {0xAA, 0x87}, packet({0xFA, 0xAA})},
    {"to_host_keeps_a_partial_command", 2, {0x86, 0x1D}, {0xAA, 0x87}, packet({})},
    {"reset_drops_both", 0, {0xAA, 0x87, 0x86, 0x1D}, {0xAB, 0x87}, packet({0xFA, 0xAB})},
};

class usb_purges : public usb_device_host, public ::testing::WithParamInterface<purge_case> {};

TEST_P(usb_purges, act_on_their_own_queue)
{
    const purge_case &c = GetParam();
    enter_mpsse();
    write(c.before);
    ASSERT_EQ(control(vendor_out, 0x00, c.reset_value, 1), answered());
    write(c.after);
    EXPECT_EQ(read(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(requests, usb_purges, ::testing::ValuesIn(purge_cases),
                         [](const ::testing::TestParamInfo<purge_case> &info) { return info.param.name; });

TEST_F(usb_device_host, has_an_eeprom_that_keeps_what_is_written_until_erased)
{
    auto word = [&](std::uint16_t address) {
        const control_answer w = control(vendor_in, 0x90, 0, address, 2);
        return w.data.size() == 2 ? static_cast<int>(w.data[0] | (w.data[1] << 8)) : -1;
    };
    // The programmed image's product ID, and its first string's descriptor
    // header at byte 0xA0.
    EXPECT_EQ(word(2), 0x6014);
    EXPECT_EQ(word(0x50), 0x030A);
    ASSERT_EQ(control(vendor_out, 0x91, 0x1234, 5), answered());
    EXPECT_EQ(word(5), 0x1234);
    EXPECT_EQ(word(4), (45 << 8) | 0x80);
    // 128 words: an address past them wraps round to the start.
    EXPECT_EQ(word(133), 0x1234);
    ASSERT_EQ(control(vendor_out, 0x92, 0, 0), answered());
    std::vector<int> words;
    for (std::uint16_t a = 0; a < 128; ++a) {
        words.push_back(word(a));
    }
    EXPECT_EQ(words, std::vector<int>(128, 0xFFFF));
}

} // namespace
