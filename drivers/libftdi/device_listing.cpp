// The layer's listing (device_listing.h): enumeration, the listing order,
// and the device strings over USB as string descriptors.
#include "device_listing.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "adapter_selection.h"
#include "string_text.h"
#include "sysfs_strings.h"
#include "usb_session.h"

namespace d2xx_libftdi {

namespace {

// A string descriptor: a length byte and a type byte, then UTF-16 units, in
// at most 255 bytes (its length is one byte).
const int STRING_HEADER_BYTES = 2;
const std::size_t STRING_DESCRIPTOR_SIZE = 255;

// A serial number read whole: a string descriptor's 126 units and the
// terminator.
const std::size_t USB_SERIAL_SIZE = adapter_selection::SERIAL_LIMIT + 1;

// The largest bulk packet USB 2.0 allows (high speed).
const int LARGEST_BULK_PACKET = 512;

// USB allows seven hub levels below the root; the location word keeps six.
const int MAX_PORT_DEPTH = 7;
const int LOCATION_PORT_DIGITS = 6;

// Interface A, whose endpoints the listing checks.
const int INTERFACE_A_NUMBER = 0;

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
    const chip_row *chip = release_of(descriptor.bcdDevice);
    bool usable = config->bNumInterfaces >= 1 && config->interface != nullptr &&
                  (chip == nullptr || config->bNumInterfaces == chip->interfaces);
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

// Where an interface stands in the listing (d2xx_listing.h): whether its
// chip has an MPSSE, its bus and port path, its interface.
d2xx_listing::row_place rank_of(libusb_device *device, std::uint16_t bcd_device, int interface)
{
    d2xx_listing::row_place rank;
    rank.mpsse = release_has_mpsse(bcd_device);
    rank.bus = libusb_get_bus_number(device);
    std::uint8_t ports[MAX_PORT_DEPTH] = {};
    const int depth = libusb_get_port_numbers(device, ports, MAX_PORT_DEPTH);
    rank.ports.assign(ports, ports + std::max(depth, 0));
    rank.interface_index = static_cast<std::size_t>(interface);
    return rank;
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

// Copies a USB string descriptor into a D2XX field (string_text.h); empty
// when unreadable or malformed. Bytes 0x80-0xFF reach the caller unchanged
// (libusb's ASCII reader would turn them into '?').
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
    put_utf16_text(descriptor + STRING_HEADER_BYTES, static_cast<std::size_t>(units), field, size);
}

// The device strings through USB, as string descriptors: the device opened
// for them unless we hold it, three control transfers in all.
void read_strings_over_usb(libusb_device *device, const libusb_device_descriptor &descriptor, device_entry &entry,
                           char *serial, std::size_t serial_size, held_device_lookup held)
{
    // A device we hold is read through our own handle rather than opened twice.
    libusb_device_handle *usb = held(entry.bus, entry.address);
    libusb_device_handle *opened_here = nullptr;
    if (usb == nullptr && libusb_open(device, &opened_here) == 0) {
        usb = opened_here;
    }
    const bool has_strings = usb != nullptr && (descriptor.iSerialNumber != 0 || descriptor.iProduct != 0);
    const std::uint16_t language = has_strings ? string_language(usb) : 0;
    read_string(usb, language, descriptor.iSerialNumber, serial, serial_size);
    read_string(usb, language, descriptor.iProduct, entry.description, sizeof entry.description);
    if (opened_here != nullptr) {
        libusb_close(opened_here);
    }
}

// Puts a field's text, as d2xx_listing.h made it, into the field with its
// terminator.
void set_field(char *field, std::size_t size, const std::string &text)
{
    std::memset(field, 0, size);
    (void)text.copy(field, size - 1);
}

} // namespace

bool packet_size_usable(unsigned size)
{
    return size > 0 && size <= static_cast<unsigned>(LARGEST_BULK_PACKET);
}

void unref_all(std::vector<listed_interface> &interfaces)
{
    for (const listed_interface &row : interfaces) {
        libusb_unref_device(row.device);
    }
    interfaces.clear();
}

void unref_all(std::vector<device_entry> &rows)
{
    for (const device_entry &row : rows) {
        libusb_unref_device(row.device);
    }
    rows.clear();
}

FT_STATUS enumerate(std::vector<listed_interface> &found)
{
    libusb_device **all = nullptr;
    const ssize_t count = libusb_get_device_list(g_usb.context, &all);
    if (count < 0) {
        return libusb_status(static_cast<int>(count), true);
    }
    std::vector<d2xx_listing::row_place> places;
    std::vector<listed_interface> enumerated;
    std::vector<std::size_t> order;
    try {
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor descriptor;
            if (libusb_get_device_descriptor(all[i], &descriptor) != 0 || descriptor.idVendor != FTDI_VENDOR_ID ||
                !product_listed(descriptor.idProduct) || !configuration_usable(all[i], descriptor)) {
                continue;
            }
            const unsigned interfaces = listed_interfaces(descriptor.bcdDevice);
            for (unsigned interface = 0; interface < interfaces; ++interface) {
                listed_interface row;
                row.device = all[i];
                row.descriptor = descriptor;
                row.interface = static_cast<int>(interface);
                row.place = rank_of(all[i], descriptor.bcdDevice, row.interface);
                places.push_back(row.place);
                enumerated.push_back(row);
            }
        }
        order = d2xx_listing::listing_order(places);
        found.reserve(order.size());
    } catch (...) {
        libusb_free_device_list(all, 1);
        throw;
    }
    for (std::size_t at : order) {
        found.push_back(enumerated[at]);
        libusb_ref_device(enumerated[at].device);
    }
    libusb_free_device_list(all, 1);
    return FT_OK;
}

device_entry describe(const listed_interface &row, held_device_lookup held)
{
    libusb_device *device = row.device;
    const libusb_device_descriptor &descriptor = row.descriptor;
    device_entry entry;
    entry.device = device;

    entry.id = static_cast<FT_DWORD>(descriptor.idVendor) << 16 | descriptor.idProduct;
    const chip_row *chip = release_of(descriptor.bcdDevice);
    if (chip != nullptr) {
        entry.type = chip->type;
        entry.interfaces = chip->interfaces;
    }
    entry.high_speed = libusb_get_device_speed(device) >= LIBUSB_SPEED_HIGH;
    // A BM chip without a serial number reports the AM's release number.
    if (descriptor.bcdDevice == 0x0200 && descriptor.iSerialNumber == 0) {
        entry.type = FT_DEVICE_BM;
    }

    entry.bus = row.place.bus;
    entry.address = libusb_get_device_address(device);
    const std::uint8_t *ports = row.place.ports.data();
    const int depth = static_cast<int>(row.place.ports.size());
    entry.location = location_of(entry.bus, ports, depth);

    // The serial number is read whole, for a selection to name; its field
    // holds what fits.
    char serial[USB_SERIAL_SIZE];
    if (!read_strings_from_sysfs(entry.bus, entry.address, ports, depth, descriptor, serial, sizeof serial,
                                 entry.description, sizeof entry.description)) {
        read_strings_over_usb(device, descriptor, entry, serial, sizeof serial, held);
    }
    entry.usb_serial.assign(serial, strnlen(serial, sizeof serial));
    set_field(entry.serial, sizeof entry.serial, entry.usb_serial);
    return entry;
}

device_entry interface_row(const device_entry &chip, int interface)
{
    device_entry entry = chip;
    entry.interface = interface;
    const std::size_t interfaces = chip.interfaces;
    const auto at = static_cast<std::size_t>(interface);
    const std::string serial(chip.serial, strnlen(chip.serial, sizeof chip.serial));
    const std::string description(chip.description, strnlen(chip.description, sizeof chip.description));
    set_field(entry.serial, sizeof entry.serial, d2xx_listing::serial_field_text(serial, at, interfaces));
    set_field(entry.description, sizeof entry.description,
              d2xx_listing::description_field_text(description, at, interfaces));
    return entry;
}

} // namespace d2xx_libftdi
