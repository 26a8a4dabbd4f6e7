// The time base the hardware model runs on: real time for the demo and for
// peers, virtual time for tests, where a sleep advances the clock at once.
#ifndef EMU_CLOCK_H
#define EMU_CLOCK_H

#include <cstdint>

namespace emu {

// Nanoseconds since the clock was created.
using nanoseconds = std::uint64_t;

class clock {
  public:
    virtual ~clock() = default;
    virtual nanoseconds now() = 0;
    // Lets `duration` pass: a real clock sleeps, a virtual one jumps ahead.
    virtual void sleep_for(nanoseconds duration) = 0;
};

class real_clock final : public clock {
  public:
    real_clock();
    nanoseconds now() override;
    void sleep_for(nanoseconds duration) override;

  private:
    std::uint64_t origin_;
};

class virtual_clock final : public clock {
  public:
    nanoseconds now() override { return now_; }
    void sleep_for(nanoseconds duration) override { now_ += duration; }

  private:
    nanoseconds now_ = 0;
};

constexpr nanoseconds milliseconds(std::uint64_t ms)
{
    return ms * 1000000u;
}
constexpr nanoseconds microseconds(std::uint64_t us)
{
    return us * 1000u;
}

} // namespace emu

#endif
