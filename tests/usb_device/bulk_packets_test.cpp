// Bulk IN as the chip frames it: every packet opens with the two status
// bytes, a reply longer than a packet goes in packets of the speed's size
// (512 bytes at high speed, 64 at full), a short packet ends the transfer,
// and an idle chip sends its status alone once its latency timer runs out.
// And the endpoints each interface answers on.
#include <cstdint>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "usb_device_test_support.h"

namespace {

using namespace usb_device_test;

// The JTAG pins driven, then `reads` reads of the low pins (0xFC each) and
// a send-immediate.
bytes pin_reads(int reads)
{
    bytes commands = {0x80, 0x08, 0x0B};
    commands.insert(commands.end(), static_cast<std::size_t>(reads), 0x81);
    commands.push_back(0x87);
    return commands;
}

TEST_F(usb_device_host, frames_a_long_reply_at_high_speed_in_packets_of_510_data_bytes)
{
    EXPECT_EQ(device().packet_size(), 512u);
    enter_mpsse();
    write(pin_reads(600));
    EXPECT_EQ(read(), packet(bytes(510, 0xFC)) + packet(bytes(90, 0xFC)));
}

TEST_F(usb_device_host, frames_a_long_reply_at_full_speed_in_packets_of_62_data_bytes)
{
    plug("device speed=full");
    EXPECT_EQ(device().packet_size(), 64u);
    enter_mpsse();
    write(pin_reads(600));
    bytes expected;
    for (int i = 0; i < 9; ++i) {
        expected = expected + packet(bytes(62, 0xFC));
    }
    EXPECT_EQ(read(), expected + packet(bytes(42, 0xFC)));
}

// A reply of exactly one packet's data is followed by the status alone: a
// full packet leaves the transfer open, and only a short one ends it.
TEST_F(usb_device_host, ends_a_transfer_of_whole_packets_with_a_short_one)
{
    plug("device speed=full");
    enter_mpsse();
    write(pin_reads(62));
    EXPECT_EQ(read(), packet(bytes(62, 0xFC)) + packet({}));
}

TEST_F(usb_device_host, splits_a_packet_over_short_reads_without_losing_bytes)
{
    enter_mpsse();
    write({0x80, 0x08, 0x0B, 0x81, 0x81, 0x81, 0x81, 0x81, 0xAA, 0x87});
    EXPECT_EQ(read(4), packet({0xFC, 0xFC}));
    EXPECT_EQ(read(5), packet({0xFC, 0xFC, 0xFC}));
    EXPECT_EQ(read(), packet({0xFA, 0xAA}));
}

// With nothing to send the chip holds the IN transfer until its latency
// timer, restarted by each packet, runs out, then sends its status alone.
TEST_F(usb_device_host, holds_an_empty_in_for_the_latency_timer_then_sends_the_status_alone)
{
    ASSERT_EQ(control(vendor_out, 0x09, 3, 1), answered());
    EXPECT_EQ(read(), packet({}));
    const emu::nanoseconds sent = time_.now();
    bytes buffer(64);
    std::size_t filled = 0;
    EXPECT_FALSE(device().bulk_in(buffer.data(), buffer.size(), filled));
    EXPECT_EQ(filled, 0u);
    EXPECT_EQ(device().next_in_event(), sent + emu::milliseconds(3));
    time_.sleep_for(emu::milliseconds(3) - 1);
    EXPECT_FALSE(device().bulk_in(buffer.data(), buffer.size(), filled));
    time_.sleep_for(1);
    EXPECT_TRUE(device().bulk_in(buffer.data(), buffer.size(), filled));
    buffer.resize(filled);
    EXPECT_EQ(buffer, packet({}));
}

// A buffer with no room for the status bytes takes nothing and is over.
TEST_F(usb_device_host, ends_an_in_with_no_room_for_the_status_bytes)
{
    enter_mpsse();
    write({0xAA, 0x87});
    EXPECT_EQ(read(1), bytes());
    EXPECT_EQ(read(), packet({0xFA, 0xAA}));
}

struct endpoint_case {
    const char *name;
    const char *scenario;
    std::uint8_t endpoint;
    bool in;
    bool found;
    std::size_t interface;
};

void PrintTo(const endpoint_case &c, std::ostream *out)
{
    *out << c.name;
}

const endpoint_case endpoint_cases[] = {
    {"ft232h_in", "", 0x81, true, true, 0},
    {"ft232h_out", "", 0x02, false, true, 0},
    {"ft232h_out_number_as_in", "", 0x02, true, false, 0},
    {"ft232h_in_number_as_out", "", 0x81, false, false, 0},
    {"ft232h_has_no_b", "", 0x83, true, false, 0},
    {"ft232h_control_endpoint", "", 0x80, true, false, 0},
    {"ft2232h_a_in", "device chip=ft2232h", 0x81, true, true, 0},
    {"ft2232h_b_in", "device chip=ft2232h", 0x83, true, true, 1},
    {"ft2232h_b_out", "device chip=ft2232h", 0x04, false, true, 1},
    {"ft2232h_has_no_c", "device chip=ft2232h", 0x85, true, false, 0},
};

class usb_endpoints : public usb_device_host, public ::testing::WithParamInterface<endpoint_case> {};

TEST_P(usb_endpoints, belong_to_their_interface)
{
    const endpoint_case &c = GetParam();
    plug(c.scenario);
    std::size_t interface = 99;
    EXPECT_EQ(device().interface_of_endpoint(c.endpoint, c.in, interface), c.found);
    EXPECT_EQ(interface, c.found ? c.interface : 99u);
}

INSTANTIATE_TEST_SUITE_P(kinds, usb_endpoints, ::testing::ValuesIn(endpoint_cases),
                         [](const ::testing::TestParamInfo<endpoint_case> &info) { return info.param.name; });

// Interface B's bytes go to B's chip and come back on B's endpoint; A,
// asked nothing, has only its status.
TEST_F(usb_device_host, an_ft2232h_keeps_its_interfaces_apart)
{
    plug("device chip=ft2232h; interface B; target tdo-low");
    ASSERT_EQ(device().interface_count(), 2u);
    enter_mpsse(1);
    enter_mpsse(2);
    const bytes pins = {0x80, 0x08, 0x0B, 0x81, 0x87};
    write(pins, 1);
    EXPECT_EQ(read(4096, 1), packet({0xF8}));
    EXPECT_EQ(read(4096, 0), packet({}));
    write(pins, 0);
    EXPECT_EQ(read(4096, 0), packet({0xFC}));
}

// A port reset brings every interface back as from power-on.
TEST_F(usb_device_host, a_port_reset_restores_every_interface)
{
    plug("device chip=ft2232h");
    for (std::uint16_t port : {1, 2}) {
        ASSERT_EQ(control(vendor_out, 0x09, 4, port), answered());
        enter_mpsse(port);
        write({0x80, 0x08, 0x0B, 0xAA}, port - 1u);
    }
    device().port_reset();
    for (std::size_t interface : {0u, 1u}) {
        EXPECT_EQ(chip(interface).latency_timer(), 16) << "interface " << interface;
        EXPECT_EQ(chip(interface).bit_mode(), 0x00) << "interface " << interface;
        EXPECT_EQ(chip(interface).read_pins(), 0xFF) << "interface " << interface;
        EXPECT_EQ(read(4096, interface), packet({})) << "interface " << interface;
    }
}

} // namespace
