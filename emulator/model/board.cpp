#include "board.h"

namespace emu {

namespace {

std::unique_ptr<ft232h_chip> chip_on(const device_config &device, const std::vector<tap_config> &taps,
                                     target_wiring wiring, const std::vector<reply_fault> &faults, clock &time)
{
    auto target = std::make_unique<jtag_chain>(taps, wiring);
    return std::make_unique<ft232h_chip>(device.identity, std::move(target), time, faults, device.power_on);
}

} // namespace

std::unique_ptr<ft232h_chip> make_chip(const device_config &device, clock &time)
{
    return chip_on(device, device.taps, device.wiring, device.reply_faults, time);
}

device_interfaces make_interfaces(const device_config &device, clock &time)
{
    device_interfaces made;
    made.push_back(make_chip(device, time));
    if (chip_kind_facts(device.identity.kind).interface_count > 1) {
        const chain_config &b = device.interface_b;
        made.push_back(chip_on(device, b.taps, b.wiring, b.reply_faults, time));
    }
    return made;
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
        made.devices.push_back(make_interfaces(device, *made.time));
    }
    return made;
}

} // namespace emu
