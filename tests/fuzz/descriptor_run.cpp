// The descriptor run (see descriptor_run.h): the input made into scripted
// devices and transfers, the layer driven through the D2XX calls a program
// makes, and what it returned held against what the USB rules and the
// devices' bytes say it must be.
#include "descriptor_run.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <libusb.h>

#include "chip_table.h"
#include "d2xx.h"
#include "scripted_usb.h"

namespace fuzz {
namespace {

[[noreturn]] void violated(const char *check, const std::string &detail)
{
    std::fprintf(stderr, "descriptor run: check failed: %s (%s)\n", check, detail.c_str());
    std::abort();
}

#define CHECK(condition, detail)                                                                                       \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            violated(#condition, detail);                                                                              \
        }                                                                                                              \
    } while (0)

// The input, front to back; nothing past its end is read (0 instead).
class reader {
  public:
    reader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::vector<std::uint8_t> bytes(std::size_t count)
    {
        std::vector<std::uint8_t> out;
        while (count-- > 0 && !done()) {
            out.push_back(byte());
        }
        return out;
    }

  private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

const std::uint16_t RELEASES[] = {0x0900, 0x0700, 0x0800, 0x0600, 0x1000, 0x0500, 0x0200, 0x1234};
const std::uint8_t PRODUCT_INDEX = 2;
const std::uint8_t SERIAL_INDEX = 3;
const std::size_t STRING_BUFFER = 255;       // what the layer reads a string descriptor into
const std::size_t DEFAULT_IN_REQUEST = 4096; // its receive request size until FT_SetUSBParameters

scripted::usb_device read_device(reader &in)
{
    scripted::usb_device device;
    const std::uint8_t flags = in.byte();
    device.bcd_device = RELEASES[flags & 7];
    device.strings_readable = (flags & 0x08) == 0;
    device.libusb_open_result = (flags & 0x10) != 0 ? LIBUSB_ERROR_ACCESS : 0;
    if ((flags & 0x20) != 0) {
        device.interfaces = in.byte() % 5;
        const int endpoints = in.byte() % 4;
        for (int i = 0; i < endpoints; ++i) {
            scripted::endpoint endpoint{};
            endpoint.address = in.byte();
            endpoint.attributes = in.byte();
            endpoint.max_packet_size = static_cast<std::uint16_t>(in.byte() | in.byte() << 8);
            device.endpoints.push_back(endpoint);
        }
        if (device.endpoints.empty()) {
            device.endpoints.push_back({0, 0, 0}); // none at all (empty means the usual two)
        }
    } else {
        const std::uint8_t size = in.byte();
        device.max_packet_size = size < 0x80 ? ((size & 1) != 0 ? 64u : 512u) : ((size & 0x7Fu) << 8 | in.byte());
    }
    const std::uint8_t raw = in.byte();
    const std::uint8_t indexes[] = {0, PRODUCT_INDEX, SERIAL_INDEX};
    for (int i = 0; i < 3; ++i) {
        if ((raw & 1 << i) != 0) {
            device.raw_strings[indexes[i]] = in.bytes(in.byte());
            if (i > 0) {
                // A text, so that the device descriptor names the string.
                (i == 1 ? device.description : device.serial) = "raw";
            }
        } else if (i > 0) {
            const std::vector<std::uint8_t> text = in.bytes(in.byte() % 80);
            (i == 1 ? device.description : device.serial) = std::string(text.begin(), text.end());
        }
    }
    return device;
}

// ---------------------------------------------------------------------------
// What the layer must make of a device, from the USB rules
// ---------------------------------------------------------------------------

std::vector<scripted::endpoint> endpoints_of(const scripted::usb_device &device)
{
    if (!device.endpoints.empty()) {
        return device.endpoints;
    }
    const auto size = static_cast<std::uint16_t>(device.max_packet_size);
    return {{0x81, LIBUSB_TRANSFER_TYPE_BULK, size}, {0x02, LIBUSB_TRANSFER_TYPE_BULK, size}};
}

bool usb_packet_size(unsigned size)
{
    return size >= 1 && size <= 512;
}

// Listed: as many interfaces as its generation has (any for one not known),
// a bulk IN and a bulk OUT endpoint on interface A, every bulk endpoint's
// packet size one USB allows.
bool listable(const scripted::usb_device &device)
{
    const int interfaces = scripted::interfaces_of(device);
    // A release not known (0x1234) may have any count but none.
    const int expected = d2xx_libftdi::release_of(device.bcd_device) == nullptr
                             ? interfaces
                             : static_cast<int>(d2xx_libftdi::listed_interfaces(device.bcd_device));
    if (interfaces < 1 || interfaces != expected) {
        return false;
    }
    bool in = false, out = false;
    for (const scripted::endpoint &endpoint : endpoints_of(device)) {
        if ((endpoint.attributes & 3) != LIBUSB_TRANSFER_TYPE_BULK) {
            continue;
        }
        if (!usb_packet_size(endpoint.max_packet_size)) {
            return false;
        }
        ((endpoint.address & 0x80) != 0 ? in : out) = true;
    }
    return in && out;
}

// The packet size of endpoint 0x81, the one the layer receives on; 0 when
// there is no such endpoint.
unsigned receive_packet_size(const scripted::usb_device &device)
{
    for (const scripted::endpoint &endpoint : endpoints_of(device)) {
        if (endpoint.address == 0x81) {
            return endpoint.max_packet_size;
        }
    }
    return 0;
}

// A string descriptor's UTF-16 units, or -1 when malformed: fewer than two
// bytes arrived, bLength below two, odd or beyond what arrived, or another
// type.
int units_of(const std::vector<std::uint8_t> &sent)
{
    const std::size_t arrived = std::min(sent.size(), STRING_BUFFER);
    if (arrived < 2 || sent[1] != LIBUSB_DT_STRING || sent[0] < 2 || sent[0] % 2 != 0 || sent[0] > arrived) {
        return -1;
    }
    return (sent[0] - 2) / 2;
}

// The descriptor the device sends for a string: the raw bytes, or its text
// one unit a byte, at most 126 units.
std::vector<std::uint8_t> string_sent(const scripted::usb_device &device, std::uint8_t index)
{
    const auto raw = device.raw_strings.find(index);
    if (raw != device.raw_strings.end()) {
        return raw->second;
    }
    if (index == 0) {
        return {4, LIBUSB_DT_STRING, 0x09, 0x04};
    }
    const std::string &text = index == PRODUCT_INDEX ? device.description : device.serial;
    const std::size_t units = std::min<std::size_t>(text.size(), 126);
    std::vector<std::uint8_t> sent = {static_cast<std::uint8_t>(2 + 2 * units), LIBUSB_DT_STRING};
    for (std::size_t i = 0; i < units; ++i) {
        sent.push_back(static_cast<std::uint8_t>(text[i]));
        sent.push_back(0);
    }
    return sent;
}

// A D2XX text field as it must be: the characters of the units that fit,
// decoded as the kernel decodes them for sysfs (a surrogate pair is one
// character, a surrogate without its partner is dropped, a unit 0 ends the
// text), each character above 0xFF a '?', zeros after them; all zeros when
// the string cannot be had.
std::vector<char> expected_field(const scripted::usb_device &device, std::uint8_t index, std::size_t size)
{
    std::vector<char> field(size, 0);
    const std::string &text = index == PRODUCT_INDEX ? device.description : device.serial;
    if (!device.strings_readable || device.libusb_open_result != 0 || text.empty()) {
        return field;
    }
    const std::vector<std::uint8_t> languages = string_sent(device, 0);
    if (units_of(languages) < 1 || (languages[2] | languages[3] << 8) == 0) {
        return field;
    }
    const std::vector<std::uint8_t> sent = string_sent(device, index);
    const int units = units_of(sent);
    const auto unit_at = [&](int unit) { return static_cast<unsigned>(sent[2 + 2 * unit] | sent[3 + 2 * unit] << 8); };
    const auto high = [](unsigned value) { return value >= 0xD800 && value <= 0xDBFF; };
    const auto low = [](unsigned value) { return value >= 0xDC00 && value <= 0xDFFF; };
    std::size_t filled = 0;
    for (int unit = 0; unit < units && filled + 1 < size; ++unit) {
        const unsigned value = unit_at(unit);
        if (value == 0) {
            break; // a string stops at its first NUL: what follows it is never shown
        }
        if (high(value) && unit + 1 < units && low(unit_at(unit + 1))) {
            field[filled++] = '?';
            ++unit;
        } else if (!high(value) && !low(value)) {
            field[filled++] = static_cast<char>(value <= 0xFF ? value : '?');
        }
    }
    return field;
}

std::string hex_of(const char *bytes, std::size_t size)
{
    std::string out;
    char hex[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
        out += hex;
    }
    return out;
}

// One row of the listing: a chip's interface.
struct row {
    const scripted::usb_device *device;
    int interface;
};

// The rows the listed chips give: chips with an MPSSE (on A at least) first, then by port
// (each device has its own), a chip's interfaces in order.
std::vector<row> rows_of(const std::vector<const scripted::usb_device *> &listed)
{
    std::vector<row> rows;
    for (bool mpsse : {true, false}) {
        for (const scripted::usb_device *device : listed) {
            if (d2xx_libftdi::release_has_mpsse(device->bcd_device) == mpsse) {
                const unsigned interfaces = d2xx_libftdi::listed_interfaces(device->bcd_device);
                for (int interface = 0; interface < static_cast<int>(interfaces); ++interface) {
                    rows.push_back({device, interface});
                }
            }
        }
    }
    return rows;
}

// A field of a chip of several interfaces: the interface's mark after the
// text, kept within the field; an empty text stays empty.
void mark_interface(std::vector<char> &field, const std::string &mark)
{
    // Even an empty string gets the mark, so that the rows of one chip differ.
    const std::size_t length = strnlen(field.data(), field.size());
    const std::size_t kept = std::min(length, field.size() - 1 - mark.size());
    std::copy(mark.begin(), mark.end(), field.begin() + static_cast<std::ptrdiff_t>(kept));
    field[kept + mark.size()] = 0;
}

void check_listing(const std::vector<row> &rows)
{
    FT_DWORD count = 0xDEAD;
    CHECK(FT_CreateDeviceInfoList(&count) == FT_OK, "listing");
    CHECK(count == rows.size(), "listed " + std::to_string(count) + ", expected " + std::to_string(rows.size()));
    for (FT_DWORD index = 0; index < count; ++index) {
        FT_DWORD flags = 0, type = 0, id = 0, location = 0;
        FT_HANDLE handle = reinterpret_cast<FT_HANDLE>(1);
        std::array<char, 16> serial;
        std::array<char, 64> description;
        serial.fill('\xA5');
        description.fill('\xA5');
        CHECK(FT_GetDeviceInfoDetail(index, &flags, &type, &id, &location, serial.data(), description.data(),
                                     &handle) == FT_OK,
              "detail " + std::to_string(index));
        CHECK(id == 0x04036014, "id");
        CHECK(handle == nullptr, "handle of a device not open");
        const scripted::usb_device &device = *rows[index].device;
        std::vector<char> want_serial = expected_field(device, SERIAL_INDEX, serial.size());
        std::vector<char> want_description = expected_field(device, PRODUCT_INDEX, description.size());
        if (d2xx_libftdi::listed_interfaces(device.bcd_device) > 1) {
            const char letter = static_cast<char>('A' + rows[index].interface);
            mark_interface(want_serial, std::string(1, letter));
            mark_interface(want_description, std::string(" ") + letter);
        }
        CHECK(std::equal(serial.begin(), serial.end(), want_serial.begin()),
              "serial " + hex_of(serial.data(), serial.size()) + ", expected " +
                  hex_of(want_serial.data(), want_serial.size()));
        CHECK(std::equal(description.begin(), description.end(), want_description.begin()),
              "description " + hex_of(description.data(), description.size()) + ", expected " +
                  hex_of(want_description.data(), want_description.size()));
    }
    FT_DWORD flags = 0;
    CHECK(FT_GetDeviceInfoDetail(count, &flags, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) ==
              FT_DEVICE_NOT_FOUND,
          "detail beyond the list");
}

// The bulk IN transfers: each completion is reaped by one queue query; the
// data bytes of the good ones must come out in order and whole, each failed
// one (an error, or a length beyond the buffer) be reported once.
void check_receiving(FT_HANDLE handle, unsigned packet_size, const std::vector<scripted::in_packet> &transfers)
{
    std::vector<std::uint8_t> expected;
    std::size_t failures_expected = 0;
    for (const scripted::in_packet &transfer : transfers) {
        // A claimed length is always beyond the buffer (see the input).
        const bool failed = transfer.status == LIBUSB_TRANSFER_ERROR || transfer.claimed_length >= 0;
        if (failed) {
            ++failures_expected;
            continue;
        }
        for (std::size_t at = 0; at < transfer.bytes.size(); at += packet_size) {
            const std::size_t end = std::min(at + packet_size, transfer.bytes.size());
            if (end - at > 2) {
                expected.insert(expected.end(), transfer.bytes.begin() + static_cast<std::ptrdiff_t>(at + 2),
                                transfer.bytes.begin() + static_cast<std::ptrdiff_t>(end));
            }
        }
    }

    std::vector<std::uint8_t> received;
    std::size_t failures = 0;
    for (std::size_t poll = 0; poll < transfers.size() + 2; ++poll) {
        FT_DWORD waiting = 0;
        const FT_STATUS status = FT_GetQueueStatus(handle, &waiting);
        if (status == FT_IO_ERROR) {
            ++failures;
            continue;
        }
        CHECK(status == FT_OK, "queue status " + std::to_string(status));
        CHECK(received.size() + waiting <= expected.size(), "more waiting than the chip sent");
        if (waiting > 0) {
            std::vector<std::uint8_t> bytes(waiting);
            FT_DWORD returned = 0;
            CHECK(FT_Read(handle, bytes.data(), waiting, &returned) == FT_OK, "read");
            CHECK(returned == waiting, "read short of what was waiting");
            received.insert(received.end(), bytes.begin(), bytes.end());
        }
    }
    CHECK(scripted::usb().in_packets.empty(), "transfers left unreaped");
    CHECK(failures == failures_expected,
          std::to_string(failures) + " failures reported, " + std::to_string(failures_expected) + " expected");
    CHECK(received == expected, std::to_string(received.size()) + " bytes received, " +
                                    std::to_string(expected.size()) + " expected, or others");
}

void check_nothing_held()
{
    scripted::unscript();
    FT_DWORD count = 9;
    CHECK(FT_CreateDeviceInfoList(&count) == FT_OK && count == 0, "the empty listing");
    const scripted::usb_state &state = scripted::usb();
    CHECK(state.live_contexts == 0, "libftdi contexts left");
    CHECK(state.device_references == 0, "device references left");
    CHECK(state.open_usb_handles == 0, "USB handles left open");
    CHECK(state.live_device_lists == 0, "device lists left");
    CHECK(state.live_transfers == 0, "transfers left allocated");
    CHECK(state.transfers_in_flight == 0, "transfers left in flight");
    CHECK(state.live_config_descriptors == 0, "configuration descriptors left");
    CHECK(state.stray_completions == 0, "a callback for a freed transfer");
}

} // namespace

void run_descriptor_input(const std::uint8_t *data, std::size_t size)
{
    scripted::reset();
    reader in(data, size);
    const int devices = 1 + (in.byte() & 1);
    std::vector<scripted::usb_device> attached;
    for (int i = 0; i < devices; ++i) {
        scripted::usb_device device = read_device(in);
        device.address = static_cast<std::uint8_t>(4 + i);
        device.ports = {static_cast<std::uint8_t>(2 + i)}; // the listing orders by port
        attached.push_back(device);
    }
    std::vector<scripted::in_packet> transfers;
    while (!in.done()) {
        const std::uint8_t header = in.byte();
        const std::size_t length = std::size_t{in.byte()} * ((header & 0x04) != 0 ? 4u : 1u);
        scripted::in_packet transfer;
        transfer.bytes = in.bytes(length);
        const int completions[] = {LIBUSB_TRANSFER_COMPLETED, LIBUSB_TRANSFER_COMPLETED, LIBUSB_TRANSFER_TIMED_OUT,
                                   LIBUSB_TRANSFER_ERROR};
        transfer.status = completions[header & 3];
        if ((header & 0x80) != 0) {
            transfer.claimed_length = static_cast<int>(DEFAULT_IN_REQUEST + 1 + transfer.bytes.size());
        }
        transfers.push_back(transfer);
    }
    scripted::usb().devices = attached;

    std::vector<const scripted::usb_device *> listed;
    for (const scripted::usb_device &device : attached) {
        if (listable(device)) {
            listed.push_back(&device);
        }
    }
    const std::vector<row> rows = rows_of(listed);
    check_listing(rows);

    // Row 0 is always interface A of its chip, which receives on 0x81.
    FT_HANDLE handle = nullptr;
    const FT_STATUS opened = FT_Open(0, &handle);
    FT_STATUS expected = FT_DEVICE_NOT_FOUND;
    const scripted::usb_device *first = rows.empty() ? nullptr : rows.front().device;
    if (first != nullptr) {
        const unsigned packet = receive_packet_size(*first);
        expected = !usb_packet_size(packet)         ? FT_DEVICE_NOT_FOUND
                   : first->libusb_open_result != 0 ? FT_DEVICE_NOT_OPENED
                                                    : FT_OK;
    }
    CHECK(opened == expected, "open gave " + std::to_string(opened) + ", expected " + std::to_string(expected));
    if (opened == FT_OK) {
        scripted::usb().in_packets.assign(transfers.begin(), transfers.end());
        check_receiving(handle, receive_packet_size(*first), transfers);
        CHECK(FT_Close(handle) == FT_OK, "close");
    }
    check_nothing_held();
}

} // namespace fuzz
