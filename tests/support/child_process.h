// Runs a program to completion as a separate process, as a user would run
// it: stdin from /dev/null (or from a given text), stdout and stderr
// captured whole, an environment of the caller's choosing on top of the
// test's own, and a kill after a time limit (through `timeout -s KILL`) so
// that a hang fails the test instead of hanging it.
#ifndef TEST_SUPPORT_CHILD_PROCESS_H
#define TEST_SUPPORT_CHILD_PROCESS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace test_support {

// Where the child's standard output goes.
enum class stdout_target {
    file,        // captured whole in stdout_text
    with_stderr, // one file for both, as `>log 2>&1` makes it: all in stdout_text, stderr_text empty
    full_device, // /dev/full: every write fails with ENOSPC
    closed,      // no descriptor 1 at all
    reader_gone, // a pipe whose reading end is closed before the child starts
};

struct child_command {
    std::vector<std::string> argv;                  // argv[0] is looked up on PATH unless it holds a '/'
    std::map<std::string, std::string> environment; // added to the test's own, overriding it
    std::vector<std::string> unset_prefixes;        // the test's own variables whose names start so are left out
    std::string standard_input;                     // fed on stdin; stdin is /dev/null when empty
    std::string working_directory;                  // empty: the test's own
    std::string output_directory; // needed: NAME.stdin, NAME.stdout and NAME.stderr go there, and stay
    std::string output_name = "child";
    unsigned time_limit_seconds = 60;
    std::uint64_t max_file_bytes = 0; // a cap on every file the child writes (SIGXFSZ past it); 0: none
    stdout_target stdout_to = stdout_target::file;
    std::vector<int> ignored_signals; // the child starts with these ignored, as a shell's `trap '' SIG` leaves them
};

struct child_run {
    bool started = false; // false: the process could not be run (see `failure`)
    std::string failure;
    int exit_status = -1; // its exit status; -1 when it did not exit by itself
    int signal = 0;       // the signal that ended it, or 0
    bool killed_after_time_limit = false;
    std::string stdout_text; // byte for byte
    std::string stderr_text;
};

child_run run_child(const child_command &command);

// How the run ended, in words, for a failure message.
std::string how_it_ended(const child_run &run);

// The whole content of a file; empty when it cannot be read.
std::string read_whole_file(const std::string &path);

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when this goes; path() is empty when none could be made.
class temporary_directory {
  public:
    explicit temporary_directory(const std::string &name_prefix);
    ~temporary_directory();
    temporary_directory(const temporary_directory &) = delete;
    temporary_directory &operator=(const temporary_directory &) = delete;

    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

} // namespace test_support

#endif
