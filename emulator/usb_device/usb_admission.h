// Which scenario items no USB-level face can honour. A USB device sees USB
// requests and transfers only: faults on the driver's calls, departures
// counted in them, the call trace, and a virtual clock (the host's programs
// sleep on real time) are refused by every such face rather than quietly
// ignored.
#ifndef EMU_USB_ADMISSION_H
#define EMU_USB_ADMISSION_H

#include <string>

#include "scenario.h"

namespace emu {

// False when `s` asks for one of those; `item` then names the scenario item
// as it is written and `reason` says why.
bool admit_on_usb(const scenario &s, std::string &item, std::string &reason);

} // namespace emu

#endif
