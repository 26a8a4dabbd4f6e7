// Which scenario items a USB device on a real host can honour. The device
// sees USB requests and transfers only: the driver's calls, the chip's
// place on the host's bus and the host's clock are the host's own, so
// items about them are refused rather than quietly ignored.
#ifndef EMU_USBREDIR_SCENARIO_ADMISSION_H
#define EMU_USBREDIR_SCENARIO_ADMISSION_H

#include <string>

#include "scenario.h"

namespace emu {

// False when `s` asks for something this face cannot do; `item` then names
// the scenario item as it is written and `reason` says why.
bool admit_on_usb(const scenario &s, std::string &item, std::string &reason);

} // namespace emu

#endif
