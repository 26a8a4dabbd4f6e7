// The FT232H's MPSSE command processor: interprets the public MPSSE command
// set as a byte stream and drives the low data byte's pins (bit 0 TCK, bit 1
// TDI, bit 2 TDO, bit 3 TMS) into whatever is wired to them. It knows nothing
// of USB or of the driver API: commands come in through feed(), reply bytes
// and send-immediate requests go out through an mpsse_sink.
#ifndef EMU_MPSSE_ENGINE_H
#define EMU_MPSSE_ENGINE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "clock.h"
#include "jtag_target.h"

namespace emu {

class mpsse_sink {
  public:
    virtual ~mpsse_sink() = default;
    // One reply byte, produced `at` nanoseconds of TCK activity after the
    // start of the feed() call that produced it.
    virtual void reply_byte(std::uint8_t byte, nanoseconds at) = 0;
    // The flush command: everything produced so far goes to the host now.
    virtual void send_immediate() = 0;
};

class mpsse_engine {
  public:
    mpsse_engine(jtag_target &target, mpsse_sink &sink);

    // Command bytes from the host, in order. A command cut off by the end of
    // the bytes is kept and completed by the next feed(), as the chip does.
    void feed(const std::uint8_t *bytes, std::size_t count);

    // Power-on state: partial command dropped, all pins inputs, loopback off,
    // divide-by-5 on, divisor 0, adaptive and three-phase clocking off.
    void reset();
    // Drops a partially received command (purge of the host-to-chip queue).
    void drop_partial_command();

    bool loopback() const { return loopback_; }
    bool divide_by_5() const { return divide_by_5_; }
    bool three_phase() const { return three_phase_; }
    bool adaptive() const { return adaptive_; }
    std::uint16_t divisor() const { return divisor_; }
    // TCK frequency: (60 MHz, or 12 MHz with divide-by-5) / ((1 + divisor) * 2).
    double tck_hz() const;

    std::uint8_t low_value() const { return low_value_; }
    std::uint8_t low_direction() const { return low_direction_; }
    std::uint8_t high_value() const { return high_value_; }
    std::uint8_t high_direction() const { return high_direction_; }
    // TCK pulses clocked since construction.
    std::uint64_t tck_pulses() const { return tck_pulses_; }
    // Bytes of the partial command held back, 0 between commands.
    std::size_t pending_bytes() const { return pending_.size(); }

  private:
    // One family of commands: what it does with a command whose fixed part
    // (the row's length) is held; returns the bytes it took, or 0 when the
    // command is not complete yet or waits on GPIOL1.
    using command_family = std::size_t (mpsse_engine::*)(const std::uint8_t *command, std::size_t available);
    struct command_row {
        std::size_t length; // the opcode and the bytes that always follow it
        command_family run;
    };
    // The row of every opcode, an undefined one's included.
    static const std::array<command_row, 256> commands_;

    // Executes the command at the front of `command` (`available` bytes
    // held); returns the bytes it took, or 0 when it is not complete yet or
    // waits on GPIOL1.
    std::size_t execute(const std::uint8_t *command, std::size_t available);
    std::size_t shift_data(const std::uint8_t *command, std::size_t available);
    std::size_t shift_tms(const std::uint8_t *command, std::size_t available);
    std::size_t set_pins(const std::uint8_t *command, std::size_t available);
    std::size_t read_pins(const std::uint8_t *command, std::size_t available);
    std::size_t set_mode(const std::uint8_t *command, std::size_t available);
    std::size_t set_divisor(const std::uint8_t *command, std::size_t available);
    std::size_t flush_replies(const std::uint8_t *command, std::size_t available);
    std::size_t wait_on_gpiol1(const std::uint8_t *command, std::size_t available);
    std::size_t pulse_clock(const std::uint8_t *command, std::size_t available);
    std::size_t pulse_until_gpiol1(const std::uint8_t *command, std::size_t available);
    std::size_t set_drive_zero(const std::uint8_t *command, std::size_t available);
    std::size_t undefined_command(const std::uint8_t *command, std::size_t available);
    // One TCK pulse. The pins in `mask` take `levels` on the write edge;
    // returns the input sampled on the read edge.
    bool clock_bit(std::uint8_t mask, std::uint8_t levels, bool write_on_falling, bool read_on_falling);
    void clock_pulses(std::uint32_t count);
    // Presents the low byte's levels to the target.
    void apply_pins();
    bool data_input() const;
    bool gpiol1() const;
    std::uint8_t read_low_pins() const;
    std::uint8_t read_high_pins() const;
    void reply(std::uint8_t byte);

    // Implementation state is private to mpsse_engine.cpp; the members below
    // are what the accessors show.
    jtag_target &target_;
    mpsse_sink &sink_;
    std::vector<std::uint8_t> pending_;
    bool loopback_ = false;
    bool divide_by_5_ = true;
    bool three_phase_ = false;
    bool adaptive_ = false;
    std::uint16_t divisor_ = 0;
    std::uint8_t low_value_ = 0;
    std::uint8_t low_direction_ = 0;
    std::uint8_t high_value_ = 0;
    std::uint8_t high_direction_ = 0;
    std::uint64_t tck_pulses_ = 0;
    nanoseconds busy_ = 0; // TCK time spent within the current feed()
    // The same in periods of the 60 MHz master clock, which every TCK period
    // is a whole number of.
    std::uint64_t busy_master_cycles_ = 0;
    // TCK as the target last saw it: an input TCK keeps that level.
    bool tck_presented_ = false;
    std::uint16_t drive_zero_ = 0; // the drive-zero mask, high byte in bits 8-15
};

} // namespace emu

#endif
