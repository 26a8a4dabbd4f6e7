#include "child_process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace windows_test {

namespace {

std::vector<std::string> child_environment(const std::map<std::string, std::string> &environment,
                                           const std::vector<std::string> &removed_prefixes)
{
    std::vector<std::string> result;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        bool keep = environment.count(name) == 0;
        for (const std::string &prefix : removed_prefixes) {
            if (name.compare(0, prefix.size(), prefix) == 0) {
                keep = false;
            }
        }
        if (keep) {
            result.push_back(variable);
        }
    }
    for (const auto &variable : environment) {
        result.push_back(variable.first + "=" + variable.second);
    }
    return result;
}

std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> result;
    for (std::string &text : strings) {
        result.push_back(&text[0]);
    }
    result.push_back(nullptr);
    return result;
}

} // namespace

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

child_run run_child(const std::vector<std::string> &argv, const std::map<std::string, std::string> &environment,
                    const std::vector<std::string> &removed_prefixes, const std::string &work_dir,
                    const std::string &name, unsigned time_limit_seconds)
{
    child_run run;
    const std::string stdout_path = work_dir + "/" + name + ".stdout";
    const std::string stderr_path = work_dir + "/" + name + ".stderr";

    // Files rather than pipes: whatever the child leaves running (a Wine
    // helper, say) cannot keep the test waiting for an end of file.
    std::vector<std::string> arguments = {"timeout", "-s", "KILL", std::to_string(time_limit_seconds)};
    arguments.insert(arguments.end(), argv.begin(), argv.end());
    std::vector<std::string> variables = child_environment(environment, removed_prefixes);
    std::vector<char *> argument_pointers = pointers(arguments);
    std::vector<char *> variable_pointers = pointers(variables);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    pid_t pid = 0;
    const int error = posix_spawnp(&pid, "timeout", &actions, nullptr, argument_pointers.data(),
                                   variable_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        run.failure = std::string("cannot start timeout: ") + std::strerror(error);
        return run;
    }

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            run.failure = std::string("waitpid: ") + std::strerror(errno);
            return run;
        }
    }
    run.started = true;
    if (WIFEXITED(status)) {
        run.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.exit_status = 128 + WTERMSIG(status);
    }
    run.stdout_bytes = read_file(stdout_path);
    run.stderr_bytes = read_file(stderr_path);
    return run;
}

} // namespace windows_test
