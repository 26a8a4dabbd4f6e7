/*
 * Turns a scenario environment and an output setup into one child run. All its files sit in a
 * scratch directory that goes when the function returns, so the trace is read into the result
 * before then.
 */
#include "support/emulated_program.h"

namespace test_support {
namespace {

// Far above the longest trace a correct run leaves (a 5000-poll timeout is
// well under 1 MiB).
const std::uint64_t max_output_file_bytes = 64u << 20;

} // namespace

emulated_run run_emulated_program(const std::string &executable, const std::map<std::string, std::string> &environment,
                                  unsigned time_limit_seconds, const output_setup &setup)
{
    emulated_run run;
    const temporary_directory files("program-run");
    if (files.path().empty()) {
        run.failure = "no scratch directory";
        return run;
    }
    const std::string trace_path = files.path() + "/trace";

    child_command command;
    command.argv = {executable};
    command.environment = environment;
    if (setup.traced) {
        command.environment["FT232H_EMU_TRACE"] = trace_path;
    }
    // Drops only what the test process itself inherited; the variables set in `environment` above,
    // the trace path among them, still reach the child.
    command.unset_prefixes = {"FT232H_EMU_", "PPC405_JTAG_ADAPTER"};
    command.output_directory = files.path();
    command.output_name = "program";
    command.time_limit_seconds = time_limit_seconds;
    command.max_file_bytes = setup.max_file_bytes != 0 ? setup.max_file_bytes : max_output_file_bytes;
    command.stdout_to = setup.stdout_to;
    command.ignored_signals = setup.ignored_signals;
    // Fills the base part alone, so `trace_text` stays empty when the child did not start.
    static_cast<child_run &>(run) = run_child(command);
    if (run.started && setup.traced) {
        run.trace_text = read_whole_file(trace_path);
    }
    return run;
}

} // namespace test_support
