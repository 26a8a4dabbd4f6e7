#include "peer_process.h"

#include <sys/stat.h>

#include <sstream>

#include <gtest/gtest.h>

#include "support/text.h"

namespace peer_test {

namespace {

void make_directories(const std::string &path)
{
    std::string prefix;
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/')) {
        prefix += part + "/";
        if (!part.empty()) {
            ::mkdir(prefix.c_str(), 0755);
        }
    }
}

} // namespace

std::string scratch_directory()
{
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    for (char &c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    std::string directory = std::string(PEER_SCRATCH_DIR) + "/" + name;
    make_directories(directory);
    return directory;
}

peer_result run_peer(const peer_run &run, const std::string &directory)
{
    make_directories(directory);
    test_support::child_command command;
    command.argv = {run.program};
    command.argv.insert(command.argv.end(), run.arguments.begin(), run.arguments.end());
    command.environment = run.environment;
    // Inherited settings that would change what the run emulates.
    command.unset_prefixes = {"FT232H_EMU_", "LD_PRELOAD", "PPC405_JTAG_ADAPTER"};
    command.standard_input = run.standard_input;
    command.working_directory = directory;
    command.output_directory = directory;
    command.output_name = "run";
    command.time_limit_seconds = run.kill_after_seconds;
    peer_result result = test_support::run_child(command);
    if (!result.started) {
        ADD_FAILURE() << run.program << ": " << result.failure;
    }
    return result;
}

std::string on_bus_model(const std::string &scenario)
{
    return scenario + "\nbus transfer_us=125";
}

std::vector<std::string> lines_of(const std::string &text)
{
    return test_support::lines_of(text);
}

} // namespace peer_test
