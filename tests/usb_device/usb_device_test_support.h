// What the chip's USB face tests share: a device made from a scenario on a
// virtual clock, and a host's view of it: control requests, bulk OUT, and
// bulk IN read as a host controller polls it, the clock moving on to the
// chip's next event while the chip has nothing to send.
#ifndef EMU_USB_DEVICE_TEST_SUPPORT_H
#define EMU_USB_DEVICE_TEST_SUPPORT_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clock.h"
#include "ftdi_usb_device.h"
#include "scenario.h"

namespace usb_device_test {

using bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t standard_out = 0x00;
constexpr std::uint8_t standard_in = 0x80;
constexpr std::uint8_t vendor_out = 0x40;
constexpr std::uint8_t vendor_in = 0xC0;

// One bulk IN packet as the chip frames it: the two status bytes, then data.
inline bytes packet(const bytes &data)
{
    bytes framed(2 + data.size());
    framed[0] = 0x32;
    framed[1] = 0x60;
    std::copy(data.begin(), data.end(), framed.begin() + 2);
    return framed;
}

inline bytes operator+(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What a control request came back with: a stall, or the data stage.
struct control_answer {
    bool stalled = false;
    bytes data;
    bool operator==(const control_answer &o) const { return stalled == o.stalled && data == o.data; }
};

inline void PrintTo(const control_answer &a, std::ostream *out)
{
    if (a.stalled) {
        *out << "stall";
        return;
    }
    *out << "{";
    for (std::size_t i = 0; i < a.data.size(); ++i) {
        *out << (i == 0 ? "" : ", ") << "0x" << std::hex << static_cast<int>(a.data[i]) << std::dec;
    }
    *out << "}";
}

inline control_answer stall()
{
    return control_answer{true, {}};
}

inline control_answer answered(bytes data = {})
{
    return control_answer{false, std::move(data)};
}

// The device of the scenario's first device line, alone on its bus.
class usb_device_host : public ::testing::Test {
  protected:
    void SetUp() override { plug(""); }

    void plug(const std::string &scenario_text)
    {
        emu::scenario s;
        std::string error;
        ASSERT_TRUE(emu::parse_scenario(scenario_text, s, error)) << error;
        ASSERT_FALSE(s.devices.empty());
        device_ = std::make_unique<emu::ftdi_usb_device>(emu::make_interfaces(s.devices.front(), time_), 2, 1);
    }

    emu::ftdi_usb_device &device() { return *device_; }
    emu::ftdi_chip &chip(std::size_t interface = 0) { return device_->chip(interface); }

    // A control request; an IN request offers `length` bytes for the data
    // stage, an OUT request sends none.
    control_answer control(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                           std::size_t length = 0)
    {
        bytes data(length);
        const emu::control_outcome outcome = device_->control(type, request, value, index, data.data(), length);
        if (outcome.stalled) {
            return stall();
        }
        EXPECT_LE(outcome.length, length);
        data.resize(std::min(outcome.length, length));
        return answered(data);
    }

    void write(const bytes &data, std::size_t interface = 0) { device_->bulk_out(data.data(), data.size(), interface); }

    // One bulk IN transfer of `length` bytes, polled until the device ends
    // it; the clock runs on to each next event while it waits.
    bytes read(std::size_t length = 4096, std::size_t interface = 0)
    {
        bytes buffer(length);
        std::size_t filled = 0;
        for (int polls = 0; polls < 1000; ++polls) {
            if (device_->bulk_in(buffer.data(), buffer.size(), filled, 0, interface)) {
                buffer.resize(filled);
                return buffer;
            }
            const emu::nanoseconds next = device_->next_in_event(0, interface);
            time_.sleep_for(next > time_.now() ? next - time_.now() : 1);
        }
        ADD_FAILURE() << "the IN transfer never ended";
        return {};
    }

    void enter_mpsse(std::uint16_t port = 1) { ASSERT_EQ(control(vendor_out, 0x0B, 0x0200, port), answered()); }

    emu::virtual_clock time_;
    std::unique_ptr<emu::ftdi_usb_device> device_;
};

} // namespace usb_device_test

#endif
