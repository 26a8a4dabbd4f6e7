#include "clock.h"

#include <chrono>
#include <thread>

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

nanoseconds real_clock::now() { return steady_ns() - origin_; }

void real_clock::sleep_for(nanoseconds duration) { std::this_thread::sleep_for(std::chrono::nanoseconds(duration)); }

} // namespace emu
