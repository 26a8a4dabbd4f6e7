#include "peer_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace peer_test {

namespace {

std::string read_whole(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_whole(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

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

// Inherited settings that would change what the run emulates.
const char *const cleared_variables[] = {
    "FT232H_EMU_SCENARIO", "FT232H_EMU_SCENARIO_FILE", "FT232H_EMU_CLOCK", "FT232H_EMU_TRACE", "LD_PRELOAD",
};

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
    peer_result result;
    make_directories(directory);
    const std::string in_path = directory + "/stdin";
    const std::string out_path = directory + "/stdout";
    const std::string err_path = directory + "/stderr";
    write_whole(in_path, run.standard_input);

    std::vector<std::string> words = {TIMEOUT_EXECUTABLE, "-s", "KILL", std::to_string(run.kill_after_seconds),
                                      run.program};
    words.insert(words.end(), run.arguments.begin(), run.arguments.end());
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);

    pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return result;
    }
    if (child == 0) {
        for (const char *name : cleared_variables) {
            ::unsetenv(name);
        }
        for (const auto &setting : run.environment) {
            ::setenv(setting.first.c_str(), setting.second.c_str(), 1);
        }
        int in = ::open(in_path.c_str(), O_RDONLY);
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || ::chdir(directory.c_str()) != 0) {
            ::_exit(126);
        }
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exit_status = 128 + WTERMSIG(status);
    }
    result.standard_output = read_whole(out_path);
    result.standard_error = read_whole(err_path);
    return result;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace peer_test
