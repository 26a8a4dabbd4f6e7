#include "clock.h"

#include <chrono>
#include <thread>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace emu {

namespace {
std::uint64_t steady_ns()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}
} // namespace

real_clock::real_clock() : origin_(steady_ns()) {}

nanoseconds real_clock::now()
{
    return steady_ns() - origin_;
}

void real_clock::sleep_for(nanoseconds duration)
{
#ifdef __linux__
    // Linux lets a sleeper wake up to its timer slack late (50 us by default)
    // to batch wake-ups; over the 5000 polls of 1 ms a silent adapter costs,
    // that alone adds a quarter of a second. The model's time passes as asked:
    // 1 ns of slack while it sleeps, the caller's own slack restored after,
    // since in a peer this runs on the peer's threads.
    const int previous_slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    (void)prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    std::this_thread::sleep_for(std::chrono::nanoseconds(duration));
    if (previous_slack > 0) {
        (void)prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous_slack), 0, 0, 0);
    }
#else
    std::this_thread::sleep_for(std::chrono::nanoseconds(duration));
#endif
}

} // namespace emu
