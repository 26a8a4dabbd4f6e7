#include "board.h"

namespace emu {

std::unique_ptr<ft232h_chip> make_chip(const device_config &device, clock &time)
{
    auto target = std::make_unique<jtag_chain>(device.taps, device.wiring);
    return std::make_unique<ft232h_chip>(device.identity, std::move(target), time, device.reply_faults,
                                         device.power_on);
}

board make_board(const std::vector<device_config> &devices, clock_kind time)
{
    board made;
    if (time == clock_kind::virtual_time) {
        made.time = std::make_unique<virtual_clock>();
    } else {
        made.time = std::make_unique<real_clock>();
    }
    for (const device_config &device : devices) {
        made.chips.push_back(make_chip(device, *made.time));
    }
    return made;
}

} // namespace emu
