// Where a face's scenario comes from: the environment's text, or the file it
// names, and the clock it may set apart.
#ifndef EMU_SCENARIO_LOADING_H
#define EMU_SCENARIO_LOADING_H

#include <string>

#include "scenario.h"

namespace emu {

// The scenario the environment asks for: FT232H_EMU_SCENARIO holds the text
// form, or FT232H_EMU_SCENARIO_FILE names a file of it (not both);
// FT232H_EMU_CLOCK=real|virtual overrides the clock. With none of them set
// (or set empty), the default scenario: one FT232H wired to one STB02500,
// real time.
bool scenario_from_environment(scenario &out, std::string &error);

} // namespace emu

#endif
