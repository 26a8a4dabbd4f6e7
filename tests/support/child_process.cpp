/*
 * Runs a program under timeout(1) for a test and reports how it ended and what it printed.
 * run_child builds the argument list and environment, describes the child's descriptors as spawn
 * actions, starts it through spawn_capped and waits for it. record_end then turns the wait status
 * into the fields of child_run, which how_it_ended puts into words. Output travels through files
 * in the caller's output directory, read back only after the wait. Limits and signal handling are
 * changed process-wide around the spawn and then put back. A separate class provides a scratch
 * directory that is removed on destruction.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char **environ;

namespace test_support {
namespace {

// timeout(1)'s own statuses: the limit passed (without SIGKILL), and the
// program could not be executed or not found.
const int timeout_timed_out = 124;
const int timeout_cannot_execute = 126;
const int timeout_not_found = 127;

bool starts_with_any(const std::string &name, const std::vector<std::string> &prefixes)
{
    // A name shorter than the prefix never matches, while an empty prefix matches every name and
    // so drops the whole inherited environment.
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&name](const std::string &prefix) { return name.compare(0, prefix.size(), prefix) == 0; });
}

// Builds the child's variables as the inherited ones, less those unset by prefix, followed by the
// command's own. The prefixes filter only inherited names, so a command can clear a family of
// variables and still set one member of it.
std::vector<std::string> child_environment(const child_command &command)
{
    std::vector<std::string> entries;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        // Skipping names the command sets itself keeps each from appearing twice with two values.
        if (!starts_with_any(name, command.unset_prefixes) && command.environment.count(name) == 0) {
            entries.push_back(text);
        }
    }
    for (const auto &variable : command.environment) {
        // An LD_PRELOAD given by the command still displaces the inherited one above, but its
        // value goes into the argument list in run_child instead.
        if (variable.first != "LD_PRELOAD") {
            entries.push_back(variable.first + "=" + variable.second);
        }
    }
    return entries;
}

// The result points into the given strings and ends with the null that exec expects. The vector
// must outlive the spawn and stay unchanged meanwhile, since growing it or editing a string could
// leave the pointers dangling.
std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> result;
    for (std::string &text : strings) {
        result.push_back(&text[0]);
    }
    result.push_back(nullptr);
    return result;
}

bool write_whole_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// Spawns with the file-size cap in force for the child only: the child
// inherits it, and the test process takes its own back at once.
int spawn_capped(pid_t &child, const posix_spawn_file_actions_t &actions, char *const argv[], char *const envp[],
                 std::uint64_t max_file_bytes)
{
    rlimit own{};
    // A cap of 0 means no cap, and nothing is restored later unless the current limit could be
    // read here.
    const bool capped = max_file_bytes != 0 && getrlimit(RLIMIT_FSIZE, &own) == 0;
    if (capped) {
        rlimit child_cap = own;
        // Only the soft limit moves, and never upwards: with an own limit of 1000 a cap of 4096
        // stays 1000, and a cap of 500 becomes 500. The untouched hard limit is what lets the
        // process raise its soft limit back afterwards.
        child_cap.rlim_cur = std::min<rlim_t>(own.rlim_cur, static_cast<rlim_t>(max_file_bytes));
        setrlimit(RLIMIT_FSIZE, &child_cap);
    }
    const int spawned = posix_spawnp(&child, "timeout", &actions, nullptr, argv, envp);
    if (capped) {
        setrlimit(RLIMIT_FSIZE, &own);
    }
    return spawned;
}

void record_end(int wait_status, const std::string &program, child_run &run)
{
    if (WIFEXITED(wait_status)) {
        const int status = WEXITSTATUS(wait_status);
        if (status == timeout_timed_out) {
            run.killed_after_time_limit = true;
        } else if (status == timeout_cannot_execute || status == timeout_not_found) {
            // run_child has already set this to true because timeout itself started; it is taken
            // back as the program behind it did not. env(1) uses the same two statuses, so a run
            // with a preload ends up here too.
            run.started = false;
            run.failure = program + ": cannot be run (status " + std::to_string(status) + ")";
        } else if (status > 128) {
            // timeout(1) reports a program ended by a signal as 128 + signal
            // when it cannot take the same signal itself.
            run.signal = status - 128;
        } else {
            run.exit_status = status;
        }
    } else if (WIFSIGNALED(wait_status)) {
        // timeout(1) ends on the program's own signal; with SIGKILL at the
        // limit it takes itself down with the program's process group.
        run.signal = WTERMSIG(wait_status);
        run.killed_after_time_limit = run.signal == SIGKILL;
    }
}

} // namespace

child_run run_child(const child_command &command)
{
    child_run run;
    if (command.argv.empty() || command.output_directory.empty()) {
        run.failure = "no program or no output directory given";
        return run;
    }
    // All files of a run share this base, so two runs with the same directory and output name
    // overwrite each other's files.
    const std::string base = command.output_directory + "/" + command.output_name;
    const std::string stdin_path = command.standard_input.empty() ? "/dev/null" : base + ".stdin";
    const std::string stdout_path = base + ".stdout";
    const std::string stderr_path = base + ".stderr";
    if (!command.standard_input.empty() && !write_whole_file(stdin_path, command.standard_input)) {
        run.failure = "cannot write " + stdin_path;
        return run;
    }

    std::vector<std::string> arguments = {"timeout", "-s", "KILL", std::to_string(command.time_limit_seconds)};
    // A preload is meant for the program alone: env(1) sets it at the
    // program's exec, so timeout(1) runs without it (a sanitized library
    // preloaded into timeout would fail to load there).
    const auto preload = command.environment.find("LD_PRELOAD");
    // The command line then reads, for a limit of 10: timeout -s KILL 10 env LD_PRELOAD=value
    // program, followed by the program's arguments.
    if (preload != command.environment.end()) {
        arguments.insert(arguments.end(), {"env", "LD_PRELOAD=" + preload->second});
    }
    arguments.insert(arguments.end(), command.argv.begin(), command.argv.end());
    std::vector<std::string> variables = child_environment(command);
    // Both lists must be complete by now, as these pointers refer to their strings until the spawn
    // returns.
    const std::vector<char *> argv = pointers(arguments);
    const std::vector<char *> envp = pointers(variables);

    // Files rather than pipes: whatever the program leaves running (a Wine
    // helper, say) cannot keep the test waiting for an end of file.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries out these actions in the order they are added, before it executes timeout.
    posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
    int pipe_ends[2] = {-1, -1};
    switch (command.stdout_to) {
    case stdout_target::file:
    case stdout_target::with_stderr:
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
    case stdout_target::full_device:
        // Writes to this device fail with ENOSPC, which shows how the program copes with a full
        // disk.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
        break;
    case stdout_target::closed:
        posix_spawn_file_actions_addclose(&actions, 1);
        break;
    case stdout_target::reader_gone:
        // Close-on-exec keeps the pipe's original descriptors out of the program; the duplicate
        // made on descriptor 1 does not carry that flag.
        if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
            run.failure = std::string("pipe: ") + std::strerror(errno);
            posix_spawn_file_actions_destroy(&actions);
            return run;
        }
        // With the only read end closed before the spawn, a write by the program raises SIGPIPE,
        // or fails with EPIPE if that signal is ignored.
        close(pipe_ends[0]);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
        break;
    }
    if (command.stdout_to == stdout_target::with_stderr) {
        // This has to follow the action that opens descriptor 1. Both descriptors then share one
        // file offset, so the two streams land in the file in the order written instead of
        // overwriting each other.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (!command.working_directory.empty()) {
        // Added after the opens, so a relative output directory is still resolved against the
        // test's own directory, not the program's.
        posix_spawn_file_actions_addchdir_np(&actions, command.working_directory.c_str());
    }
    // An ignored signal stays ignored across exec; the test's own handling
    // comes back at once.
    std::vector<struct sigaction> own_handling(command.ignored_signals.size());
    for (std::size_t at = 0; at < command.ignored_signals.size(); ++at) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(command.ignored_signals[at], &ignore, &own_handling[at]);
    }
    pid_t child = 0;
    const int spawned = spawn_capped(child, actions, argv.data(), envp.data(), command.max_file_bytes);
    for (std::size_t at = 0; at < command.ignored_signals.size(); ++at) {
        sigaction(command.ignored_signals[at], &own_handling[at], nullptr);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_ends[1] >= 0) {
        close(pipe_ends[1]);
    }
    if (spawned != 0) {
        // posix_spawnp returns the error number itself, so errno is not consulted here.
        run.failure = std::string("cannot start timeout: ") + std::strerror(spawned);
        return run;
    }

    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0) {
        // A signal handled by the test process can interrupt the wait, which is then simply taken
        // up again.
        if (errno != EINTR) {
            run.failure = std::string("waitpid: ") + std::strerror(errno);
            return run;
        }
    }
    run.started = true;
    record_end(wait_status, command.argv.front(), run);
    // The other targets create no stdout file, so reading one could only pick up a leftover from
    // an earlier run.
    if (command.stdout_to == stdout_target::file || command.stdout_to == stdout_target::with_stderr) {
        run.stdout_text = read_whole_file(stdout_path);
    }
    if (command.stdout_to != stdout_target::with_stderr) {
        run.stderr_text = read_whole_file(stderr_path);
    }
    return run;
}

std::string how_it_ended(const child_run &run)
{
    if (!run.started) {
        return "not run: " + run.failure;
    }
    // Tested before the signal, because a run ended by SIGKILL has both fields set.
    if (run.killed_after_time_limit) {
        return "killed after its time limit";
    }
    if (run.signal != 0) {
        return "ended on signal " + std::to_string(run.signal) + " (" + strsignal(run.signal) + ")";
    }
    return "exit status " + std::to_string(run.exit_status);
}

// Gives an empty string when the file cannot be opened, so callers cannot tell a missing file from
// an empty one.
std::string read_whole_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

temporary_directory::temporary_directory(const std::string &name_prefix)
{
    const char *tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp, so the prefix "run" gives /tmp/run-XXXXXX.
    const std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + name_prefix + "-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // On failure path_ stays empty, which also tells the destructor that there is nothing to
    // remove.
    if (mkdtemp(name.data()) != nullptr) {
        path_ = name.data();
    }
}

temporary_directory::~temporary_directory()
{
    if (!path_.empty()) {
        std::error_code ignored;
        // The error_code overload reports a failed removal through its argument instead of
        // throwing a filesystem error out of the destructor.
        std::filesystem::remove_all(path_, ignored);
    }
}

} // namespace test_support
