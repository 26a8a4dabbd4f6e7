// The scripted stand-in for libftdi1 and libusb-1.0 (see scripted_usb.h). Each
// function keeps the contract its library documents, as far as the D2XX layer
// can tell: libusb_get_device_list lists every scripted device, whatever its
// vendor, a string descriptor is cut to the buffer it is read into, a bulk
// transfer longer than its buffer overflows, a transfer cannot be freed while
// in flight.
#include "scripted_usb.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <ftdi.h>
#include <libusb.h>

#include "chip_table.h"

// The libraries leave these opaque; here they are ours.
struct libusb_device {
    // Position in g_state.devices, not a pointer into it, so the container may grow without
    // upsetting a listed device. It is looked up with at(): a libusb_device used after the
    // scripted devices are gone throws std::out_of_range.
    std::size_t index;
};
struct libusb_device_handle {
    std::size_t device;
    // Set by the auto-detach and claim calls, and read by libusb_close to decide whether the close
    // is logged.
    bool for_interface = false; // asked about its interface: opened by an open, not for the strings
    bool auto_detach = false;   // the claim detaches ftdi_sio with it, the release binds it again
};

namespace scripted {
namespace {

// Holds both the script a test writes (devices, packets, results) and the record it reads back
// (log, counters).
usb_state g_state;
// Contexts ftdi_init has filled and ftdi_deinit has not ended. reset() does not clear this set, so
// end every context before a reset: the late ftdi_deinit would count down in the new state.
std::set<const ftdi_context *> g_contexts;
// One libusb_device per scripted device, stable for the whole test.
std::vector<std::unique_ptr<libusb_device>> g_usb_devices;
// Bulk IN transfers in flight, oldest first.
std::deque<libusb_transfer *> g_in_flight;
// Transfers allocated and not yet freed. Event handling looks here before each callback, because
// an earlier callback of the same batch may have freed a later transfer.
std::set<libusb_transfer *> g_allocated;
// Always a subset of g_in_flight: a cancel adds only transfers found there, and event handling
// takes them out of both together.
std::set<libusb_transfer *> g_cancelled;

// String descriptor indexes, as an FTDI EEPROM lays them out.
const std::uint8_t PRODUCT_STRING = 2;
const std::uint8_t SERIAL_STRING = 3;

// Overload resolution prefers this to the template for a lone string, so the text is stored as it
// stands and a % in it is never read as a format.
void log_line(const char *text)
{
    g_state.log.emplace_back(text);
}

// Lines are cut at 255 characters. That matters for ftdi_write_data: at three characters a byte, a
// write of 73 bytes still fits with a four-digit time-out after it, and one of 74 loses the end of
// the line.
template <typename... values> void log_line(const char *format, values... arguments)
{
    char line[256];
    std::snprintf(line, sizeof line, format, arguments...);
    g_state.log.emplace_back(line);
}

// The result a libftdi request returns: the scripted one, else success.
int result_of(const char *request, int success = 0)
{
    // A scripted result is not used up: it answers every later call of that request until the test
    // changes or clears it. find() keeps the lookup from adding an entry.
    auto found = g_state.results.find(request);
    return found == g_state.results.end() ? success : found->second;
}

const usb_device &device_of(const libusb_device *device)
{
    return g_state.devices.at(device->index);
}

std::vector<endpoint> endpoints_of(const usb_device &device)
{
    // Scripted endpoints replace the usual pair as a whole. An empty list means the usual bulk IN
    // 0x81 and bulk OUT 0x02, so it cannot stand for an interface without endpoints.
    if (!device.endpoints.empty()) {
        return device.endpoints;
    }
    const auto size = static_cast<std::uint16_t>(device.max_packet_size);
    return {{0x81, LIBUSB_TRANSFER_TYPE_BULK, size}, {0x02, LIBUSB_TRANSFER_TYPE_BULK, size}};
}

// Every interface's endpoints: the scripted ones on A, and the usual pair
// (0x83 and 0x04 on B, ...) on the others of a device left with the usual ones.
std::vector<endpoint> all_endpoints_of(const usb_device &device)
{
    std::vector<endpoint> all = endpoints_of(device);
    if (device.endpoints.empty()) {
        const auto size = static_cast<std::uint16_t>(device.max_packet_size);
        // Starts at 1 because endpoints_of has already given interface A's pair. Interface 3, for
        // example, gets 0x81 + 6 = 0x87 and 0x02 + 6 = 0x08, the addresses ftdi_set_interface
        // picks for INTERFACE_D.
        for (unsigned interface = 1; interface < interfaces_of(device); ++interface) {
            all.push_back({static_cast<std::uint8_t>(0x81 + 2 * interface), LIBUSB_TRANSFER_TYPE_BULK, size});
            all.push_back({static_cast<std::uint8_t>(0x02 + 2 * interface), LIBUSB_TRANSFER_TYPE_BULK, size});
        }
    }
    return all;
}

libusb_device_handle *new_handle(std::size_t device)
{
    // Balanced by libusb_close, or by ftdi_deinit when a context still holds the handle; a count
    // above zero at the end of a test is a handle left open.
    ++g_state.open_usb_handles;
    return new libusb_device_handle{device, false, false};
}

} // namespace

// reset() assigns to this same object, so a reference kept across a reset stays valid and shows
// the new state.
usb_state &usb()
{
    return g_state;
}

// Call it only when the code under test has let go of everything. Clearing g_usb_devices destroys
// the libusb_device objects, so pointers from earlier listings dangle, and transfers still in
// flight are forgotten without being freed or called back.
void reset()
{
    g_state = usb_state();
    g_usb_devices.clear();
    g_in_flight.clear();
    g_allocated.clear();
    g_cancelled.clear();
}

// Takes back the script but keeps the log, the counters and the transfers in flight, so leaks can
// still be counted afterwards. With no devices left, claiming or releasing an interface throws
// from at(), while libusb_close looks up no device and still works.
void unscript()
{
    g_state.devices.clear();
    g_state.in_packets.clear();
    g_state.results.clear();
    g_state.init_result = 0;
    g_state.device_list_result = 0;
    g_state.submit_result = 0;
}

// Puts the two modem status bytes before the data: {0xFA, 0xAA} becomes 32 60 FA AA, and no data
// gives the bare status of an idle chip. There is one header however long the data is, so a
// transfer of several packets needs its further headers in `data`.
in_packet packet(const std::vector<std::uint8_t> &data, int status)
{
    in_packet p;
    p.bytes.reserve(2 + data.size());
    p.bytes.push_back(0x32);
    p.bytes.push_back(0x60);
    for (std::uint8_t byte : data) {
        p.bytes.push_back(byte);
    }
    p.status = status;
    return p;
}

// A negative count means the test left it unscripted, and the chip table then decides by
// bcdDevice. Zero is taken as a real count.
std::uint8_t interfaces_of(const usb_device &device)
{
    return device.interfaces >= 0 ? static_cast<std::uint8_t>(device.interfaces)
                                  : static_cast<std::uint8_t>(d2xx_libftdi::listed_interfaces(device.bcd_device));
}

} // namespace scripted

using scripted::g_state;

extern "C" {

// --- libftdi1: contexts ---

int ftdi_init(struct ftdi_context *ftdi)
{
    // A scripted failure leaves the context untouched and unregistered, so an ftdi_deinit after it
    // does nothing and no counter moves.
    if (g_state.init_result < 0) {
        return g_state.init_result;
    }
    // Must come before ftdi_set_interface, which reads usb_dev and refuses to act unless it is
    // null.
    std::memset(ftdi, 0, sizeof *ftdi);
    ftdi->usb_read_timeout = 5000;
    ftdi->usb_write_timeout = 5000;
    ftdi->module_detach_mode = AUTO_DETACH_SIO_MODULE;
    ftdi_set_interface(ftdi, INTERFACE_ANY);
    scripted::g_contexts.insert(ftdi);
    ++g_state.live_contexts;
    ++g_state.contexts_made;
    return 0;
}

void ftdi_deinit(struct ftdi_context *ftdi)
{
    // Only a registered context is ended, so a second ftdi_deinit, or one after a failed
    // ftdi_init, returns without touching usb_dev or the counters.
    if (scripted::g_contexts.erase(ftdi) == 0) {
        return;
    }
    // The context owns the handle it was given and closes it here, without a libusb_close line in
    // the log. A caller that closes the handle itself must first set usb_dev to null, or it is
    // deleted twice.
    if (ftdi->usb_dev != nullptr) {
        delete ftdi->usb_dev;
        ftdi->usb_dev = nullptr;
        --g_state.open_usb_handles;
    }
    --g_state.live_contexts;
}

int ftdi_set_interface(struct ftdi_context *ftdi, enum ftdi_interface interface)
{
    // As in libftdi, the interface cannot change once a handle is set, so it has to be chosen
    // before ftdi_set_usbdev.
    if (ftdi->usb_dev != nullptr) {
        return -2;
    }
    switch (interface) {
    case INTERFACE_ANY:
    case INTERFACE_A:
        ftdi->interface = 0;
        ftdi->index = INTERFACE_A;
        // libftdi names endpoints from the chip's side: in_ep carries what the host writes, out_ep
        // (bit 7 set, an IN endpoint in USB terms) what it reads.
        ftdi->in_ep = 0x02;
        ftdi->out_ep = 0x81;
        return 0;
    case INTERFACE_B:
        ftdi->interface = 1;
        ftdi->index = INTERFACE_B;
        ftdi->in_ep = 0x04;
        ftdi->out_ep = 0x83;
        return 0;
    case INTERFACE_C:
        ftdi->interface = 2;
        ftdi->index = INTERFACE_C;
        ftdi->in_ep = 0x06;
        ftdi->out_ep = 0x85;
        return 0;
    case INTERFACE_D:
        ftdi->interface = 3;
        ftdi->index = INTERFACE_D;
        ftdi->in_ep = 0x08;
        ftdi->out_ep = 0x87;
        return 0;
    default:
        return -1;
    }
}

// --- libftdi1: finding and opening ---

void ftdi_set_usbdev(struct ftdi_context *ftdi, struct libusb_device_handle *usbdev)
{
    // Hands the handle over to ftdi_deinit. A handle already set is neither closed nor counted,
    // only replaced.
    ftdi->usb_dev = usbdev;
}

// --- libftdi1: requests ---

int ftdi_usb_reset(struct ftdi_context *)
{
    // Here and in the requests below, the line is logged before the result is looked up, so a
    // request scripted to fail still shows in its place in the order of calls.
    scripted::log_line("ftdi_usb_reset");
    return scripted::result_of("ftdi_usb_reset");
}

int ftdi_tciflush(struct ftdi_context *)
{
    // Only logged: packets waiting in g_state.in_packets stay there and still arrive after a
    // flush.
    scripted::log_line("ftdi_tciflush");
    return scripted::result_of("ftdi_tciflush");
}

int ftdi_tcoflush(struct ftdi_context *)
{
    scripted::log_line("ftdi_tcoflush");
    return scripted::result_of("ftdi_tcoflush");
}

int ftdi_read_data_set_chunksize(struct ftdi_context *ftdi, unsigned int chunksize)
{
    scripted::log_line("ftdi_read_data_set_chunksize %u", chunksize);
    // Only the size is kept, whatever result is scripted; no buffer is allocated for it.
    ftdi->readbuffer_chunksize = chunksize;
    return scripted::result_of("ftdi_read_data_set_chunksize");
}

int ftdi_write_data_set_chunksize(struct ftdi_context *ftdi, unsigned int chunksize)
{
    scripted::log_line("ftdi_write_data_set_chunksize %u", chunksize);
    ftdi->writebuffer_chunksize = chunksize;
    return scripted::result_of("ftdi_write_data_set_chunksize");
}

int ftdi_set_event_char(struct ftdi_context *, unsigned char eventch, unsigned char enable)
{
    scripted::log_line("ftdi_set_event_char 0x%02x %u", eventch, enable);
    return scripted::result_of("ftdi_set_event_char");
}

int ftdi_set_error_char(struct ftdi_context *, unsigned char errorch, unsigned char enable)
{
    scripted::log_line("ftdi_set_error_char 0x%02x %u", errorch, enable);
    return scripted::result_of("ftdi_set_error_char");
}

int ftdi_set_latency_timer(struct ftdi_context *, unsigned char latency)
{
    scripted::log_line("ftdi_set_latency_timer %u", latency);
    return scripted::result_of("ftdi_set_latency_timer");
}

int ftdi_setflowctrl(struct ftdi_context *, int flowctrl)
{
    scripted::log_line("ftdi_setflowctrl 0x%04x", static_cast<unsigned>(flowctrl));
    return scripted::result_of("ftdi_setflowctrl");
}

int ftdi_setflowctrl_xonxoff(struct ftdi_context *, unsigned char xon, unsigned char xoff)
{
    scripted::log_line("ftdi_setflowctrl_xonxoff 0x%02x 0x%02x", xon, xoff);
    return scripted::result_of("ftdi_setflowctrl_xonxoff");
}

int ftdi_set_bitmode(struct ftdi_context *, unsigned char bitmask, unsigned char mode)
{
    scripted::log_line("ftdi_set_bitmode 0x%02x 0x%02x", bitmask, mode);
    return scripted::result_of("ftdi_set_bitmode");
}

// The bytes in hex, and the time-out the write would run under.
int ftdi_write_data(struct ftdi_context *ftdi, const unsigned char *buf, int size)
{
    std::string bytes;
    // The separator goes before every byte but the first: 0x80, 0x08 becomes "80 08". Four
    // characters hold a space, two digits and the terminator.
    for (int i = 0; i < size; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, i == 0 ? "%02x" : " %02x", buf[i]);
        bytes += hex;
    }
    scripted::log_line("ftdi_write_data %s (time-out %d ms)", bytes.c_str(), ftdi->usb_write_timeout);
    // Unscripted, the whole write succeeds. A scripted smaller count plays a short write and a
    // negative one a failure; the log shows all the bytes either way.
    return scripted::result_of("ftdi_write_data", size);
}

// --- libusb-1.0 ---

int libusb_get_device_descriptor(libusb_device *dev, struct libusb_device_descriptor *desc)
{
    const scripted::usb_device &device = scripted::device_of(dev);
    std::memset(desc, 0, sizeof *desc);
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->idVendor = device.vendor_id;
    desc->idProduct = device.product_id;
    desc->bcdDevice = device.bcd_device;
    // Index 0 is USB's way of saying that there is no such string.
    desc->iProduct = device.description.empty() ? 0 : scripted::PRODUCT_STRING;
    desc->iSerialNumber = device.serial.empty() ? 0 : scripted::SERIAL_STRING;
    desc->bNumConfigurations = 1;
    return 0;
}

uint8_t libusb_get_bus_number(libusb_device *dev)
{
    return scripted::device_of(dev).bus;
}

uint8_t libusb_get_device_address(libusb_device *dev)
{
    return scripted::device_of(dev).address;
}

int libusb_get_device_speed(libusb_device *dev)
{
    // Independent of max_packet_size: a test that scripts a full-speed device has to see to a
    // matching packet size itself.
    return scripted::device_of(dev).high_speed ? LIBUSB_SPEED_HIGH : LIBUSB_SPEED_FULL;
}

int libusb_get_port_numbers(libusb_device *dev, uint8_t *port_numbers, int port_numbers_len)
{
    const std::vector<std::uint8_t> &ports = scripted::device_of(dev).ports;
    // Too small an array is an error, not a cut list, and nothing is written to it.
    if (static_cast<int>(ports.size()) > port_numbers_len) {
        return LIBUSB_ERROR_OVERFLOW;
    }
    std::copy(ports.begin(), ports.end(), port_numbers);
    return static_cast<int>(ports.size());
}

// ftdi_init leaves no libusb context of its own here: there is none to end.
void libusb_exit(libusb_context *) {}

ssize_t libusb_get_device_list(libusb_context *, libusb_device ***list)
{
    // Counts failed listings too. A failure leaves *list unset, so there is nothing for the caller
    // to free.
    ++g_state.device_list_reads;
    if (g_state.device_list_result < 0) {
        return g_state.device_list_result;
    }
    // Only adds what is missing, so a device keeps the same libusb_device pointer in every listing
    // until reset().
    while (scripted::g_usb_devices.size() < g_state.devices.size()) {
        scripted::g_usb_devices.push_back(
            std::unique_ptr<libusb_device>(new libusb_device{scripted::g_usb_devices.size()}));
    }
    // One more entry for the closing null. With no devices the list is that null alone, and it
    // still has to be freed.
    auto **out = new libusb_device *[g_state.devices.size() + 1];
    for (std::size_t i = 0; i < g_state.devices.size(); ++i) {
        out[i] = scripted::g_usb_devices[i].get();
    }
    out[g_state.devices.size()] = nullptr;
    *list = out;
    ++g_state.live_device_lists;
    return static_cast<ssize_t>(g_state.devices.size());
}

void libusb_free_device_list(libusb_device **list, int)
{
    if (list != nullptr) {
        // The unref argument is ignored, since listing takes no references here; device_references
        // moves only with libusb_ref_device and libusb_unref_device.
        --g_state.live_device_lists;
        delete[] list;
    }
}

libusb_device *libusb_ref_device(libusb_device *dev)
{
    // Only a count for the test to balance: the device object lives until reset(), whatever the
    // count.
    ++g_state.device_references;
    return dev;
}

void libusb_unref_device(libusb_device *)
{
    --g_state.device_references;
}

// As libusb: the endpoint's wMaxPacketSize, looked up in every interface.
int libusb_get_max_packet_size(libusb_device *dev, unsigned char address)
{
    for (const scripted::endpoint &endpoint : scripted::all_endpoints_of(scripted::device_of(dev))) {
        if (endpoint.address == address) {
            return endpoint.max_packet_size;
        }
    }
    return LIBUSB_ERROR_NOT_FOUND;
}

// The one configuration: its interface count, and interface A with the
// scripted endpoints (the other interfaces have none).
int libusb_get_config_descriptor(libusb_device *dev, uint8_t config_index, struct libusb_config_descriptor **config)
{
    const scripted::usb_device &device = scripted::device_of(dev);
    // Checked before the index, and before anything is allocated, so a failed call leaves nothing
    // to free.
    if (device.config_result < 0) {
        return device.config_result;
    }
    if (config_index != 0) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    const std::vector<scripted::endpoint> endpoints = scripted::endpoints_of(device);
    // The parentheses zero every field, here and in the allocations below. Interfaces other than A
    // thus keep a null endpoint list, which libusb_free_config_descriptor can pass to delete[].
    auto *out = new libusb_config_descriptor();
    out->bLength = LIBUSB_DT_CONFIG_SIZE;
    out->bDescriptorType = LIBUSB_DT_CONFIG;
    out->bNumInterfaces = scripted::interfaces_of(device);
    auto *interfaces = new libusb_interface[out->bNumInterfaces]();
    for (std::uint8_t i = 0; i < out->bNumInterfaces; ++i) {
        auto *setting = new libusb_interface_descriptor();
        setting->bInterfaceNumber = i;
        if (i == 0) {
            auto *list = new libusb_endpoint_descriptor[endpoints.size()]();
            for (std::size_t e = 0; e < endpoints.size(); ++e) {
                list[e].bLength = LIBUSB_DT_ENDPOINT_SIZE;
                list[e].bDescriptorType = LIBUSB_DT_ENDPOINT;
                list[e].bEndpointAddress = endpoints[e].address;
                list[e].bmAttributes = endpoints[e].attributes;
                list[e].wMaxPacketSize = endpoints[e].max_packet_size;
            }
            setting->bNumEndpoints = static_cast<std::uint8_t>(endpoints.size());
            setting->endpoint = list;
        }
        interfaces[i].altsetting = setting;
        interfaces[i].num_altsetting = 1;
    }
    // Attached only once filled in, because libusb declares this member as a pointer to const.
    out->interface = interfaces;
    ++g_state.live_config_descriptors;
    *config = out;
    return 0;
}

void libusb_free_config_descriptor(struct libusb_config_descriptor *config)
{
    if (config == nullptr) {
        return;
    }
    // Mirrors the allocation above: one altsetting per interface, made with new, and its endpoint
    // array with new[]. A change to either function needs the same change in the other.
    for (std::uint8_t i = 0; i < config->bNumInterfaces; ++i) {
        delete[] config->interface[i].altsetting->endpoint;
        delete config->interface[i].altsetting;
    }
    delete[] config->interface;
    delete config;
    --g_state.live_config_descriptors;
}

int libusb_set_auto_detach_kernel_driver(libusb_device_handle *dev_handle, int enable)
{
    dev_handle->for_interface = true;
    const int result = g_state.devices.at(dev_handle->device).auto_detach_result;
    // A refused request leaves the flag off, so the claim's log line then lacks ", auto-detach".
    if (result == 0) {
        dev_handle->auto_detach = enable != 0;
    }
    return result;
}

// The claim's line says whether auto-detach was on for it.
int libusb_claim_interface(libusb_device_handle *dev_handle, int interface_number)
{
    // Set here as well, so that the close is logged even if auto-detach was never asked for.
    dev_handle->for_interface = true;
    const scripted::usb_device &device = g_state.devices.at(dev_handle->device);
    // Gives for example "libusb_claim_interface 0 (bus 1 address 4, auto-detach)", and is written
    // for failing claims too.
    scripted::log_line("libusb_claim_interface %d (bus %u address %u%s)", interface_number, device.bus, device.address,
                       dev_handle->auto_detach ? ", auto-detach" : "");
    return device.claim_result;
}

int libusb_release_interface(libusb_device_handle *dev_handle, int interface_number)
{
    scripted::log_line("libusb_release_interface %d", interface_number);
    return g_state.devices.at(dev_handle->device).release_result;
}

int libusb_open(libusb_device *dev, libusb_device_handle **dev_handle)
{
    ++g_state.usb_opens;
    scripted::usb_device &device = g_state.devices.at(dev->index);
    // Lets a number of opens through before the scripted error: with 2 here, the first two succeed
    // and the third and later ones fail. Every open of the device counts, those made just to read
    // its strings included.
    if (device.opens_before_result > 0) {
        --device.opens_before_result;
    } else if (device.libusb_open_result < 0) {
        return device.libusb_open_result;
    }
    *dev_handle = scripted::new_handle(dev->index);
    return 0;
}

void libusb_close(libusb_device_handle *dev_handle)
{
    // Closes of the handles an open claimed through are logged; the
    // listing's, opened for the strings alone, are not.
    if (dev_handle->for_interface) {
        scripted::log_line("libusb_close");
    }
    delete dev_handle;
    --g_state.open_usb_handles;
}

// Only the string descriptors' GET_DESCRIPTOR requests are scripted: the
// language list (US English), the product and the serial number, each byte of
// the text one UTF-16 unit, or the bytes given for the index as they stand.
int libusb_control_transfer(libusb_device_handle *dev_handle, uint8_t request_type, uint8_t request, uint16_t value,
                            uint16_t, unsigned char *data, uint16_t length, unsigned int)
{
    ++g_state.control_transfers;
    // The high byte of value is the descriptor type and the low byte the index: 0x0302 asks for
    // string 2. The request type must be exactly LIBUSB_ENDPOINT_IN, a standard request to the
    // device.
    if (request_type != LIBUSB_ENDPOINT_IN || request != LIBUSB_REQUEST_GET_DESCRIPTOR ||
        value >> 8 != LIBUSB_DT_STRING) {
        return LIBUSB_ERROR_NOT_SUPPORTED;
    }
    const scripted::usb_device &device = g_state.devices.at(dev_handle->device);
    if (!device.strings_readable) {
        return LIBUSB_ERROR_PIPE;
    }
    const std::uint8_t index = static_cast<std::uint8_t>(value & 0xFF);
    std::vector<unsigned char> descriptor;
    // Looked up first, so a test can replace any string, even the language list, with a malformed
    // descriptor; its length byte is not corrected.
    const auto raw = device.raw_strings.find(index);
    if (raw != device.raw_strings.end()) {
        descriptor = raw->second;
    } else if (index == 0) {
        descriptor = {4, LIBUSB_DT_STRING, 0x09, 0x04};
    } else {
        const std::string *text = index == scripted::PRODUCT_STRING  ? &device.description
                                  : index == scripted::SERIAL_STRING ? &device.serial
                                                                     : nullptr;
        if (text == nullptr) {
            return LIBUSB_ERROR_PIPE;
        }
        // The descriptor's length is a single byte: 126 units give 2 + 252 = 254, while 127 would
        // give 256 and wrap to 0.
        const std::size_t units = std::min<std::size_t>(text->size(), 126);
        descriptor = {static_cast<unsigned char>(2 + 2 * units), LIBUSB_DT_STRING};
        for (std::size_t unit = 0; unit < units; ++unit) {
            descriptor.push_back(static_cast<unsigned char>((*text)[unit]));
            descriptor.push_back(0);
        }
    }
    // A short buffer gets the first bytes only, while the length byte still tells the full size:
    // for an 8-character serial, a 2-byte read returns 2 and finds 18 in the first byte.
    const std::size_t copied = std::min<std::size_t>(descriptor.size(), length);
    std::copy_n(descriptor.begin(), copied, data);
    return static_cast<int>(copied);
}

// --- libusb-1.0: asynchronous transfers ---

struct libusb_transfer *libusb_alloc_transfer(int iso_packets)
{
    // Zeroed as libusb's own are, and paired with std::free in libusb_free_transfer. No room is
    // made for isochronous packet descriptors, so iso_packets has to be 0 in practice.
    auto *transfer = static_cast<libusb_transfer *>(std::calloc(1, sizeof(libusb_transfer)));
    if (transfer != nullptr) {
        transfer->num_iso_packets = iso_packets;
        scripted::g_allocated.insert(transfer);
        ++g_state.live_transfers;
    }
    return transfer;
}

void libusb_free_transfer(struct libusb_transfer *transfer)
{
    if (transfer == nullptr) {
        return;
    }
    // libusb forbids freeing a transfer in flight.
    if (std::find(scripted::g_in_flight.begin(), scripted::g_in_flight.end(), transfer) !=
        scripted::g_in_flight.end()) {
        // The transfer is kept, so it stays valid for the event handling to come, and
        // live_transfers goes on counting it.
        scripted::log_line("libusb_free_transfer of a transfer in flight");
        return;
    }
    scripted::g_allocated.erase(transfer);
    --g_state.live_transfers;
    std::free(transfer);
}

int libusb_submit_transfer(struct libusb_transfer *transfer)
{
    scripted::log_line("libusb_submit_transfer 0x%02x %d", transfer->endpoint, transfer->length);
    // Recorded before any check, so refused submissions appear here and in the log as well.
    g_state.bulk_in_requests.push_back({transfer->endpoint, transfer->length, transfer->timeout});
    if (g_state.submit_result < 0) {
        return g_state.submit_result;
    }
    // A transfer may be in the queue only once. A callback can submit its own transfer again,
    // since event handling removes it from the queue first.
    if (std::find(scripted::g_in_flight.begin(), scripted::g_in_flight.end(), transfer) !=
        scripted::g_in_flight.end()) {
        return LIBUSB_ERROR_BUSY;
    }
    scripted::g_in_flight.push_back(transfer);
    ++g_state.transfers_in_flight;
    return 0;
}

// Marks the transfer for completion as cancelled at the next event handling,
// as libusb does; its callback has not run yet when this returns.
int libusb_cancel_transfer(struct libusb_transfer *transfer)
{
    scripted::log_line("libusb_cancel_transfer 0x%02x", transfer->endpoint);
    if (std::find(scripted::g_in_flight.begin(), scripted::g_in_flight.end(), transfer) ==
        scripted::g_in_flight.end()) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    // A second cancel before the next event handling finds the transfer already marked and reports
    // it as not found.
    if (!scripted::g_cancelled.insert(transfer).second) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    return 0;
}

namespace {

void complete(libusb_transfer *transfer, const scripted::in_packet &next)
{
    // Never writes past the transfer's buffer: 514 scripted bytes for a 512-byte buffer copy 512.
    const int copied = std::min(static_cast<int>(next.bytes.size()), transfer->length);
    std::copy_n(next.bytes.begin(), copied, transfer->buffer);
    // claimed_length lets a test report a length that differs from the bytes really copied.
    transfer->actual_length = next.claimed_length >= 0 ? next.claimed_length : copied;
    transfer->status = static_cast<libusb_transfer_status>(next.status);
    // Set last so that an overflow wins over whatever status was scripted.
    if (static_cast<int>(next.bytes.size()) > transfer->length) {
        transfer->status = LIBUSB_TRANSFER_OVERFLOW;
    }
}

} // namespace

// Cancelled transfers all come back; otherwise the oldest in flight completes
// with the next scripted transfer, or with the modem status alone when a call
// that does not wait finds nothing scripted.
int libusb_handle_events_timeout_completed(libusb_context *, struct timeval *tv, int *)
{
    // Whole milliseconds: 250000 us is 250, and anything under 1 ms becomes 0, a call that does
    // not wait. A null time is -1, recorded below as the largest unsigned value.
    const long wait_ms = tv == nullptr ? -1 : tv->tv_sec * 1000 + tv->tv_usec / 1000;
    g_state.event_waits_ms.push_back(static_cast<unsigned>(wait_ms));
    // Completions are gathered first and called back afterwards, because a callback may submit,
    // cancel or free transfers and so change g_in_flight during the walk.
    std::vector<libusb_transfer *> done;
    for (auto it = scripted::g_in_flight.begin(); it != scripted::g_in_flight.end();) {
        // erase() both asks whether the transfer was cancelled and forgets the mark, so a later
        // submission of the same transfer starts clean.
        if (scripted::g_cancelled.erase(*it) != 0) {
            (*it)->actual_length = 0;
            (*it)->status = LIBUSB_TRANSFER_CANCELLED;
            done.push_back(*it);
            it = scripted::g_in_flight.erase(it);
        } else {
            ++it;
        }
    }
    // Plays a quiet bus: the call really sleeps through its wait, so time-outs measured on the
    // real clock run on, then returns with nothing completed, even if transfers are in flight.
    if (done.empty() && g_state.in_packets.empty() && wait_ms != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms < 0 ? 0 : wait_ms));
        return 0;
    }
    // At most one scripted packet is delivered per call, and none in a call that returns cancelled
    // transfers; the packets then wait for a later call.
    if (done.empty() && !scripted::g_in_flight.empty()) {
        libusb_transfer *oldest = scripted::g_in_flight.front();
        scripted::g_in_flight.pop_front();
        // The bare status is used only when wait_ms is 0: a waiting call with nothing scripted has
        // already returned above.
        scripted::in_packet next = scripted::packet({});
        if (!g_state.in_packets.empty()) {
            next = g_state.in_packets.front();
            g_state.in_packets.pop_front();
        }
        complete(oldest, next);
        done.push_back(oldest);
    }
    for (libusb_transfer *transfer : done) {
        // Counted down before the callback, so that a callback which submits the transfer again
        // leaves the count right.
        --g_state.transfers_in_flight;
        // Freed since it was gathered, by an earlier callback in this loop: it is counted for the
        // test and its memory is not touched.
        if (scripted::g_allocated.count(transfer) == 0) {
            ++g_state.stray_completions;
            continue;
        }
        // The last use of the transfer here, since the callback may free it.
        transfer->callback(transfer);
    }
    return 0;
}

} // extern "C"
