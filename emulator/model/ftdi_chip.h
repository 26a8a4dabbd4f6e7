// One interface of an FTDI chip (the whole of an FT232H or FT232R, a port
// of an FT2232H or FT4232H) as a host sees it over USB, whatever the host's
// driver: bit modes, the two data queues, the latency timer, the serial
// settings its vendor requests make, its resets, and the chip's identity.
// What only the host's driver keeps (time-outs, transfer sizes) is not here.
// Commands go to the MPSSE engine in MPSSE mode; its replies wait in the chip
// until the latency timer, a send-immediate command or a full USB packet lets
// them go to the host. Transport-neutral: the D2XX
// face and the stand-in libusb both sit on this class.
#ifndef EMU_FTDI_CHIP_H
#define EMU_FTDI_CHIP_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "chip_kind.h"
#include "clock.h"
#include "jtag_target.h"
#include "mpsse_engine.h"

namespace emu {

// A string descriptor sent with a bLength its bytes do not have, as a
// rewritten EEPROM can make it.
struct string_length_fault {
    std::uint8_t index = 0;
    std::uint8_t length = 0;
    std::string item; // the scenario item it came from, for a report that it never took effect
};

// The device's identity: its kind and speed, and the strings and IDs it
// shows on USB (a kind's own unless the scenario says otherwise). Every
// interface of a device shares it. factory_identity() makes one; the
// kind's strings and IDs come from its row of the chip-kind table only.
struct ftdi_identity {
    chip_kind kind = chip_kind::ft232h;
    usb_speed speed = usb_speed::high;
    std::string description;
    std::string serial;
    std::uint32_t location = 0x11;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::uint16_t bcd_device = 0;
    std::vector<string_length_fault> string_faults;
    // The EEPROM was never programmed: the device shows the kind's built-in
    // strings and no serial number.
    bool blank_eeprom = false;
};

// The identity a kind has from the factory, at its fastest speed: the first
// device of its kind.
ftdi_identity factory_identity(chip_kind kind);

// Misbehaviour of the k-th reply: the bytes produced by the k-th host write
// whose commands produced any reply (counted from 1).
struct reply_fault {
    enum class kind {
        withhold, // the reply never reaches the host
        cut,      // only the first `count` bytes reach the host
        pieces,   // released in `count` pieces, one more each latency period
        corrupt,  // byte `index` (from 0) replaced by `value`
        extra,    // `bytes` follow the reply
    };
    unsigned reply = 1;
    kind what = kind::withhold;
    unsigned count = 0;
    unsigned index = 0;
    std::uint8_t value = 0;
    std::vector<std::uint8_t> bytes;
    std::string item; // the scenario item it came from, for a report that it never took effect
};

// The serial-engine settings the chip's vendor requests set and the model
// keeps without acting on them beyond storing them; tests read them back.
struct ftdi_settings {
    std::uint8_t event_char = 0;
    std::uint8_t event_enable = 0;
    std::uint8_t error_char = 0;
    std::uint8_t error_enable = 0;
    std::uint16_t flow_control = 0;
    std::uint8_t xon = 0;
    std::uint8_t xoff = 0;
    std::uint32_t baud_rate = 9600;
    std::uint16_t data_characteristics = 8;
};

// What the chip's registers hold: everything a host sets with a vendor
// request and a reset can restore. A chip kind's power-on state is one of
// these.
struct ftdi_registers {
    std::uint8_t bit_mode = 0x00; // serial (UART) mode
    std::uint8_t bit_mask = 0x00; // every pin an input
    std::uint8_t latency_ms = 16;
    ftdi_settings settings;
};

// What sets the chip back, from the most to the least it restores.
enum class chip_reset {
    power_on,      // the supply comes up
    usb_bus_reset, // the host resets the USB port (re-enumeration)
    reset_request, // the vendor reset request, wValue 0 (D2XX FT_ResetDevice)
};

class ftdi_chip final : private mpsse_sink {
  public:
    // Its kind's row of the chip-kind table: what it is, and what a host
    // sees of it beyond its identity's strings and IDs.
    const chip_kind_row &kind() const { return *kind_; }
    // Bytes in one bulk packet at the device's speed (512 at high speed, 64
    // at full speed): every face takes the endpoints' packet size from here.
    std::size_t packet_size() const { return packet_size_; }
    // Bytes of data in one full bulk IN packet (the packet less the two
    // modem-status bytes): that many waiting go to the host at once.
    std::size_t packet_payload() const { return packet_size_ - modem_status_bytes; }
    // False for an interface without an MPSSE (the FT232R's, the FT4232H's
    // C and D).
    bool has_mpsse() const { return has_mpsse_; }

    // Interface `interface_index` (0 for A) of a device of `identity`'s kind.
    // The chip starts as `power_on` says, and comes back to it on a power-on
    // or USB bus reset.
    ftdi_chip(const ftdi_identity &identity, std::size_t interface_index, std::unique_ptr<jtag_target> target,
              clock &time, std::vector<reply_fault> faults = {}, const ftdi_registers &power_on = {});

    const ftdi_identity &identity() const { return identity_; }
    // Which of its device's interfaces this is, from 0 for A.
    std::size_t interface_index() const { return interface_; }
    ftdi_settings &settings() { return registers_.settings; }
    const ftdi_settings &settings() const { return registers_.settings; }

    // Sets the chip back as `cause` does (what each restores is said where
    // it is decided, in ftdi_chip.cpp).
    void reset(chip_reset cause);
    // Empties the chip-to-host queue (the host's receive side, D2XX "RX").
    void purge_to_host();
    // Empties the host-to-chip queue (D2XX "TX"), partial command included.
    void purge_from_host();

    // Mode 0x00 resets to the serial mode, 0x02 enters MPSSE (the engine starts
    // from its power-on state). Other modes are stored; their bytes are
    // neither commands nor answered. A kind without an MPSSE takes 0x02 as
    // it takes any mode it lacks: stored, and its bytes still leave as
    // serial data.
    void set_bit_mode(std::uint8_t mask, std::uint8_t mode);
    std::uint8_t bit_mode() const { return registers_.bit_mode; }
    std::uint8_t bit_mask() const { return registers_.bit_mask; }

    // 1..255 ms; 0 acts as 1 ms, the timer's shortest.
    void set_latency_timer(std::uint8_t milliseconds);
    std::uint8_t latency_timer() const { return registers_.latency_ms; }

    // Bytes from the host. In MPSSE mode they are commands; otherwise (and
    // always on a kind without an MPSSE) they leave on the serial line and
    // nothing answers them.
    void write(const std::uint8_t *bytes, std::size_t count);

    // Reply bytes the host could take now (the clock is consulted first).
    std::size_t available();
    // Takes up to `max` of the bytes available now; returns how many.
    std::size_t read(std::uint8_t *buffer, std::size_t max);
    // When the oldest byte available now was released to the host; false
    // when none is.
    bool oldest_available(nanoseconds &since);
    // When bytes still held in the chip next become available to the host;
    // false when nothing is held.
    bool next_release(nanoseconds &when) const;

    // Live levels of the low data byte: outputs as driven, TDO as the target
    // shows it, other inputs pulled high.
    std::uint8_t read_pins() const;

    mpsse_engine &engine() { return engine_; }
    const mpsse_engine &engine() const { return engine_; }
    const jtag_target &target() const { return *target_; }
    clock &time() { return time_; }

    // The scenario items of reply faults that have changed no reply so far.
    std::vector<std::string> faults_without_effect() const;

  private:
    void reply_byte(std::uint8_t byte, nanoseconds at) override;
    void send_immediate() override;
    void release_due();

    struct held_byte {
        std::uint8_t value;
        nanoseconds release_at;
        bool paced; // release time fixed by a `pieces` fault; send-immediate does not hurry it
    };
    // A reply byte of the write in progress, stamped with its production time.
    struct produced_byte {
        std::uint8_t value;
        nanoseconds at;
    };
    // A send-immediate within the write in progress: after how many of its
    // reply bytes, and when.
    struct flush_point {
        std::size_t after;
        nanoseconds at;
    };

    nanoseconds latency() const;
    void finish_write();
    unsigned apply_reply_faults();
    void hold(std::uint8_t value, nanoseconds produced);
    void flush(nanoseconds at);
    void clear_to_host();

    static constexpr std::size_t modem_status_bytes = 2;

    ftdi_identity identity_;
    const chip_kind_row *kind_;
    std::size_t interface_;
    bool has_mpsse_;
    std::size_t packet_size_;
    ftdi_registers power_on_;
    ftdi_registers registers_;
    std::unique_ptr<jtag_target> target_;
    clock &time_;
    std::vector<reply_fault> faults_;
    std::vector<bool> fault_took_effect_; // per fault: it changed some reply
    mpsse_engine engine_;
    std::deque<held_byte> held_;         // produced, not yet released to the host
    std::deque<std::uint8_t> to_host_;   // released, waiting for the host to read
    std::deque<nanoseconds> to_host_at_; // when each of them was released
    std::vector<produced_byte> current_reply_;
    std::vector<flush_point> current_flushes_;
    unsigned replies_ = 0;
    nanoseconds write_started_ = 0;
    // The latency timer runs from the oldest byte held; bytes produced before
    // it runs out leave with that byte.
    bool timer_running_ = false;
    nanoseconds timer_deadline_ = 0;
    std::size_t timed_bytes_ = 0; // bytes waiting for the running timer
};

} // namespace emu

#endif
