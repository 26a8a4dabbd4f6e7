#include "ftdi_chip.h"

#include <algorithm>
#include <utility>

namespace emu {

namespace {
const std::uint8_t mode_reset = 0x00;
const std::uint8_t mode_mpsse = 0x02;

// An interface the kind lacks has no MPSSE.
bool interface_has_mpsse(const chip_kind_row &kind, std::size_t interface)
{
    return interface < kind.interface_count && kind.interfaces[interface].mpsse;
}
} // namespace

ftdi_identity factory_identity(chip_kind kind)
{
    const chip_kind_row &row = chip_kind_facts(kind);
    ftdi_identity identity;
    identity.kind = kind;
    identity.speed = row.high_speed ? usb_speed::high : usb_speed::full;
    identity.description = row.description;
    identity.serial = std::string(row.serial_prefix) + "1";
    identity.vendor_id = ftdi_vendor_id;
    identity.product_id = row.product_id;
    identity.bcd_device = row.bcd_device;
    return identity;
}

ftdi_chip::ftdi_chip(const ftdi_identity &identity, std::size_t interface, std::unique_ptr<jtag_target> target,
                     clock &time, std::vector<reply_fault> faults, const ftdi_registers &power_on)
    : identity_(identity), kind_(&chip_kind_facts(identity.kind)), interface_(interface),
      has_mpsse_(interface_has_mpsse(*kind_, interface)), packet_size_(bulk_packet_size(identity.speed)),
      power_on_(power_on), target_(std::move(target)), time_(time), faults_(std::move(faults)),
      fault_took_effect_(faults_.size(), false), engine_(*target_, *this)
{
    reset(chip_reset::power_on);
}

// The one place that says what each reset restores:
//
//   what                                   power-on  USB bus reset  reset request
//   queues to and from the host, a          emptied   emptied        emptied
//     partial command
//   bit mode and mask, latency timer,       power-on  power-on       kept
//     serial settings (registers_)
//   MPSSE engine (pins, clock, loopback)    power-on  power-on       kept
//
// A USB bus reset resets the chip's logic as a power cycle does: the chip
// comes back in serial mode with its power-on latency timer (16 ms on the
// FT232H), which is why a host sets its mode again after one. The reset request only clears the serial
// engine's data path: a host that sends it (D2XX's FT_ResetDevice, libftdi's
// ftdi_usb_reset) keeps the modes it set. Neither touches the EEPROM, the
// identity, or the count of replies the scenario's faults go by: those are
// no register of the chip.
void ftdi_chip::reset(chip_reset cause)
{
    clear_to_host();
    engine_.drop_partial_command();
    if (cause == chip_reset::reset_request) {
        return;
    }
    registers_ = power_on_;
    engine_.reset();
}

void ftdi_chip::purge_to_host()
{
    clear_to_host();
}

void ftdi_chip::purge_from_host()
{
    engine_.drop_partial_command();
}

void ftdi_chip::clear_to_host()
{
    held_.clear();
    to_host_.clear();
    to_host_at_.clear();
    timer_running_ = false;
    timed_bytes_ = 0;
}

void ftdi_chip::set_bit_mode(std::uint8_t mask, std::uint8_t mode)
{
    registers_.bit_mask = mask;
    registers_.bit_mode = mode;
    if (mode == mode_reset || (mode == mode_mpsse && has_mpsse_)) {
        engine_.reset();
    }
}

void ftdi_chip::set_latency_timer(std::uint8_t milliseconds)
{
    // The chip's timer has no zero setting: 0 behaves as its shortest, 1 ms.
    registers_.latency_ms = milliseconds == 0 ? 1 : milliseconds;
}

nanoseconds ftdi_chip::latency() const
{
    return emu::milliseconds(registers_.latency_ms);
}

void ftdi_chip::write(const std::uint8_t *bytes, std::size_t count)
{
    if (!has_mpsse_ || registers_.bit_mode != mode_mpsse) {
        return;
    }
    // Bytes that became due before this write left the chip already; they
    // must not count towards a full packet with the new ones.
    release_due();
    write_started_ = time_.now();
    current_reply_.clear();
    current_flushes_.clear();
    engine_.feed(bytes, count);
    finish_write();
}

void ftdi_chip::reply_byte(std::uint8_t byte, nanoseconds at)
{
    current_reply_.push_back(produced_byte{byte, write_started_ + at});
}

void ftdi_chip::send_immediate()
{
    // The engine does not say when; the command follows the last reply byte
    // of this write, or the write's start when there is none yet.
    const nanoseconds at = current_reply_.empty() ? write_started_ : current_reply_.back().at;
    current_flushes_.push_back(flush_point{current_reply_.size(), at});
}

// The reply of one write is complete only at its end: only then can faults
// that need its length (cut, pieces, extra) be applied.
void ftdi_chip::finish_write()
{
    unsigned pieces = 1;
    if (!current_reply_.empty()) {
        ++replies_;
        pieces = apply_reply_faults();
    }

    const std::size_t total = current_reply_.size();
    // No more pieces than bytes: a piece without a byte would only stretch
    // the release, and a huge count would cost a loop per piece.
    if (pieces > total) {
        pieces = static_cast<unsigned>(std::max<std::size_t>(total, 1));
    }
    // Bytes of piece 0 go the ordinary way; the others are released later.
    const std::size_t first_piece = (total + pieces - 1) / pieces;
    std::size_t next_flush = 0;
    for (std::size_t i = 0; i < first_piece; ++i) {
        while (next_flush < current_flushes_.size() && current_flushes_[next_flush].after <= i) {
            flush(current_flushes_[next_flush++].at);
        }
        hold(current_reply_[i].value, current_reply_[i].at);
    }
    while (next_flush < current_flushes_.size()) {
        flush(current_flushes_[next_flush++].at);
    }

    if (pieces > 1 && first_piece > 0) {
        const nanoseconds first_release = held_.back().release_at;
        for (unsigned piece = 1; piece < pieces; ++piece) {
            const std::size_t begin = (piece * total + pieces - 1) / pieces;
            const std::size_t end = ((piece + 1) * total + pieces - 1) / pieces;
            for (std::size_t i = begin; i < end; ++i) {
                held_.push_back(held_byte{current_reply_[i].value, first_release + piece * latency(), true});
            }
        }
        // Whatever comes next waits behind the last piece in any case.
        timer_running_ = false;
        timed_bytes_ = 0;
    }
    current_reply_.clear();
    current_flushes_.clear();
}

// Applies this device's faults for the reply just counted, in the order the
// scenario gives them; returns the number of pieces to release it in.
unsigned ftdi_chip::apply_reply_faults()
{
    unsigned pieces = 1;
    for (std::size_t at = 0; at < faults_.size(); ++at) {
        const reply_fault &fault = faults_[at];
        if (fault.reply != replies_) {
            continue;
        }
        // A fault that leaves the reply as it was has not happened.
        bool took_effect = true;
        switch (fault.what) {
        case reply_fault::kind::withhold:
            current_reply_.clear();
            break;
        case reply_fault::kind::cut:
            took_effect = fault.count < current_reply_.size();
            if (took_effect) {
                current_reply_.resize(fault.count);
            }
            break;
        case reply_fault::kind::pieces:
            // As many pieces as asked, or none: fewer would pass for them.
            took_effect = fault.count > 1 && fault.count <= current_reply_.size();
            if (took_effect) {
                pieces = fault.count;
            }
            break;
        case reply_fault::kind::corrupt:
            took_effect = fault.index < current_reply_.size();
            if (took_effect) {
                current_reply_[fault.index].value = fault.value;
            }
            break;
        case reply_fault::kind::extra: {
            // The extra bytes belong to the reply: a send-immediate that
            // followed it carries them along.
            const std::size_t end = current_reply_.size();
            const nanoseconds at = end == 0 ? write_started_ : current_reply_.back().at;
            for (std::uint8_t byte : fault.bytes) {
                current_reply_.push_back(produced_byte{byte, at});
            }
            for (flush_point &point : current_flushes_) {
                if (point.after >= end) {
                    point.after = current_reply_.size();
                }
            }
            break;
        }
        }
        if (took_effect) {
            fault_took_effect_[at] = true;
        }
    }
    for (flush_point &point : current_flushes_) {
        point.after = std::min(point.after, current_reply_.size());
    }
    return pieces;
}

void ftdi_chip::hold(std::uint8_t value, nanoseconds produced)
{
    if (timer_running_ && produced > timer_deadline_) {
        // The timer ran out before this byte: what it covered has left.
        timer_running_ = false;
        timed_bytes_ = 0;
    }
    if (!timer_running_) {
        timer_running_ = true;
        timer_deadline_ = produced + latency();
    }
    held_.push_back(held_byte{value, timer_deadline_, false});
    if (++timed_bytes_ == packet_payload()) {
        // A full packet goes at once.
        for (auto it = held_.rbegin(); it != held_.rend() && !it->paced && it->release_at > produced; ++it) {
            it->release_at = produced;
        }
        timer_running_ = false;
        timed_bytes_ = 0;
    }
}

void ftdi_chip::flush(nanoseconds at)
{
    for (held_byte &byte : held_) {
        if (!byte.paced && byte.release_at > at) {
            byte.release_at = at;
        }
    }
    timer_running_ = false;
    timed_bytes_ = 0;
}

void ftdi_chip::release_due()
{
    const nanoseconds now = time_.now();
    // In order: a byte not yet due holds back everything behind it.
    while (!held_.empty() && held_.front().release_at <= now) {
        to_host_.push_back(held_.front().value);
        to_host_at_.push_back(held_.front().release_at);
        held_.pop_front();
    }
}

std::size_t ftdi_chip::available()
{
    release_due();
    return to_host_.size();
}

std::size_t ftdi_chip::read(std::uint8_t *buffer, std::size_t max)
{
    release_due();
    const std::size_t count = std::min(max, to_host_.size());
    std::copy(to_host_.begin(), to_host_.begin() + static_cast<std::ptrdiff_t>(count), buffer);
    to_host_.erase(to_host_.begin(), to_host_.begin() + static_cast<std::ptrdiff_t>(count));
    to_host_at_.erase(to_host_at_.begin(), to_host_at_.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
}

bool ftdi_chip::oldest_available(nanoseconds &since)
{
    release_due();
    if (to_host_at_.empty()) {
        return false;
    }
    since = to_host_at_.front();
    return true;
}

bool ftdi_chip::next_release(nanoseconds &when) const
{
    if (held_.empty()) {
        return false;
    }
    when = held_.front().release_at;
    return true;
}

std::uint8_t ftdi_chip::read_pins() const
{
    const std::uint8_t tdo_bit = 0x04;
    const std::uint8_t direction = engine_.low_direction();
    std::uint8_t inputs = static_cast<std::uint8_t>(0xFF & ~tdo_bit);
    if (target_->tdo()) {
        inputs |= tdo_bit;
    }
    return static_cast<std::uint8_t>((engine_.low_value() & direction) | (inputs & ~direction));
}

std::vector<std::string> ftdi_chip::faults_without_effect() const
{
    std::vector<std::string> items;
    for (std::size_t at = 0; at < faults_.size(); ++at) {
        if (!fault_took_effect_[at]) {
            items.push_back(faults_[at].item);
        }
    }
    return items;
}

} // namespace emu
