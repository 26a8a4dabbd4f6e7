// What the model tests share: a sink that keeps the engine's replies, a
// target that plays back TDO levels and records what it samples, and bit
// strings written in clock order.
#ifndef EMU_MODEL_TEST_SUPPORT_H
#define EMU_MODEL_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "clock.h"
#include "jtag_target.h"
#include "mpsse_engine.h"

namespace emu_test {

using bytes = std::vector<std::uint8_t>;

class reply_collector final : public emu::mpsse_sink {
  public:
    void reply_byte(std::uint8_t byte, emu::nanoseconds at) override
    {
        replies.push_back(byte);
        times.push_back(at);
        events += "b";
    }
    void send_immediate() override { events += "!"; }

    bytes replies;
    std::vector<emu::nanoseconds> times;
    std::string events; // "b" per reply byte, "!" per send-immediate, in order
};

// Records TDI and TMS as they stood before each rising edge (what a TAP
// samples) and shows TDO levels from a script, one step per falling edge, or
// per edge of either kind when `steps_on_both_edges` (which a real TAP never
// does, but it tells which edge an engine read on).
class scripted_target final : public emu::jtag_target {
  public:
    explicit scripted_target(std::string tdo_levels = "", bool steps_on_both_edges = false)
        : levels_(std::move(tdo_levels)), both_(steps_on_both_edges)
    {
    }

    void drive(bool tck, bool tdi, bool tms) override
    {
        if (tck && !tck_) {
            sampled_tdi += tdi_ ? '1' : '0';
            sampled_tms += tms_ ? '1' : '0';
            if (both_) {
                ++step_;
            }
        } else if (!tck && tck_) {
            ++step_;
        }
        tck_ = tck;
        tdi_ = tdi;
        tms_ = tms;
    }
    bool tdo() const override { return step_ < levels_.size() ? levels_[step_] == '1' : true; }

    bool tck() const { return tck_; }
    bool tdi() const { return tdi_; }
    bool tms() const { return tms_; }

    std::string sampled_tdi;
    std::string sampled_tms;

  private:
    std::string levels_;
    bool both_;
    std::size_t step_ = 0;
    bool tck_ = false;
    bool tdi_ = true;
    bool tms_ = true;
};

// The low `count` bits of `value`, bit 0 first: the order a TAP shifts them.
inline std::string lsb_first(std::uint64_t value, unsigned count)
{
    std::string out;
    for (unsigned i = 0; i < count; ++i) {
        out += ((value >> i) & 1u) ? '1' : '0';
    }
    return out;
}

// `text` with every character a test name may not hold made '_'.
inline std::string test_name(const std::string &text)
{
    std::string out;
    for (char c : text) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        out += keep ? c : '_';
    }
    return out;
}

// "39_01_00_C6": bytes as a test name.
inline std::string hex_name(const bytes &b)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t byte : b) {
        if (!out.empty()) {
            out += '_';
        }
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out.empty() ? "none" : out;
}

} // namespace emu_test

#endif
