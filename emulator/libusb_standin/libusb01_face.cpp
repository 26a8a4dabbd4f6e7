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
#include "libusb01_abi.h"

using emu::emulated_bus;
using emu::ftdi_usb_device;
using emu::nanoseconds;

struct usb_dev_handle {
    int fd; // first, where libftdi 0.20 looks for it
    struct usb_device *device;
    std::size_t index;
    unsigned attachment; // the bus attachment the device belongs to
};

struct usb_bus *usb_busses = nullptr;

namespace {

constexpr std::uint8_t request_get_descriptor = 0x06;
constexpr std::uint8_t descriptor_string = 0x03;

// The host-side copy of one device, built from its wire descriptors.
struct device_record {
    std::size_t index; // on the bus
    struct usb_device device;
    struct usb_config_descriptor config;
    struct usb_interface interface;
    struct usb_interface_descriptor setting;
    struct usb_endpoint_descriptor endpoints[2];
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
    static bus_records *kept = new bus_records();
    return *kept;
}

char g_error[256] = "";

int fail(int error_number, const char *text)
{
    std::snprintf(g_error, sizeof g_error, "%s", text);
    errno = error_number;
    return -error_number;
}

std::uint16_t le16(const std::uint8_t *at)
{
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

void fill_record(device_record &r, ftdi_usb_device &device, struct usb_bus *bus)
{
    std::memset(&r, 0, sizeof r);
    std::snprintf(r.device.filename, sizeof r.device.filename, "%03u", static_cast<unsigned>(device.address()));
    r.device.bus = bus;
    r.device.devnum = device.address();

    std::vector<std::uint8_t> d = device.device_descriptor();
    usb_device_descriptor &dd = r.device.descriptor;
    dd.bLength = d[0];
    dd.bDescriptorType = d[1];
    dd.bcdUSB = le16(&d[2]);
    dd.bDeviceClass = d[4];
    dd.bDeviceSubClass = d[5];
    dd.bDeviceProtocol = d[6];
    dd.bMaxPacketSize0 = d[7];
    dd.idVendor = le16(&d[8]);
    dd.idProduct = le16(&d[10]);
    dd.bcdDevice = le16(&d[12]);
    dd.iManufacturer = d[14];
    dd.iProduct = d[15];
    dd.iSerialNumber = d[16];
    dd.bNumConfigurations = d[17];

    // One configuration, one interface, its endpoints: the FT232H's shape.
    std::vector<std::uint8_t> c = device.configuration_descriptor();
    r.config.bLength = c[0];
    r.config.bDescriptorType = c[1];
    r.config.wTotalLength = le16(&c[2]);
    r.config.bNumInterfaces = c[4];
    r.config.bConfigurationValue = c[5];
    r.config.iConfiguration = c[6];
    r.config.bmAttributes = c[7];
    r.config.MaxPower = c[8];
    r.config.interface = &r.interface;
    r.interface.altsetting = &r.setting;
    r.interface.num_altsetting = 1;
    r.setting.endpoint = r.endpoints;
    std::size_t endpoints = 0;
    for (std::size_t at = c[0]; at + 2 <= c.size() && c[at] >= 2; at += c[at]) {
        const std::uint8_t *p = &c[at];
        if (p[1] == 0x04) {
            r.setting.bLength = p[0];
            r.setting.bDescriptorType = p[1];
            r.setting.bInterfaceNumber = p[2];
            r.setting.bAlternateSetting = p[3];
            r.setting.bNumEndpoints = p[4];
            r.setting.bInterfaceClass = p[5];
            r.setting.bInterfaceSubClass = p[6];
            r.setting.bInterfaceProtocol = p[7];
            r.setting.iInterface = p[8];
        } else if (p[1] == 0x05 && endpoints < 2) {
            usb_endpoint_descriptor &e = r.endpoints[endpoints++];
            e.bLength = p[0];
            e.bDescriptorType = p[1];
            e.bEndpointAddress = p[2];
            e.bmAttributes = p[3];
            e.wMaxPacketSize = le16(&p[4]);
            e.bInterval = p[6];
        }
    }
    r.device.config = &r.config;
}

ftdi_usb_device *device_of(usb_dev_handle *dev)
{
    emulated_bus &bus = emulated_bus::instance();
    if (dev == nullptr || dev->attachment != bus.attachment() || !bus.present(dev->index)) {
        return nullptr;
    }
    return &bus.device(dev->index);
}

int no_device()
{
    return fail(ENODEV, "No such device");
}

} // namespace

extern "C" {

void usb_init(void)
{
    emulated_bus::instance();
}

void usb_set_debug(int) {}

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
    for (auto &entry : r.busses) {
        entry.second->next = nullptr;
        entry.second->prev = nullptr;
    }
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

int usb_find_devices(void)
{
    emulated_bus &bus = emulated_bus::instance();
    std::lock_guard<std::mutex> held(bus.lock());
    bus_records &r = records();
    if (r.busses_attachment != bus.attachment() || r.attachment == bus.attachment()) {
        return 0;
    }
    for (auto &entry : r.busses) {
        entry.second->devices = nullptr;
    }
    r.devices.clear();
    // Each bus lists its devices in the order of their port paths.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < bus.size(); ++i) {
        order.push_back(i);
    }
    std::sort(order.begin(), order.end(), [&bus](std::size_t a, std::size_t b) {
        const emu::bus_place &x = bus.place(a);
        const emu::bus_place &y = bus.place(b);
        return x.bus != y.bus ? x.bus < y.bus : x.ports < y.ports;
    });
    struct usb_device *previous = nullptr;
    for (std::size_t i : order) {
        struct usb_bus *on = r.busses.at(bus.place(i).bus).get();
        if (previous != nullptr && previous->bus != on) {
            previous = nullptr;
        }
        auto record = std::make_unique<device_record>();
        fill_record(*record, bus.device(i), on);
        record->index = i;
        record->device.prev = previous;
        if (previous == nullptr) {
            on->devices = &record->device;
        } else {
            previous->next = &record->device;
        }
        previous = &record->device;
        r.devices.push_back(std::move(record));
    }
    r.attachment = bus.attachment();
    return static_cast<int>(bus.size());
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
    return g_error;
}

usb_dev_handle *usb_open(struct usb_device *dev)
{
    emulated_bus &bus = emulated_bus::instance();
    std::lock_guard<std::mutex> held(bus.lock());
    bus_records &r = records();
    for (const std::unique_ptr<device_record> &record : r.devices) {
        if (&record->device == dev && r.attachment == bus.attachment()) {
            int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (fd < 0) {
                fail(errno, "Cannot open a descriptor for the handle");
                return nullptr;
            }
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
    if (device != nullptr && device->interface_owner() == dev) {
        device->set_interface_owner(nullptr);
    }
    ::close(dev->fd);
    delete dev;
    return 0;
}

int usb_control_msg(usb_dev_handle *dev, int requesttype, int request, int value, int index, char *bytes, int size, int)
{
    emulated_bus &bus = emulated_bus::instance();
    std::unique_lock<std::mutex> held(bus.lock());
    const nanoseconds started = bus.time().now();
    ftdi_usb_device *device = device_of(dev);
    if (device == nullptr) {
        return no_device();
    }
    if (size < 0 || size > 0xFFFF) {
        return fail(EINVAL, "Invalid control transfer length");
    }
    emu::control_outcome outcome = device->control(
        static_cast<std::uint8_t>(requesttype), static_cast<std::uint8_t>(request), static_cast<std::uint16_t>(value),
        static_cast<std::uint16_t>(index), reinterpret_cast<std::uint8_t *>(bytes), static_cast<std::size_t>(size));
    ++bus.counts().control;
    bus.take_bus_time(held, started);
    if (outcome.stalled) {
        return fail(EPIPE, "The device stalled the request");
    }
    return (requesttype & 0x80) ? static_cast<int>(outcome.length) : size;
}

int usb_get_descriptor(usb_dev_handle *udev, unsigned char type, unsigned char index, void *buf, int size)
{
    return usb_control_msg(udev, 0x80, request_get_descriptor, (type << 8) | index, 0, static_cast<char *>(buf), size,
                           1000);
}

int usb_get_string(usb_dev_handle *dev, int index, int langid, char *buf, std::size_t buflen)
{
    return usb_control_msg(dev, 0x80, request_get_descriptor, (descriptor_string << 8) | (index & 0xFF), langid, buf,
                           static_cast<int>(std::min<std::size_t>(buflen, 255)), 1000);
}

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
    if (got < 4) {
        return fail(EIO, "Short language list");
    }
    int language = static_cast<unsigned char>(languages[2]) | (static_cast<unsigned char>(languages[3]) << 8);
    unsigned char text[255];
    got = usb_get_string(dev, index, language, reinterpret_cast<char *>(text), sizeof text);
    if (got < 0) {
        return got;
    }
    if (got < 2 || text[1] != descriptor_string) {
        return fail(EIO, "Not a string descriptor");
    }
    if (text[0] > got) {
        return fail(EFBIG, "String descriptor longer than its transfer");
    }
    std::size_t out = 0;
    for (int at = 2; at + 1 < text[0] && out < buflen - 1; at += 2) {
        buf[out++] = (text[at + 1] != 0 || text[at] > 0x7F) ? '?' : static_cast<char>(text[at]);
    }
    buf[out] = 0;
    return static_cast<int>(out);
}

int usb_bulk_write(usb_dev_handle *dev, int ep, const char *bytes, int size, int)
{
    emulated_bus &bus = emulated_bus::instance();
    std::unique_lock<std::mutex> held(bus.lock());
    const nanoseconds started = bus.time().now();
    ftdi_usb_device *device = device_of(dev);
    if (device == nullptr) {
        return no_device();
    }
    if (size < 0) {
        return fail(EINVAL, "Negative length");
    }
    // The 0.1 library clears the direction bit of a write's endpoint.
    if ((ep & 0x7F) != emu::ftdi_usb::endpoint_out) {
        return fail(ENOENT, "No such endpoint");
    }
    device->bulk_out(reinterpret_cast<const std::uint8_t *>(bytes), static_cast<std::size_t>(size));
    ++bus.counts().bulk_out;
    bus.take_bus_time(held, started);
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
    if ((ep | 0x80) != emu::ftdi_usb::endpoint_in) {
        return fail(ENOENT, "No such endpoint");
    }
    const nanoseconds started = bus.time().now();
    nanoseconds deadline = timeout <= 0 ? 0 : started + emu::milliseconds(static_cast<unsigned>(timeout));
    const nanoseconds held_from = bus.empty_in_held_from(started);
    ++bus.counts().bulk_in_sync;
    bus.take_bus_time(held, started);
    std::size_t filled = 0;
    auto *buffer = reinterpret_cast<std::uint8_t *>(bytes);
    for (;;) {
        ftdi_usb_device *device = device_of(dev);
        if (device == nullptr) {
            return no_device();
        }
        if (device->bulk_in(buffer, static_cast<std::size_t>(size), filled, held_from)) {
            return static_cast<int>(filled);
        }
        if (deadline != 0 && bus.time().now() >= deadline) {
            if (filled > 0) {
                return static_cast<int>(filled);
            }
            return fail(ETIMEDOUT, "The transfer timed out");
        }
        nanoseconds wake = device->next_in_event(held_from);
        if (deadline != 0) {
            wake = std::min(wake, deadline);
        }
        bus.wait_until(held, wake);
    }
}

int usb_set_configuration(usb_dev_handle *dev, int configuration)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev);
    if (device == nullptr) {
        return no_device();
    }
    if (configuration < 0 || configuration > emu::ftdi_usb::configuration_value) {
        return fail(EINVAL, "No such configuration");
    }
    if (device->interface_owner() != nullptr && configuration != device->configuration()) {
        return fail(EBUSY, "The interface is claimed");
    }
    device->control(0x00, 0x09, static_cast<std::uint16_t>(configuration), 0, nullptr, 0);
    return 0;
}

int usb_claim_interface(usb_dev_handle *dev, int interface)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev);
    if (device == nullptr) {
        return no_device();
    }
    if (interface != 0 || device->configuration() == 0) {
        return fail(EINVAL, "No such interface");
    }
    if (device->interface_owner() != nullptr && device->interface_owner() != dev) {
        return fail(EBUSY, "The interface is claimed by another handle");
    }
    device->set_interface_owner(dev);
    return 0;
}

int usb_release_interface(usb_dev_handle *dev, int interface)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev);
    if (device == nullptr) {
        return no_device();
    }
    if (interface != 0 || device->interface_owner() != dev) {
        return fail(EINVAL, "The interface is not claimed");
    }
    device->set_interface_owner(nullptr);
    return 0;
}

int usb_set_altinterface(usb_dev_handle *dev, int alternate)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev);
    if (device == nullptr) {
        return no_device();
    }
    if (alternate != 0 || device->interface_owner() != dev) {
        return fail(EINVAL, "No such alternate setting");
    }
    return 0;
}

int usb_resetep(usb_dev_handle *dev, unsigned int ep)
{
    return usb_clear_halt(dev, ep);
}

int usb_clear_halt(usb_dev_handle *dev, unsigned int ep)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    if (device_of(dev) == nullptr) {
        return no_device();
    }
    if (ep != emu::ftdi_usb::endpoint_in && ep != emu::ftdi_usb::endpoint_out) {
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
    device->port_reset();
    return 0;
}

// No kernel driver is bound to an emulated device.
int usb_get_driver_np(usb_dev_handle *dev, int, char *name, unsigned int namelen)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    if (device_of(dev) == nullptr) {
        return no_device();
    }
    if (name != nullptr && namelen > 0) {
        name[0] = 0;
    }
    return fail(ENODATA, "No driver is bound to the interface");
}

int usb_detach_kernel_driver_np(usb_dev_handle *dev, int)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    if (device_of(dev) == nullptr) {
        return no_device();
    }
    return fail(ENODATA, "No driver is bound to the interface");
}

} // extern "C"
