// The libusb-0.1 API over the emulated bus, as Debian's UrJTAG and its
// libftdi 0.20 use it: one bus whose device structures the caller walks
// itself, handles that start with a real file descriptor, synchronous
// control and bulk transfers. Failures return a negative errno value and
// leave their text for usb_strerror, as the 0.1 library does on Linux.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulated_bus.h"
#include "interface_claim.h"
#include "libusb01_abi.h"
#include "usb_descriptors.h"
#include "usb_standard.h"

using emu::emulated_bus;
using emu::ftdi_usb_device;
using emu::nanoseconds;

// Made by usb_open and deleted by usb_close. The index and attachment together find the device
// again on each call, so a handle that outlives its device gets "no such device" and not whatever
// now has the same index. The handle's own address is what marks its claims.
struct usb_dev_handle {
    int fd; // first, where libftdi 0.20 looks for it
    struct usb_device *device;
    std::size_t index;
    unsigned attachment; // the bus attachment the device belongs to
};

struct usb_bus *usb_busses = nullptr;

namespace {

// The host-side copy of one device, built from its wire descriptors: the
// structures a caller walks, pointing into the vectors here.
struct device_record {
    std::size_t index = 0; // on the bus
    struct usb_device device;
    struct usb_config_descriptor config;
    std::vector<struct usb_interface> interfaces;
    std::vector<struct usb_interface_descriptor> settings;
    std::vector<std::vector<struct usb_endpoint_descriptor>> endpoints; // per interface
};

// One record per bus number, kept for the process (callers hold on to
// them); linked in usb_busses when the attachment has devices on them.
struct bus_records {
    std::map<unsigned, std::unique_ptr<struct usb_bus>> busses;
    std::vector<std::unique_ptr<device_record>> devices;
    unsigned busses_attachment = 0; // which attachment usb_busses lists; 0 none
    unsigned attachment = 0;        // which attachment the device records describe; 0 none
};

bus_records &records()
{
    // Allocated once and not deleted, so the structures that callers walk are still there while
    // the process's static objects are destroyed at exit.
    static bus_records *kept = new bus_records();
    return *kept;
}

// The text of the latest failure, shared by all handles. A successful call does not clear it, so
// it means something only right after a failure.
char g_error[256] = "";

// Text longer than 255 characters is cut to fit. Returning the negated number lets a caller write
// `return fail(EBUSY, ...)`, which on Linux sets errno to 16 and returns -16.
int fail(int error_number, const char *text)
{
    std::snprintf(g_error, sizeof g_error, "%s", text);
    errno = error_number;
    return -error_number;
}

// Fills `r` from the device's descriptors; false when they do not parse,
// and the device is then not listed.
bool fill_record(device_record &r, ftdi_usb_device &device, struct usb_bus *bus)
{
    emu::parsed_device_descriptor parsed_device;
    emu::parsed_configuration parsed_config;
    // Both descriptors are parsed before the record is touched, so a failure leaves it as it was
    // made.
    if (!emu::parse_device_descriptor(device.device_descriptor(), parsed_device) ||
        !emu::parse_configuration_descriptor(device.configuration_descriptor(), parsed_config)) {
        return false;
    }
    // Zeroing also clears the next and prev links, which usb_find_devices sets after this function
    // returns.
    std::memset(&r.device, 0, sizeof r.device);
    std::memset(&r.config, 0, sizeof r.config);
    std::snprintf(r.device.filename, sizeof r.device.filename, "%03u", static_cast<unsigned>(device.address()));
    r.device.bus = bus;
    r.device.devnum = device.address();
    emu::copy_device_fields(parsed_device, r.device.descriptor);

    emu::copy_configuration_fields(parsed_config, r.config);
    const std::size_t count = parsed_config.interfaces.size();
    // All three outer vectors get their full size before any pointer into them is taken. Growing
    // one later would move its elements and leave the pointers dangling.
    r.interfaces.assign(count, usb_interface{});
    r.settings.assign(count, usb_interface_descriptor{});
    r.endpoints.assign(count, {});
    for (std::size_t i = 0; i < count; ++i) {
        const emu::parsed_interface &from = parsed_config.interfaces[i];
        emu::copy_interface_fields(from, r.settings[i]);
        r.endpoints[i].assign(from.endpoints.size(), usb_endpoint_descriptor{});
        for (std::size_t e = 0; e < from.endpoints.size(); ++e) {
            emu::copy_endpoint_fields(from.endpoints[e], r.endpoints[i][e]);
        }
        // An interface without endpoints gets a null pointer here, so a walker must go by the
        // endpoint count and not follow it.
        r.settings[i].endpoint = r.endpoints[i].empty() ? nullptr : r.endpoints[i].data();
        r.interfaces[i].altsetting = &r.settings[i];
        r.interfaces[i].num_altsetting = 1;
    }
    r.config.interface = r.interfaces.empty() ? nullptr : r.interfaces.data();
    r.device.config = &r.config;
    return true;
}

// The device behind a handle, or null for a null handle and for a device pulled out or replaced;
// callers turn both into ENODEV. The caller holds the bus lock, and must ask again after any call
// that released it.
ftdi_usb_device *device_of(usb_dev_handle *dev)
{
    return dev == nullptr ? nullptr : emulated_bus::instance().find(dev->index, dev->attachment);
}

// Who holds the interface of the (present) device behind `dev`.
emu::interface_claim &claim_of(usb_dev_handle *dev)
{
    // Only the index is used here, so the caller must first have had a device from device_of. With
    // a handle from an earlier attachment this would reach the claims of another device.
    return emulated_bus::instance().claim(dev->index);
}

// The claim rule's outcome as the 0.1 library says it.
int claim_status(emu::claim_outcome outcome)
{
    // There is no default case; not_claimed leaves the switch for the return below it, which also
    // gives the function a result for every value.
    switch (outcome) {
    case emu::claim_outcome::done:
        return 0;
    case emu::claim_outcome::busy:
        return fail(EBUSY, "The interface is claimed by another handle");
    case emu::claim_outcome::configuration_in_use:
        return fail(EBUSY, "The interface is claimed");
    case emu::claim_outcome::no_such_interface:
        return fail(EINVAL, "No such interface");
    case emu::claim_outcome::no_such_configuration:
        return fail(EINVAL, "No such configuration");
    case emu::claim_outcome::no_such_setting:
        return fail(EINVAL, "No such alternate setting");
    case emu::claim_outcome::driver_holds:
        return fail(EBUSY, "ftdi_sio holds the interface");
    case emu::claim_outcome::no_driver:
        return fail(ENODATA, "No driver is bound to the interface");
    case emu::claim_outcome::unconfigured:
        return fail(ESRCH, "The device is unconfigured");
    case emu::claim_outcome::no_such_endpoint:
        return fail(ENOENT, "No such endpoint");
    case emu::claim_outcome::not_claimed:
        break;
    }
    return fail(EINVAL, "The interface is not claimed");
}

// The interface of a bulk transfer on `endpoint`, by the claim rule, or the
// error usbfs refuses its URB with.
int transfer_interface(usb_dev_handle *dev, const ftdi_usb_device &device, std::uint8_t endpoint,
                       std::size_t &interface)
{
    bool claimed_here = false;
    const emu::claim_outcome outcome =
        emu::claim_for_transfer(claim_of(dev), device, dev, endpoint, (endpoint & 0x80) != 0, interface, claimed_here);
    // An interface claimed on the way belongs in the host record like one claimed by a call. It
    // stays claimed after the transfer, until the handle releases it or is closed.
    if (claimed_here) {
        emulated_bus::instance().record(dev->index, emulated_bus::claimed_by_transfer + std::to_string(interface));
    }
    return claim_status(outcome);
}

int no_device()
{
    return fail(ENODEV, "No such device");
}

} // namespace

extern "C" {

void usb_init(void)
{
    // Asking for the instance is enough to attach the devices. The other calls ask for it too, so
    // leaving this one out only delays that step.
    emulated_bus::instance();
}

void usb_set_debug(int) {}

// Rebuilds usb_busses once per attachment and returns how many busses it then lists; a repeated
// call finds nothing new and returns 0. It has to run before usb_find_devices, which refuses to
// work on an older bus list.
int usb_find_busses(void)
{
    emulated_bus &bus = emulated_bus::instance();
    std::lock_guard<std::mutex> held(bus.lock());
    bus_records &r = records();
    if (r.busses_attachment == bus.attachment()) {
        return 0;
    }
    std::map<unsigned, struct usb_bus *> present;
    for (std::size_t i = 0; i < bus.size(); ++i) {
        const unsigned number = bus.place(i).bus;
        // A reference into the map, so the assignment below stores the new record there. A bus
        // number seen in an earlier attachment keeps its old record, and pointers to it stay good.
        std::unique_ptr<struct usb_bus> &record = r.busses[number];
        if (record == nullptr) {
            record = std::make_unique<struct usb_bus>();
            std::memset(record.get(), 0, sizeof *record);
            std::snprintf(record->dirname, sizeof record->dirname, "%03u", number);
            record->location = number;
        }
        present[number] = record.get();
    }
    // In bus-number order, as the system's bus folders list.
    struct usb_bus *previous = nullptr;
    usb_busses = nullptr;
    // Every record is unlinked, also those of busses the new attachment lacks, so none keeps a
    // link into the old list.
    for (auto &entry : r.busses) {
        entry.second->next = nullptr;
        entry.second->prev = nullptr;
    }
    // The map yields ascending numbers: devices on busses 3 and 1 give the list "001", "003". The
    // first entry becomes the head, and each later one is hung on its predecessor.
    for (auto &entry : present) {
        entry.second->prev = previous;
        if (previous == nullptr) {
            usb_busses = entry.second;
        } else {
            previous->next = entry.second;
        }
        previous = entry.second;
    }
    r.busses_attachment = bus.attachment();
    return static_cast<int>(present.size());
}

// Rebuilds the device lists of the busses and returns how many devices are listed. The result is 0
// when the lists are already current, and also when usb_find_busses has not yet run for this
// attachment.
int usb_find_devices(void)
{
    emulated_bus &bus = emulated_bus::instance();
    std::lock_guard<std::mutex> held(bus.lock());
    bus_records &r = records();
    if (r.busses_attachment != bus.attachment() || r.attachment == bus.attachment()) {
        return 0;
    }
    // The heads are cleared before the records are freed, so a bus that gets no device this time
    // is not left pointing at a deleted one.
    for (auto &entry : r.busses) {
        entry.second->devices = nullptr;
    }
    // This frees the previous attachment's structures: usb_device pointers a caller kept from them
    // are invalid from here on.
    r.devices.clear();
    // Each bus lists its devices in the order of their port paths.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < bus.size(); ++i) {
        order.push_back(i);
    }
    // Indices are sorted, not devices, because the index is what each record and handle must keep.
    // Sorting by bus first also puts the devices of one bus next to each other, which the linking
    // below depends on.
    std::sort(order.begin(), order.end(), [&bus](std::size_t a, std::size_t b) {
        const emu::bus_place &x = bus.place(a);
        const emu::bus_place &y = bus.place(b);
        return x.bus != y.bus ? x.bus < y.bus : x.ports < y.ports;
    });
    struct usb_device *previous = nullptr;
    for (std::size_t i : order) {
        // The record exists for every device's bus, because the bus list was checked above to be
        // of this same attachment.
        struct usb_bus *on = r.busses.at(bus.place(i).bus).get();
        // At the first device of another bus the chain starts afresh, so that prev and next do not
        // cross from one bus to the next.
        if (previous != nullptr && previous->bus != on) {
            previous = nullptr;
        }
        auto record = std::make_unique<device_record>();
        if (!fill_record(*record, bus.device(i), on)) {
            // A skipped device leaves `previous` alone, so the next good one is linked to the last
            // that was listed. With the middle one of three unreadable, the first and third become
            // neighbours.
            continue;
        }
        record->index = i;
        record->device.prev = previous;
        if (previous == nullptr) {
            on->devices = &record->device;
        } else {
            previous->next = &record->device;
        }
        previous = &record->device;
        // Only the owning pointer moves; the record stays at its address, so the links made just
        // above remain valid.
        r.devices.push_back(std::move(record));
    }
    r.attachment = bus.attachment();
    return static_cast<int>(r.devices.size());
}

struct usb_bus *usb_get_busses(void)
{
    return usb_busses;
}

struct usb_device *usb_device(usb_dev_handle *dev)
{
    return dev == nullptr ? nullptr : dev->device;
}

char *usb_strerror(void)
{
    // The caller gets the shared buffer itself, not a copy, and the next failure overwrites it.
    return g_error;
}

usb_dev_handle *usb_open(struct usb_device *dev)
{
    emulated_bus &bus = emulated_bus::instance();
    std::lock_guard<std::mutex> held(bus.lock());
    bus_records &r = records();
    for (const std::unique_ptr<device_record> &record : r.devices) {
        // The pointer is only compared, not followed, until it is known to be one of the current
        // records. One from an older attachment therefore fails with ENODEV.
        if (&record->device == dev && r.attachment == bus.attachment()) {
            // A real descriptor, so a program that reads the handle's first field finds a number
            // that belongs to this handle alone. It is closed again in usb_close.
            int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (fd < 0) {
                fail(errno, "Cannot open a descriptor for the handle");
                return nullptr;
            }
            bus.record(record->index, "open");
            return new usb_dev_handle{fd, dev, record->index, r.attachment};
        }
    }
    fail(ENODEV, "No such device");
    return nullptr;
}

int usb_close(usb_dev_handle *dev)
{
    if (dev == nullptr) {
        return fail(EINVAL, "No handle");
    }
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev);
    // Claims are given back only while the device is still there. After a replacement the same
    // index names another device, whose claims and record this handle must not touch. The
    // descriptor and the handle are freed either way.
    if (device != nullptr) {
        emu::release_on_close(claim_of(dev), dev);
    }
    if (device != nullptr) {
        emulated_bus::instance().record(dev->index, "close");
    }
    ::close(dev->fd);
    delete dev;
    return 0;
}

int usb_control_msg(usb_dev_handle *dev, int requesttype, int request, int value, int index, char *bytes, int size, int)
{
    emulated_bus &bus = emulated_bus::instance();
    std::unique_lock<std::mutex> held(bus.lock());
    ftdi_usb_device *device = device_of(dev);
    if (device == nullptr) {
        return no_device();
    }
    // The length field of a USB setup packet has 16 bits, so 65535 is the most one control
    // transfer can carry.
    if (size < 0 || size > 0xFFFF) {
        return fail(EINVAL, "Invalid control transfer length");
    }
    // The lock may be released while the transfer takes its bus time, so `device` is not used
    // again after this call.
    const emu::control_outcome outcome =
        bus.control(held, *device, static_cast<std::uint8_t>(requesttype), static_cast<std::uint8_t>(request),
                    static_cast<std::uint16_t>(value), static_cast<std::uint16_t>(index),
                    reinterpret_cast<std::uint8_t *>(bytes), static_cast<std::size_t>(size));
    if (outcome.stalled) {
        return fail(EPIPE, "The device stalled the request");
    }
    // Bit 7 of the request type marks a transfer to the host, where the device may send less than
    // was asked for: 18 bytes into a 255-byte buffer return 18. Towards the device the whole size
    // counts as sent.
    return (requesttype & 0x80) ? static_cast<int>(outcome.length) : size;
}

int usb_get_descriptor(usb_dev_handle *udev, unsigned char type, unsigned char index, void *buf, int size)
{
    // The descriptor type goes into the high byte of the value and the index into the low one:
    // type 2, index 0 is 0x0200.
    return usb_control_msg(udev, 0x80, emu::usb_standard_request::get_descriptor, (type << 8) | index, 0,
                           static_cast<char *>(buf), size, 1000);
}

int usb_get_string(usb_dev_handle *dev, int index, int langid, char *buf, std::size_t buflen)
{
    // A descriptor gives its own length in one byte, so no more than 255 bytes are requested
    // however large the buffer is. With the standard's string type 3, index 2 becomes the value
    // 0x0302.
    return usb_control_msg(dev, 0x80, emu::usb_standard_request::get_descriptor,
                           (emu::usb_descriptor_type::string << 8) | (index & 0xFF), langid, buf,
                           static_cast<int>(std::min<std::size_t>(buflen, 255)), 1000);
}

// Two transfers: string 0 for the languages the device offers, then the wanted string in the first
// of them, folded into the caller's buffer. A failed transfer's error is passed on unchanged. The
// result is the count that the folding reports.
int usb_get_string_simple(usb_dev_handle *dev, int index, char *buf, std::size_t buflen)
{
    if (buflen == 0) {
        return fail(EINVAL, "Empty buffer");
    }
    char languages[255];
    int got = usb_get_string(dev, 0, 0, languages, sizeof languages);
    if (got < 0) {
        return got;
    }
    // Two header bytes and one two-byte language code are the least that can be used.
    if (got < 4) {
        return fail(EIO, "Short language list");
    }
    // The code is sent low byte first: 09 04 gives 0x0409. The casts to unsigned char keep a byte
    // of 0x80 or more from turning negative and filling the upper bits.
    int language = static_cast<unsigned char>(languages[2]) | (static_cast<unsigned char>(languages[3]) << 8);
    unsigned char text[255];
    got = usb_get_string(dev, index, language, reinterpret_cast<char *>(text), sizeof text);
    if (got < 0) {
        return got;
    }
    std::size_t written = 0;
    switch (emu::fold_string_descriptor(text, static_cast<std::size_t>(got), buf, buflen, written)) {
    case emu::string_fold::done:
        break;
    case emu::string_fold::not_a_string:
        return fail(EIO, "Not a string descriptor");
    case emu::string_fold::longer_than_transfer:
        return fail(EFBIG, "String descriptor longer than its transfer");
    }
    return static_cast<int>(written);
}

int usb_bulk_write(usb_dev_handle *dev, int ep, const char *bytes, int size, int)
{
    emulated_bus &bus = emulated_bus::instance();
    std::unique_lock<std::mutex> held(bus.lock());
    ftdi_usb_device *device = device_of(dev);
    if (device == nullptr) {
        return no_device();
    }
    if (size < 0) {
        return fail(EINVAL, "Negative length");
    }
    // The 0.1 library clears the direction bit of a write's endpoint.
    std::size_t interface = 0;
    // An endpoint passed as 0x82 is therefore looked up as OUT endpoint 0x02. This step may also
    // claim a free interface for the handle, so a write can succeed without an earlier claim.
    const int usable = transfer_interface(dev, *device, static_cast<std::uint8_t>(ep & 0x7F), interface);
    if (usable != 0) {
        return usable;
    }
    bus.bulk_write(held, *device, interface, reinterpret_cast<const std::uint8_t *>(bytes),
                   static_cast<std::size_t>(size));
    // The bus reports no partial write, so the full size is returned.
    return size;
}

int usb_bulk_read(usb_dev_handle *dev, int ep, char *bytes, int size, int timeout)
{
    emulated_bus &bus = emulated_bus::instance();
    std::unique_lock<std::mutex> held(bus.lock());
    if (device_of(dev) == nullptr) {
        return no_device();
    }
    if (size < 0) {
        return fail(EINVAL, "Negative length");
    }
    // ... and sets it on a read's.
    std::size_t interface = 0;
    const int usable = transfer_interface(dev, *device_of(dev), static_cast<std::uint8_t>(ep | 0x80), interface);
    if (usable != 0) {
        return usable;
    }
    std::size_t filled = 0;
    // The bus gets the index and attachment, not the device, because it releases the lock while it
    // waits and the device may go in the meantime. A time-out of zero or less is passed as 0,
    // which means waiting without limit.
    const emu::bulk_read_end end =
        bus.bulk_read(held, dev->index, dev->attachment, interface, reinterpret_cast<std::uint8_t *>(bytes),
                      static_cast<std::size_t>(size), timeout <= 0 ? 0 : static_cast<unsigned>(timeout), filled);
    switch (end) {
    case emu::bulk_read_end::complete:
        return static_cast<int>(filled);
    // With 2 bytes come before the time-out, the call returns 2; only an empty read gives
    // ETIMEDOUT. The count includes the chip's status bytes.
    case emu::bulk_read_end::timed_out:
        // What came before the time-out is returned as a read.
        if (filled > 0) {
            return static_cast<int>(filled);
        }
        return fail(ETIMEDOUT, "The transfer timed out");
    case emu::bulk_read_end::no_device:
        break;
    }
    return no_device();
}

int usb_set_configuration(usb_dev_handle *dev, int configuration)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev);
    if (device == nullptr) {
        return no_device();
    }
    bool drivers_bound = false;
    const emu::claim_outcome outcome = emu::select_configuration(claim_of(dev), *device, configuration, drivers_bound);
    // The new bindings go into the host record, so that a later run does not start from an older
    // detach line and leave the driver unbound.
    if (drivers_bound) {
        emulated_bus::instance().record_drivers_attached(dev->index);
    }
    return claim_status(outcome);
}

int usb_claim_interface(usb_dev_handle *dev, int interface)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev);
    if (device == nullptr) {
        return no_device();
    }
    const emu::claim_outcome outcome = emu::claim_interface(claim_of(dev), *device, dev, interface);
    // Only a successful claim is recorded. A repeated claim by the holder also counts as done and
    // adds another line.
    if (outcome == emu::claim_outcome::done) {
        emulated_bus::instance().record(dev->index, "claim interface " + std::to_string(interface));
    }
    return claim_status(outcome);
}

int usb_release_interface(usb_dev_handle *dev, int interface)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev);
    if (device == nullptr) {
        return no_device();
    }
    const emu::claim_outcome outcome = emu::release_interface(claim_of(dev), dev, interface);
    if (outcome == emu::claim_outcome::done) {
        emulated_bus::instance().record(dev->index, "release interface " + std::to_string(interface));
    }
    return claim_status(outcome);
}

int usb_set_altinterface(usb_dev_handle *dev, int alternate)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev);
    if (device == nullptr) {
        return no_device();
    }
    // The 0.1 API names no interface: the setting is of the one the handle
    // holds.
    const emu::interface_claim &claim = claim_of(dev);
    int interface = 0;
    // Finds the lowest interface this handle holds. The search stops at the last slot without
    // testing it: a handle that holds none of the four ends at 3, and the check in
    // select_alternate_setting then answers that it is not claimed.
    while (static_cast<std::size_t>(interface) + 1 < emu::max_interfaces && claim.holder[interface] != dev) {
        ++interface;
    }
    return claim_status(emu::select_alternate_setting(claim, dev, interface, alternate));
}

int usb_resetep(usb_dev_handle *dev, unsigned int ep)
{
    return usb_clear_halt(dev, ep);
}

int usb_clear_halt(usb_dev_handle *dev, unsigned int ep)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev);
    if (device == nullptr) {
        return no_device();
    }
    std::size_t interface = 0;
    // Only the device's presence and the endpoint's existence are checked: no claim is needed, and
    // nothing in the device or the claims changes.
    if (!device->interface_of_endpoint(static_cast<std::uint8_t>(ep), (ep & 0x80) != 0, interface)) {
        return fail(ENOENT, "No such endpoint");
    }
    return 0;
}

int usb_reset(usb_dev_handle *dev)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev);
    if (device == nullptr) {
        return no_device();
    }
    // The handle stays usable, and its claims are not touched here.
    device->port_reset();
    return 0;
}

// ftdi_sio holds each interface until a program detaches it (see
// emulated_bus.h). libusb-0.1 has no call to attach it again.
int usb_get_driver_np(usb_dev_handle *dev, int interface, char *name, unsigned int namelen)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev);
    if (device == nullptr) {
        return no_device();
    }
    if (name != nullptr && namelen > 0) {
        // The name is emptied before the state is looked up, so a caller that ignores the error
        // reads an empty string and not old buffer contents.
        name[0] = 0;
    }
    const emu::claim_outcome state = emu::serial_driver_state(claim_of(dev), *device, interface);
    if (state != emu::claim_outcome::driver_holds) {
        return claim_status(state);
    }
    if (name != nullptr && namelen > 0) {
        // A short buffer gets a cut name that is still terminated: with namelen 5 it holds "ftdi".
        std::snprintf(name, namelen, "%s", "ftdi_sio");
    }
    return 0;
}

int usb_detach_kernel_driver_np(usb_dev_handle *dev, int interface)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev);
    if (device == nullptr) {
        return no_device();
    }
    // Detaching does not claim, so the interface is then free for any handle. A second detach
    // finds no driver, returns the negative ENODATA and adds no line to the record.
    const emu::claim_outcome outcome = emu::detach_serial_driver(claim_of(dev), *device, interface);
    if (outcome == emu::claim_outcome::done) {
        emulated_bus::instance().record(dev->index, emulated_bus::driver_detached + std::to_string(interface));
    }
    return claim_status(outcome);
}

} // extern "C"
