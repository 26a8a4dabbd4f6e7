// The emulated D2XX library's process-wide state: the attached bus of
// devices and what the driver keeps of them, the open handles and the call
// trace, shared by the calls (d2xx_emulator.cpp) and the wrapper each call
// goes through (driver_call.h).
#ifndef EMU_D2XX_BUS_H
#define EMU_D2XX_BUS_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "board.h"
#include "call_trace.h"
#include "d2xx_backend.h"
#include "d2xx_emulator.h"
#include "ftdi_chip.h"
#include "scenario.h"

namespace emu {

// What the driver keeps for one FT_Open, behind its handle; what the chip
// keeps is in the chip.
struct open_device {
    std::size_t device;
    d2xx_driver_settings settings;
};

// One entry of the driver's device list: an interface of an attached device
// (a device of several interfaces is listed as that many, as the vendor's
// driver does).
struct listed_interface {
    ftdi_chip *chip; // which interface of which kind it is, the chip knows
};

struct bus_state {
    scenario config;
    emu::board devices; // the chips and their clock
    std::vector<listed_interface> listed;
    FT_STATUS selection_status = FT_OK; // the station's adapter selection, read at attach
    std::map<std::string, unsigned> calls_by_name;
    unsigned calls = 0;
    std::vector<bool> call_fault_took_effect; // per scenario call fault
    bool gone_took_effect = false;
};

// The attached bus; the first call attaches the scenario the environment
// names.
bus_state &attached_bus();

// The open handles: process-wide rather than per bus, so that no handle of
// an earlier attach is ever issued again.
d2xx_backend::handle_table<open_device> &open_handles();

// Records one call; a trace file that stops taking lines ends the run, so a
// test never reads a trace with calls missing.
void add_to_trace(const trace_record &record);

} // namespace emu

#endif
