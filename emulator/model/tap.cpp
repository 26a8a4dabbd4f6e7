// Work in progress: links, not yet a working TAP.
#include "tap.h"

namespace emu {

tap_state tap_next(tap_state state, bool) { return state; }
const char *tap_state_name(tap_state) { return ""; }

tap::tap(const tap_config &config) : config_(config), instruction_(0) {}
void tap::rising_edge(bool, bool) {}
void tap::falling_edge() {}

jtag_chain::jtag_chain(const std::vector<tap_config> &taps, target_wiring wiring) : wiring_(wiring)
{
    for (const tap_config &config : taps) {
        taps_.emplace_back(config);
    }
}
void jtag_chain::drive(bool tck, bool tdi, bool tms)
{
    tck_ = tck;
    tdi_ = tdi;
    tms_ = tms;
}
bool jtag_chain::tdo() const { return true; }

} // namespace emu
