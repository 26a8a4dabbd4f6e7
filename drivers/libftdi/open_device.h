// One open device of the layer: its libftdi context on one interface of a
// chip, its settings, and the receive path's transfers and queue
// (receive_path.h).
#ifndef PPC405_D2XX_LIBFTDI_OPEN_DEVICE_H
#define PPC405_D2XX_LIBFTDI_OPEN_DEVICE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <libusb.h>

#include "usb_session.h"

namespace d2xx_libftdi {

// Until FT_SetTimeouts: libftdi's own USB time-out.
const std::uint32_t DEFAULT_READ_TIMEOUT_MS = 5000;

// The receive request size until FT_SetUSBParameters, as in D2XX.
const std::size_t DEFAULT_IN_TRANSFER_SIZE = 4096;

struct open_device;

// One bulk IN transfer of the receive path and the buffer it fills.
struct in_transfer {
    open_device *owner = nullptr;
    libusb_transfer *transfer = nullptr;
    // Left uninitialised: zeroing up to 64 KiB per transfer costs more than
    // the rest of an open, and only what the chip sent is ever read.
    std::unique_ptr<std::uint8_t[]> buffer;
    std::size_t size = 0;
    bool in_flight = false;
};

// One open device: its libftdi context and our side of the receive queue.
struct open_device {
    ftdi_context_ptr ftdi;
    std::uint8_t bus = 0;
    std::uint8_t address = 0;
    int interface = 0;
    std::uint32_t read_timeout_ms = DEFAULT_READ_TIMEOUT_MS;
    // The bulk IN endpoint's packet size, set by the open: each packet the
    // chip sends on it begins with its modem status, so what arrives is
    // split by it.
    std::size_t in_packet_size = 0;
    std::size_t in_transfer_size = DEFAULT_IN_TRANSFER_SIZE;
    std::vector<std::unique_ptr<in_transfer>> transfers;
    // While false, completed transfers are not resubmitted: a purge, a reset
    // or the close is taking the receive path down.
    bool receiving = false;
    // A failure a completion saw (libusb error code), for the next call to report.
    int failure = 0;
    std::deque<std::uint8_t> received; // data bytes arrived and not yet read
};

} // namespace d2xx_libftdi

#endif
