#include "program_runner.h"

namespace faults {
namespace {

// Generous against a virtual-time run of a few milliseconds; only a hang
// comes near it.
const unsigned time_limit_seconds = 60;

} // namespace

program_output run_emulated_program(const std::string &scenario)
{
    return test_support::run_emulated_program(
        PROGRAM_EXECUTABLE, {{"FT232H_EMU_CLOCK", "virtual"}, {"FT232H_EMU_SCENARIO", scenario}}, time_limit_seconds);
}

} // namespace faults
