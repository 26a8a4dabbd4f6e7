// An FTDI chip as a USB host controller sees it: its descriptors (after its
// kind, see chip_kind.h), its vendor control requests, the EEPROM they read
// and write (ftdi_eeprom.h), and per interface a
// bulk OUT and a bulk IN endpoint (0x02 and 0x81 for A, 0x04 and 0x83 for B,
// and so on up to D's 0x08 and 0x87) with the chip's packet framing and latency pacing, 512-byte packets at
// high speed and 64-byte ones at full speed. Knows nothing of any host library;
// the libusb-1.0 and libusb-0.1 faces are host-side code over this wire.
#ifndef EMU_FTDI_USB_DEVICE_H
#define EMU_FTDI_USB_DEVICE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board.h"
#include "clock.h"
#include "ftdi_chip.h"
#include "ftdi_eeprom.h"

namespace emu {

namespace ftdi_usb {
constexpr std::uint8_t configuration_value = 1;
constexpr std::uint16_t language_english_us = 0x0409;
// The two modem-status bytes that open every bulk IN packet of an idle chip.
constexpr std::uint8_t modem_status_0 = 0x32;
constexpr std::uint8_t modem_status_1 = 0x60;

// Vendor requests (bRequest) of the FTDI serial engine.
constexpr std::uint8_t request_reset = 0x00;
constexpr std::uint8_t request_modem_control = 0x01;
constexpr std::uint8_t request_flow_control = 0x02;
constexpr std::uint8_t request_baud_rate = 0x03;
constexpr std::uint8_t request_data_characteristics = 0x04;
constexpr std::uint8_t request_poll_modem_status = 0x05;
constexpr std::uint8_t request_event_char = 0x06;
constexpr std::uint8_t request_error_char = 0x07;
constexpr std::uint8_t request_set_latency_timer = 0x09;
constexpr std::uint8_t request_get_latency_timer = 0x0A;
constexpr std::uint8_t request_set_bit_mode = 0x0B;
constexpr std::uint8_t request_read_pins = 0x0C;
constexpr std::uint8_t request_read_eeprom = 0x90;
constexpr std::uint8_t request_write_eeprom = 0x91;
constexpr std::uint8_t request_erase_eeprom = 0x92;

// wValue of the reset request.
constexpr std::uint16_t reset_port = 0;
constexpr std::uint16_t reset_purge_from_host = 1;
constexpr std::uint16_t reset_purge_to_host = 2;
} // namespace ftdi_usb

// What the device answered to a control request: the data stage moved
// `length` bytes, or the device stalled the request (an unknown request, a
// wrong interface, a descriptor it does not have).
struct control_outcome {
    bool stalled = false;
    std::size_t length = 0;
};

class ftdi_usb_device {
  public:
    // `interfaces` are the device's chips, A first (at least one, all on one
    // identity, as many as its kind has are kept);
    // `bus_address` is the device's address on the emulated bus, `port` the
    // hub port it hangs on.
    ftdi_usb_device(device_interfaces interfaces, std::uint8_t bus_address, std::uint8_t port);
    // A device of one interface.
    ftdi_usb_device(std::unique_ptr<ftdi_chip> chip, std::uint8_t bus_address, std::uint8_t port);

    std::size_t interface_count() const { return interfaces_.size(); }
    ftdi_chip &chip(std::size_t interface = 0) { return *interfaces_.at(interface).chip; }
    const ftdi_identity &identity() const { return interfaces_.front().chip->identity(); }
    const chip_kind_row &kind() const { return interfaces_.front().chip->kind(); }
    // Bytes in one bulk packet at the device's speed, its chips' (the same
    // on every interface).
    std::size_t packet_size() const { return interfaces_.front().chip->packet_size(); }
    // The interface whose bulk IN (or, with `in` false, OUT) endpoint is
    // `endpoint`; false when the device has no such endpoint.
    bool interface_of_endpoint(std::uint8_t endpoint, bool in, std::size_t &interface) const;
    // The bulk endpoints of `interface`.
    std::uint8_t endpoint_in(std::size_t interface = 0) const;
    std::uint8_t endpoint_out(std::size_t interface = 0) const;
    std::uint8_t address() const { return address_; }
    std::uint8_t port() const { return port_; }

    // Descriptors in wire form, as GET_DESCRIPTOR returns them.
    std::vector<std::uint8_t> device_descriptor() const;
    // The configuration with its interface and endpoint descriptors.
    std::vector<std::uint8_t> configuration_descriptor() const;
    // String `index` (0: the language list); false when the device has none.
    // A string fault of the scenario sends it with its bLength.
    bool string_descriptor(std::uint8_t index, std::vector<std::uint8_t> &out) const;

    // A control transfer on endpoint 0. `data` holds `length` bytes: sent to
    // the device for OUT requests, filled by it for IN requests.
    control_outcome control(std::uint8_t request_type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                            std::uint8_t *data, std::size_t length);

    // Configuration the host selected (0: unconfigured).
    std::uint8_t configuration() const { return configuration_; }

    // Bulk OUT on `interface`'s OUT endpoint: the bytes go to its chip.
    void bulk_out(const std::uint8_t *data, std::size_t length, std::size_t interface = 0);

    // Moves into buffer[filled, length) what `interface`'s chip sends on its
    // IN endpoint now, packet by packet, and advances `filled`. True when the transfer is
    // over: a short packet ended it or the buffer is full. False when the
    // chip has nothing to send yet (the transfer stays pending and keeps what
    // it received). With nothing to send, the status bytes alone go when the
    // latency timer has run out since the last packet and, when `held_from`
    // is not 0, also since that moment (the request's arrival, on a bus that
    // holds an empty IN for the whole period).
    bool bulk_in(std::uint8_t *buffer, std::size_t length, std::size_t &filled, nanoseconds held_from = 0,
                 std::size_t interface = 0);
    // When a pending IN transfer can next make progress: the chip releases
    // held bytes or the latency timer runs out.
    nanoseconds next_in_event(nanoseconds held_from = 0, std::size_t interface = 0) const;

    // The scenario items of the chip's faults and of this face's that never
    // took effect.
    std::vector<std::string> faults_without_effect() const;

    // A USB port reset: every interface's chip comes back as from power-on (see
    // ftdi_chip::reset) and, once the host has enumerated it again,
    // configured.
    void port_reset();

  private:
    control_outcome standard_request(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                                     std::uint16_t index, std::uint8_t *data, std::size_t length);
    control_outcome vendor_request(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                                   std::uint16_t index, std::uint8_t *data, std::size_t length);
    // The EEPROM's requests; false when `request` is none of them.
    bool eeprom_request(bool in, std::uint8_t request, std::uint16_t value, std::uint16_t index, std::uint8_t *data,
                        std::size_t length, control_outcome &outcome);
    const std::string *string_text(std::uint8_t index) const;
    std::uint8_t string_index(const std::string &text, std::uint8_t index) const;
    struct usb_interface {
        std::unique_ptr<ftdi_chip> chip;
        // When the chip last sent a bulk IN packet: the latency timer
        // restarts from there.
        nanoseconds last_in_packet = 0;
    };
    void put_packet_header(std::uint8_t *at, usb_interface &interface);

    std::vector<usb_interface> interfaces_;
    std::uint8_t address_;
    std::uint8_t port_;
    std::uint8_t configuration_ = ftdi_usb::configuration_value;
    ftdi_eeprom eeprom_;
    // Per string fault of the identity: a descriptor went with it.
    mutable std::vector<bool> string_fault_took_effect_;
};

} // namespace emu

#endif
