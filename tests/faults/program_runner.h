// Runs the emulated program as a user runs it: its own process, no
// arguments, stdin from /dev/null, the emulator's scenario and trace file
// given through the environment only, and killed after a time limit so a
// hang fails the case instead of the suite.
#ifndef FAULTS_PROGRAM_RUNNER_H
#define FAULTS_PROGRAM_RUNNER_H

#include <string>

namespace faults {

struct program_output {
    bool ran = false;        // false: the process could not be started (see `failure`)
    std::string failure;
    int exit_status = -1;    // -1 when it ended on a signal (the time limit's kill included)
    std::string stdout_text; // byte for byte
    std::string stderr_text;
    std::string trace_text;  // the emulator's trace file
};

// Runs the program on virtual time with `scenario` in the emulator's text
// form; FT232H_EMU_* variables of the test's own environment are not passed on.
program_output run_emulated_program(const std::string &scenario);

} // namespace faults

#endif
