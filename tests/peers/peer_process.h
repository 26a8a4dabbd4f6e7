// Runs an independent program (a peer, or our own build) as a process under
// `timeout -s KILL` (see support/child_process.h), in a scratch directory of
// its own, with the emulator's environment set for that run only, and hands
// back everything it printed.
#ifndef PEER_PROCESS_H
#define PEER_PROCESS_H

#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace peer_test {

struct peer_run {
    std::string program;                            // path of the executable
    std::vector<std::string> arguments;             // after the program name
    std::map<std::string, std::string> environment; // set for the run; FT232H_EMU_* and LD_PRELOAD start unset
    std::string standard_input;                     // fed on stdin
    unsigned kill_after_seconds = 30;
};

using peer_result = test_support::child_run;

// A fresh scratch directory for the running test, under the build tree.
std::string scratch_directory();

// Runs `run` in `directory`; a failure to start is reported as a test
// failure.
peer_result run_peer(const peer_run &run, const std::string &directory);

// `scenario` on the stand-in's bus model: every transfer costs a high-speed
// microframe and an empty bulk IN waits out the chip's latency timer, as on a
// real bus. Peers are judged there; the emulated build refuses the item.
std::string on_bus_model(const std::string &scenario);

// The lines of `text`, each without its newline.
std::vector<std::string> lines_of(const std::string &text);

} // namespace peer_test

#endif
