// The layer's listing: the attached FT-series chips found in one enumeration
// of the bus, each interface a row of its own in the order d2xx_listing.h
// gives, and each chip's kind, place on the bus and strings, taken from
// sysfs where the kernel has them (sysfs_strings.h) and over USB where not.
#ifndef PPC405_D2XX_LIBFTDI_DEVICE_LISTING_H
#define PPC405_D2XX_LIBFTDI_DEVICE_LISTING_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <ftdi.h>
#include <libusb.h>

#include "chip_table.h"
#include "d2xx.h"
#include "d2xx_listing.h"

namespace d2xx_libftdi {

// Whether a bulk endpoint's packet size is one USB allows.
bool packet_size_usable(unsigned size);

// One interface of an attached FT-series chip, as the listing holds it: each
// interface of a chip that has several is a device of its own, as in D2XX.
struct listed_interface {
    libusb_device *device = nullptr;       // with a reference of the list's own
    libusb_device_descriptor descriptor{}; // the device's, as the enumeration read it
    int interface = 0;                     // 0 for A, 1 for B, ...
    d2xx_listing::row_place place;         // where it stands in the listing
};

// Lets go of the listed interfaces' device references.
void unref_all(std::vector<listed_interface> &interfaces);

// The interfaces of the attached FT-series chips in listing order (see
// d2xx_listing.h), each with a device reference of its own, from one
// enumeration of the bus.
FT_STATUS enumerate(std::vector<listed_interface> &found);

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
    std::size_t interfaces = 1; // of its chip
    char serial[d2xx_listing::SERIAL_FIELD_SIZE] = {};
    char description[d2xx_listing::DESCRIPTION_FIELD_SIZE] = {};
    std::string usb_serial; // the chip's serial number whole, which a selection names
};

// The USB handle an open device of ours holds on the device at `bus` and
// `address`, or null: its strings are then read through it rather than by
// opening the device a second time.
using held_device_lookup = libusb_device_handle *(*)(std::uint8_t bus, std::uint8_t address);

// A chip's row of the list, as its first interface is listed: its kind, its
// place on the bus and its strings.
device_entry describe(const listed_interface &row, held_device_lookup held);

// The row of interface `interface` of the chip `chip` describes: on a chip
// of several interfaces, its strings marked with the interface's letter.
device_entry interface_row(const device_entry &chip, int interface);

// Lets go of the rows' device references.
void unref_all(std::vector<device_entry> &rows);

} // namespace d2xx_libftdi

#endif
