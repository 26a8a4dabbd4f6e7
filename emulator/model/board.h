// The board every face of the emulator serves: the FT232H devices, each with
// its chip and the JTAG chain wired to its pins, on one clock. Made from a
// description of each device, in one place for every face (the D2XX library,
// the stand-in libusb, the usbredir device).
#ifndef EMU_BOARD_H
#define EMU_BOARD_H

#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "ft232h_chip.h"
#include "tap.h"

namespace emu {

// One attached device: its USB identity, the state its registers come up
// in, what its JTAG pins are wired to, and how its replies misbehave.
struct device_config {
    ft232h_identity identity;
    ft232h_registers power_on;
    std::vector<tap_config> taps{tap_config{}};
    target_wiring wiring = target_wiring::chain;
    std::vector<reply_fault> reply_faults;
    bool location_given = false; // the identity's location was written, not the default
    std::string item;            // the `device` item as written; empty for the default device
};

enum class clock_kind { real, virtual_time };

struct board {
    std::unique_ptr<clock> time;
    // Each chip holds the clock: destroyed before it.
    std::vector<std::unique_ptr<ft232h_chip>> chips;

    board() = default;
    board(board &&) = default;
    board &operator=(board &&other) noexcept
    {
        chips = std::move(other.chips);
        time = std::move(other.time);
        return *this;
    }
    ~board() { chips.clear(); }
};

board make_board(const std::vector<device_config> &devices, clock_kind time);

// The chip a device description gives, with its target wired up, on `time`.
std::unique_ptr<ft232h_chip> make_chip(const device_config &device, clock &time);

} // namespace emu

#endif
