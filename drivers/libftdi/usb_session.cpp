// The shared libusb context, the libftdi contexts over it, and the D2XX
// status of a libusb or libftdi failure (usb_session.h).
#include "usb_session.h"

#include <new>

namespace d2xx_libftdi {

namespace {

// One row per libusb error code, with the D2XX status for each of the two moments it can occur.
struct libusb_error_status {
    int code;
    FT_STATUS at_open;
    FT_STATUS in_use;
};

const libusb_error_status LIBUSB_ERROR_STATUSES[] = {
    {LIBUSB_ERROR_IO, FT_IO_ERROR, FT_IO_ERROR},
    {LIBUSB_ERROR_INVALID_PARAM, FT_INVALID_PARAMETER, FT_INVALID_PARAMETER},
    {LIBUSB_ERROR_ACCESS, FT_DEVICE_NOT_OPENED, FT_IO_ERROR},   // no permission on /dev/bus/usb
    {LIBUSB_ERROR_NO_DEVICE, FT_DEVICE_NOT_FOUND, FT_IO_ERROR}, // unplugged
    {LIBUSB_ERROR_NOT_FOUND, FT_DEVICE_NOT_FOUND, FT_IO_ERROR},
    {LIBUSB_ERROR_BUSY, FT_DEVICE_NOT_OPENED, FT_IO_ERROR}, // claimed by another program or driver
    {LIBUSB_ERROR_TIMEOUT, FT_IO_ERROR, FT_IO_ERROR},
    {LIBUSB_ERROR_OVERFLOW, FT_IO_ERROR, FT_IO_ERROR},
    {LIBUSB_ERROR_PIPE, FT_IO_ERROR, FT_IO_ERROR},
    {LIBUSB_ERROR_INTERRUPTED, FT_IO_ERROR, FT_IO_ERROR},
    {LIBUSB_ERROR_NO_MEM, FT_INSUFFICIENT_RESOURCES, FT_INSUFFICIENT_RESOURCES},
    {LIBUSB_ERROR_NOT_SUPPORTED, FT_NOT_SUPPORTED, FT_NOT_SUPPORTED},
};

} // namespace

usb_session g_usb;

// Zero and positive codes count as success, since libusb reports failures as negative numbers.
// LIBUSB_ERROR_NO_DEVICE, for example, gives FT_DEVICE_NOT_FOUND with `at_open` and FT_IO_ERROR
// without it.
FT_STATUS libusb_status(int code, bool at_open)
{
    if (code >= 0) {
        return FT_OK;
    }
    for (const libusb_error_status &row : LIBUSB_ERROR_STATUSES) {
        if (row.code == code) {
            return at_open ? row.at_open : row.in_use;
        }
    }
    // Reached by a negative code that has no row, such as LIBUSB_ERROR_OTHER.
    return FT_OTHER_ERROR;
}

FT_STATUS request_status(int code)
{
    return code < 0 ? FT_IO_ERROR : FT_OK;
}

// Each call must pair with one earlier increment of `users`: the count is unsigned, so an extra
// call at 0 would wrap instead of ending the session.
void release_usb_session()
{
    if (--g_usb.users == 0) {
        if (g_usb.context != nullptr) {
            libusb_exit(g_usb.context);
        }
        // Clearing `made` lets the next make_context adopt a fresh libusb context instead of the
        // one just ended.
        g_usb = usb_session();
    }
}

void ftdi_context_deleter::operator()(ftdi_context *ftdi) const
{
    // The shared context is not this one's to end.
    ftdi->usb_ctx = nullptr;
    // ftdi_deinit closes the device handle, so it must run before the release below, which may end
    // the libusb context that handle belongs to.
    ftdi_deinit(ftdi);
    delete ftdi;
    release_usb_session();
}

FT_STATUS make_context(ftdi_context_ptr &out)
{
    // Held with the plain deleter until the end: a failure on the way out must not release a hold
    // on the session that was never counted.
    std::unique_ptr<ftdi_context> ftdi(new (std::nothrow) ftdi_context());
    if (!ftdi) {
        return FT_INSUFFICIENT_RESOURCES;
    }
    const int code = ftdi_init(ftdi.get());
    if (code < 0) {
        return code == -3 ? FT_OTHER_ERROR : FT_INSUFFICIENT_RESOURCES;
    }
    if (!g_usb.made) {
        g_usb.made = true;
        g_usb.context = ftdi->usb_ctx;
    } else if (ftdi->usb_ctx != g_usb.context) {
        // ftdi_init made a libusb context of its own, which is ended here before the shared one
        // takes its place; otherwise it would leak.
        libusb_exit(ftdi->usb_ctx);
        ftdi->usb_ctx = g_usb.context;
    }
    ++g_usb.users;
    out.reset(ftdi.release());
    return FT_OK;
}

} // namespace d2xx_libftdi
