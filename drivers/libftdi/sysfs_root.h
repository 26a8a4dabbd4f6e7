// Where the layer's listing reads what the kernel knows of each USB device:
// one folder per device, named by its port path. It is fixed when a program
// is linked (sysfs_root.cpp), so that nothing at run time can steer it: the
// shipped build reads /sys/bus/usb/devices, and the test builds link a root
// of their own beside the same compiled layer.
#ifndef PPC405_D2XX_LIBFTDI_SYSFS_ROOT_H
#define PPC405_D2XX_LIBFTDI_SYSFS_ROOT_H

extern const char d2xx_libftdi_sysfs_root[];

#endif
