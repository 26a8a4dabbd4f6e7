// Runs the emulated program as a user runs it (see support/emulated_program.h)
// and hands back its trace as lines, a hang failing the test instead of
// hanging it.
#ifndef PROGRAM_PROCESS_H
#define PROGRAM_PROCESS_H

#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/emulated_program.h"

namespace program_test {

struct program_run : test_support::child_run {
    std::vector<std::string> trace; // the emulator's call trace, one entry per line
};

// Runs `executable` with `environment` added to (and overriding) the test's
// own environment, minus any FT232H_EMU_* variable the test process has.
program_run run_program(const std::string &executable, const std::map<std::string, std::string> &environment,
                        unsigned time_limit_seconds,
                        const test_support::output_setup &setup = test_support::output_setup());

} // namespace program_test

#endif
