// Runs a build of the program over the emulator as a user runs it: its own
// process, no arguments, the scenario given through the environment only,
// and every driver call it makes traced to a private file.
#ifndef TEST_SUPPORT_EMULATED_PROGRAM_H
#define TEST_SUPPORT_EMULATED_PROGRAM_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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
// Where the run's standard output goes and what else it starts with; the
// default is a captured file and the usual cap.
struct output_setup {
    stdout_target stdout_to = stdout_target::file;
    std::vector<int> ignored_signals;
    std::uint64_t max_file_bytes = 0; // 0: the cap above
    bool traced = true;               // false: no trace file (trace_text stays empty)
};

emulated_run run_emulated_program(const std::string &executable, const std::map<std::string, std::string> &environment,
                                  unsigned time_limit_seconds, const output_setup &setup = output_setup());

} // namespace test_support

#endif
