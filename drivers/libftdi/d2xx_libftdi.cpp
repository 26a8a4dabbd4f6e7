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
// This layer prints nothing: every failure becomes a D2XX status, and the
// caller reports it once.

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <ftdi.h>
#include <libusb.h>
#include <sys/time.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "d2xx.h"
#include "d2xx_backend.h"
#include "sysfs_root.h"

namespace {

// ---------------------------------------------------------------------------
// Fixed values
// ---------------------------------------------------------------------------

const std::uint16_t FTDI_VENDOR_ID = 0x0403;

// The FT-series product IDs a chip with its factory EEPROM presents: only
// these are listed.
const std::uint16_t FTDI_PRODUCT_IDS[] = {0x6001, 0x6010, 0x6011, 0x6014, 0x6015};

// Until FT_SetTimeouts: libftdi's own USB time-out.
const std::uint32_t DEFAULT_READ_TIMEOUT_MS = 5000;

// Bulk IN transfers kept in flight. One completed and not yet reaped leaves
// the other on the bus, so the chip always has somewhere to send.
const std::size_t TRANSFERS_IN_FLIGHT = 2;

// The receive request size until FT_SetUSBParameters, as in D2XX.
const std::size_t DEFAULT_IN_TRANSFER_SIZE = 4096;

// How long taking the receive path down waits for cancelled transfers to come
// back. A host controller returns them within a frame or two; the bound only
// keeps a broken stack from hanging the caller.
const unsigned CANCEL_REAP_LIMIT_MS = 1000;

// A read with no time-out waits on completions in slices of this length.
const unsigned UNBOUNDED_WAIT_SLICE_MS = 1000;

// Sleep handles the receive path's events in slices of this length, up to
// this long before its end: libusb waits for events in whole milliseconds, so
// the last stretch is a plain sleep that ends on time. A Sleep(1) or Sleep(2)
// is a plain sleep throughout.
const long long SLEEP_EVENT_SLICE_US = 1000;
const unsigned SLEEP_PRECISE_TAIL_MS = 2;

// Every bulk IN packet begins with these, whether or not data follows.
const std::size_t MODEM_STATUS_BYTES = 2;

// A string descriptor: a length byte and a type byte, then UTF-16 units, in
// at most 255 bytes (its length is one byte).
const int STRING_HEADER_BYTES = 2;
const std::size_t STRING_DESCRIPTOR_SIZE = 255;

// The largest bulk packet USB 2.0 allows (high speed).
const int LARGEST_BULK_PACKET = 512;

// The smallest bulk packet, for a context whose packet size libftdi left unset.
const unsigned FALLBACK_PACKET_SIZE = 64;

// D2XX sizes of the serial-number and description fields, terminator included.
const std::size_t SERIAL_FIELD_SIZE = 16;
const std::size_t DESCRIPTION_FIELD_SIZE = 64;

// USB allows seven hub levels below the root; the location word keeps six.
const int MAX_PORT_DEPTH = 7;
const int LOCATION_PORT_DIGITS = 6;

// The chip generation as the USB device release number tells it, in D2XX's
// terms and in libftdi's (which picks its request details by it): its
// interfaces, each listed as a device of its own as D2XX lists them, and
// whether it has an MPSSE (on interface A at least), which puts it first in
// the listing.
struct chip_release {
    std::uint16_t bcd_device;
    FT_DWORD type;
    bool high_speed;
    ftdi_chip_type libftdi_type;
    unsigned interfaces;
    bool mpsse;
};

const chip_release CHIP_RELEASES[] = {
    {0x0200, FT_DEVICE_AM, false, TYPE_AM, 1, false},      {0x0400, FT_DEVICE_BM, false, TYPE_BM, 1, false},
    {0x0500, FT_DEVICE_2232C, false, TYPE_2232C, 2, true}, {0x0600, FT_DEVICE_232R, false, TYPE_R, 1, false},
    {0x0700, FT_DEVICE_2232H, true, TYPE_2232H, 2, true},  {0x0800, FT_DEVICE_4232H, true, TYPE_4232H, 4, true},
    {0x0900, FT_DEVICE_232H, true, TYPE_232H, 1, true},    {0x1000, FT_DEVICE_X_SERIES, false, TYPE_230X, 1, false},
};

const chip_release *release_of(std::uint16_t bcd_device)
{
    for (const chip_release &release : CHIP_RELEASES) {
        if (release.bcd_device == bcd_device) {
            return &release;
        }
    }
    return nullptr;
}

// The longest sysfs file the listing reads: a string descriptor holds at most
// 126 UTF-16 units, 3 bytes each in UTF-8, and the newline.
const std::size_t SYSFS_TEXT_LIMIT = 126 * 3 + 1;

// Interface A, whose endpoints the listing checks.
const int INTERFACE_A_NUMBER = 0;

// ---------------------------------------------------------------------------
// Error mapping
// ---------------------------------------------------------------------------

// libusb errors, by when they happen: while opening, "no device" means the
// device went away between listing and opening; once open, any failure is a
// failed transfer with the device (unplugged included).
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
    return FT_OTHER_ERROR;
}

// A libftdi request on an open device either reached the chip or failed on
// USB; its argument checks are made here before it is called.
FT_STATUS request_status(int code)
{
    return code < 0 ? FT_IO_ERROR : FT_OK;
}

// ---------------------------------------------------------------------------
// Contexts and devices
// ---------------------------------------------------------------------------

// The process's one libusb context: made by the first libftdi context's own
// initialisation and shared by the listing and by every open device, so that
// listing and opening cost one initialisation and one enumeration of the bus.
// It ends when nothing uses it any more.
struct usb_session {
    bool made = false;
    libusb_context *context = nullptr;
    unsigned users = 0; // our libftdi contexts, and the device list while it holds devices
};
usb_session g_usb;

void release_usb_session()
{
    if (--g_usb.users == 0) {
        if (g_usb.context != nullptr) {
            libusb_exit(g_usb.context);
        }
        g_usb = usb_session();
    }
}

struct ftdi_context_deleter {
    void operator()(ftdi_context *ftdi) const
    {
        // The shared context is not this one's to end.
        ftdi->usb_ctx = nullptr;
        ftdi_deinit(ftdi);
        delete ftdi;
        release_usb_session();
    }
};
using ftdi_context_ptr = std::unique_ptr<ftdi_context, ftdi_context_deleter>;

// A context of our own allocation, because ftdi_new() returns nothing but NULL
// on failure while ftdi_init() says why: -3 is libusb's initialisation, the
// others are memory. Its libusb context becomes the session's, or gives way to
// it.
FT_STATUS make_context(ftdi_context_ptr &out)
{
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
        libusb_exit(ftdi->usb_ctx);
        ftdi->usb_ctx = g_usb.context;
    }
    ++g_usb.users;
    out.reset(ftdi.release());
    return FT_OK;
}

// Whether a bulk endpoint's packet size is one USB allows.
bool packet_size_usable(unsigned size)
{
    return size > 0 && size <= static_cast<unsigned>(LARGEST_BULK_PACKET);
}

// Whether the device's configuration is one an FT-series chip has: as many
// interfaces as its generation has (any number for a release we do not
// know), and on interface A a bulk IN and a bulk OUT endpoint whose packet
// sizes USB allows. The vendor's driver does not take a device that differs,
// so the listing leaves it out and it cannot be opened (as in D2XX, "not
// found").
bool configuration_usable(libusb_device *device, const libusb_device_descriptor &descriptor)
{
    libusb_config_descriptor *config = nullptr;
    if (libusb_get_config_descriptor(device, 0, &config) != 0 || config == nullptr) {
        return false;
    }
    const chip_release *release = release_of(descriptor.bcdDevice);
    bool usable = config->bNumInterfaces >= 1 && config->interface != nullptr &&
                  (release == nullptr || config->bNumInterfaces == release->interfaces);
    const libusb_interface *first = usable ? &config->interface[INTERFACE_A_NUMBER] : nullptr;
    usable = usable && first->num_altsetting >= 1 && first->altsetting != nullptr;
    bool bulk_in = false, bulk_out = false;
    if (usable) {
        const libusb_interface_descriptor &setting = first->altsetting[0];
        for (int i = 0; i < setting.bNumEndpoints && setting.endpoint != nullptr; ++i) {
            const libusb_endpoint_descriptor &endpoint = setting.endpoint[i];
            if ((endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) {
                continue;
            }
            if (!packet_size_usable(endpoint.wMaxPacketSize)) {
                usable = false;
            }
            ((endpoint.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN ? bulk_in : bulk_out) = true;
        }
    }
    libusb_free_config_descriptor(config);
    return usable && bulk_in && bulk_out;
}

// One interface of an attached FT-series chip, as the listing holds it: each
// interface of a chip that has several is a device of its own, as in D2XX.
struct listed_interface {
    libusb_device *device = nullptr; // with a reference of the list's own
    int interface = 0;               // 0 for A, 1 for B, ...
};

// Where an interface stands in the listing: the chips with an MPSSE first, so
// that device 0 is a JTAG-capable adapter whenever one is attached (a serial
// console cable beside it is never opened in its place); within each group
// in physical order, by bus number and then port path, so that the order
// stays put whatever order the bus enumerated the chips in; a chip's
// interfaces in order, A first.
struct listing_rank {
    bool serial_only = true;
    std::uint8_t bus = 0;
    std::vector<std::uint8_t> ports;
    int interface = 0;

    bool operator<(const listing_rank &other) const
    {
        return std::tie(serial_only, bus, ports, interface) <
               std::tie(other.serial_only, other.bus, other.ports, other.interface);
    }
};

listing_rank rank_of(libusb_device *device, const chip_release *release, int interface)
{
    listing_rank rank;
    rank.serial_only = release == nullptr || !release->mpsse;
    rank.bus = libusb_get_bus_number(device);
    std::uint8_t ports[MAX_PORT_DEPTH] = {};
    const int depth = libusb_get_port_numbers(device, ports, MAX_PORT_DEPTH);
    rank.ports.assign(ports, ports + std::max(depth, 0));
    rank.interface = interface;
    return rank;
}

void unref_all(std::vector<listed_interface> &interfaces)
{
    for (const listed_interface &row : interfaces) {
        libusb_unref_device(row.device);
    }
    interfaces.clear();
}

// The interfaces of the attached FT-series chips in listing order (see
// listing_rank), each with a device reference of its own, from one
// enumeration of the bus.
FT_STATUS enumerate(std::vector<listed_interface> &found)
{
    libusb_device **all = nullptr;
    const ssize_t count = libusb_get_device_list(g_usb.context, &all);
    if (count < 0) {
        return libusb_status(static_cast<int>(count), true);
    }
    std::vector<std::pair<listing_rank, listed_interface>> ranked;
    try {
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor descriptor;
            if (libusb_get_device_descriptor(all[i], &descriptor) != 0 || descriptor.idVendor != FTDI_VENDOR_ID ||
                std::find(std::begin(FTDI_PRODUCT_IDS), std::end(FTDI_PRODUCT_IDS), descriptor.idProduct) ==
                    std::end(FTDI_PRODUCT_IDS) ||
                !configuration_usable(all[i], descriptor)) {
                continue;
            }
            const chip_release *release = release_of(descriptor.bcdDevice);
            const unsigned interfaces = release != nullptr ? release->interfaces : 1;
            for (unsigned interface = 0; interface < interfaces; ++interface) {
                listed_interface row;
                row.device = all[i];
                row.interface = static_cast<int>(interface);
                ranked.emplace_back(rank_of(all[i], release, row.interface), row);
            }
        }
        std::stable_sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        found.reserve(ranked.size());
    } catch (...) {
        libusb_free_device_list(all, 1);
        throw;
    }
    for (const auto &entry : ranked) {
        found.push_back(entry.second);
        libusb_ref_device(entry.second.device);
    }
    libusb_free_device_list(all, 1);
    return FT_OK;
}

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
    std::size_t packet_size = FALLBACK_PACKET_SIZE;
    std::size_t in_transfer_size = DEFAULT_IN_TRANSFER_SIZE;
    std::vector<std::unique_ptr<in_transfer>> transfers;
    // While false, completed transfers are not resubmitted: a purge, a reset
    // or the close is taking the receive path down.
    bool receiving = false;
    // A failure a completion saw (libusb error code), for the next call to report.
    int failure = 0;
    std::deque<std::uint8_t> received; // data bytes arrived and not yet read
};

// One row of the device-information list.
struct device_entry {
    libusb_device *device = nullptr; // referenced while the list holds it
    FT_DWORD type = FT_DEVICE_UNKNOWN;
    FT_DWORD id = 0;
    FT_DWORD location = 0;
    bool high_speed = false;
    std::uint8_t bus = 0;
    std::uint8_t address = 0;
    int interface = 0;
    char serial[SERIAL_FIELD_SIZE] = {};
    char description[DESCRIPTION_FIELD_SIZE] = {};
};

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
    for (device_entry &entry : g_device_list) {
        libusb_unref_device(entry.device);
    }
    g_device_list.clear();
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
    // is never used to split what arrives.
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
    device.interface = interface;
    libusb_device_descriptor descriptor;
    if (libusb_get_device_descriptor(usb_device, &descriptor) == 0) {
        const chip_release *release = release_of(descriptor.bcdDevice);
        if (release != nullptr) {
            ftdi->type = release->libftdi_type;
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

// Bits 31-24 the bus number; below them the port path from the root hub, one
// hex digit per hub level, the device's own port last (bus 1, ports 2 then 4:
// 0x01000024). Ports above 15 read as 15; levels past the sixth are dropped.
FT_DWORD location_of(std::uint8_t bus, const std::uint8_t *ports, int depth)
{
    FT_DWORD path = 0;
    for (int level = 0; level < depth && level < LOCATION_PORT_DIGITS; ++level) {
        path = path << 4 | std::min<FT_DWORD>(ports[level], 0xF);
    }
    return static_cast<FT_DWORD>(bus) << 24 | path;
}

// A string descriptor as the device sent it: `length` bytes arrived in a
// buffer of `size`. Its UTF-16 units, or -1 when it is malformed: a bLength
// below the header, odd, beyond what arrived or beyond the buffer, or another
// descriptor type. Any device can send anything (an EEPROM is rewritable), so
// nothing past what it sent and said it sent is ever read.
int string_units(const unsigned char *descriptor, int length, std::size_t size)
{
    if (length < STRING_HEADER_BYTES || static_cast<std::size_t>(length) > size) {
        return -1;
    }
    const int declared = descriptor[0];
    if (descriptor[1] != LIBUSB_DT_STRING || declared < STRING_HEADER_BYTES || declared % 2 != 0 || declared > length) {
        return -1;
    }
    return (declared - STRING_HEADER_BYTES) / 2;
}

// The device's first string language (string descriptor 0); 0 when it has
// none, cannot be read or sends a malformed list. Read once per device, for
// all of its strings.
std::uint16_t string_language(libusb_device_handle *usb)
{
    unsigned char descriptor[STRING_DESCRIPTOR_SIZE];
    const int length = libusb_get_string_descriptor(usb, 0, 0, descriptor, sizeof descriptor);
    if (string_units(descriptor, length, sizeof descriptor) < 1) {
        return 0;
    }
    return static_cast<std::uint16_t>(descriptor[2] | descriptor[3] << 8);
}

// Copies a USB string descriptor into a D2XX field; empty when unreadable or
// malformed. Each UTF-16 unit up to 0xFF becomes the byte of that value, as
// the chip's EEPROM holds it, so bytes 0x80-0xFF reach the caller unchanged
// (libusb's ASCII reader would turn them into '?'); a unit beyond one byte
// becomes '?'.
void read_string(libusb_device_handle *usb, std::uint16_t language, std::uint8_t index, char *field, std::size_t size)
{
    std::memset(field, 0, size);
    if (usb == nullptr || index == 0 || language == 0) {
        return;
    }
    unsigned char descriptor[STRING_DESCRIPTOR_SIZE];
    const int length = libusb_get_string_descriptor(usb, index, language, descriptor, sizeof descriptor);
    const int units = string_units(descriptor, length, sizeof descriptor);
    if (units < 0) {
        return;
    }
    const std::size_t copied = std::min<std::size_t>(static_cast<std::size_t>(units), size - 1);
    for (std::size_t unit = 0; unit < copied; ++unit) {
        const unsigned value = descriptor[2 + 2 * unit] | descriptor[3 + 2 * unit] << 8;
        field[unit] = static_cast<char>(value <= 0xFF ? value : '?');
    }
}

// The device strings through USB, as string descriptors: the device opened
// for them unless we hold it, three control transfers in all.
void read_strings_over_usb(libusb_device *device, const libusb_device_descriptor &descriptor, device_entry &entry)
{
    // A device we hold is read through our own handle rather than opened twice.
    const open_device *held = g_open_devices.find(handle_at(entry.bus, entry.address, -1));
    libusb_device_handle *usb = held != nullptr ? held->ftdi->usb_dev : nullptr;
    libusb_device_handle *opened_here = nullptr;
    if (usb == nullptr && libusb_open(device, &opened_here) == 0) {
        usb = opened_here;
    }
    const bool has_strings = usb != nullptr && (descriptor.iSerialNumber != 0 || descriptor.iProduct != 0);
    const std::uint16_t language = has_strings ? string_language(usb) : 0;
    read_string(usb, language, descriptor.iSerialNumber, entry.serial, sizeof entry.serial);
    read_string(usb, language, descriptor.iProduct, entry.description, sizeof entry.description);
    if (opened_here != nullptr) {
        libusb_close(opened_here);
    }
}

// ---------------------------------------------------------------------------
// The device strings from sysfs
// ---------------------------------------------------------------------------
//
// The kernel reads a device's strings once, when it enumerates it, and lets
// every user read them in sysfs: the listing takes them from there, with no
// open (so no permission on the device node is needed) and no transfer on the
// bus. A sysfs folder is taken only for the device libusb gave: the folder
// its port path names, holding its bus number and device address, vendor,
// product and release number, so that a folder of some other device (a real
// one beside the stand-in libusb, or one plugged in since) is never used.

// A sysfs attribute, whole, without the newline the kernel ends it with;
// false when it is missing, unreadable or longer than any the listing needs.
bool read_sysfs_text(const std::string &path, std::string &text)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    char buffer[SYSFS_TEXT_LIMIT + 1];
    const std::size_t length = std::fread(buffer, 1, sizeof buffer, file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed || length > SYSFS_TEXT_LIMIT) {
        return false;
    }
    text.assign(buffer, length);
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return true;
}

// A sysfs number attribute in `base` (busnum and devnum are decimal, the IDs
// hex without 0x); false unless the whole text is one number that fits.
bool read_sysfs_number(const std::string &folder, const char *name, int base, unsigned long limit, unsigned long &value)
{
    std::string text;
    if (!read_sysfs_text(folder + "/" + name, text) || text.empty() || text.size() > 8) {
        return false;
    }
    unsigned long parsed = 0;
    for (char c : text) {
        const int digit = c >= '0' && c <= '9'                 ? c - '0'
                          : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                               : -1;
        if (digit < 0) {
            return false;
        }
        parsed = parsed * static_cast<unsigned long>(base) + static_cast<unsigned long>(digit);
    }
    if (parsed > limit) {
        return false;
    }
    value = parsed;
    return true;
}

// The sysfs folder of the device at `bus` and `address`, on the port path
// `ports` (`depth` levels), with the descriptor's vendor, product and release;
// empty when there is none. The kernel names a device's folder by its bus
// and port path (BUS-PORT[.PORT...]), so the one folder that can be the
// device's is read, whatever the number of devices on the machine.
std::string sysfs_folder(std::uint8_t bus, std::uint8_t address, const std::uint8_t *ports, int depth,
                         const libusb_device_descriptor &descriptor)
{
    if (depth <= 0) {
        return std::string(); // a root hub, or a path libusb could not give
    }
    std::string folder = std::string(d2xx_libftdi_sysfs_root) + "/" + std::to_string(bus) + "-";
    for (int level = 0; level < depth; ++level) {
        folder += (level == 0 ? "" : ".") + std::to_string(ports[level]);
    }
    unsigned long busnum = 0;
    unsigned long devnum = 0;
    unsigned long vendor = 0;
    unsigned long product = 0;
    unsigned long release = 0;
    const bool same_device =
        read_sysfs_number(folder, "busnum", 10, 255, busnum) && busnum == bus &&
        read_sysfs_number(folder, "devnum", 10, 255, devnum) && devnum == address &&
        read_sysfs_number(folder, "idVendor", 16, 0xFFFF, vendor) && vendor == descriptor.idVendor &&
        read_sysfs_number(folder, "idProduct", 16, 0xFFFF, product) && product == descriptor.idProduct &&
        read_sysfs_number(folder, "bcdDevice", 16, 0xFFFF, release) && release == descriptor.bcdDevice;
    return same_device ? folder : std::string();
}

// The kernel's UTF-8 text of a string as the string descriptor path gives it:
// each character up to U+00FF as the byte of that value (the EEPROM's byte),
// any other character as '?', and each byte of a malformed sequence as '?';
// cut to the field.
void copy_kernel_text(const std::string &utf8, char *field, std::size_t size)
{
    std::memset(field, 0, size);
    std::size_t out = 0;
    for (std::size_t at = 0; at < utf8.size() && out + 1 < size; ++out) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        const std::size_t length = lead < 0x80             ? 1
                                   : (lead & 0xE0) == 0xC0 ? 2
                                   : (lead & 0xF0) == 0xE0 ? 3
                                   : (lead & 0xF8) == 0xF0 ? 4
                                                           : 0;
        bool well_formed = length != 0 && at + length <= utf8.size();
        unsigned long code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; well_formed && k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[at + k]);
            well_formed = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3F);
        }
        if (!well_formed) {
            field[out] = '?';
            at += 1;
            continue;
        }
        field[out] = static_cast<char>(code <= 0xFF ? code : '?');
        at += length;
    }
}

// The device strings from the device's sysfs folder: a string the device
// does not have has no file there, and is left empty.
void read_strings_from_sysfs(const std::string &folder, device_entry &entry)
{
    std::string text;
    if (read_sysfs_text(folder + "/serial", text)) {
        copy_kernel_text(text, entry.serial, sizeof entry.serial);
    }
    if (read_sysfs_text(folder + "/product", text)) {
        copy_kernel_text(text, entry.description, sizeof entry.description);
    }
}

// Marks a string as one interface's of a chip that has several, as D2XX
// does: " A" after the description, "A" after the serial number, kept within
// the field. A string the device does not give stays empty.
void add_interface_letter(char *field, std::size_t size, const char *mark)
{
    const std::size_t length = strnlen(field, size);
    if (length == 0) {
        return;
    }
    const std::size_t mark_length = std::strlen(mark);
    const std::size_t kept = std::min(length, size - 1 - mark_length);
    std::memcpy(field + kept, mark, mark_length + 1);
}

// A chip's row of the list, as its first interface is listed: its kind, its
// place on the bus and its strings.
device_entry describe(libusb_device *device)
{
    device_entry entry;
    entry.device = device;
    libusb_device_descriptor descriptor;
    std::memset(&descriptor, 0, sizeof descriptor);
    (void)libusb_get_device_descriptor(device, &descriptor);

    entry.id = static_cast<FT_DWORD>(descriptor.idVendor) << 16 | descriptor.idProduct;
    const chip_release *release = release_of(descriptor.bcdDevice);
    if (release != nullptr) {
        entry.type = release->type;
        entry.high_speed = release->high_speed;
    }
    // A BM chip without a serial number reports the AM's release number.
    if (descriptor.bcdDevice == 0x0200 && descriptor.iSerialNumber == 0) {
        entry.type = FT_DEVICE_BM;
    }

    entry.bus = libusb_get_bus_number(device);
    entry.address = libusb_get_device_address(device);
    std::uint8_t ports[MAX_PORT_DEPTH] = {};
    const int depth = libusb_get_port_numbers(device, ports, MAX_PORT_DEPTH);
    entry.location = location_of(entry.bus, ports, depth < 0 ? 0 : depth);

    const std::string folder = sysfs_folder(entry.bus, entry.address, ports, depth, descriptor);
    if (!folder.empty()) {
        read_strings_from_sysfs(folder, entry);
    } else {
        read_strings_over_usb(device, descriptor, entry);
    }
    return entry;
}

// The row of interface `interface` of the chip `chip` describes: on a chip
// of several interfaces, its strings marked with the interface's letter.
device_entry interface_row(const device_entry &chip, int interface)
{
    device_entry entry = chip;
    entry.interface = interface;
    libusb_device_descriptor descriptor;
    std::memset(&descriptor, 0, sizeof descriptor);
    (void)libusb_get_device_descriptor(chip.device, &descriptor);
    const chip_release *release = release_of(descriptor.bcdDevice);
    if (release != nullptr && release->interfaces > 1) {
        const char letter[] = {static_cast<char>('A' + interface), '\0'};
        const char spaced[] = {' ', letter[0], '\0'};
        add_interface_letter(entry.description, sizeof entry.description, spaced);
        add_interface_letter(entry.serial, sizeof entry.serial, letter);
    }
    return entry;
}

// ---------------------------------------------------------------------------
// The receive path
// ---------------------------------------------------------------------------
//
// Why transfers in flight rather than a bulk IN per query: a bulk IN the chip
// has nothing for ends only when its latency timer runs out, with the modem
// status alone, so a query that asks the bus costs a latency period each time
// the answer is "nothing yet". The vendor's driver keeps IN requests queued on
// the host controller from open to close and answers queries from what they
// brought; so do we. The host controller fills them whether or not we look, so
// the queue query only reaps completions (libusb's event handling with a zero
// time-out) and a read waits on them up to its time-out.
//
// Event handling runs inside the D2XX calls, not on a thread of ours: the
// callers are single-threaded and ask "how many are waiting" before every
// read, so every moment the answer matters is a moment we are called; the
// transfers stay on the bus in between. No thread means no lock between the
// callback and the calls, no thread to stop in FT_Close, and nothing running
// in a process that never asked for it.

// A failed completion's status as the libusb error code a synchronous
// transfer would have returned.
int completion_error(libusb_transfer_status status)
{
    switch (status) {
    case LIBUSB_TRANSFER_NO_DEVICE:
        return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_STALL:
        return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_OVERFLOW:
        return LIBUSB_ERROR_OVERFLOW;
    default:
        return LIBUSB_ERROR_IO;
    }
}

// Appends the data of `length` bytes of bulk IN packets: each packet of the
// endpoint's size (and the short one that ends a transfer) begins with the
// two modem-status bytes, however many packets one transfer carries; one
// too short for them brings nothing. False, with nothing taken, when the
// transfer says it brought more than its buffer holds: none of that is the
// chip's reply, and none of it is read.
bool take_packets(open_device &device, const std::uint8_t *bytes, std::size_t length, std::size_t capacity)
{
    if (length > capacity) {
        return false;
    }
    for (std::size_t at = 0; at < length; at += device.packet_size) {
        const std::size_t packet = std::min(device.packet_size, length - at);
        if (packet > MODEM_STATUS_BYTES) {
            device.received.insert(device.received.end(), bytes + at + MODEM_STATUS_BYTES, bytes + at + packet);
        }
    }
    return true;
}

int submit(in_transfer &slot)
{
    const int code = libusb_submit_transfer(slot.transfer);
    slot.in_flight = code == 0;
    return code;
}

void LIBUSB_CALL on_in_completed(libusb_transfer *transfer)
{
    auto *slot = static_cast<in_transfer *>(transfer->user_data);
    slot->in_flight = false;
    if (slot->owner == nullptr) {
        return; // abandoned by a close that could not wait for it
    }
    open_device &device = *slot->owner;
    switch (transfer->status) {
    case LIBUSB_TRANSFER_COMPLETED:
    case LIBUSB_TRANSFER_TIMED_OUT:
    case LIBUSB_TRANSFER_CANCELLED:
        // Bytes a transfer brought are the chip's, however it ended; a purge
        // or a reset taking the path down drops them with the queue.
        if (!take_packets(device, transfer->buffer, static_cast<std::size_t>(std::max(transfer->actual_length, 0)),
                          slot->size)) {
            if (device.failure == 0) {
                device.failure = LIBUSB_ERROR_IO;
            }
            return; // resubmitted by the next call, after that call has reported the failure
        }
        break;
    default:
        if (device.failure == 0) {
            device.failure = completion_error(transfer->status);
        }
        return; // resubmitted by the next call, after that call has reported the failure
    }
    if (device.receiving && transfer->status != LIBUSB_TRANSFER_CANCELLED) {
        const int code = submit(*slot);
        if (code < 0 && device.failure == 0) {
            device.failure = code;
        }
    }
}

// The transfers of the path, sized for the receive request size: whole
// packets, at least one.
FT_STATUS allocate_transfers(open_device &device)
{
    const std::size_t packets = std::max<std::size_t>(device.in_transfer_size / device.packet_size, 1);
    ftdi_context *ftdi = device.ftdi.get();
    for (std::size_t i = 0; i < TRANSFERS_IN_FLIGHT; ++i) {
        auto slot = std::unique_ptr<in_transfer>(new in_transfer());
        slot->owner = &device;
        slot->size = packets * device.packet_size;
        slot->buffer.reset(new std::uint8_t[slot->size]);
        slot->transfer = libusb_alloc_transfer(0);
        if (slot->transfer == nullptr) {
            return FT_INSUFFICIENT_RESOURCES;
        }
        // No time-out: a transfer stays on the bus until the chip fills it or
        // we cancel it.
        libusb_fill_bulk_transfer(slot->transfer, ftdi->usb_dev, static_cast<unsigned char>(ftdi->out_ep),
                                  slot->buffer.get(), static_cast<int>(slot->size), on_in_completed, slot.get(), 0);
        device.transfers.push_back(std::move(slot));
    }
    return FT_OK;
}

void free_transfers(open_device &device)
{
    for (const std::unique_ptr<in_transfer> &slot : device.transfers) {
        libusb_free_transfer(slot->transfer);
    }
    device.transfers.clear();
}

bool any_in_flight(const open_device &device)
{
    for (const std::unique_ptr<in_transfer> &slot : device.transfers) {
        if (slot->in_flight) {
            return true;
        }
    }
    return false;
}

// Runs completions due within `wait_ms` (0: only those already due).
int handle_events(open_device &device, unsigned wait_ms)
{
    timeval wait = {static_cast<time_t>(wait_ms / 1000), static_cast<suseconds_t>(wait_ms % 1000 * 1000)};
    const int code = libusb_handle_events_timeout_completed(device.ftdi->usb_ctx, &wait, nullptr);
    return code == LIBUSB_ERROR_INTERRUPTED ? 0 : code;
}

// One step of the path for a D2XX call: puts idle transfers back on the bus,
// reaps what completed within `wait_ms`, and gives the failure a completion
// saw, once.
FT_STATUS service(open_device &device, unsigned wait_ms)
{
    if (device.receiving) {
        for (const std::unique_ptr<in_transfer> &slot : device.transfers) {
            if (!slot->in_flight) {
                const int code = submit(*slot);
                if (code < 0) {
                    return libusb_status(code, false);
                }
            }
        }
    }
    const int code = handle_events(device, wait_ms);
    if (code < 0) {
        return libusb_status(code, false);
    }
    if (device.failure != 0) {
        const int failure = device.failure;
        device.failure = 0;
        return libusb_status(failure, false);
    }
    return FT_OK;
}

// Cancels every transfer in flight and reaps it. False when some did not come
// back within the bound.
bool stop_receiving(open_device &device)
{
    device.receiving = false;
    for (const std::unique_ptr<in_transfer> &slot : device.transfers) {
        if (slot->in_flight) {
            // NOT_FOUND: it has completed and waits to be reaped.
            (void)libusb_cancel_transfer(slot->transfer);
        }
    }
    using steady = std::chrono::steady_clock;
    const steady::time_point limit = steady::now() + std::chrono::milliseconds(CANCEL_REAP_LIMIT_MS);
    while (any_in_flight(device)) {
        if (steady::now() >= limit || handle_events(device, CANCEL_REAP_LIMIT_MS) < 0) {
            return !any_in_flight(device);
        }
    }
    return true;
}

// Puts the path's transfers on the bus.
FT_STATUS start_receiving(open_device &device)
{
    device.receiving = true;
    for (const std::unique_ptr<in_transfer> &slot : device.transfers) {
        if (!slot->in_flight) {
            const int code = submit(*slot);
            if (code < 0) {
                return libusb_status(code, false);
            }
        }
    }
    return FT_OK;
}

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
void end_receiving(open_device &device)
{
    if (stop_receiving(device)) {
        free_transfers(device);
        return;
    }
    // Still owned by the USB stack: left to it, told there is nobody to call.
    for (std::unique_ptr<in_transfer> &slot : device.transfers) {
        slot->owner = nullptr;
        (void)slot.release();
    }
    device.transfers.clear();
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

// While the caller sleeps, its receive transfers keep cycling: an idle chip
// ends each with its status within a latency period, and with the event
// handling only inside the calls, both would soon sit completed and the next
// reply would wait in the chip until a call put one back. Reaping them here
// keeps one on the bus for when the reply comes, as a reader of the vendor's
// kind would, without a thread. Until `until`, in slices short enough to
// leave the lock to other threads between them.
void keep_receiving_until(std::chrono::steady_clock::time_point until)
{
    using steady = std::chrono::steady_clock;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - steady::now()).count();
        if (left <= 0) {
            return;
        }
        try {
            std::lock_guard<std::mutex> hold(g_lock);
            if (g_open_devices.empty()) {
                return;
            }
            const auto slice = std::min<long long>(left, SLEEP_EVENT_SLICE_US);
            timeval wait = {0, static_cast<suseconds_t>(slice)};
            // A failure a completion sees is kept for the device's next call.
            (void)libusb_handle_events_timeout_completed(g_usb.context, &wait, nullptr);
        } catch (...) {
            return; // only the sleeping is left to do
        }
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
    if (count == nullptr) {
        return FT_INVALID_PARAMETER;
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
        std::vector<listed_interface> found;
        const FT_STATUS status = enumerate(found);
        if (status != FT_OK) {
            return status;
        }
        std::vector<device_entry> list;
        try {
            // A chip's interfaces are listed one after the other: its strings
            // are read once for all of them.
            device_entry chip;
            for (const listed_interface &row : found) {
                if (chip.device != row.device) {
                    chip = describe(row.device);
                }
                list.push_back(interface_row(chip, row.interface));
            }
        } catch (...) {
            unref_all(found);
            throw;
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
        if (index >= g_device_list.size()) {
            return FT_DEVICE_NOT_FOUND;
        }
        const device_entry &entry = g_device_list[index];
        const FT_HANDLE held = handle_at(entry.bus, entry.address, entry.interface);
        if (flags != nullptr) {
            *flags = (entry.high_speed ? FT_FLAGS_HISPEED : 0u) | (held != nullptr ? FT_FLAGS_OPENED : 0u);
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
    if (handle == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    if (index < 0) {
        return FT_DEVICE_NOT_FOUND;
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
        ftdi_context *ftdi = device->ftdi.get();

        // Index n is the n-th row of the caller's listing; without one, or
        // beyond it, the bus is listed afresh in the same order. A listed
        // device unplugged since is not found when opened.
        const auto wanted = static_cast<std::size_t>(index);
        std::vector<listed_interface> fresh;
        listed_interface row;
        if (wanted < g_device_list.size()) {
            row.device = g_device_list[wanted].device;
            row.interface = g_device_list[wanted].interface;
        } else {
            status = enumerate(fresh);
            if (status != FT_OK) {
                return status;
            }
            if (wanted < fresh.size()) {
                row = fresh[wanted];
            }
        }
        libusb_device *usb_device = row.device;
        status = usb_device == nullptr ? static_cast<FT_STATUS>(FT_DEVICE_NOT_FOUND)
                                       : open_interface(*device, usb_device, row.interface);
        if (status == FT_OK) {
            device->bus = libusb_get_bus_number(usb_device);
            device->address = libusb_get_device_address(usb_device);
        }
        unref_all(fresh);
        if (status != FT_OK) {
            return status;
        }

        if (ftdi->max_packet_size != 0) {
            device->packet_size = ftdi->max_packet_size;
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
        if (waiting == nullptr) {
            return FT_INVALID_PARAMETER;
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

        using steady = std::chrono::steady_clock;
        const steady::time_point deadline = steady::now() + std::chrono::milliseconds(device.read_timeout_ms);
        while (device.received.size() < count) {
            unsigned wait_ms = UNBOUNDED_WAIT_SLICE_MS;
            if (device.read_timeout_ms != 0) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now()).count();
                if (left <= 0) {
                    break;
                }
                wait_ms = std::min<unsigned>(wait_ms, static_cast<unsigned>(left));
            }
            const FT_STATUS status = service(device, wait_ms);
            if (status != FT_OK) {
                // What did arrive stays queued for the next read.
                return status;
            }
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
    using steady = std::chrono::steady_clock;
    const steady::time_point deadline = steady::now() + std::chrono::milliseconds(milliseconds);
    keep_receiving_until(deadline - std::chrono::milliseconds(SLEEP_PRECISE_TAIL_MS));

    // Linux wakes a sleeper up to its timer slack late (50 us by default) to
    // batch wake-ups; a reply that never comes costs 5000 polls of Sleep(1),
    // and a quarter of a second more with that slack. 1 ns of slack while
    // sleeping, the caller's restored after.
#ifdef __linux__
    const int previous_slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    (void)prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
#endif
    std::this_thread::sleep_until(deadline);
#ifdef __linux__
    if (previous_slack > 0) {
        (void)prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous_slack), 0, 0, 0);
    }
#endif
}

} // extern "C"
