// IEEE 1149.1 TAP controller and its registers, and the chain that wires TAPs
// TDO to TDI.
#include "tap.h"

namespace emu {

namespace {

// Bits 0..length-1 set; a length of 32 fills the word.
std::uint32_t low_bits(unsigned length)
{
    return length >= 32 ? 0xFFFFFFFFu : (1u << length) - 1u;
}

bool is_shift(tap_state state)
{
    return state == tap_state::shift_dr || state == tap_state::shift_ir;
}

// Shifts `tdi` in at the top of a `length`-bit register, bit 0 falls out.
std::uint32_t shift_in(std::uint32_t reg, unsigned length, bool tdi)
{
    if (length == 0) {
        return 0;
    }
    reg >>= 1;
    if (tdi) {
        reg |= 1u << (length - 1);
    }
    return reg & low_bits(length);
}

} // namespace

tap_state tap_next(tap_state state, bool tms)
{
    switch (state) {
    case tap_state::test_logic_reset:
        return tms ? tap_state::test_logic_reset : tap_state::run_test_idle;
    case tap_state::run_test_idle:
        return tms ? tap_state::select_dr_scan : tap_state::run_test_idle;
    case tap_state::select_dr_scan:
        return tms ? tap_state::select_ir_scan : tap_state::capture_dr;
    case tap_state::capture_dr:
        return tms ? tap_state::exit1_dr : tap_state::shift_dr;
    case tap_state::shift_dr:
        return tms ? tap_state::exit1_dr : tap_state::shift_dr;
    case tap_state::exit1_dr:
        return tms ? tap_state::update_dr : tap_state::pause_dr;
    case tap_state::pause_dr:
        return tms ? tap_state::exit2_dr : tap_state::pause_dr;
    case tap_state::exit2_dr:
        return tms ? tap_state::update_dr : tap_state::shift_dr;
    case tap_state::update_dr:
        return tms ? tap_state::select_dr_scan : tap_state::run_test_idle;
    case tap_state::select_ir_scan:
        return tms ? tap_state::test_logic_reset : tap_state::capture_ir;
    case tap_state::capture_ir:
        return tms ? tap_state::exit1_ir : tap_state::shift_ir;
    case tap_state::shift_ir:
        return tms ? tap_state::exit1_ir : tap_state::shift_ir;
    case tap_state::exit1_ir:
        return tms ? tap_state::update_ir : tap_state::pause_ir;
    case tap_state::pause_ir:
        return tms ? tap_state::exit2_ir : tap_state::pause_ir;
    case tap_state::exit2_ir:
        return tms ? tap_state::update_ir : tap_state::shift_ir;
    case tap_state::update_ir:
        return tms ? tap_state::select_dr_scan : tap_state::run_test_idle;
    }
    return tap_state::test_logic_reset;
}

const char *tap_state_name(tap_state state)
{
    switch (state) {
    case tap_state::test_logic_reset:
        return "Test-Logic-Reset";
    case tap_state::run_test_idle:
        return "Run-Test/Idle";
    case tap_state::select_dr_scan:
        return "Select-DR-Scan";
    case tap_state::capture_dr:
        return "Capture-DR";
    case tap_state::shift_dr:
        return "Shift-DR";
    case tap_state::exit1_dr:
        return "Exit1-DR";
    case tap_state::pause_dr:
        return "Pause-DR";
    case tap_state::exit2_dr:
        return "Exit2-DR";
    case tap_state::update_dr:
        return "Update-DR";
    case tap_state::select_ir_scan:
        return "Select-IR-Scan";
    case tap_state::capture_ir:
        return "Capture-IR";
    case tap_state::shift_ir:
        return "Shift-IR";
    case tap_state::exit1_ir:
        return "Exit1-IR";
    case tap_state::pause_ir:
        return "Pause-IR";
    case tap_state::exit2_ir:
        return "Exit2-IR";
    case tap_state::update_ir:
        return "Update-IR";
    }
    return "?";
}

tap::tap(const tap_config &config) : config_(config), instruction_(reset_instruction()) {}

std::uint32_t tap::bypass_instruction() const
{
    return low_bits(config_.ir_length);
}

std::uint32_t tap::reset_instruction() const
{
    return config_.has_idcode ? config_.idcode_instruction & low_bits(config_.ir_length) : bypass_instruction();
}

bool tap::idcode_selected() const
{
    // All ones is BYPASS whatever the device assigns, and every code the
    // device does not decode behaves as BYPASS too.
    return config_.has_idcode && instruction_ != bypass_instruction() &&
           instruction_ == (config_.idcode_instruction & low_bits(config_.ir_length));
}

void tap::rising_edge(bool tms, bool tdi)
{
    // The edge completes the work of the state being left.
    switch (state_) {
    case tap_state::capture_ir:
        // The standard fixes the two low bits at 01; the rest are ours to
        // choose and are 0 here.
        ir_shift_ = 0x1u;
        break;
    case tap_state::shift_ir:
        ir_shift_ = shift_in(ir_shift_, config_.ir_length, tdi);
        break;
    case tap_state::capture_dr:
        if (idcode_selected()) {
            dr_shift_ = config_.idcode;
            dr_length_ = 32;
        } else {
            dr_shift_ = 0;
            dr_length_ = 1;
        }
        break;
    case tap_state::shift_dr:
        dr_shift_ = shift_in(dr_shift_, dr_length_, tdi);
        break;
    default:
        break;
    }

    state_ = tap_next(state_, tms);

    if (state_ == tap_state::update_ir) {
        instruction_ = ir_shift_;
    } else if (state_ == tap_state::test_logic_reset) {
        instruction_ = reset_instruction();
    }
}

void tap::falling_edge()
{
    tdo_driven_ = is_shift(state_);
    if (!tdo_driven_) {
        tdo_level_ = true; // released: the pull-up holds the line high
    } else if (state_ == tap_state::shift_ir) {
        tdo_level_ = (ir_shift_ & 1u) != 0;
    } else {
        tdo_level_ = (dr_shift_ & 1u) != 0;
    }
}

jtag_chain::jtag_chain(const std::vector<tap_config> &taps, target_wiring wiring) : wiring_(wiring)
{
    taps_.reserve(taps.size());
    for (const tap_config &config : taps) {
        taps_.emplace_back(config);
    }
}

void jtag_chain::drive(bool tck, bool tdi, bool tms)
{
    if (tck && !tck_) {
        // Every TAP samples what its TDI showed before the edge: the
        // adapter's previous TDI level for the first, the previous TAP's TDO
        // for the rest. Read them all before any TAP moves.
        std::vector<bool> inputs(taps_.size());
        for (std::size_t i = 0; i < taps_.size(); ++i) {
            inputs[i] = i == 0 ? tdi_ : taps_[i - 1].tdo_level();
        }
        for (std::size_t i = 0; i < taps_.size(); ++i) {
            taps_[i].rising_edge(tms_, inputs[i]);
        }
        ++rising_edges_;
    } else if (!tck && tck_) {
        for (tap &t : taps_) {
            t.falling_edge();
        }
    }
    tck_ = tck;
    tdi_ = tdi;
    tms_ = tms;
}

bool jtag_chain::tdo() const
{
    if (wiring_ == target_wiring::tdo_stuck_low) {
        return false;
    }
    if (taps_.empty()) {
        return true;
    }
    return taps_.back().tdo_level();
}

} // namespace emu
