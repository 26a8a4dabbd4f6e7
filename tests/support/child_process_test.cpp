// The child-process runner every process-running suite relies on: how a run
// ended (exit status, signal, time limit, not runnable), its whole output,
// what reaches the child (stdin, environment, working directory) and the
// cap on what it may write.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

#include "support/child_process.h"

namespace test_support {
namespace {

// Googletest builds a new fixture object for each test, so each one gets its own scratch
// directory, removed with the child's output files when the fixture is destroyed.
class child_process : public ::testing::Test {
  protected:
    child_process() : scratch_("child-process-test") {}

    // Gives a command that can be run as it is; tests change the returned copy before passing it
    // to run_child. The output directory has to be set in every command, which is why even tests
    // that replace argv start from here.
    child_command shell(const std::string &script) const
    {
        child_command command;
        command.argv = {"sh", "-c", script};
        command.output_directory = scratch_.path();
        command.time_limit_seconds = 20;
        return command;
    }

    temporary_directory scratch_;
};

// One way for a child to end, with what run_child must report for it. The name also becomes part
// of the test's name, so it has to be unique and hold only letters, digits and underscores.
struct ending_case {
    const char *name;
    std::string script;
    unsigned time_limit_seconds;
    int exit_status;
    int signal; // -1: any (the time limit's kill)
    bool killed_after_time_limit;
    std::string ended;
};

// Googletest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of ending_case; otherwise a failure would show the raw bytes of the struct.
std::ostream &operator<<(std::ostream &out, const ending_case &c)
{
    return out << c.name;
}

class child_ending : public child_process, public ::testing::WithParamInterface<ending_case> {};

TEST_P(child_ending, is_reported_as_it_happened)
{
    const ending_case &c = GetParam();
    child_command command = shell(c.script);
    command.time_limit_seconds = c.time_limit_seconds;
    const child_run run = run_child(command);

    // Stops here when nothing ran, since the fields checked below would then describe no real
    // ending.
    ASSERT_TRUE(run.started) << run.failure;
    EXPECT_EQ(run.exit_status, c.exit_status);
    if (c.signal >= 0) {
        EXPECT_EQ(run.signal, c.signal);
    }
    EXPECT_EQ(run.killed_after_time_limit, c.killed_after_time_limit);
    EXPECT_EQ(how_it_ended(run), c.ended);
    // Every script prints both lines before it ends, so these two checks also show that output
    // written before a signal or a kill is not lost.
    EXPECT_EQ(run.stdout_text, "out\n");
    EXPECT_EQ(run.stderr_text, "err\n");
}

// In the signal row `$$` is the shell's own process ID, so the child itself dies of SIGTERM and
// has no exit status, hence -1. In the hang row `exec` puts sleep in the shell's place, so no
// separate sleep is left behind by the kill, and its 30 seconds far outlast the limit of 1. The
// signal's description comes from strsignal because its wording depends on the C library and
// locale.
const ending_case endings[] = {
    {"exit_status", "echo out; echo err >&2; exit 3", 20, 3, 0, false, "exit status 3"},
    {"exit_status_zero", "echo out; echo err >&2", 20, 0, 0, false, "exit status 0"},
    {"signal", "echo out; echo err >&2; kill -TERM $$", 20, -1, SIGTERM, false,
     "ended on signal 15 (" + std::string(strsignal(SIGTERM)) + ")"},
    {"hang", "echo out; echo err >&2; exec sleep 30", 1, -1, -1, true, "killed after its time limit"},
};

INSTANTIATE_TEST_SUITE_P(support, child_ending, ::testing::ValuesIn(endings),
                         [](const ::testing::TestParamInfo<ending_case> &info) { return info.param.name; });

TEST_F(child_process, a_program_that_cannot_be_run_is_not_started)
{
    // Only the output directory and time limit of this command matter, as argv is replaced next.
    // The missing program's path holds a slash, so PATH plays no part in the result.
    child_command command = shell("");
    command.argv = {scratch_.path() + "/missing"};
    const child_run run = run_child(command);

    EXPECT_FALSE(run.started);
    EXPECT_EQ(run.failure, scratch_.path() + "/missing: cannot be run (status 127)");
    EXPECT_EQ(how_it_ended(run), "not run: " + run.failure);
}

TEST_F(child_process, output_stays_in_the_named_files)
{
    // The octal escapes write the bytes 1, 0 and 255 to stderr: a NUL and a byte that is not valid
    // UTF-8 must both come through unchanged.
    child_command command = shell("printf 'no newline'; printf '\\001\\000\\377' >&2");
    command.output_name = "named";
    const child_run run = run_child(command);

    ASSERT_TRUE(run.started) << run.failure;
    EXPECT_EQ(run.stdout_text, "no newline");
    // The length is given because a string built from the literal alone would stop at the NUL and
    // hold one byte.
    EXPECT_EQ(run.stderr_text, std::string("\001\000\377", 3));
    EXPECT_EQ(read_whole_file(scratch_.path() + "/named.stdout"), "no newline");
    EXPECT_EQ(read_whole_file(scratch_.path() + "/named.stderr"), std::string("\001\000\377", 3));
}

TEST_F(child_process, stdin_is_empty_unless_given)
{
    // With nothing on stdin cat meets end of file at once and exits 0; were stdin inherited from a
    // terminal, it would wait until the time limit.
    const child_run without = run_child(shell("exec cat"));
    child_command with_input = shell("exec cat");
    with_input.standard_input = "first\nsecond\n";
    const child_run with = run_child(with_input);

    ASSERT_TRUE(without.started) << without.failure;
    EXPECT_EQ(without.exit_status, 0);
    EXPECT_EQ(without.stdout_text, "");
    ASSERT_TRUE(with.started) << with.failure;
    EXPECT_EQ(with.stdout_text, "first\nsecond\n");
}

TEST_F(child_process, environment_is_the_tests_own_less_the_unset_plus_the_given)
{
    ::setenv("CHILD_PROCESS_TEST_KEPT", "kept", 1);
    ::setenv("CHILD_PROCESS_TEST_DROPPED_A", "a", 1);
    ::setenv("CHILD_PROCESS_TEST_DROPPED_B", "b", 1);
    ::setenv("CHILD_PROCESS_TEST_OVERRIDDEN", "old", 1);
    // env(1) itself, not a shell: a shell would hide a variable passed twice.
    child_command command = shell("");
    command.argv = {"env"};
    // One prefix covers both DROPPED variables, while KEPT and OVERRIDDEN do not begin with it and
    // so are passed on.
    command.unset_prefixes = {"CHILD_PROCESS_TEST_DROPPED_"};
    command.environment = {{"CHILD_PROCESS_TEST_OVERRIDDEN", "new"}, {"CHILD_PROCESS_TEST_ADDED", "added"}};
    // The run must come between setting and unsetting the variables, as the child's environment
    // starts from the test's own. They are unset before the first assertion, so that an early
    // return cannot leave them to later tests.
    const child_run run = run_child(command);
    for (const char *name : {"CHILD_PROCESS_TEST_KEPT", "CHILD_PROCESS_TEST_DROPPED_A", "CHILD_PROCESS_TEST_DROPPED_B",
                             "CHILD_PROCESS_TEST_OVERRIDDEN"}) {
        ::unsetenv(name);
    }

    ASSERT_TRUE(run.started) << run.failure;
    std::istringstream lines(run.stdout_text);
    // A multiset keeps repeated lines, so a variable passed twice with the same value fails the
    // comparison; a set would merge the two.
    std::multiset<std::string> passed;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("CHILD_PROCESS_TEST_", 0) == 0) {
            passed.insert(line);
        }
    }
    EXPECT_EQ(passed, (std::multiset<std::string>{"CHILD_PROCESS_TEST_ADDED=added", "CHILD_PROCESS_TEST_KEPT=kept",
                                                  "CHILD_PROCESS_TEST_OVERRIDDEN=new"}));
}

TEST_F(child_process, runs_in_the_working_directory_given)
{
    const std::string directory = scratch_.path() + "/work";
    std::filesystem::create_directory(directory);
    // `pwd -P` prints the path with symbolic links resolved and canonical() does the same for the
    // expected path, so a temporary directory reached through a link still matches.
    child_command command = shell("pwd -P");
    command.working_directory = directory;
    const child_run run = run_child(command);

    ASSERT_TRUE(run.started) << run.failure;
    EXPECT_EQ(run.stdout_text, std::filesystem::canonical(directory).string() + "\n");
}

TEST_F(child_process, file_size_cap_ends_the_child_only)
{
    // The test's own limits are read before and after the run, because a cap set in this process
    // rather than in the child would stay and affect every later test.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // The write is cut short at the cap of 4096 bytes, and the attempt to write the remaining 904
    // raises SIGXFSZ. `exec` makes head the child itself, so the signal is seen directly and not
    // as a shell's exit status.
    child_command command = shell("exec head -c 5000 /dev/zero >big");
    command.working_directory = scratch_.path();
    command.max_file_bytes = 4096;
    const child_run run = run_child(command);
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &after), 0);

    ASSERT_TRUE(run.started) << run.failure;
    EXPECT_EQ(run.signal, SIGXFSZ);
    EXPECT_EQ(std::filesystem::file_size(scratch_.path() + "/big"), 4096u);
    EXPECT_EQ(after.rlim_cur, before.rlim_cur);
    EXPECT_EQ(after.rlim_max, before.rlim_max);
}

TEST(temporary_directory_test, is_removed_with_its_content)
{
    std::string path;
    {
        const temporary_directory directory("child-process-test");
        path = directory.path();
        // An empty path must stop the test, or the lines below would work on /inner at the root of
        // the file system.
        ASSERT_FALSE(path.empty());
        std::filesystem::create_directory(path + "/inner");
        std::ofstream(path + "/inner/file") << "text";
        ASSERT_TRUE(std::filesystem::exists(path + "/inner/file"));
    }
    // The inner block has ended, so the destructor has run; the path was copied out beforehand.
    // The nested directory with a file in it makes the removal recursive.
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
} // namespace test_support
