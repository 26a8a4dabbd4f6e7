// The layer's footing: the one libusb context its listing and its open
// devices share, the libftdi contexts made over it, and the D2XX status of a
// libusb or libftdi failure.
#ifndef PPC405_D2XX_LIBFTDI_USB_SESSION_H
#define PPC405_D2XX_LIBFTDI_USB_SESSION_H

#include <memory>

#include <ftdi.h>
#include <libusb.h>

#include "d2xx.h"

namespace d2xx_libftdi {

// The process's one libusb context: made by the first libftdi context's own
// initialisation and shared by the listing and by every open device, so that
// listing and opening cost one initialisation and one enumeration of the bus.
// It ends when nothing uses it any more.
struct usb_session {
    bool made = false;
    libusb_context *context = nullptr;
    unsigned users = 0; // our libftdi contexts, and the device list while it holds devices
};
extern usb_session g_usb;

// Lets a user of the session go; the last one ends it.
void release_usb_session();

// Ends a libftdi context of ours, and its hold on the session.
struct ftdi_context_deleter {
    void operator()(ftdi_context *ftdi) const;
};
using ftdi_context_ptr = std::unique_ptr<ftdi_context, ftdi_context_deleter>;

// A context of our own allocation, because ftdi_new() returns nothing but NULL
// on failure while ftdi_init() says why: -3 is libusb's initialisation, the
// others are memory. Its libusb context becomes the session's, or gives way to
// it.
FT_STATUS make_context(ftdi_context_ptr &out);

// libusb errors, by when they happen: while opening, "no device" means the
// device went away between listing and opening; once open, any failure is a
// failed transfer with the device (unplugged included).
FT_STATUS libusb_status(int code, bool at_open);

// A libftdi request on an open device either reached the chip or failed on
// USB; its arguments are checked before it is called (d2xx_libftdi.cpp).
FT_STATUS request_status(int code);

} // namespace d2xx_libftdi

#endif
