// Runs a build of the program over the emulator as a user runs it: its own
// process, no arguments, the scenario given through the environment only,
// and every driver call it makes traced to a private file.
#ifndef TEST_SUPPORT_EMULATED_PROGRAM_H
#define TEST_SUPPORT_EMULATED_PROGRAM_H

#include <map>
#include <string>

#include "support/child_process.h"

namespace test_support {

struct emulated_run : child_run {
    std::string trace_text; // the emulator's trace file, whole
};

// Runs `executable` with `environment` on top of the test's own, less every
// FT232H_EMU_* variable the test process has (a developer's shell may have
// some set); FT232H_EMU_TRACE names a private file whose content comes back
// in `trace_text`. Every file the program writes is capped in size, so a
// program stuck in a loop of traced calls ends on SIGXFSZ rather than
// filling the disk.
emulated_run run_emulated_program(const std::string &executable, const std::map<std::string, std::string> &environment,
                                  unsigned time_limit_seconds);

} // namespace test_support

#endif
