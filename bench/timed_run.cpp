// Runs one command and reports what that one run cost: wall time on the
// monotonic clock from just before the spawn to the reaping, CPU time and peak
// RSS from the kernel's accounting of the child (wait4). A small native
// launcher keeps its own share of the wall time near the bare cost of a
// process start, which a scripting-language launcher would several-fold.
//
// Usage: timed_run DEADLINE_S STDOUT_FILE STDERR_FILE COMMAND [ARG...]
// Prints: wall_ns user_us sys_us maxrss_kib exit_status (exit_status -N for a
// signal N; the child is killed with SIGKILL at the deadline).

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

pid_t g_child = 0;

void kill_child(int)
{
    if (g_child > 0) {
        kill(g_child, SIGKILL);
    }
}

long long monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: timed_run DEADLINE_S STDOUT_FILE STDERR_FILE COMMAND [ARG...]\n");
        return 64;
    }
    const unsigned deadline = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);

    struct sigaction on_alarm {};
    on_alarm.sa_handler = kill_child;
    sigaction(SIGALRM, &on_alarm, nullptr);

    const long long start = monotonic_ns();
    const int spawned = posix_spawnp(&g_child, argv[4], &files, nullptr, argv + 4, environ);
    if (spawned != 0) {
        std::fprintf(stderr, "timed_run: cannot start %s: errno %d\n", argv[4], spawned);
        return 65;
    }
    alarm(deadline);

    int status = 0;
    rusage usage{};
    pid_t reaped;
    do {
        reaped = wait4(g_child, &status, 0, &usage);
    } while (reaped < 0 && errno == EINTR);
    const long long wall = monotonic_ns() - start;
    alarm(0);
    if (reaped < 0) {
        std::perror("timed_run: wait4");
        return 66;
    }

    const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    std::printf("%lld %lld %lld %ld %d\n", wall,
                static_cast<long long>(usage.ru_utime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec,
                static_cast<long long>(usage.ru_stime.tv_sec) * 1000000LL + usage.ru_stime.tv_usec, usage.ru_maxrss,
                exit_status);
    return 0;
}
