// Runs a program to completion as a separate process: stdin from /dev/null,
// stdout and stderr captured whole through files, an environment of the
// caller's choosing on top of the test's own, and a kill after a time limit
// (through timeout(1)) so that a hang fails the test instead of hanging it.
#ifndef WINDOWS_TEST_CHILD_PROCESS_H
#define WINDOWS_TEST_CHILD_PROCESS_H

#include <map>
#include <string>
#include <vector>

namespace windows_test {

struct child_run {
    bool started = false; // false: the process could not be started (see `failure`)
    std::string failure;
    int exit_status = -1; // 137 when the time limit killed it
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// Runs `argv` (argv[0] found on PATH unless it holds a '/') with the test's
// own environment, less every variable whose name starts with one of
// `removed_prefixes`, plus `environment`. The output goes through
// WORK_DIR/NAME.stdout and WORK_DIR/NAME.stderr, which stay for inspection.
child_run run_child(const std::vector<std::string> &argv, const std::map<std::string, std::string> &environment,
                    const std::vector<std::string> &removed_prefixes, const std::string &work_dir,
                    const std::string &name, unsigned time_limit_seconds);

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string &path);

} // namespace windows_test

#endif
