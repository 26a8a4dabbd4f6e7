// Runs the emulated program as a user runs it (see support/emulated_program.h),
// on virtual time and killed after a time limit so a hang fails the case
// instead of the suite.
#ifndef FAULTS_PROGRAM_RUNNER_H
#define FAULTS_PROGRAM_RUNNER_H

#include <string>

#include "support/emulated_program.h"

namespace faults {

using program_output = test_support::emulated_run;

// Runs the program with `scenario` in the emulator's text form.
program_output run_emulated_program(const std::string &scenario);

} // namespace faults

#endif
