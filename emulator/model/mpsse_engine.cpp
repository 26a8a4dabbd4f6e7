// The MPSSE command processor: command assembly from the byte stream, the
// clocking of data and TMS bits with the edge each opcode names, and the pin
// and clock settings.
#include "mpsse_engine.h"

#include <algorithm>
#include <array>
#include <utility>

namespace emu {

namespace {

constexpr std::uint8_t pin_tck = 0x01;
constexpr std::uint8_t pin_tdi = 0x02;
constexpr std::uint8_t pin_tdo = 0x04;
constexpr std::uint8_t pin_tms = 0x08;
constexpr std::uint8_t pin_gpiol1 = 0x20;

// Opcode bits of the data-shifting and TMS commands.
constexpr std::uint8_t op_write_falling = 0x01;
constexpr std::uint8_t op_bit_mode = 0x02;
constexpr std::uint8_t op_read_falling = 0x04;
constexpr std::uint8_t op_lsb_first = 0x08;
constexpr std::uint8_t op_write_tdi = 0x10;
constexpr std::uint8_t op_read_tdo = 0x20;
constexpr std::uint8_t op_write_tms = 0x40;

// The data shifts are every opcode from the first with the TDI write bit
// to the last below the TMS bit.
constexpr std::uint8_t first_data_shift = op_write_tdi;
constexpr std::uint8_t last_data_shift = op_write_tms - 1;
// TMS is shifted LSB first, in bits, with or without a read of TDO.
constexpr std::uint8_t tms_shift = op_write_tms | op_lsb_first | op_bit_mode;
constexpr std::uint8_t tms_shifts[] = {
    tms_shift,
    tms_shift | op_write_falling,
    tms_shift | op_read_tdo,
    tms_shift | op_read_tdo | op_write_falling,
    tms_shift | op_read_tdo | op_read_falling,
    tms_shift | op_read_tdo | op_read_falling | op_write_falling,
};

// The commands with bit 7 set that the processor defines; it checks every
// opcode with bit 7 set, and answers the others as bad commands.
enum mpsse_command : std::uint8_t {
    set_low_pins = 0x80,  // value, direction
    get_low_pins = 0x81,  // one reply byte
    set_high_pins = 0x82, // value, direction
    get_high_pins = 0x83,
    loopback_on = 0x84, // TDI back into TDO inside the chip
    loopback_off = 0x85,
    clock_divisor = 0x86, // low byte, high byte
    flush = 0x87,         // the replies go to the host now
    wait_gpiol1_high = 0x88,
    wait_gpiol1_low = 0x89,
    master_clock_60mhz = 0x8A, // divide-by-5 off
    master_clock_12mhz = 0x8B, // divide-by-5 on
    three_phase_on = 0x8C,
    three_phase_off = 0x8D,
    pulse_bits = 0x8E,  // count - 1 (0..7)
    pulse_bytes = 0x8F, // count - 1, low byte, high byte: whole bytes of pulses
    pulse_until_gpiol1_high = 0x94,
    pulse_until_gpiol1_low = 0x95,
    adaptive_on = 0x96,
    adaptive_off = 0x97,
    pulse_bytes_until_gpiol1_high = 0x9C, // the same with a limit of bytes of pulses
    pulse_bytes_until_gpiol1_low = 0x9D,
    drive_zero_only = 0x9E, // low byte mask, high byte mask
};
constexpr std::uint8_t checked_opcodes = 0x80;

// The reply to an undefined opcode with bit 7 set, before the opcode.
constexpr std::uint8_t bad_command = 0xFA;

std::uint16_t word_at(const std::uint8_t *bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

} // namespace

mpsse_engine::mpsse_engine(jtag_target &target, mpsse_sink &sink) : target_(target), sink_(sink) {}

void mpsse_engine::feed(const std::uint8_t *bytes, std::size_t count)
{
    busy_ = 0;
    busy_master_cycles_ = 0;
    pending_.insert(pending_.end(), bytes, bytes + count);
    std::size_t done = 0;
    while (done < pending_.size()) {
        const std::size_t used = execute(pending_.data() + done, pending_.size() - done);
        if (used == 0) {
            break;
        }
        done += used;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
}

void mpsse_engine::reset()
{
    pending_.clear();
    loopback_ = false;
    divide_by_5_ = true;
    three_phase_ = false;
    adaptive_ = false;
    divisor_ = 0;
    low_value_ = 0;
    low_direction_ = 0;
    high_value_ = 0;
    high_direction_ = 0;
    drive_zero_ = 0;
    // Every pin is an input again: the target sees TDI and TMS pulled high.
    apply_pins();
}

void mpsse_engine::drop_partial_command()
{
    pending_.clear();
}

double mpsse_engine::tck_hz() const
{
    return (divide_by_5_ ? 12e6 : 60e6) / ((1.0 + divisor_) * 2.0);
}

// Made while the program is compiled: a table ready before any engine runs.
constexpr std::array<mpsse_engine::command_row, 256> mpsse_engine::commands_ = []() constexpr
{
    std::array<command_row, 256> table{};
    for (command_row &row : table) {
        row = {1, &mpsse_engine::undefined_command};
    }
    // A data shift's length holds its count (one byte in bits, two in
    // bytes) and, for a write in bits, the data byte.
    for (unsigned opcode = first_data_shift; opcode <= last_data_shift; ++opcode) {
        const bool bits = (opcode & op_bit_mode) != 0;
        const bool write = (opcode & op_write_tdi) != 0;
        table[opcode] = {bits ? (write ? 3u : 2u) : 3u, &mpsse_engine::shift_data};
    }
    for (const std::uint8_t opcode : tms_shifts) {
        table[opcode] = {3, &mpsse_engine::shift_tms};
    }
    const std::pair<mpsse_command, command_row> defined[] = {
        {set_low_pins, {3, &mpsse_engine::set_pins}},
        {set_high_pins, {3, &mpsse_engine::set_pins}},
        {get_low_pins, {1, &mpsse_engine::read_pins}},
        {get_high_pins, {1, &mpsse_engine::read_pins}},
        {loopback_on, {1, &mpsse_engine::set_mode}},
        {loopback_off, {1, &mpsse_engine::set_mode}},
        {master_clock_60mhz, {1, &mpsse_engine::set_mode}},
        {master_clock_12mhz, {1, &mpsse_engine::set_mode}},
        {three_phase_on, {1, &mpsse_engine::set_mode}},
        {three_phase_off, {1, &mpsse_engine::set_mode}},
        {adaptive_on, {1, &mpsse_engine::set_mode}},
        {adaptive_off, {1, &mpsse_engine::set_mode}},
        {clock_divisor, {3, &mpsse_engine::set_divisor}},
        {flush, {1, &mpsse_engine::flush_replies}},
        {wait_gpiol1_high, {1, &mpsse_engine::wait_on_gpiol1}},
        {wait_gpiol1_low, {1, &mpsse_engine::wait_on_gpiol1}},
        {pulse_until_gpiol1_high, {1, &mpsse_engine::wait_on_gpiol1}},
        {pulse_until_gpiol1_low, {1, &mpsse_engine::wait_on_gpiol1}},
        {pulse_bits, {2, &mpsse_engine::pulse_clock}},
        {pulse_bytes, {3, &mpsse_engine::pulse_clock}},
        {pulse_bytes_until_gpiol1_high, {3, &mpsse_engine::pulse_until_gpiol1}},
        {pulse_bytes_until_gpiol1_low, {3, &mpsse_engine::pulse_until_gpiol1}},
        {drive_zero_only, {3, &mpsse_engine::set_drive_zero}},
    };
    for (const auto &entry : defined) {
        table[entry.first] = entry.second;
    }
    return table;
}
();

std::size_t mpsse_engine::execute(const std::uint8_t *command, std::size_t available)
{
    const command_row &row = commands_[command[0]];
    if (available < row.length) {
        return 0;
    }
    return (this->*row.run)(command, available);
}

std::size_t mpsse_engine::set_pins(const std::uint8_t *command, std::size_t)
{
    if (command[0] == set_low_pins) {
        low_value_ = command[1];
        low_direction_ = command[2];
        apply_pins();
    } else {
        high_value_ = command[1];
        high_direction_ = command[2];
    }
    return 3;
}

std::size_t mpsse_engine::read_pins(const std::uint8_t *command, std::size_t)
{
    reply(command[0] == get_low_pins ? read_low_pins() : read_high_pins());
    return 1;
}

// Three-phase clocking and adaptive clocking are kept for the host to read
// back; shifts keep two-phase timing, and no target here returns RTCK to
// wait on.
std::size_t mpsse_engine::set_mode(const std::uint8_t *command, std::size_t)
{
    struct mode_command {
        mpsse_command opcode;
        bool mpsse_engine::*mode;
        bool on;
    };
    static const mode_command modes[] = {
        {loopback_on, &mpsse_engine::loopback_, true},
        {loopback_off, &mpsse_engine::loopback_, false},
        {master_clock_60mhz, &mpsse_engine::divide_by_5_, false},
        {master_clock_12mhz, &mpsse_engine::divide_by_5_, true},
        {three_phase_on, &mpsse_engine::three_phase_, true},
        {three_phase_off, &mpsse_engine::three_phase_, false},
        {adaptive_on, &mpsse_engine::adaptive_, true},
        {adaptive_off, &mpsse_engine::adaptive_, false},
    };
    for (const mode_command &mode : modes) {
        if (command[0] == mode.opcode) {
            this->*mode.mode = mode.on;
        }
    }
    return 1;
}

std::size_t mpsse_engine::set_divisor(const std::uint8_t *command, std::size_t)
{
    divisor_ = word_at(command + 1);
    return 3;
}

std::size_t mpsse_engine::flush_replies(const std::uint8_t *, std::size_t)
{
    sink_.send_immediate();
    return 1;
}

// Waits on GPIOL1, or clocks until it is high / low: met at once, or a wait
// that never ends (the pulses it would clock for ever are not modelled).
// Nothing can change the pin while the engine waits, so an unmet condition
// holds this and every later byte until the queue is purged or the engine
// reset.
std::size_t mpsse_engine::wait_on_gpiol1(const std::uint8_t *command, std::size_t)
{
    const bool until_high = command[0] == wait_gpiol1_high || command[0] == pulse_until_gpiol1_high;
    return gpiol1() == until_high ? 1 : 0;
}

std::size_t mpsse_engine::pulse_clock(const std::uint8_t *command, std::size_t)
{
    if (command[0] == pulse_bits) {
        clock_pulses(std::min<std::uint32_t>(command[1], 7) + 1);
        return 2;
    }
    clock_pulses((static_cast<std::uint32_t>(word_at(command + 1)) + 1) * 8);
    return 3;
}

// Clocks whole bytes of pulses unless GPIOL1 is already at the level asked.
std::size_t mpsse_engine::pulse_until_gpiol1(const std::uint8_t *command, std::size_t)
{
    if (gpiol1() != (command[0] == pulse_bytes_until_gpiol1_high)) {
        clock_pulses((static_cast<std::uint32_t>(word_at(command + 1)) + 1) * 8);
    }
    return 3;
}

// Drive-zero mode makes an output 1 a released line; every line a target
// here reads is pulled high, so the levels it sees do not change.
std::size_t mpsse_engine::set_drive_zero(const std::uint8_t *command, std::size_t)
{
    drive_zero_ = word_at(command + 1);
    return 3;
}

// The processor's bad-command check looks only at opcodes with bit 7 set;
// one with bit 7 clear that it does not define is taken as one byte and
// dropped without a word.
std::size_t mpsse_engine::undefined_command(const std::uint8_t *command, std::size_t)
{
    if (command[0] & checked_opcodes) {
        reply(bad_command);
        reply(command[0]);
    }
    return 1;
}

std::size_t mpsse_engine::shift_data(const std::uint8_t *command, std::size_t available)
{
    const std::uint8_t opcode = command[0];
    const bool write_on_falling = (opcode & op_write_falling) != 0;
    const bool read_on_falling = (opcode & op_read_falling) != 0;
    const bool lsb_first = (opcode & op_lsb_first) != 0;
    const bool write = (opcode & op_write_tdi) != 0;
    const bool read = (opcode & op_read_tdo) != 0;
    // A clear write bit leaves TDI where it is.
    const std::uint8_t mask = write ? pin_tdi : 0;

    if (opcode & op_bit_mode) {
        const std::size_t size = write ? 3 : 2;
        const unsigned bits = std::min<unsigned>(command[1], 7) + 1;
        const std::uint8_t data = write ? command[2] : 0;
        // The input register starts empty and shifts towards bit 0 (LSB
        // first) or towards bit 7 (MSB first).
        std::uint8_t in = 0;
        for (unsigned i = 0; i < bits; ++i) {
            const unsigned position = lsb_first ? i : 7 - i;
            const bool level = ((data >> position) & 1u) != 0;
            const bool sample = clock_bit(mask, level ? pin_tdi : 0, write_on_falling, read_on_falling);
            if (lsb_first) {
                in = static_cast<std::uint8_t>(in >> 1 | (sample ? 0x80 : 0));
            } else {
                in = static_cast<std::uint8_t>(in << 1 | (sample ? 0x01 : 0));
            }
        }
        if (read) {
            reply(in);
        }
        return size;
    }

    const std::size_t bytes = static_cast<std::size_t>(command[1] | command[2] << 8) + 1;
    const std::size_t size = 3 + (write ? bytes : 0);
    if (available < size) {
        return 0;
    }
    for (std::size_t k = 0; k < bytes; ++k) {
        const std::uint8_t data = write ? command[3 + k] : 0;
        std::uint8_t in = 0;
        for (unsigned i = 0; i < 8; ++i) {
            const unsigned position = lsb_first ? i : 7 - i;
            const bool level = ((data >> position) & 1u) != 0;
            if (clock_bit(mask, level ? pin_tdi : 0, write_on_falling, read_on_falling)) {
                in = static_cast<std::uint8_t>(in | 1u << position);
            }
        }
        if (read) {
            reply(in);
        }
    }
    return size;
}

std::size_t mpsse_engine::shift_tms(const std::uint8_t *command, std::size_t)
{
    const std::uint8_t opcode = command[0];
    const std::uint8_t length = command[1];
    const std::uint8_t data = command[2];
    const bool write_on_falling = (opcode & op_write_falling) != 0;
    const bool read_on_falling = (opcode & op_read_falling) != 0;
    const bool read = (opcode & op_read_tdo) != 0;
    const unsigned bits = std::min<unsigned>(length, 6) + 1;
    // Bit 7 goes onto TDI with the first TMS bit and stays there.
    const std::uint8_t tdi = (data & 0x80) ? pin_tdi : 0;
    std::uint8_t in = 0;
    for (unsigned i = 0; i < bits; ++i) {
        const std::uint8_t tms = ((data >> i) & 1u) ? pin_tms : 0;
        const bool sample = clock_bit(pin_tms | pin_tdi, tms | tdi, write_on_falling, read_on_falling);
        in = static_cast<std::uint8_t>(in >> 1 | (sample ? 0x80 : 0));
    }
    if (read) {
        reply(in);
    }
    return 3;
}

bool mpsse_engine::clock_bit(std::uint8_t mask, std::uint8_t levels, bool write_on_falling, bool read_on_falling)
{
    // A pulse starts from TCK's idle level: low-high-low, or high-low-high.
    const bool idle_high = (low_value_ & pin_tck) != 0;
    const auto put = [&] { low_value_ = static_cast<std::uint8_t>((low_value_ & ~mask) | (levels & mask)); };

    // Output that changes on the falling edge must stand before the rising
    // edge that comes first in a low-idle pulse.
    if (write_on_falling && !idle_high) {
        put();
        apply_pins();
    }
    bool sample = true;
    for (int edge = 0; edge < 2; ++edge) {
        const bool rising = (edge == 0) != idle_high;
        // The input is taken as it stands at the edge, before the target
        // reacts to it; output changing on this edge changes with it, so
        // the target still samples the previous level.
        if (rising != read_on_falling) {
            sample = data_input();
        }
        if (rising != write_on_falling) {
            put();
        }
        low_value_ = static_cast<std::uint8_t>(rising ? (low_value_ | pin_tck) : (low_value_ & ~pin_tck));
        apply_pins();
    }

    ++tck_pulses_;
    busy_master_cycles_ += static_cast<std::uint64_t>(1u + divisor_) * 2u * (divide_by_5_ ? 5u : 1u);
    busy_ = busy_master_cycles_ * 50u / 3u; // one master cycle is 50/3 ns
    return sample;
}

void mpsse_engine::clock_pulses(std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        (void)clock_bit(0, 0, false, false);
    }
}

void mpsse_engine::apply_pins()
{
    // An input TCK leaves the target's clock line where it was: no edge.
    if (low_direction_ & pin_tck) {
        tck_presented_ = (low_value_ & pin_tck) != 0;
    }
    const bool tdi = (low_direction_ & pin_tdi) ? (low_value_ & pin_tdi) != 0 : true;
    const bool tms = (low_direction_ & pin_tms) ? (low_value_ & pin_tms) != 0 : true;
    target_.drive(tck_presented_, tdi, tms);
}

bool mpsse_engine::data_input() const
{
    if (loopback_) {
        return (low_value_ & pin_tdi) != 0;
    }
    // TDO made an output: the input buffer sees the chip's own driver, which
    // overrides the target's line, just as a pin read shows it.
    if (low_direction_ & pin_tdo) {
        return (low_value_ & pin_tdo) != 0;
    }
    return target_.tdo();
}

bool mpsse_engine::gpiol1() const
{
    return (low_direction_ & pin_gpiol1) ? (low_value_ & pin_gpiol1) != 0 : true;
}

std::uint8_t mpsse_engine::read_low_pins() const
{
    std::uint8_t pins = static_cast<std::uint8_t>((low_value_ & low_direction_) | ~low_direction_);
    if (!(low_direction_ & pin_tdo) && !target_.tdo()) {
        pins = static_cast<std::uint8_t>(pins & ~pin_tdo);
    }
    return pins;
}

std::uint8_t mpsse_engine::read_high_pins() const
{
    return static_cast<std::uint8_t>((high_value_ & high_direction_) | ~high_direction_);
}

void mpsse_engine::reply(std::uint8_t byte)
{
    sink_.reply_byte(byte, busy_);
}

} // namespace emu
