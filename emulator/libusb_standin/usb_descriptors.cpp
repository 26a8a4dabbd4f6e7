#include "usb_descriptors.h"

namespace emu {

namespace {

constexpr std::size_t device_length = 18;
constexpr std::size_t configuration_length = 9;
constexpr std::size_t interface_length = 9;
constexpr std::size_t endpoint_length = 7;

std::uint16_t le16(const std::uint8_t *at)
{
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

} // namespace

bool parse_device_descriptor(const std::vector<std::uint8_t> &wire, parsed_device_descriptor &out)
{
    if (wire.size() < device_length || wire[0] < device_length || wire[1] != usb_descriptor_type::device) {
        return false;
    }
    const std::uint8_t *d = wire.data();
    out.bLength = d[0];
    out.bDescriptorType = d[1];
    out.bcdUSB = le16(&d[2]);
    out.bDeviceClass = d[4];
    out.bDeviceSubClass = d[5];
    out.bDeviceProtocol = d[6];
    out.bMaxPacketSize0 = d[7];
    out.idVendor = le16(&d[8]);
    out.idProduct = le16(&d[10]);
    out.bcdDevice = le16(&d[12]);
    out.iManufacturer = d[14];
    out.iProduct = d[15];
    out.iSerialNumber = d[16];
    out.bNumConfigurations = d[17];
    return true;
}

bool parse_configuration_descriptor(const std::vector<std::uint8_t> &wire, parsed_configuration &out)
{
    out = parsed_configuration{};
    if (wire.size() < configuration_length || wire[0] < configuration_length ||
        wire[1] != usb_descriptor_type::configuration) {
        return false;
    }
    const std::uint8_t *c = wire.data();
    out.bLength = c[0];
    out.bDescriptorType = c[1];
    out.wTotalLength = le16(&c[2]);
    out.bNumInterfaces = c[4];
    out.bConfigurationValue = c[5];
    out.iConfiguration = c[6];
    out.bmAttributes = c[7];
    out.MaxPower = c[8];
    const std::size_t total = out.wTotalLength;
    if (total > wire.size() || total < out.bLength) {
        return false;
    }

    for (std::size_t at = out.bLength; at < total;) {
        if (total - at < 2) {
            return false;
        }
        const std::uint8_t *d = &c[at];
        const std::size_t length = d[0];
        if (length < 2 || length > total - at) {
            return false;
        }
        if (d[1] == usb_descriptor_type::interface) {
            if (length < interface_length) {
                return false;
            }
            parsed_interface interface;
            interface.bLength = d[0];
            interface.bDescriptorType = d[1];
            interface.bInterfaceNumber = d[2];
            interface.bAlternateSetting = d[3];
            interface.bNumEndpoints = d[4];
            interface.bInterfaceClass = d[5];
            interface.bInterfaceSubClass = d[6];
            interface.bInterfaceProtocol = d[7];
            interface.iInterface = d[8];
            out.interfaces.push_back(interface);
        } else if (d[1] == usb_descriptor_type::endpoint) {
            if (length < endpoint_length || out.interfaces.empty()) {
                return false;
            }
            parsed_endpoint endpoint;
            endpoint.bLength = d[0];
            endpoint.bDescriptorType = d[1];
            endpoint.bEndpointAddress = d[2];
            endpoint.bmAttributes = d[3];
            endpoint.wMaxPacketSize = le16(&d[4]);
            endpoint.bInterval = d[6];
            out.interfaces.back().endpoints.push_back(endpoint);
        }
        at += length;
    }

    if (out.interfaces.size() != out.bNumInterfaces) {
        return false;
    }
    for (const parsed_interface &interface : out.interfaces) {
        if (interface.endpoints.size() != interface.bNumEndpoints) {
            return false;
        }
    }
    return true;
}

string_fold fold_string_descriptor(const std::uint8_t *text, std::size_t got, char *out, std::size_t room,
                                   std::size_t &written)
{
    written = 0;
    out[0] = 0;
    if (got < 2 || text[1] != usb_descriptor_type::string) {
        return string_fold::not_a_string;
    }
    const std::size_t length = text[0];
    if (length > got) {
        return string_fold::longer_than_transfer;
    }
    for (std::size_t at = 2; at + 1 < length && written + 1 < room; at += 2) {
        const bool ascii = text[at + 1] == 0 && text[at] <= 0x7F;
        out[written++] = ascii ? static_cast<char>(text[at]) : '?';
    }
    out[written] = 0;
    return string_fold::done;
}

} // namespace emu
