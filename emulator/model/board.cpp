#include "board.h"

namespace emu {

namespace {

std::unique_ptr<ftdi_chip> chip_on(const device_config &device, std::size_t interface,
                                   const std::vector<tap_config> &taps, target_wiring wiring,
                                   const std::vector<reply_fault> &faults, clock &time)
{
    auto target = std::make_unique<jtag_chain>(taps, wiring);
    return std::make_unique<ftdi_chip>(device.identity, interface, std::move(target), time, faults, device.power_on);
}

} // namespace

std::unique_ptr<ftdi_chip> make_chip(const device_config &device, clock &time)
{
    return chip_on(device, 0, device.taps, device.wiring, device.reply_faults, time);
}

device_interfaces make_interfaces(const device_config &device, clock &time)
{
    device_interfaces made;
    made.push_back(make_chip(device, time));
    const std::size_t count = made.front()->kind().interface_count;
    for (std::size_t interface = 1; interface < count; ++interface) {
        const chain_config &chain = device.later_interfaces.at(interface - 1);
        made.push_back(chip_on(device, interface, chain.taps, chain.wiring, chain.reply_faults, time));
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
