#include "program_process.h"

#include "support/emulated_program.h"

namespace program_test {
namespace {

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) {
            // A last line without its newline is kept, marked, so that a
            // trace cut short by a crash cannot pass for a whole one.
            lines.push_back(text.substr(start) + " <no newline>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace

program_run run_program(const std::string &executable, const std::map<std::string, std::string> &environment,
                        unsigned time_limit_seconds, const test_support::output_setup &setup)
{
    const test_support::emulated_run emulated =
        test_support::run_emulated_program(executable, environment, time_limit_seconds, setup);
    program_run run;
    static_cast<test_support::child_run &>(run) = emulated;
    run.trace = split_lines(emulated.trace_text);
    return run;
}

} // namespace program_test
