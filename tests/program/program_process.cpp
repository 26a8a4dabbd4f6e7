#include "program_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char **environ;

namespace program_test {
namespace {

// Far above the longest trace a correct run leaves (a 5000-poll timeout is
// well under 1 MiB).
const rlim_t max_output_file_bytes = 64u << 20;

std::string read_whole_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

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

// The child's environment: the test's own, without the emulator's variables
// (a developer's shell may have some set), plus the run's own.
std::vector<std::string> child_environment(const std::map<std::string, std::string> &added)
{
    std::vector<std::string> entries;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (name.rfind("FT232H_EMU_", 0) == 0 || added.count(name) != 0) {
            continue;
        }
        entries.push_back(text);
    }
    for (const auto &variable : added) {
        entries.push_back(variable.first + "=" + variable.second);
    }
    return entries;
}

} // namespace

program_run run_program(const std::string &executable, const std::map<std::string, std::string> &environment,
                        unsigned time_limit_seconds)
{
    program_run run;

    const char *tmp = std::getenv("TMPDIR");
    std::string directory_template = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/program-run-XXXXXX";
    std::vector<char> directory(directory_template.begin(), directory_template.end());
    directory.push_back('\0');
    if (mkdtemp(directory.data()) == nullptr) {
        run.failure = "mkdtemp: " + std::string(std::strerror(errno));
        return run;
    }
    const std::string base = directory.data();
    const std::string stdout_path = base + "/stdout";
    const std::string stderr_path = base + "/stderr";
    const std::string trace_path = base + "/trace";

    std::map<std::string, std::string> variables = environment;
    variables["FT232H_EMU_TRACE"] = trace_path;
    const std::vector<std::string> entries = child_environment(variables);
    std::vector<char *> envp;
    for (const std::string &entry : entries) {
        envp.push_back(const_cast<char *>(entry.c_str()));
    }
    envp.push_back(nullptr);

    // The program runs under timeout(1) with SIGKILL: whatever it does, it
    // cannot outlive the limit.
    const std::string limit = std::to_string(time_limit_seconds);
    std::vector<std::string> arguments = {"timeout", "-s", "KILL", limit, executable};
    std::vector<char *> argv;
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    // A program caught in a loop of driver calls writes trace lines as fast
    // as it can; a cap on the size of any file it writes ends it (SIGXFSZ)
    // long before it could fill the disk. The child inherits the cap; the
    // test process gets its own back at once.
    rlimit file_size{};
    const bool capped = getrlimit(RLIMIT_FSIZE, &file_size) == 0;
    if (capped) {
        rlimit child_cap = file_size;
        child_cap.rlim_cur = std::min<rlim_t>(file_size.rlim_cur, max_output_file_bytes);
        setrlimit(RLIMIT_FSIZE, &child_cap);
    }
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "timeout", &actions, nullptr, argv.data(), envp.data());
    if (capped) {
        setrlimit(RLIMIT_FSIZE, &file_size);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        run.failure = "posix_spawnp timeout: " + std::string(std::strerror(spawned));
    } else {
        int wait_status = 0;
        pid_t waited = 0;
        do {
            waited = waitpid(child, &wait_status, 0);
        } while (waited < 0 && errno == EINTR);
        if (waited != child) {
            run.failure = "waitpid: " + std::string(std::strerror(errno));
        } else {
            run.started = true;
            if (WIFEXITED(wait_status)) {
                const int status = WEXITSTATUS(wait_status);
                if (status == 124) {
                    run.killed_after_time_limit = true;
                } else if (status == 126 || status == 127) {
                    // timeout(1) could not run the program at all.
                    run.started = false;
                    run.failure = executable + ": cannot be run (status " + std::to_string(status) + ")";
                } else if (status > 128) {
                    // timeout(1) reports a child ended by a signal as 128 + signal.
                    run.signal = status - 128;
                } else {
                    run.exit_status = status;
                }
            } else if (WIFSIGNALED(wait_status)) {
                // With SIGKILL, timeout(1) takes itself down with the child's group.
                run.signal = WTERMSIG(wait_status);
                run.killed_after_time_limit = run.signal == SIGKILL;
            }
            run.stdout_text = read_whole_file(stdout_path);
            run.stderr_text = read_whole_file(stderr_path);
            run.trace = split_lines(read_whole_file(trace_path));
        }
    }

    std::remove(stdout_path.c_str());
    std::remove(stderr_path.c_str());
    std::remove(trace_path.c_str());
    rmdir(base.c_str());
    return run;
}

} // namespace program_test
