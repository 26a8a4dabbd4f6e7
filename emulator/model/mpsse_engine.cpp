// The MPSSE command processor: command assembly from the byte stream, the
// clocking of data and TMS bits with the edge each opcode names, and the pin
// and clock settings.
#include "mpsse_engine.h"

#include <algorithm>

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

constexpr std::uint8_t bad_command = 0xFA;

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

std::size_t mpsse_engine::execute(const std::uint8_t *command, std::size_t available)
{
    const std::uint8_t opcode = command[0];
    if (opcode >= 0x10 && opcode <= 0x3F) {
        return shift_data(command, available);
    }
    switch (opcode) {
    case 0x4A:
    case 0x4B:
    case 0x6A:
    case 0x6B:
    case 0x6E:
    case 0x6F:
        if (available < 3) {
            return 0;
        }
        shift_tms(opcode, command[1], command[2]);
        return 3;
    case 0x80:
        if (available < 3) {
            return 0;
        }
        low_value_ = command[1];
        low_direction_ = command[2];
        apply_pins();
        return 3;
    case 0x81:
        reply(read_low_pins());
        return 1;
    case 0x82:
        if (available < 3) {
            return 0;
        }
        high_value_ = command[1];
        high_direction_ = command[2];
        return 3;
    case 0x83:
        reply(read_high_pins());
        return 1;
    case 0x84:
        loopback_ = true;
        return 1;
    case 0x85:
        loopback_ = false;
        return 1;
    case 0x86:
        if (available < 3) {
            return 0;
        }
        divisor_ = static_cast<std::uint16_t>(command[1] | command[2] << 8);
        return 3;
    case 0x87:
        sink_.send_immediate();
        return 1;
    // Waits on GPIOL1. Nothing can change the pin while the engine waits, so
    // an unmet condition holds this and every later byte until the queue is
    // purged or the engine reset.
    case 0x88:
        return gpiol1() ? 1 : 0;
    case 0x89:
        return gpiol1() ? 0 : 1;
    case 0x8A:
        divide_by_5_ = false;
        return 1;
    case 0x8B:
        divide_by_5_ = true;
        return 1;
    // Three-phase clocking and adaptive clocking are kept for the host to
    // read back; shifts keep two-phase timing, and no target here returns
    // RTCK to wait on.
    case 0x8C:
        three_phase_ = true;
        return 1;
    case 0x8D:
        three_phase_ = false;
        return 1;
    case 0x8E:
        if (available < 2) {
            return 0;
        }
        clock_pulses(std::min<std::uint32_t>(command[1], 7) + 1);
        return 2;
    case 0x8F:
        if (available < 3) {
            return 0;
        }
        clock_pulses((static_cast<std::uint32_t>(command[1] | command[2] << 8) + 1) * 8);
        return 3;
    // Clock until GPIOL1 is high / low: met at once, or a wait that never
    // ends (the pulses it would clock for ever are not modelled).
    case 0x94:
        return gpiol1() ? 1 : 0;
    case 0x95:
        return gpiol1() ? 0 : 1;
    case 0x96:
        adaptive_ = true;
        return 1;
    case 0x97:
        adaptive_ = false;
        return 1;
    // The same with a limit of whole bytes of pulses.
    case 0x9C:
    case 0x9D:
        if (available < 3) {
            return 0;
        }
        if (gpiol1() != (opcode == 0x9C)) {
            clock_pulses((static_cast<std::uint32_t>(command[1] | command[2] << 8) + 1) * 8);
        }
        return 3;
    // Drive-zero mode makes an output 1 a released line; every line a target
    // here reads is pulled high, so the levels it sees do not change.
    case 0x9E:
        if (available < 3) {
            return 0;
        }
        drive_zero_ = static_cast<std::uint16_t>(command[1] | command[2] << 8);
        return 3;
    default:
        // The processor's bad-command check looks only at opcodes with bit 7
        // set; one with bit 7 clear that it does not define is taken as one
        // byte and dropped without a word.
        if (opcode & 0x80) {
            reply(bad_command);
            reply(opcode);
        }
        return 1;
    }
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
        if (available < size) {
            return 0;
        }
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

    if (available < 3) {
        return 0;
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

void mpsse_engine::shift_tms(std::uint8_t opcode, std::uint8_t length, std::uint8_t data)
{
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
