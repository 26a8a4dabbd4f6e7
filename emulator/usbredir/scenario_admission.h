// Which scenario items the usbredir face can honour: what no USB-level face
// can (usb_admission.h), and besides that what one usb-redir channel cannot
// carry: a second device, a place on the bus, which the host gives, and
// the stand-in's bus model and transfer counts, which are the host's.
#ifndef EMU_USBREDIR_SCENARIO_ADMISSION_H
#define EMU_USBREDIR_SCENARIO_ADMISSION_H

#include <string>

#include "scenario.h"

namespace emu {

// False when `s` asks for something this face cannot do; `item` then names
// the scenario item as it is written and `reason` says why.
bool admit_on_usbredir(const scenario &s, std::string &item, std::string &reason);

} // namespace emu

#endif
