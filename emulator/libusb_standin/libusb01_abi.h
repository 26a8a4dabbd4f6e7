// Our declarations of the libusb-0.1 binary interface (Linux, LP64), the one
// Debian's older libftdi (0.20) and UrJTAG are built against: the structures
// a caller walks itself, field for field, and the functions with C linkage.
// The handle is opaque to callers except for its first member, a file
// descriptor that libftdi 0.20 reaches into.
#ifndef EMU_LIBUSB01_ABI_H
#define EMU_LIBUSB01_ABI_H

#include <cstddef>
#include <cstdint>

extern "C" {

// The path buffers of the 0.1 structures: PATH_MAX plus the terminator.
constexpr std::size_t usb01_path_max = 4096;

// Callers compiled elsewhere read these fields by offset, so neither their order nor their types
// may change. The fixed fields end at offset 9, padding carries extra to 16, and the tail padding
// after extralen brings the size to 32.
struct usb_endpoint_descriptor {
    std::uint8_t bLength;
    std::uint8_t bDescriptorType;
    std::uint8_t bEndpointAddress;
    std::uint8_t bmAttributes;
    std::uint16_t wMaxPacketSize;
    std::uint8_t bInterval;
    std::uint8_t bRefresh;
    std::uint8_t bSynchAddress;
    unsigned char *extra;
    int extralen;
};

// endpoint is the start of an array that a caller indexes up to bNumEndpoints. The nine leading
// bytes are padded so that this pointer sits at offset 16.
struct usb_interface_descriptor {
    std::uint8_t bLength;
    std::uint8_t bDescriptorType;
    std::uint8_t bInterfaceNumber;
    std::uint8_t bAlternateSetting;
    std::uint8_t bNumEndpoints;
    std::uint8_t bInterfaceClass;
    std::uint8_t bInterfaceSubClass;
    std::uint8_t bInterfaceProtocol;
    std::uint8_t iInterface;
    struct usb_endpoint_descriptor *endpoint;
    unsigned char *extra;
    int extralen;
};

// altsetting is an array of num_altsetting entries, one per alternate setting of the same
// interface. The emulated bus fills in exactly one.
struct usb_interface {
    struct usb_interface_descriptor *altsetting;
    int num_altsetting;
};

struct usb_config_descriptor {
    std::uint8_t bLength;
    std::uint8_t bDescriptorType;
    std::uint16_t wTotalLength;
    std::uint8_t bNumInterfaces;
    std::uint8_t bConfigurationValue;
    std::uint8_t iConfiguration;
    std::uint8_t bmAttributes;
    std::uint8_t MaxPower;
    // Array of bNumInterfaces entries. The fields before it end at offset 9, so the pointer is
    // padded to 16.
    struct usb_interface *interface;
    unsigned char *extra;
    int extralen;
};

// Packed in the 0.1 interface: 18 bytes, as on the wire.
struct __attribute__((packed)) usb_device_descriptor {
    std::uint8_t bLength;
    std::uint8_t bDescriptorType;
    std::uint16_t bcdUSB;
    std::uint8_t bDeviceClass;
    std::uint8_t bDeviceSubClass;
    std::uint8_t bDeviceProtocol;
    std::uint8_t bMaxPacketSize0;
    std::uint16_t idVendor;
    std::uint16_t idProduct;
    std::uint16_t bcdDevice;
    std::uint8_t iManufacturer;
    std::uint8_t iProduct;
    std::uint8_t iSerialNumber;
    std::uint8_t bNumConfigurations;
};

// Declared ahead because the two structures point at each other: a device names its bus, and a bus
// heads its list of devices.
struct usb_bus;

// The two links take 16 bytes and the 4097-byte filename ends at 4113, so bus is aligned to 4120.
// A different buffer length would move every field after it away from where compiled callers look.
struct usb_device {
    struct usb_device *next;
    struct usb_device *prev;
    char filename[usb01_path_max + 1];
    struct usb_bus *bus;
    struct usb_device_descriptor descriptor;
    // The descriptor is embedded, not pointed to: its 18 bytes run from 4128 to 4146, and padding
    // puts this pointer at 4152.
    struct usb_config_descriptor *config;
    void *dev;
    std::uint8_t devnum;
    unsigned char num_children;
    struct usb_device **children;
};

// Laid out like usb_device up to the path buffer, so devices also lands on 4120. It heads a list
// chained through usb_device::next and ending in null.
struct usb_bus {
    struct usb_bus *next;
    struct usb_bus *prev;
    char dirname[usb01_path_max + 1];
    struct usb_device *devices;
    std::uint32_t location;
    struct usb_device *root_dev;
};

// Left incomplete here, so callers can only pass the pointer around. The definition must keep the
// file descriptor as its first member.
struct usb_dev_handle;
typedef struct usb_dev_handle usb_dev_handle;

extern struct usb_bus *usb_busses;

void usb_init(void);
void usb_set_debug(int level);
int usb_find_busses(void);
int usb_find_devices(void);
struct usb_bus *usb_get_busses(void);
// This function has the same name as the structure and hides it in C++, which is why the type is
// written with the struct keyword wherever it is meant.
struct usb_device *usb_device(usb_dev_handle *dev);
char *usb_strerror(void);

usb_dev_handle *usb_open(struct usb_device *dev);
int usb_close(usb_dev_handle *dev);
// Gives the raw string descriptor in the language asked for; usb_get_string_simple picks the
// language itself and gives plain characters.
int usb_get_string(usb_dev_handle *dev, int index, int langid, char *buf, std::size_t buflen);
int usb_get_string_simple(usb_dev_handle *dev, int index, char *buf, std::size_t buflen);
int usb_get_descriptor(usb_dev_handle *udev, unsigned char type, unsigned char index, void *buf, int size);

int usb_control_msg(usb_dev_handle *dev, int requesttype, int request, int value, int index, char *bytes, int size,
                    int timeout);
int usb_bulk_write(usb_dev_handle *dev, int ep, const char *bytes, int size, int timeout);
int usb_bulk_read(usb_dev_handle *dev, int ep, char *bytes, int size, int timeout);

int usb_set_configuration(usb_dev_handle *dev, int configuration);
int usb_claim_interface(usb_dev_handle *dev, int interface);
int usb_release_interface(usb_dev_handle *dev, int interface);
int usb_set_altinterface(usb_dev_handle *dev, int alternate);
int usb_resetep(usb_dev_handle *dev, unsigned int ep);
int usb_clear_halt(usb_dev_handle *dev, unsigned int ep);
int usb_reset(usb_dev_handle *dev);
int usb_get_driver_np(usb_dev_handle *dev, int interface, char *name, unsigned int namelen);
int usb_detach_kernel_driver_np(usb_dev_handle *dev, int interface);

} // extern "C"

// The layout the 0.1 library's callers were compiled with (LP64).
#if defined(__LP64__)
static_assert(sizeof(usb_device_descriptor) == 18, "0.1 device descriptor is packed");
// These offsets follow from 8-byte pointers and 4097-byte path buffers, so they are checked on
// LP64 only. A failure means that already compiled callers would read the wrong fields.
static_assert(offsetof(struct usb_device, bus) == 4120 && offsetof(struct usb_device, descriptor) == 4128 &&
                  offsetof(struct usb_device, config) == 4152 && offsetof(struct usb_device, devnum) == 4168 &&
                  sizeof(struct usb_device) == 4184,
              "0.1 usb_device layout");
static_assert(offsetof(usb_bus, devices) == 4120 && offsetof(usb_bus, location) == 4128 && sizeof(usb_bus) == 4144,
              "0.1 usb_bus layout");
static_assert(sizeof(usb_config_descriptor) == 40 && offsetof(usb_config_descriptor, interface) == 16,
              "0.1 configuration descriptor layout");
static_assert(sizeof(usb_interface_descriptor) == 40 && offsetof(usb_interface_descriptor, endpoint) == 16,
              "0.1 interface descriptor layout");
static_assert(sizeof(usb_endpoint_descriptor) == 32 && offsetof(usb_endpoint_descriptor, extra) == 16,
              "0.1 endpoint descriptor layout");
#endif

#endif
