/* A process that only sleeps the program's five settle waits (50 + 20 + 50 +
   20 + 20 ms), each the way the emulator's real clock sleeps: 1 ns of timer
   slack set for the sleep and the caller's restored after, and nanosleep,
   which std::this_thread::sleep_for comes down to. What the launcher measures
   of it is the floor an identification cannot go below on this machine: a
   process start, the waits, and the kernel's lateness in ending each.

   Written in C and linked with the C library alone, so that it loads no C++
   runtime. Usage: sleep_floor */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <sys/prctl.h>
#include <time.h>

int main(void)
{
    static const long waits_ms[] = {50, 20, 50, 20, 20};
    for (unsigned i = 0; i < sizeof waits_ms / sizeof waits_ms[0]; ++i) {
        const int previous_slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        (void)prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
        struct timespec left = {0, waits_ms[i] * 1000000L};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
        if (previous_slack > 0) {
            (void)prctl(PR_SET_TIMERSLACK, (unsigned long)previous_slack, 0, 0, 0);
        }
    }
    return 0;
}
