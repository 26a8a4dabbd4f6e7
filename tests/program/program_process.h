// Runs the emulated program as a user runs it: a separate process with no
// arguments, stdin from /dev/null, the emulator's scenario given through the
// child's environment only, and a kill after a generous time limit so that a
// hang fails the test instead of hanging it.
#ifndef PROGRAM_PROCESS_H
#define PROGRAM_PROCESS_H

#include <map>
#include <string>
#include <vector>

namespace program_test {

struct program_run {
    bool started = false; // false: the process could not be started (see `failure`)
    std::string failure;  // why the run could not be made
    int exit_status = -1; // the program's exit status; -1 when it ended on a signal
    int signal = 0;       // the signal that ended it, or 0
    bool killed_after_time_limit = false;
    std::string stdout_text; // everything it wrote, byte for byte
    std::string stderr_text;
    std::vector<std::string> trace; // the emulator's call trace, one entry per line
};

// Runs `executable` with `environment` added to (and overriding) the test's
// own environment, minus any FT232H_EMU_* variable the test process has;
// FT232H_EMU_TRACE is set to a private file whose lines come back in `trace`.
// Every file the program writes is capped in size, so a program stuck in a
// loop of traced calls ends on SIGXFSZ rather than filling the disk.
program_run run_program(const std::string &executable, const std::map<std::string, std::string> &environment,
                        unsigned time_limit_seconds);

} // namespace program_test

#endif
