// The receive path of an open device: from open to close, bulk IN transfers
// stay in flight on libusb's asynchronous API and their data lands in the
// device's queue, so that "how many bytes are waiting" is answered from
// memory; and the Sleep that puts them back on the bus before it ends.
#ifndef PPC405_D2XX_LIBFTDI_RECEIVE_PATH_H
#define PPC405_D2XX_LIBFTDI_RECEIVE_PATH_H

#include <cstddef>
#include <cstdint>

#include "d2xx.h"
#include "open_device.h"

namespace d2xx_libftdi {

// The transfers of the path, sized for the receive request size: whole
// packets, at least one.
FT_STATUS allocate_transfers(open_device &device);

// Frees the path's transfers, none of them in flight.
void free_transfers(open_device &device);

// One step of the path for a D2XX call: puts idle transfers back on the bus,
// reaps what completed within `wait_ms`, and gives the failure a completion
// saw, once.
FT_STATUS service(open_device &device, unsigned wait_ms);

// Services the path until `count` bytes are queued, the device's read
// time-out has passed (none with a time-out of 0) or a failure is seen,
// which is returned; what did arrive stays queued.
FT_STATUS wait_for_received(open_device &device, std::size_t count);

// Cancels every transfer in flight and reaps it. False when some did not come
// back within the bound.
bool stop_receiving(open_device &device);

// Puts the path's transfers on the bus.
FT_STATUS start_receiving(open_device &device);

// Takes the path down around `action` (a request that empties the chip's
// queue towards us): what was in flight or queued before it is dropped, what
// arrives after it is kept, so the queue never mixes the two.
template <typename request> FT_STATUS with_receive_emptied(open_device &device, request &&action)
{
    (void)stop_receiving(device);
    const FT_STATUS status = action();
    device.received.clear();
    device.failure = 0;
    const FT_STATUS restarted = start_receiving(device);
    return status != FT_OK ? status : restarted;
}

// Takes the path down for good; the transfers are freed only once reaped, so
// no callback can run after the close.
void end_receiving(open_device &device);

// Sleeps `milliseconds` as D2XX's Sleep, calling `put_transfers_back` once
// before the end of a long sleep (see receive_path.cpp).
void sleep_putting_transfers_back(std::uint32_t milliseconds, void (*put_transfers_back)());

} // namespace d2xx_libftdi

#endif
