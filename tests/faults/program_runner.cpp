#include "program_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

extern char **environ;

namespace faults {
namespace {

// Generous against a virtual-time run of a few milliseconds; only a hang
// comes near it.
const char time_limit_seconds[] = "60";

class scratch_files {
public:
    scratch_files()
    {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/fault-run-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) != nullptr) {
            directory_ = name.data();
        }
    }
    ~scratch_files()
    {
        for (const char *file : {"stdout", "stderr", "trace"}) {
            std::remove(path(file).c_str());
        }
        if (!directory_.empty()) {
            rmdir(directory_.c_str());
        }
    }
    bool ready() const { return !directory_.empty(); }
    std::string path(const char *file) const { return directory_ + "/" + file; }

private:
    std::string directory_;
};

std::string read_whole(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

program_output run_emulated_program(const std::string &scenario)
{
    program_output result;
    scratch_files files;
    if (!files.ready()) {
        result.failure = "no scratch directory";
        return result;
    }

    std::vector<std::string> environment;
    for (char **variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "FT232H_EMU_", 11) != 0) {
            environment.emplace_back(*variable);
        }
    }
    environment.push_back("FT232H_EMU_CLOCK=virtual");
    environment.push_back("FT232H_EMU_SCENARIO=" + scenario);
    environment.push_back("FT232H_EMU_TRACE=" + files.path("trace"));
    std::vector<char *> envp;
    for (std::string &variable : environment) {
        envp.push_back(&variable[0]);
    }
    envp.push_back(nullptr);

    std::string timeout = "timeout";
    std::string kill_option = "-s";
    std::string kill_signal = "KILL";
    std::string limit = time_limit_seconds;
    std::string program = PROGRAM_EXECUTABLE;
    char *argv[] = {&timeout[0], &kill_option[0], &kill_signal[0], &limit[0], &program[0], nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, files.path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, files.path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "timeout", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.failure = std::string("cannot start timeout: ") + std::strerror(spawned);
        return result;
    }

    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            result.failure = std::string("waitpid: ") + std::strerror(errno);
            return result;
        }
    }
    result.ran = true;
    // timeout(1) passes the program's status on, and exits 137 after its kill.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (result.exit_status == 137 || result.exit_status == 124) {
        result.exit_status = -1;
        result.failure = "killed after the time limit";
    }
    result.stdout_text = read_whole(files.path("stdout"));
    result.stderr_text = read_whole(files.path("stderr"));
    result.trace_text = read_whole(files.path("trace"));
    return result;
}

} // namespace faults
