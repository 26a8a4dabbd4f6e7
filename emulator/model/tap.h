// IEEE 1149.1 test access port: the 16-state controller, an instruction
// register, and the IDCODE and BYPASS data registers; and a chain of TAPs
// wired TDO to TDI, which is what an adapter's pins see.
#ifndef EMU_TAP_H
#define EMU_TAP_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "jtag_target.h"

namespace emu {

enum class tap_state {
    test_logic_reset,
    run_test_idle,
    select_dr_scan,
    capture_dr,
    shift_dr,
    exit1_dr,
    pause_dr,
    exit2_dr,
    update_dr,
    select_ir_scan,
    capture_ir,
    shift_ir,
    exit1_ir,
    pause_ir,
    exit2_ir,
    update_ir,
};

// The controller's transition on a TCK rising edge with the given TMS level.
tap_state tap_next(tap_state state, bool tms);
// "Run-Test/Idle", "Shift-DR", ... as the standard names them.
const char *tap_state_name(tap_state state);

struct tap_config {
    std::uint32_t idcode = 0x12955049u;
    bool has_idcode = true;                 // false: the device has no IDCODE register; reset selects BYPASS
    unsigned ir_length = 4;                 // 2..32
    std::uint32_t idcode_instruction = 0x2; // opcode that selects IDCODE; all ones is BYPASS
};

class tap {
  public:
    explicit tap(const tap_config &config);

    // A TCK rising edge: the controller moves on `tms`, the shifting
    // register takes `tdi`. A falling edge then updates TDO.
    void rising_edge(bool tms, bool tdi);
    void falling_edge();

    // TDO is driven only in Shift-IR and Shift-DR.
    bool tdo_driven() const { return tdo_driven_; }
    bool tdo_level() const { return tdo_level_; }

    tap_state state() const { return state_; }
    std::uint32_t instruction() const { return instruction_; }
    const tap_config &config() const { return config_; }

  private:
    std::uint32_t bypass_instruction() const;
    std::uint32_t reset_instruction() const;
    bool idcode_selected() const;

    tap_config config_;
    tap_state state_ = tap_state::test_logic_reset;
    std::uint32_t instruction_;
    std::uint32_t ir_shift_ = 0;
    std::uint32_t dr_shift_ = 0;
    unsigned dr_length_ = 1;
    bool tdo_driven_ = false;
    bool tdo_level_ = true;
};

// What is wired to the adapter's JTAG pins.
enum class target_wiring {
    chain,         // the TAPs, TDI into the first, TDO out of the last
    tdo_stuck_low, // TDO shorted low whatever the TAPs do
};

// TAPs in series: the adapter's TDI feeds the first, each TDO feeds the next
// TDI, the last drives the adapter's TDO. An empty chain is a board with no
// target: TDO floats high.
class jtag_chain final : public jtag_target {
  public:
    explicit jtag_chain(const std::vector<tap_config> &taps, target_wiring wiring = target_wiring::chain);

    void drive(bool tck, bool tdi, bool tms) override;
    bool tdo() const override;

    std::size_t size() const { return taps_.size(); }
    const tap &at(std::size_t index) const { return taps_.at(index); }
    // TCK rising edges seen so far.
    std::uint64_t rising_edges() const { return rising_edges_; }

  private:
    std::vector<tap> taps_;
    target_wiring wiring_;
    bool tck_ = false;
    bool tdi_ = true;
    bool tms_ = true;
    std::uint64_t rising_edges_ = 0;
};

} // namespace emu

#endif
