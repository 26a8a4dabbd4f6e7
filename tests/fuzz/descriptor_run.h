// One run of the Linux layer's listing, open and receive path against
// devices an input describes, through the scripted libusb and libftdi1 of
// tests/libftdi: the descriptors (device, configuration, string) and the bulk
// IN transfers are the input's, each length as a broken or hostile device
// may send it. Everything the layer returned is checked against what the
// devices sent; a violated check prints what it saw and aborts.
//
// The input, read front to back (bytes past its end read as 0):
//   devices: 1 + (byte & 1) devices, then for each:
//     flags:  bits 0-2 the chip generation (bcdDevice 0x0900, 0x0700,
//             0x0800, 0x0600, 0x1000, 0x0500, 0x0200, 0x1234 unknown);
//             bit 3 string requests fail; bit 4 libusb_open is refused (no
//             permission); bit 5 a configuration of its own follows, else
//             the usual two bulk endpoints with the packet size that follows
//     configuration: an interface count byte (mod 5), an endpoint count byte
//             (mod 4), per endpoint its address, attributes and packet size
//             (two bytes, low first)
//     or packet size: a byte P: P < 0x80 picks 512 or 64 (bit 0), else the
//             size is (P & 0x7F) << 8 | the next byte
//     strings: a byte whose bits 0-2 say that the language list, the product
//             and the serial number are sent as raw descriptors (a length
//             byte, then that many bytes, each) rather than made from a text
//             (a length byte mod 80, then the text)
//   transfers, until the input ends: a header byte H (bits 0-1 the
//     completion: completed, completed, timed out, error; bit 2 the length
//     byte counts fours; bit 7 the stack claims more than the buffer holds),
//     a length byte, the bytes.
#ifndef TESTS_FUZZ_DESCRIPTOR_RUN_H
#define TESTS_FUZZ_DESCRIPTOR_RUN_H

#include <cstddef>
#include <cstdint>

namespace fuzz {

void run_descriptor_input(const std::uint8_t *data, std::size_t size);

} // namespace fuzz

#endif
