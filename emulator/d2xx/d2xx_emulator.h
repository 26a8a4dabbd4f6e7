// In-process control of the emulated D2XX library, for tests: which scenario
// is attached, on which clock, and what the calls did. Without an explicit
// attach, the first driver call attaches the scenario the environment names
// (see scenario.h); a malformed one is reported on stderr and ends the
// process with status 64.
#ifndef EMU_D2XX_EMULATOR_H
#define EMU_D2XX_EMULATOR_H

#include <cstddef>

#include "call_trace.h"
#include "clock.h"
#include "ft232h_chip.h"
#include "scenario.h"

namespace emu {

// Replaces whatever was attached (open handles become invalid) with the
// scenario's devices, on a clock of the scenario's kind, and clears the trace.
void d2xx_attach(const scenario &s);
call_trace &d2xx_trace();
clock &d2xx_clock();
// The attached chip at `index`, for tests that look inside.
ft232h_chip &d2xx_chip(std::size_t index);

} // namespace emu

#endif
