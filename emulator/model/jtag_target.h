// The pin-level boundary between an adapter and what its JTAG pins are wired
// to. The adapter presents levels; the target reacts to TCK edges by itself,
// as real silicon does, and shows a level on TDO.
#ifndef EMU_JTAG_TARGET_H
#define EMU_JTAG_TARGET_H

namespace emu {

class jtag_target {
  public:
    virtual ~jtag_target() = default;
    // Levels now on the target's TCK, TDI and TMS inputs (undriven lines are
    // pulled up, as IEEE 1149.1 asks of TMS and TDI). A change of `tck` is a
    // clock edge: on a rising edge the target samples TMS and TDI with the
    // levels they had before the call; on a falling edge it moves TDO.
    virtual void drive(bool tck, bool tdi, bool tms) = 0;
    // Level on TDO now; a line nobody drives reads high.
    virtual bool tdo() const = 0;
};

} // namespace emu

#endif
