// The board every face of the emulator serves: the FT232H devices, each with
// its chip and the JTAG chain wired to its pins, on one clock. Made from a
// description of each device, in one place for every face (the D2XX library,
// the stand-in libusb, the usbredir device).
#ifndef EMU_BOARD_H
#define EMU_BOARD_H

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "ftdi_chip.h"
#include "tap.h"

namespace emu {

// What one interface's JTAG pins are wired to, and how its replies
// misbehave.
struct chain_config {
    std::vector<tap_config> taps{tap_config{}};
    target_wiring wiring = target_wiring::chain;
    std::vector<reply_fault> reply_faults;
};

// One attached device: its kind, speed and USB identity, the state its
// registers come up in, and interface A's chain (the fields it shares with
// chain_config); a kind with more interfaces has B's, C's and D's in
// later_interfaces, from B on (those the kind lacks are not made).
struct device_config {
    ftdi_identity identity = factory_identity(chip_kind::ft232h);
    ftdi_registers power_on;
    std::vector<tap_config> taps{tap_config{}};
    target_wiring wiring = target_wiring::chain;
    std::vector<reply_fault> reply_faults;
    std::array<chain_config, max_interfaces - 1> later_interfaces;
    bool location_given = false; // the identity's location was written, not the default
    std::string item;            // the `device` item as written; empty for the default device
};

// A device's interfaces in order (A, B, ...), each a chip of its own on the
// device's identity.
using device_interfaces = std::vector<std::unique_ptr<ftdi_chip>>;

enum class clock_kind { real, virtual_time };

struct board {
    std::unique_ptr<clock> time;
    // Each chip holds the clock: destroyed before it.
    std::vector<device_interfaces> devices;

    board() = default;
    board(board &&) = default;
    board &operator=(board &&other) noexcept
    {
        devices = std::move(other.devices);
        time = std::move(other.time);
        return *this;
    }
    ~board() { devices.clear(); }
};

board make_board(const std::vector<device_config> &devices, clock_kind time);
// The same on a clock of the caller's.
board make_board(const std::vector<device_config> &devices, std::unique_ptr<clock> time);

// The chips of every interface a device description gives, each with its
// target wired up, on `time`.
device_interfaces make_interfaces(const device_config &device, clock &time);
// Interface A's chip alone.
std::unique_ptr<ftdi_chip> make_chip(const device_config &device, clock &time);

} // namespace emu

#endif
