// A scripted stand-in for the part of libftdi1 and libusb-1.0 that the D2XX
// layer calls, linked in place of both libraries. The attached devices are
// data; every request on an open device is logged as one line of text; bulk
// IN transfers are asynchronous, and each event-handling call completes the
// oldest one in flight with the next scripted transfer (with none scripted, a
// look without waiting finds it completed with the modem status alone, as
// from an idle chip, and a wait sees nothing complete within it); any libftdi
// request can be told to return a given result. It also counts what the layer holds (contexts, USB handles,
// device lists, transfers), so that a test can see a leak on any path.
#ifndef TESTS_LIBFTDI_SCRIPTED_USB_H
#define TESTS_LIBFTDI_SCRIPTED_USB_H

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace scripted {

struct endpoint {
    std::uint8_t address;
    std::uint8_t attributes; // 2: bulk
    std::uint16_t max_packet_size;
};

struct usb_device {
    std::uint16_t vendor_id = 0x0403;
    std::uint16_t product_id = 0x6014;
    std::uint16_t bcd_device = 0x0900;
    std::uint8_t bus = 1;
    std::uint8_t address = 4;
    std::vector<std::uint8_t> ports = {2};
    bool high_speed = true; // as it enumerated: false behind a USB 1.1 hub, or for a full-speed chip
    std::string description = "Single RS232-HS"; // empty: the device has no such string
    std::string serial = "FT5JTAG1";
    bool strings_readable = true;   // false: string requests fail on the wire
    int libusb_open_result = 0;     // what libusb_open returns for it
    int opens_before_result = 0;    // libusb_open succeeds this many times before returning libusb_open_result
    int auto_detach_result = 0;     // libusb_set_auto_detach_kernel_driver
    int claim_result = 0;           // libusb_claim_interface
    int release_result = 0;         // libusb_release_interface
    unsigned max_packet_size = 512; // of its bulk IN endpoint
    int config_result = 0;          // libusb_get_config_descriptor, when negative
    int interfaces = -1;            // in its configuration descriptor; -1: as many as its chip generation has
    // Interface A's endpoints; empty: bulk IN 0x81 and OUT 0x02 of max_packet_size.
    std::vector<endpoint> endpoints;
    // String descriptors sent as they stand (index -> bytes, 0 the language
    // list), in place of the ones the texts give.
    std::map<std::uint8_t, std::vector<std::uint8_t>> raw_strings;
};

// What one bulk IN transfer brings: the bytes as the chip sends them (modem
// status first, once per packet) and the status the transfer completes with.
struct in_packet {
    std::vector<std::uint8_t> bytes;
    int status = 0; // a libusb_transfer_status
    // The length the completion reports, when not -1: a broken stack's claim,
    // beyond what it copied.
    int claimed_length = -1;
};

struct bulk_in_request {
    int endpoint;
    int length;
    unsigned timeout_ms;
};

struct usb_state {
    std::vector<usb_device> devices;
    std::deque<in_packet> in_packets;
    // Requests on devices and bulk IN transfers, in order, one line each.
    std::vector<std::string> log;
    std::vector<bulk_in_request> bulk_in_requests;
    // How long each event-handling call was allowed to wait, in ms.
    std::vector<unsigned> event_waits_ms;
    // libftdi request name -> the result it returns instead of its own.
    std::map<std::string, int> results;
    int init_result = 0;        // ftdi_init
    int device_list_result = 0; // libusb_get_device_list, when negative
    int submit_result = 0;      // libusb_submit_transfer, when negative
    int live_contexts = 0;
    int contexts_made = 0;
    int open_usb_handles = 0;
    int live_device_lists = 0;
    int device_references = 0; // taken with libusb_ref_device and not yet given back
    int device_list_reads = 0; // enumerations of the bus
    int usb_opens = 0;         // libusb_open calls, failed ones included
    int control_transfers = 0; // on the wire: the string descriptors' requests
    int live_transfers = 0;    // allocated and not yet freed
    int transfers_in_flight = 0;
    int live_config_descriptors = 0; // got and not yet freed
    // Completions delivered to a transfer that was freed or never submitted.
    int stray_completions = 0;
};

// The stand-in's one state.
usb_state &usb();
// Back to no devices, nothing scripted, nothing logged.
void reset();
// No devices and nothing scripted, the counts of what is held kept.
void unscript();

// A packet as the chip sends it: modem status 0x32 0x60, then `data`.
in_packet packet(const std::vector<std::uint8_t> &data, int status = 0);

// The interfaces `device`'s configuration descriptor has: its own count, or
// its generation's (the layer's chip table, chip_table.h).
std::uint8_t interfaces_of(const usb_device &device);

} // namespace scripted

#endif
