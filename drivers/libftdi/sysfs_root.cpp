// The sysfs root a build of the layer reads (sysfs_root.h): the kernel's own,
// or D2XX_LIBFTDI_SYSFS_ROOT where a test build names another.
#include "sysfs_root.h"

#ifndef D2XX_LIBFTDI_SYSFS_ROOT
#define D2XX_LIBFTDI_SYSFS_ROOT "/sys/bus/usb/devices"
#endif

const char d2xx_libftdi_sysfs_root[] = D2XX_LIBFTDI_SYSFS_ROOT;
