// The device strings from sysfs: the kernel reads a device's strings once,
// when it enumerates it, and lets every user read them there, so the listing
// takes them with no open (no permission on the device node needed) and no
// transfer on the bus. The folder's root is the build's (sysfs_root.h).
#ifndef PPC405_D2XX_LIBFTDI_SYSFS_STRINGS_H
#define PPC405_D2XX_LIBFTDI_SYSFS_STRINGS_H

#include <cstddef>
#include <cstdint>

#include <libusb.h>

namespace d2xx_libftdi {

// The serial number and product strings of the device at `bus` and
// `address`, on the port path `ports` (`depth` levels), with the
// descriptor's vendor, product and release, put into the two fields (cut to
// them, each with its terminator; a string the device does not have is left
// empty). False, with the fields untouched, when sysfs has no folder that
// shows that very device: its strings are then the descriptors' to give.
bool read_strings_from_sysfs(std::uint8_t bus, std::uint8_t address, const std::uint8_t *ports, int depth,
                             const libusb_device_descriptor &descriptor, char *serial, std::size_t serial_size,
                             char *description, std::size_t description_size);

} // namespace d2xx_libftdi

#endif
