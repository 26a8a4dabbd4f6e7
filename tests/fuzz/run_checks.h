// What must hold after any run of the program, whatever the device did: the
// driver calls follow the program's one procedure and stop at the first
// failure with only the close after it; the device is closed exactly once
// after a good open and never otherwise; reads ask for no more than was
// reported waiting and is still owed; the output is exactly what a user sees
// up to the outcome, the failure reported once by the layer that saw it, and
// nothing on standard output after standard error; the exit status matches
// the report. A violation prints what broke and traps, so that the fuzzer
// keeps the input.
#ifndef FUZZ_RUN_CHECKS_H
#define FUZZ_RUN_CHECKS_H

#include <vector>

#include "captured_streams.h"
#include "fuzzed_d2xx.h"

namespace fuzz {

void check_run(int exit_status, const std::vector<stream_piece> &output, const device_run &run);

} // namespace fuzz

#endif
