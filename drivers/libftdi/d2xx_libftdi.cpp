// The D2XX driver API over libftdi1 and libusb-1.0: what the program links on
// Linux to drive a real FT232H (or any FT-series chip) without the vendor's
// closed library.
//
// Each open device is one libftdi context on one interface of a chip, which
// the layer opens and claims itself (ftdi_sio detached where it is bound, and
// given back when the device is closed), and all of them share the one libusb
// context the listing enumerated with. The listing puts the chips with an
// MPSSE first, and takes the device strings from sysfs where the kernel has
// them, so that listing opens nothing.
// Configuration calls map one to one onto libftdi's requests. The receive side is our own, shaped like the vendor's
// driver: from open to close, bulk IN transfers stay in flight on libusb's
// asynchronous API and their data lands in a host-side queue, so that "how
// many bytes are waiting" is answered from memory (see the receive path).
//
// This layer prints nothing but the one line that refuses a malformed
// adapter selection (adapter_selection.h), whose variable the caller knows
// nothing of: every failure becomes a D2XX status, and the caller reports it
// once.
//
// The layer's parts: usb_session (the shared libusb context and the status
// of a libusb failure), device_listing, sysfs_strings and string_text (the
// listing and its device strings), receive_path (the transfers in flight and Sleep), and
// here the D2XX functions over the table of open devices.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <ftdi.h>
#include <libusb.h>

#include "adapter_selection.h"
#include "d2xx.h"
#include "d2xx_backend.h"
#include "d2xx_listing.h"
#include "device_listing.h"
#include "open_device.h"
#include "receive_path.h"
#include "usb_session.h"

// The layer's parts are its own: their names are used here unqualified.
using namespace d2xx_libftdi;

namespace {

// One process-wide lock: the calls are short, and a read holding it for its
// time-out is what D2XX callers expect of one handle anyway.
std::mutex g_lock;
d2xx_backend::handle_table<open_device> g_open_devices;
std::vector<device_entry> g_device_list;
// The libftdi context the listing initialised, for the next open to take.
ftdi_context_ptr g_spare_context;

// Lets go of the listed devices, and of the session when only they held it.
void forget_device_list()
{
    if (g_device_list.empty()) {
        return;
    }
    unref_all(g_device_list);
    release_usb_session();
}

// A libftdi context for an open: the listing's, else a new one.
FT_STATUS take_context(ftdi_context_ptr &out)
{
    if (g_spare_context) {
        out = std::move(g_spare_context);
        return FT_OK;
    }
    return make_context(out);
}

// Opens interface `interface` of `usb_device` for `device` as the vendor's
// driver does: the interface claimed, the kernel's driver (ftdi_sio) detached
// from it where it holds it, and no request to the chip. libftdi's own open
// would also reset the port and set 9600 baud, two requests the caller has
// not asked for (it resets the device itself) and an MPSSE session has no
// use for.
//
// With auto-detach on, libusb's Linux backend detaches and claims in one
// ioctl (USBDEVFS_DISCONNECT_CLAIM): two runs started at once cannot both
// get in between, and a run that finds the interface claimed by another
// program fails with the interface left as it was. The release at the close
// then binds ftdi_sio to the interface again, whether or not this open found
// it bound: an interface left without a driver by a run a signal ended gets
// its serial port back at the end of the next run. A claim that fails has
// taken nothing, so there is nothing to give back.
FT_STATUS open_interface(open_device &device, libusb_device *usb_device, int interface)
{
    ftdi_context *ftdi = device.ftdi.get();
    if (ftdi_set_interface(ftdi, static_cast<ftdi_interface>(INTERFACE_A + interface)) < 0) {
        return FT_OTHER_ERROR;
    }
    // The listing checked the endpoints; a size that is no packet size here
    // is never used to split what arrives. libftdi names the endpoints from
    // the chip's side: its out_ep is the bulk IN the host reads from.
    const int packet = libusb_get_max_packet_size(usb_device, static_cast<unsigned char>(ftdi->out_ep));
    if (packet < 0 || !packet_size_usable(static_cast<unsigned>(packet))) {
        return FT_DEVICE_NOT_FOUND;
    }
    libusb_device_handle *usb = nullptr;
    int code = libusb_open(usb_device, &usb);
    if (code < 0) {
        return libusb_status(code, true);
    }
    // A libusb with no kernel drivers to detach (not Linux) claims as it is.
    code = libusb_set_auto_detach_kernel_driver(usb, 1);
    if (code == LIBUSB_SUCCESS || code == LIBUSB_ERROR_NOT_SUPPORTED) {
        code = libusb_claim_interface(usb, interface);
    }
    if (code < 0) {
        libusb_close(usb);
        // libusb says OTHER for a detach the kernel refused (no permission
        // to take the interface from ftdi_sio): the device is not opened.
        return code == LIBUSB_ERROR_OTHER ? static_cast<FT_STATUS>(FT_DEVICE_NOT_OPENED) : libusb_status(code, true);
    }
    ftdi_set_usbdev(ftdi, usb);
    device.bus = libusb_get_bus_number(usb_device);
    device.address = libusb_get_device_address(usb_device);
    device.interface = interface;
    device.in_packet_size = static_cast<std::size_t>(packet);
    libusb_device_descriptor descriptor;
    if (libusb_get_device_descriptor(usb_device, &descriptor) == 0) {
        const chip_row *chip = release_of(descriptor.bcdDevice);
        if (chip != nullptr) {
            ftdi->type = chip->libftdi_type;
        }
    }
    ftdi->max_packet_size = static_cast<unsigned>(packet);
    return FT_OK;
}

// Lets go of the interface `open_interface` opened: released, which with
// auto-detach on binds the kernel's driver to it again (a driver can only
// bind an interface nobody has claimed), and the USB handle closed.
FT_STATUS close_interface(open_device &device)
{
    ftdi_context *ftdi = device.ftdi.get();
    libusb_device_handle *usb = ftdi->usb_dev;
    if (usb == nullptr) {
        return FT_OK;
    }
    const FT_STATUS status = request_status(libusb_release_interface(usb, device.interface));
    ftdi_set_usbdev(ftdi, nullptr);
    libusb_close(usb);
    return status;
}

// The handle interface `interface` of the device at `bus` and `address` is
// open under, or null; with -1, any of its interfaces.
FT_HANDLE handle_at(std::uint8_t bus, std::uint8_t address, int interface)
{
    return g_open_devices.find_handle([&](const open_device &device) {
        return device.bus == bus && device.address == address && (interface < 0 || device.interface == interface);
    });
}

// The USB handle an open device holds on the device at `bus` and `address`
// (any of its interfaces), or null.
libusb_device_handle *held_usb_handle(std::uint8_t bus, std::uint8_t address)
{
    const open_device *held = g_open_devices.find(handle_at(bus, address, -1));
    return held != nullptr ? held->ftdi->usb_dev : nullptr;
}

// The rows of the listing: the attached chips' interfaces in listing order,
// those the station's selection names (adapter_selection.h), each with a
// device reference of its own, and described (their strings read) when
// `with_strings` asks or the selection goes by serial number. A selection
// that is refused lists nothing and touches no device.
FT_STATUS list_devices(std::vector<device_entry> &list, bool with_strings)
{
    adapter_selection::selection chosen;
    FT_STATUS status = adapter_selection::from_environment(chosen);
    std::vector<listed_interface> found;
    if (status == FT_OK) {
        status = enumerate(found);
    }
    if (status != FT_OK) {
        return status;
    }
    try {
        // A chip's interfaces are listed one after the other: its strings
        // are read once for all of them. A selection by port is decided by
        // the place alone, before any string is read.
        const bool by_serial = chosen.kind == adapter_selection::selection::by::serial;
        const bool described = with_strings || by_serial;
        device_entry chip;
        for (const listed_interface &row : found) {
            if (!by_serial && !d2xx_listing::selected(chosen, row.place, std::string(), 1)) {
                continue;
            }
            if (described && chip.device != row.device) {
                chip = describe(row, held_usb_handle);
            }
            if (by_serial && !d2xx_listing::selected(chosen, row.place, chip.usb_serial, chip.interfaces)) {
                continue;
            }
            device_entry entry = described ? interface_row(chip, row.interface) : device_entry();
            entry.device = row.device;
            entry.interface = row.interface;
            list.push_back(entry);
            libusb_ref_device(row.device);
        }
    } catch (...) {
        unref_all(list);
        unref_all(found);
        throw;
    }
    unref_all(found);
    return FT_OK;
}

// Entry points must not let an exception cross into C.
template <typename body> FT_STATUS guarded(body &&run)
{
    try {
        std::lock_guard<std::mutex> hold(g_lock);
        return run();
    } catch (const std::bad_alloc &) {
        return FT_INSUFFICIENT_RESOURCES;
    } catch (...) {
        return FT_OTHER_ERROR;
    }
}

// Runs `run` on the open device behind `handle`.
template <typename body> FT_STATUS with_device(FT_HANDLE handle, body &&run)
{
    return guarded([&]() -> FT_STATUS {
        open_device *device = g_open_devices.find(handle);
        if (device == nullptr) {
            return FT_INVALID_HANDLE;
        }
        return run(*device);
    });
}

// Before the end of a long Sleep, the receive transfers that completed while
// the caller slept are reaped and put back on the bus (their callbacks
// resubmit them), so that a reply the chip holds by then is on its way when
// the caller asks for it. Before that there is nothing to do: an idle chip
// ends each transfer with its status alone within a latency period, and a
// completed transfer just waits to be reaped, while a reply that comes
// meanwhile waits in the chip's buffer, not lost, until a transfer asks for
// it. Waking for those status packets would cost a wake-up and its system
// calls every latency period, and bring nothing.
void put_receive_transfers_back()
{
    try {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_open_devices.empty()) {
            return;
        }
        timeval no_wait = {0, 0};
        // A failure a completion sees is kept for the device's next call.
        (void)libusb_handle_events_timeout_completed(g_usb.context, &no_wait, nullptr);
    } catch (...) {
        return; // only the sleeping is left to do
    }
}

int clamp_to_int(FT_ULONG value)
{
    return value > static_cast<FT_ULONG>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

} // namespace

// ---------------------------------------------------------------------------
// The D2XX functions
// ---------------------------------------------------------------------------

extern "C" {

FT_STATUS FT_API FT_CreateDeviceInfoList(FT_DWORD *count)
{
    const FT_STATUS refused = d2xx_listing::device_list_arguments_status(count);
    if (refused != FT_OK) {
        return refused;
    }
    return guarded([&]() -> FT_STATUS {
        forget_device_list();
        // The context the listing initialises is kept for the open that
        // usually follows, so that one libusb initialisation serves both.
        if (!g_spare_context) {
            const FT_STATUS status = make_context(g_spare_context);
            if (status != FT_OK) {
                return status;
            }
        }
        std::vector<device_entry> list;
        const FT_STATUS status = list_devices(list, true);
        if (status != FT_OK) {
            return status;
        }
        g_device_list = std::move(list);
        if (g_device_list.empty()) {
            // Nothing to open: nothing is held.
            g_spare_context.reset();
        } else {
            ++g_usb.users;
        }
        *count = static_cast<FT_DWORD>(g_device_list.size());
        return FT_OK;
    });
}

FT_STATUS FT_API FT_GetDeviceInfoDetail(FT_DWORD index, FT_DWORD *flags, FT_DWORD *type, FT_DWORD *id,
                                        FT_DWORD *location, void *serial, void *description, FT_HANDLE *handle)
{
    return guarded([&]() -> FT_STATUS {
        const FT_STATUS refused = d2xx_listing::detail_arguments_status(index, g_device_list.size());
        if (refused != FT_OK) {
            return refused;
        }
        const device_entry &entry = g_device_list[index];
        const FT_HANDLE held = handle_at(entry.bus, entry.address, entry.interface);
        if (flags != nullptr) {
            *flags = d2xx_listing::detail_flags(entry.high_speed, held != nullptr);
        }
        if (type != nullptr) {
            *type = entry.type;
        }
        if (id != nullptr) {
            *id = entry.id;
        }
        if (location != nullptr) {
            *location = entry.location;
        }
        if (serial != nullptr) {
            std::memcpy(serial, entry.serial, sizeof entry.serial);
        }
        if (description != nullptr) {
            std::memcpy(description, entry.description, sizeof entry.description);
        }
        if (handle != nullptr) {
            *handle = held;
        }
        return FT_OK;
    });
}

FT_STATUS FT_API FT_Open(int index, FT_HANDLE *handle)
{
    const FT_STATUS refused = d2xx_listing::open_arguments_status(index, handle);
    if (refused != FT_OK) {
        return refused;
    }
    return guarded([&]() -> FT_STATUS {
        if (!g_open_devices.can_issue()) {
            return FT_INSUFFICIENT_RESOURCES;
        }
        auto device = std::unique_ptr<open_device>(new open_device());
        FT_STATUS status = take_context(device->ftdi);
        if (status != FT_OK) {
            return status;
        }
        // Index n is the n-th row of the caller's listing; without one, or
        // beyond it, the bus is listed afresh in the same order, with the
        // same selection. A listed device unplugged since is not found when
        // opened.
        const auto wanted = static_cast<std::size_t>(index);
        std::vector<device_entry> fresh;
        const device_entry *row = nullptr;
        if (wanted < g_device_list.size()) {
            row = &g_device_list[wanted];
        } else {
            status = list_devices(fresh, false);
            if (status != FT_OK) {
                return status;
            }
            if (wanted < fresh.size()) {
                row = &fresh[wanted];
            }
        }
        status = row == nullptr ? static_cast<FT_STATUS>(FT_DEVICE_NOT_FOUND)
                                : open_interface(*device, row->device, row->interface);
        unref_all(fresh);
        if (status != FT_OK) {
            return status;
        }

        status = allocate_transfers(*device);
        if (status == FT_OK) {
            status = start_receiving(*device);
        }
        if (status != FT_OK) {
            end_receiving(*device);
            (void)close_interface(*device);
            return status;
        }
        *handle = g_open_devices.add(std::move(device));
        return FT_OK;
    });
}

FT_STATUS FT_API FT_Close(FT_HANDLE handle)
{
    return guarded([&]() -> FT_STATUS {
        const std::unique_ptr<open_device> device = g_open_devices.remove(handle);
        if (device == nullptr) {
            return FT_INVALID_HANDLE;
        }
        end_receiving(*device);
        return close_interface(*device);
    });
}

FT_STATUS FT_API FT_ResetDevice(FT_HANDLE handle)
{
    return with_device(handle, [&](open_device &device) {
        // Bytes that arrived before the reset answer nothing sent after it.
        return with_receive_emptied(device, [&]() { return request_status(ftdi_usb_reset(device.ftdi.get())); });
    });
}

FT_STATUS FT_API FT_SetUSBParameters(FT_HANDLE handle, FT_ULONG in_transfer_size, FT_ULONG out_transfer_size)
{
    return with_device(handle, [&](open_device &device) -> FT_STATUS {
        const FT_STATUS refused = d2xx_backend::usb_parameters_status(in_transfer_size, out_transfer_size);
        if (refused != FT_OK) {
            return refused;
        }
        // libftdi keeps its chunk sizes for its own reads and writes; the
        // receive path's transfers take the new size from here on.
        if (ftdi_read_data_set_chunksize(device.ftdi.get(), in_transfer_size) < 0 ||
            ftdi_write_data_set_chunksize(device.ftdi.get(), out_transfer_size) < 0) {
            return FT_INSUFFICIENT_RESOURCES;
        }
        if (in_transfer_size == device.in_transfer_size) {
            return FT_OK;
        }
        // What the old transfers brought stays queued.
        if (!stop_receiving(device)) {
            return FT_IO_ERROR;
        }
        free_transfers(device);
        device.in_transfer_size = in_transfer_size;
        const FT_STATUS status = allocate_transfers(device);
        return status != FT_OK ? status : start_receiving(device);
    });
}

FT_STATUS FT_API FT_SetChars(FT_HANDLE handle, FT_UCHAR event_char, FT_UCHAR event_enable, FT_UCHAR error_char,
                             FT_UCHAR error_enable)
{
    return with_device(handle, [&](open_device &device) -> FT_STATUS {
        ftdi_context *ftdi = device.ftdi.get();
        if (ftdi_set_event_char(ftdi, event_char, event_enable != 0 ? 1 : 0) < 0) {
            return FT_IO_ERROR;
        }
        return request_status(ftdi_set_error_char(ftdi, error_char, error_enable != 0 ? 1 : 0));
    });
}

FT_STATUS FT_API FT_SetTimeouts(FT_HANDLE handle, FT_ULONG read_timeout_ms, FT_ULONG write_timeout_ms)
{
    return with_device(handle, [&](open_device &device) {
        // 0 means no limit, in D2XX as in libusb.
        device.read_timeout_ms = read_timeout_ms;
        device.ftdi->usb_read_timeout = clamp_to_int(read_timeout_ms);
        device.ftdi->usb_write_timeout = clamp_to_int(write_timeout_ms);
        return static_cast<FT_STATUS>(FT_OK);
    });
}

FT_STATUS FT_API FT_SetLatencyTimer(FT_HANDLE handle, FT_UCHAR latency_ms)
{
    return with_device(handle, [&](open_device &device) -> FT_STATUS {
        const FT_STATUS refused = d2xx_backend::latency_timer_status(latency_ms);
        if (refused != FT_OK) {
            return refused;
        }
        return request_status(ftdi_set_latency_timer(device.ftdi.get(), latency_ms));
    });
}

FT_STATUS FT_API FT_SetFlowControl(FT_HANDLE handle, FT_USHORT flow_control, FT_UCHAR xon, FT_UCHAR xoff)
{
    return with_device(handle, [&](open_device &device) -> FT_STATUS {
        const FT_STATUS refused = d2xx_backend::flow_control_status(flow_control);
        if (refused != FT_OK) {
            return refused;
        }
        ftdi_context *ftdi = device.ftdi.get();
        switch (flow_control) {
        case FT_FLOW_NONE:
            return request_status(ftdi_setflowctrl(ftdi, SIO_DISABLE_FLOW_CTRL));
        case FT_FLOW_RTS_CTS:
            return request_status(ftdi_setflowctrl(ftdi, SIO_RTS_CTS_HS));
        case FT_FLOW_DTR_DSR:
            return request_status(ftdi_setflowctrl(ftdi, SIO_DTR_DSR_HS));
        case FT_FLOW_XON_XOFF:
            return request_status(ftdi_setflowctrl_xonxoff(ftdi, xon, xoff));
        default: // not reached: the rule above refuses every other mode
            return FT_INVALID_PARAMETER;
        }
    });
}

FT_STATUS FT_API FT_SetBitMode(FT_HANDLE handle, FT_UCHAR mask, FT_UCHAR mode)
{
    return with_device(
        handle, [&](open_device &device) { return request_status(ftdi_set_bitmode(device.ftdi.get(), mask, mode)); });
}

FT_STATUS FT_API FT_Purge(FT_HANDLE handle, FT_ULONG mask)
{
    return with_device(handle, [&](open_device &device) -> FT_STATUS {
        const FT_STATUS refused = d2xx_backend::purge_mask_status(mask);
        if (refused != FT_OK) {
            return refused;
        }
        ftdi_context *ftdi = device.ftdi.get();
        // RX is everything on its way to the host: what the chip still holds
        // for us, what the transfers in flight carry and our queue. TX is what
        // the chip has not yet taken from us.
        if ((mask & FT_PURGE_RX) != 0) {
            const FT_STATUS status = with_receive_emptied(device, [&]() -> FT_STATUS {
#ifdef D2XX_LIBFTDI_PURGE_BY_OLD_NAMES
                // Before libftdi 1.5 the names were the wrong way round: the
                // "tx buffer" call empties the chip's FIFO towards the host.
                return ftdi_usb_purge_tx_buffer(ftdi) < 0 ? FT_IO_ERROR : FT_OK;
#else
                return ftdi_tciflush(ftdi) < 0 ? FT_IO_ERROR : FT_OK;
#endif
            });
            if (status != FT_OK) {
                return status;
            }
        }
        if ((mask & FT_PURGE_TX) != 0) {
#ifdef D2XX_LIBFTDI_PURGE_BY_OLD_NAMES
            const int code = ftdi_usb_purge_rx_buffer(ftdi);
#else
            const int code = ftdi_tcoflush(ftdi);
#endif
            if (code < 0) {
                return FT_IO_ERROR;
            }
        }
        return FT_OK;
    });
}

FT_STATUS FT_API FT_Write(FT_HANDLE handle, void *buffer, FT_DWORD count, FT_DWORD *written)
{
    return with_device(handle, [&](open_device &device) -> FT_STATUS {
        const FT_STATUS refused = d2xx_backend::transfer_arguments_status(buffer, count, written);
        if (refused != FT_OK) {
            return refused;
        }
        // libftdi counts in int.
        if (count > static_cast<FT_DWORD>(INT_MAX)) {
            return FT_INVALID_PARAMETER;
        }
        *written = 0;
        if (count == 0) {
            return FT_OK;
        }
        const int code =
            ftdi_write_data(device.ftdi.get(), static_cast<const unsigned char *>(buffer), static_cast<int>(count));
        if (code < 0) {
            return FT_IO_ERROR;
        }
        *written = static_cast<FT_DWORD>(code);
        return FT_OK;
    });
}

FT_STATUS FT_API FT_GetQueueStatus(FT_HANDLE handle, FT_DWORD *waiting)
{
    return with_device(handle, [&](open_device &device) -> FT_STATUS {
        const FT_STATUS refused = d2xx_backend::queue_status_arguments_status(waiting);
        if (refused != FT_OK) {
            return refused;
        }
        // Reaps what has completed, waiting for nothing.
        const FT_STATUS status = service(device, 0);
        if (status != FT_OK) {
            return status;
        }
        *waiting = static_cast<FT_DWORD>(std::min<std::size_t>(device.received.size(), UINT32_MAX));
        return FT_OK;
    });
}

FT_STATUS FT_API FT_Read(FT_HANDLE handle, void *buffer, FT_DWORD count, FT_DWORD *returned)
{
    return with_device(handle, [&](open_device &device) -> FT_STATUS {
        const FT_STATUS refused = d2xx_backend::transfer_arguments_status(buffer, count, returned);
        if (refused != FT_OK) {
            return refused;
        }
        *returned = 0;
        const FT_STATUS status = wait_for_received(device, count);
        if (status != FT_OK) {
            // What did arrive stays queued for the next read.
            return status;
        }

        const std::size_t taken = std::min<std::size_t>(count, device.received.size());
        std::copy_n(device.received.begin(), taken, static_cast<std::uint8_t *>(buffer));
        device.received.erase(device.received.begin(), device.received.begin() + static_cast<std::ptrdiff_t>(taken));
        *returned = static_cast<FT_DWORD>(taken);
        return FT_OK;
    });
}

void Sleep(std::uint32_t milliseconds)
{
    sleep_putting_transfers_back(milliseconds, put_receive_transfers_back);
}

} // extern "C"
