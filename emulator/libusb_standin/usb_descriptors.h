// Descriptors and strings as a host library reads them off the wire, for both
// of the stand-in's APIs: what the device sent is checked, length by length,
// before any field is taken, and nothing past what it sent is read. Each API
// copies the parsed fields into its own structures.
#ifndef EMU_USB_DESCRIPTORS_H
#define EMU_USB_DESCRIPTORS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "usb_standard.h"

namespace emu {

struct parsed_device_descriptor {
    std::uint8_t bLength = 0;
    std::uint8_t bDescriptorType = 0;
    std::uint16_t bcdUSB = 0;
    std::uint8_t bDeviceClass = 0;
    std::uint8_t bDeviceSubClass = 0;
    std::uint8_t bDeviceProtocol = 0;
    std::uint8_t bMaxPacketSize0 = 0;
    std::uint16_t idVendor = 0;
    std::uint16_t idProduct = 0;
    std::uint16_t bcdDevice = 0;
    std::uint8_t iManufacturer = 0;
    std::uint8_t iProduct = 0;
    std::uint8_t iSerialNumber = 0;
    std::uint8_t bNumConfigurations = 0;
};

struct parsed_endpoint {
    std::uint8_t bLength = 0;
    std::uint8_t bDescriptorType = 0;
    std::uint8_t bEndpointAddress = 0;
    std::uint8_t bmAttributes = 0;
    std::uint16_t wMaxPacketSize = 0;
    std::uint8_t bInterval = 0;
};

// One interface descriptor (one alternate setting) with the endpoints that
// follow it.
struct parsed_interface {
    std::uint8_t bLength = 0;
    std::uint8_t bDescriptorType = 0;
    std::uint8_t bInterfaceNumber = 0;
    std::uint8_t bAlternateSetting = 0;
    std::uint8_t bNumEndpoints = 0;
    std::uint8_t bInterfaceClass = 0;
    std::uint8_t bInterfaceSubClass = 0;
    std::uint8_t bInterfaceProtocol = 0;
    std::uint8_t iInterface = 0;
    std::vector<parsed_endpoint> endpoints;
};

struct parsed_configuration {
    std::uint8_t bLength = 0;
    std::uint8_t bDescriptorType = 0;
    std::uint16_t wTotalLength = 0;
    std::uint8_t bNumInterfaces = 0;
    std::uint8_t bConfigurationValue = 0;
    std::uint8_t iConfiguration = 0;
    std::uint8_t bmAttributes = 0;
    std::uint8_t MaxPower = 0;
    // In wire order, bNumInterfaces of them.
    std::vector<parsed_interface> interfaces;
};

// False when `wire` is no device descriptor: shorter than 18 bytes, or its
// length or type byte says otherwise.
bool parse_device_descriptor(const std::vector<std::uint8_t> &wire, parsed_device_descriptor &out);

// The configuration and the interfaces and endpoints within its total length.
// Descriptors of other types are skipped. False when the header is short or
// not a configuration's, the total length is more than was sent, a
// descriptor inside is cut off, shorter than its kind or claims fewer than
// 2 bytes, an endpoint comes before any interface, or the counts of
// interfaces and of each interface's endpoints differ from what the
// descriptors say: a caller walks the structures by those counts.
bool parse_configuration_descriptor(const std::vector<std::uint8_t> &wire, parsed_configuration &out);

// How a string descriptor of `got` bytes folded to ASCII.
enum class string_fold {
    done,
    not_a_string,         // under 2 bytes, or not of the string type
    longer_than_transfer, // its length byte says more than came
};

// UTF-16 to ASCII as the libusb APIs' ASCII calls do: a unit outside ASCII
// becomes '?'. Writes at most `room` - 1 characters and a NUL to `out`
// (`room` at least 1) and sets `written` to the characters.
string_fold fold_string_descriptor(const std::uint8_t *text, std::size_t got, char *out, std::size_t room,
                                   std::size_t &written);

// The fields both libusb APIs name alike, copied into either's structure.
template <typename device_descriptor>
void copy_device_fields(const parsed_device_descriptor &from, device_descriptor &to)
{
    to.bLength = from.bLength;
    to.bDescriptorType = from.bDescriptorType;
    to.bcdUSB = from.bcdUSB;
    to.bDeviceClass = from.bDeviceClass;
    to.bDeviceSubClass = from.bDeviceSubClass;
    to.bDeviceProtocol = from.bDeviceProtocol;
    to.bMaxPacketSize0 = from.bMaxPacketSize0;
    to.idVendor = from.idVendor;
    to.idProduct = from.idProduct;
    to.bcdDevice = from.bcdDevice;
    to.iManufacturer = from.iManufacturer;
    to.iProduct = from.iProduct;
    to.iSerialNumber = from.iSerialNumber;
    to.bNumConfigurations = from.bNumConfigurations;
}

template <typename config_descriptor>
void copy_configuration_fields(const parsed_configuration &from, config_descriptor &to)
{
    to.bLength = from.bLength;
    to.bDescriptorType = from.bDescriptorType;
    to.wTotalLength = from.wTotalLength;
    to.bNumInterfaces = from.bNumInterfaces;
    to.bConfigurationValue = from.bConfigurationValue;
    to.iConfiguration = from.iConfiguration;
    to.bmAttributes = from.bmAttributes;
    to.MaxPower = from.MaxPower;
}

template <typename interface_descriptor>
void copy_interface_fields(const parsed_interface &from, interface_descriptor &to)
{
    to.bLength = from.bLength;
    to.bDescriptorType = from.bDescriptorType;
    to.bInterfaceNumber = from.bInterfaceNumber;
    to.bAlternateSetting = from.bAlternateSetting;
    to.bNumEndpoints = from.bNumEndpoints;
    to.bInterfaceClass = from.bInterfaceClass;
    to.bInterfaceSubClass = from.bInterfaceSubClass;
    to.bInterfaceProtocol = from.bInterfaceProtocol;
    to.iInterface = from.iInterface;
}

template <typename endpoint_descriptor> void copy_endpoint_fields(const parsed_endpoint &from, endpoint_descriptor &to)
{
    to.bLength = from.bLength;
    to.bDescriptorType = from.bDescriptorType;
    to.bEndpointAddress = from.bEndpointAddress;
    to.bmAttributes = from.bmAttributes;
    to.wMaxPacketSize = from.wMaxPacketSize;
    to.bInterval = from.bInterval;
}

} // namespace emu

#endif
