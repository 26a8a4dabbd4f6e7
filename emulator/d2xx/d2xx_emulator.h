// In-process control of the emulated D2XX library, for tests: which scenario
// is attached, on which clock, and what the calls did. Without an explicit
// attach, the first driver call attaches the scenario the environment names
// (see scenario.h); a malformed one is reported on stderr and ends the
// process with status 64.
#ifndef EMU_D2XX_EMULATOR_H
#define EMU_D2XX_EMULATOR_H

#include <cstddef>
#include <cstdint>

#include "call_trace.h"
#include "clock.h"
#include "ftdi_chip.h"
#include "scenario.h"

namespace emu {

// What the host's driver keeps for one open handle, apart from the chip:
// each FT_Open starts from these values.
struct d2xx_driver_settings {
    std::uint32_t usb_in_transfer_size = 4096;
    std::uint32_t usb_out_transfer_size = 4096;
    std::uint32_t read_timeout_ms = 0; // 0: wait for ever
    std::uint32_t write_timeout_ms = 0;
};

// Replaces whatever was attached (open handles become invalid) with the
// scenario's devices, on a clock of the scenario's kind, and clears the trace.
void d2xx_attach(const scenario &s);
call_trace &d2xx_trace();
clock &d2xx_clock();
// The attached chip at `index`, for tests that look inside.
ftdi_chip &d2xx_chip(std::size_t index);
// The driver settings of the handle open on the device at `index`; null when
// the device is not open.
const d2xx_driver_settings *d2xx_open_settings(std::size_t index);

} // namespace emu

#endif
