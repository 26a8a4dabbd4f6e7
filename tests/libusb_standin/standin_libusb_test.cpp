// The stand-in libusb in-process, over its libusb-1.0 API: what a host
// library sees of the emulated FT232H on USB (descriptors, strings, vendor
// requests, the bulk packets with their modem-status bytes, latency pacing,
// asynchronous transfers). On the virtual clock, so waiting costs nothing.
// The chip's own answers, request by request and packet by packet, are the
// chip's USB face's, tested with it (tests/usb_device).
#include <algorithm>
#include <libusb.h>

#include <sys/time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "emulated_bus.h"
#include "scenario.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// These are bmRequestType bytes: 0x40 marks a vendor request to the device, and the added top bit
// (0x80) in 0xC0 turns the data stage towards the host.
constexpr std::uint8_t vendor_out = 0x40;
constexpr std::uint8_t vendor_in = 0xC0;
// Bit 7 of an endpoint address marks IN, so 0x81 is endpoint 1 towards the host and 0x02 is
// endpoint 2 from it. Interface B of an FT2232H uses 0x83 and 0x04 instead, which its test passes
// by hand.
constexpr unsigned char endpoint_in = 0x81;
constexpr unsigned char endpoint_out = 0x02;

// One bulk IN packet as the chip frames it.
bytes packet(const bytes &data)
{
    // Sized first: growing a two-byte vector by insert trips a false
    // -Warray-bounds in GCC 12 at -O3.
    bytes framed(2 + data.size());
    // These two status bytes are the same pair that request 0x05 returns on its own. With empty
    // data the result is a bare status packet, which the tests expect wherever the chip has
    // nothing to say.
    framed[0] = 0x32;
    framed[1] = 0x60;
    std::copy(data.begin(), data.end(), framed.begin() + 2);
    return framed;
}

// Joins expected packets into the bytes of one long transfer. The left operand is a copy, so the
// caller's vector stays as it was.
bytes operator+(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The scenario on the virtual clock, or on `time` when one is given.
void attach(const std::string &text, std::unique_ptr<emu::clock> time = nullptr)
{
    emu::scenario s;
    std::string error;
    ASSERT_TRUE(emu::parse_scenario(text + "\nclock virtual", s, error)) << error;
    if (time) {
        emu::emulated_bus::instance().attach(s, std::move(time));
    } else {
        emu::emulated_bus::instance().attach(s);
    }
}

emu::ftdi_chip &chip(std::size_t index = 0)
{
    return emu::emulated_bus::instance().device(index).chip();
}

// A libusb-1.0 host with device 0 of the scenario open and claimed.
class standin_usb : public ::testing::Test {
  protected:
    // An empty scenario still yields one default FT232H. Tests that need another device call
    // open_with again, which first closes this one.
    void SetUp() override { open_with(""); }

    // Runs at the end of a test and also at the start of open_with, hence the null checks. The
    // handle is closed before its context is ended, as libusb requires.
    void TearDown() override
    {
        if (handle_ != nullptr) {
            libusb_release_interface(handle_, 0);
            libusb_close(handle_);
        }
        if (context_ != nullptr) {
            libusb_exit(context_);
        }
    }

    void open_with(const std::string &scenario, std::unique_ptr<emu::clock> time = nullptr)
    {
        TearDown();
        handle_ = nullptr;
        context_ = nullptr;
        attach(scenario, std::move(time));
        ASSERT_EQ(libusb_init(&context_), LIBUSB_SUCCESS);
        libusb_device **list = nullptr;
        ASSERT_GE(libusb_get_device_list(context_, &list), 1);
        ASSERT_EQ(libusb_open(list[0], &handle_), LIBUSB_SUCCESS);
        libusb_free_device_list(list, 1);
        // ftdi_sio holds the interface until it is detached, as on a Linux host.
        ASSERT_EQ(libusb_detach_kernel_driver(handle_, 0), LIBUSB_SUCCESS);
        ASSERT_EQ(libusb_claim_interface(handle_, 0), LIBUSB_SUCCESS);
    }

    // Sends a vendor request without a data stage and returns libusb's result, 0 or a negative
    // error, so that callers can expect either. The index carries the port number: 1, the default,
    // is interface A and 2 is interface B.
    int request_out(std::uint8_t request, std::uint16_t value, std::uint16_t index = 1)
    {
        return libusb_control_transfer(handle_, vendor_out, request, value, index, nullptr, 0, 1000);
    }

    // Returns just the bytes that arrived. A failed request is recorded and yields an empty
    // vector, so the caller's comparison fails as well instead of reading stale zeros.
    bytes request_in(std::uint8_t request, std::uint16_t value, std::uint16_t index, std::uint16_t length)
    {
        bytes reply(length);
        int got = libusb_control_transfer(handle_, vendor_in, request, value, index, reply.data(), length, 1000);
        EXPECT_GE(got, 0) << libusb_error_name(got);
        reply.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        return reply;
    }

    // The high byte of the value is the mode (0x02, MPSSE) and the low byte the pin mask (0), the
    // same split the bit_mode_mpsse case checks.
    void enter_mpsse() { ASSERT_EQ(request_out(0x0B, 0x0200), 0); }

    // A handle of its own on device 0 of the bus as attached now; null (a
    // failure already) when it cannot be opened.
    libusb_device_handle *open_first()
    {
        libusb_device **list = nullptr;
        libusb_device_handle *handle = nullptr;
        if (libusb_get_device_list(context_, &list) >= 1) {
            EXPECT_EQ(libusb_open(list[0], &handle), LIBUSB_SUCCESS);
        }
        libusb_free_device_list(list, 1);
        EXPECT_NE(handle, nullptr) << "no device to open";
        return handle;
    }

    // Takes the bytes by value because libusb wants a writable buffer even for OUT. An empty
    // vector is allowed and goes out as a transfer of length zero, as some purge cases do.
    void write(bytes data)
    {
        int sent = -1;
        ASSERT_EQ(libusb_bulk_transfer(handle_, endpoint_out, data.data(), static_cast<int>(data.size()), &sent, 1000),
                  LIBUSB_SUCCESS);
        ASSERT_EQ(sent, static_cast<int>(data.size()));
    }

    // Performs one bulk IN transfer and returns what came, status bytes included. The length
    // therefore counts two status bytes per packet as well as the data, and a timeout, when
    // expected, gives an empty vector.
    bytes read(int length = 4096, unsigned timeout = 1000, int expected_result = LIBUSB_SUCCESS)
    {
        bytes data(static_cast<std::size_t>(length));
        int got = -1;
        EXPECT_EQ(libusb_bulk_transfer(handle_, endpoint_in, data.data(), length, &got, timeout), expected_result);
        data.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        return data;
    }

    // Null means nothing is open; TearDown relies on this for both pointers. A test that closes
    // the handle itself must set handle_ back to null.
    libusb_context *context_ = nullptr;
    libusb_device_handle *handle_ = nullptr;
};

// ---------------------------------------------------------------------------
// Descriptors and strings
// ---------------------------------------------------------------------------

TEST_F(standin_usb, describes_an_ft232h_with_two_bulk_endpoints)
{
    libusb_device *device = libusb_get_device(handle_);
    libusb_device_descriptor d{};
    ASSERT_EQ(libusb_get_device_descriptor(device, &d), LIBUSB_SUCCESS);
    // A USB device descriptor is 18 bytes long by the standard.
    EXPECT_EQ(d.bLength, 18);
    EXPECT_EQ(d.idVendor, 0x0403);
    EXPECT_EQ(d.idProduct, 0x6014);
    // The release number differs by chip kind: 0x0900 here, against 0x0600 for the FT232R and
    // 0x0700 for the FT2232H in kind_cases.
    EXPECT_EQ(d.bcdDevice, 0x0900);
    EXPECT_EQ(d.bNumConfigurations, 1);
    EXPECT_EQ(libusb_get_device_speed(device), LIBUSB_SPEED_HIGH);

    libusb_config_descriptor *config = nullptr;
    ASSERT_EQ(libusb_get_config_descriptor(device, 0, &config), LIBUSB_SUCCESS);
    EXPECT_EQ(config->bConfigurationValue, 1);
    // Fatal checks, since the lines below index the interface and its one setting.
    ASSERT_EQ(config->bNumInterfaces, 1);
    ASSERT_EQ(config->interface[0].num_altsetting, 1);
    const libusb_interface_descriptor &setting = config->interface[0].altsetting[0];
    EXPECT_EQ(setting.bInterfaceNumber, 0);
    // 0xFF is the vendor-specific class, so no standard class driver takes the interface.
    EXPECT_EQ(setting.bInterfaceClass, 0xFF);
    ASSERT_EQ(setting.bNumEndpoints, 2);
    EXPECT_EQ(setting.endpoint[0].bEndpointAddress, endpoint_in);
    EXPECT_EQ(setting.endpoint[1].bEndpointAddress, endpoint_out);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(setting.endpoint[i].bmAttributes, LIBUSB_TRANSFER_TYPE_BULK);
        // 512 bytes is the bulk packet size at high speed. It is also what splits replies into 510
        // data bytes after the two status bytes.
        EXPECT_EQ(setting.endpoint[i].wMaxPacketSize, 512);
    }
    libusb_free_config_descriptor(config);

    // Descriptors are asked for by index, counted from 0, so index 1 would be a second
    // configuration.
    EXPECT_EQ(libusb_get_config_descriptor(device, 1, &config), LIBUSB_ERROR_NOT_FOUND);
    // The active configuration is given by its value, 1, and not by its index, 0.
    int configuration = -1;
    ASSERT_EQ(libusb_get_configuration(handle_, &configuration), LIBUSB_SUCCESS);
    EXPECT_EQ(configuration, 1);
}

struct string_case {
    // Used as the test's name suffix through the generator at the suite's instantiation, so it
    // must be unique within its table and hold only letters, digits and underscores.
    const char *name;
    const char *scenario;
    const char *product;
    const char *serial; // null: the device names no serial string
};

// Test names and failure messages show the case by its name.
void PrintTo(const string_case &c, std::ostream *out)
{
    *out << c.name;
}

// The manufacturer string stays the same in these cases; the scenario changes the product and
// serial strings only. An empty serial removes the string altogether instead of giving one of
// length zero.
const string_case string_cases[] = {
    {"default_identity", "", "Single RS232-HS", "FT5JTAG1"},
    {"programmed", "device description=\"UM232H\" serial=FTX9Q2", "UM232H", "FTX9Q2"},
    {"no_serial", "device serial=\"\"", "Single RS232-HS", nullptr},
};

// Combines the open device with a case parameter. SetUp has opened the default device by the time
// the test body runs, so a case with its own scenario has to open again.
class standin_strings : public standin_usb, public ::testing::WithParamInterface<string_case> {};

TEST_P(standin_strings, come_from_the_identity)
{
    const string_case &c = GetParam();
    open_with(c.scenario);
    libusb_device_descriptor d{};
    ASSERT_EQ(libusb_get_device_descriptor(libusb_get_device(handle_), &d), LIBUSB_SUCCESS);

    unsigned char text[256];
    // The returned length, 4 for "FTDI", leaves out the terminator, yet the terminator is written:
    // the next line builds its string from the bare pointer.
    ASSERT_EQ(libusb_get_string_descriptor_ascii(handle_, d.iManufacturer, text, sizeof text), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text)), "FTDI");
    int length = libusb_get_string_descriptor_ascii(handle_, d.iProduct, text, sizeof text);
    ASSERT_GT(length, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text), static_cast<std::size_t>(length)), c.product);
    // A device without a serial says so with index 0 in its descriptor. Index 3 is then asked for
    // by hand, and the refused request shows up as a pipe error, which is how libusb reports a
    // stall.
    if (c.serial == nullptr) {
        EXPECT_EQ(d.iSerialNumber, 0);
        EXPECT_EQ(libusb_get_string_descriptor_ascii(handle_, 3, text, sizeof text), LIBUSB_ERROR_PIPE);
    } else {
        length = libusb_get_string_descriptor_ascii(handle_, d.iSerialNumber, text, sizeof text);
        ASSERT_GT(length, 0);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(text), static_cast<std::size_t>(length)), c.serial);
    }
    // A short buffer gets what fits and its terminator.
    ASSERT_EQ(libusb_get_string_descriptor_ascii(handle_, d.iManufacturer, text, 3), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text)), "FT");
}

// The case name replaces the running number in the test name, so a failing case can be run by its
// name.
INSTANTIATE_TEST_SUITE_P(identities, standin_strings, ::testing::ValuesIn(string_cases),
                         [](const ::testing::TestParamInfo<string_case> &info) { return info.param.name; });

TEST_F(standin_usb, lists_each_device_of_the_scenario_on_its_own_address)
{
    open_with("device serial=FIRST\ndevice serial=SECOND");
    libusb_device **list = nullptr;
    ASSERT_EQ(libusb_get_device_list(context_, &list), 2);
    // libusb ends the list with a null entry, which the count of 2 leaves out.
    ASSERT_EQ(list[2], nullptr);
    EXPECT_NE(libusb_get_device_address(list[0]), libusb_get_device_address(list[1]));
    // Seven entries are enough for any device, as USB allows no deeper path of ports.
    std::uint8_t ports[7];
    // A depth of 1 means the device sits directly on a root port, so its whole path is its own
    // port number.
    ASSERT_EQ(libusb_get_port_numbers(list[1], ports, 7), 1);
    EXPECT_EQ(ports[0], libusb_get_port_number(list[1]));

    libusb_device_handle *second = nullptr;
    ASSERT_EQ(libusb_open(list[1], &second), LIBUSB_SUCCESS);
    // The second device outlives the list through the reference its handle holds.
    libusb_free_device_list(list, 1);
    libusb_device_descriptor d{};
    ASSERT_EQ(libusb_get_device_descriptor(libusb_get_device(second), &d), LIBUSB_SUCCESS);
    unsigned char text[64];
    ASSERT_GT(libusb_get_string_descriptor_ascii(second, d.iSerialNumber, text, sizeof text), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text)), "SECOND");

    // Requests reach the device they were sent to, and only it.
    ASSERT_EQ(libusb_control_transfer(second, vendor_out, 0x09, 3, 1, nullptr, 0, 1000), 0);
    EXPECT_EQ(chip(1).latency_timer(), 3);
    // 16 ms is the latency timer after power-on, so an unchanged 16 shows that the request did not
    // reach the first device.
    EXPECT_EQ(chip(0).latency_timer(), 16);
    libusb_close(second);
}

// Each device hangs where its location names: the bus, then the port path.
TEST_F(standin_usb, places_each_device_where_its_location_says)
{
    // A location reads digit by digit in hex: 0x2143 is bus 2, then ports 1, 4 and 3, and 0x15 is
    // bus 1, port 5. The second device names none and lands on bus 1, port 2.
    open_with("device location=0x2143 serial=FAR\ndevice serial=NEAR\ndevice location=0x15 serial=FIFTH");
    libusb_device **list = nullptr;
    ASSERT_EQ(libusb_get_device_list(context_, &list), 3);
    // Holds a device's whole place. Its equality lets the listing be compared as one vector, so
    // the order of the devices is checked too.
    struct where {
        unsigned bus;
        bytes ports;
        unsigned address;
        bool operator==(const where &o) const { return bus == o.bus && ports == o.ports && address == o.address; }
    };
    std::vector<where> found;
    for (int i = 0; i < 3; ++i) {
        std::uint8_t ports[7] = {};
        // The return value is the number of ports on the path. The last one is the device's own
        // port, and those before it belong to the hubs above.
        const int depth = libusb_get_port_numbers(list[i], ports, 7);
        ASSERT_GE(depth, 1);
        EXPECT_EQ(libusb_get_port_number(list[i]), ports[depth - 1]);
        found.push_back(
            where{libusb_get_bus_number(list[i]), bytes(ports, ports + depth), libusb_get_device_address(list[i])});
    }
    // Listed in the scenario's order; addresses from 2 on each bus.
    EXPECT_EQ(found, (std::vector<where>{{2, {1, 4, 3}, 2}, {1, {2}, 2}, {1, {5}, 3}}));
    // FAR's path has three ports, so a buffer for two is refused rather than filled with part of
    // the path.
    std::uint8_t too_short[2];
    EXPECT_EQ(libusb_get_port_numbers(list[0], too_short, 2), LIBUSB_ERROR_OVERFLOW);
    libusb_free_device_list(list, 1);
}

TEST_F(standin_usb, lets_one_handle_at_a_time_claim_the_interface)
{
    libusb_device_handle *other = nullptr;
    // A second handle on the device that the fixture has already claimed, as another program would
    // have it.
    ASSERT_EQ(libusb_open(libusb_get_device(handle_), &other), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_claim_interface(other, 0), LIBUSB_ERROR_BUSY);
    // An FT232H has interface 0 alone, so 1 is unknown rather than busy.
    EXPECT_EQ(libusb_claim_interface(handle_, 1), LIBUSB_ERROR_NOT_FOUND);
    ASSERT_EQ(libusb_release_interface(handle_, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_claim_interface(other, 0), LIBUSB_SUCCESS);
    // A handle can release only what it holds itself. The interface is claimed at this point, but
    // by the other handle.
    EXPECT_EQ(libusb_release_interface(handle_, 0), LIBUSB_ERROR_NOT_FOUND);
    libusb_close(other);
    // Closing the holder frees the interface.
    EXPECT_EQ(libusb_claim_interface(handle_, 0), LIBUSB_SUCCESS);
}

// ftdi_sio as a Linux host has it: holding each interface of a device just
// attached, refusing a claim until detached, attached again only to an
// interface nobody claims, and detached and attached around a claim by a
// handle that asked for that. The host record keeps each step.
TEST_F(standin_usb, keeps_the_serial_driver_until_it_is_detached_and_takes_it_back)
{
    attach("device");
    libusb_device **list = nullptr;
    ASSERT_GE(libusb_get_device_list(context_, &list), 1);
    libusb_device_handle *host = nullptr;
    ASSERT_EQ(libusb_open(list[0], &host), LIBUSB_SUCCESS);
    libusb_free_device_list(list, 1);

    EXPECT_EQ(libusb_kernel_driver_active(host, 0), 1);
    EXPECT_EQ(libusb_claim_interface(host, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_attach_kernel_driver(host, 0), LIBUSB_ERROR_BUSY);
    ASSERT_EQ(libusb_detach_kernel_driver(host, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_detach_kernel_driver(host, 0), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(libusb_kernel_driver_active(host, 0), 0);
    ASSERT_EQ(libusb_claim_interface(host, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_attach_kernel_driver(host, 0), LIBUSB_ERROR_BUSY);
    ASSERT_EQ(libusb_release_interface(host, 0), LIBUSB_SUCCESS);
    ASSERT_EQ(libusb_attach_kernel_driver(host, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_kernel_driver_active(host, 0), 1);

    ASSERT_EQ(libusb_set_auto_detach_kernel_driver(host, 1), LIBUSB_SUCCESS);
    ASSERT_EQ(libusb_claim_interface(host, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_kernel_driver_active(host, 0), 0);
    ASSERT_EQ(libusb_release_interface(host, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_kernel_driver_active(host, 0), 1);
    libusb_close(host);

    const std::string device = "device 0 (0403:6014): ";
    EXPECT_EQ(emu::emulated_bus::instance().host_record(),
              (std::vector<std::string>{
                  device + "open", device + "detach ftdi_sio from interface 0", device + "claim interface 0",
                  device + "release interface 0", device + "attach ftdi_sio to interface 0",
                  device + "detach ftdi_sio and claim interface 0", device + "release interface 0",
                  device + "attach ftdi_sio to interface 0", device + "close"}));
}

// A claim with auto-detach on, as Linux's libusb makes it: one step that lets
// ftdi_sio go and claims, refused with nothing changed while another handle
// holds the interface; its release attaches ftdi_sio whether or not the claim
// found it bound. Each case: how the interface is found, the claim, what
// holds it then, and the host record of the claim and the release.
struct auto_claim_case {
    const char *name;
    bool driver_bound;   // ftdi_sio holds the interface when the claim comes
    bool other_holds;    // another handle claimed it (ftdi_sio detached for that)
    bool auto_detach;    // the claiming handle asked for auto-detach
    int claim_result;    // libusb_claim_interface
    int driver_after;    // libusb_kernel_driver_active after the claim
    bool claimer_holds;  // the claiming handle holds the interface after the claim
    int driver_released; // libusb_kernel_driver_active after its release, or after the other's release
    std::vector<std::string> record;
};

void PrintTo(const auto_claim_case &c, std::ostream *out)
{
    *out << c.name;
}

class auto_detach_claim : public standin_usb, public ::testing::WithParamInterface<auto_claim_case> {};

TEST_P(auto_detach_claim, takes_the_interface_whole_or_leaves_it_as_found)
{
    const auto_claim_case &c = GetParam();
    attach("device");
    emu::emulated_bus &bus = emu::emulated_bus::instance();
    libusb_device_handle *other = open_first();
    libusb_device_handle *claimer = open_first();
    ASSERT_TRUE(other != nullptr && claimer != nullptr);
    if (!c.driver_bound || c.other_holds) {
        ASSERT_EQ(libusb_detach_kernel_driver(other, 0), LIBUSB_SUCCESS);
    }
    if (c.other_holds) {
        ASSERT_EQ(libusb_claim_interface(other, 0), LIBUSB_SUCCESS);
    }
    const std::size_t before = bus.host_record().size();

    ASSERT_EQ(libusb_set_auto_detach_kernel_driver(claimer, c.auto_detach ? 1 : 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_claim_interface(claimer, 0), c.claim_result);
    EXPECT_EQ(libusb_kernel_driver_active(claimer, 0), c.driver_after);
    EXPECT_EQ(bus.claim(0).holder[0], c.claimer_holds ? static_cast<const void *>(claimer)
                                      : c.other_holds ? static_cast<const void *>(other)
                                                      : nullptr);
    EXPECT_EQ(libusb_release_interface(claimer, 0), c.claimer_holds ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND);
    if (c.other_holds) {
        // The holder ends as a run of the program does: released with
        // auto-detach on, which gives the interface back to ftdi_sio.
        ASSERT_EQ(libusb_set_auto_detach_kernel_driver(other, 1), LIBUSB_SUCCESS);
        ASSERT_EQ(libusb_release_interface(other, 0), LIBUSB_SUCCESS);
    }
    EXPECT_EQ(libusb_kernel_driver_active(claimer, 0), c.driver_released);
    libusb_close(claimer);
    libusb_close(other);

    const std::vector<std::string> &all = bus.host_record();
    ASSERT_GE(all.size(), before + 2);
    // The two closes come last.
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end() - 2), c.record);
}

const std::string device_0 = "device 0 (0403:6014): ";

INSTANTIATE_TEST_SUITE_P(
    cases, auto_detach_claim,
    ::testing::Values(auto_claim_case{"driver_bound",
                                      true,
                                      false,
                                      true,
                                      LIBUSB_SUCCESS,
                                      0,
                                      true,
                                      1,
                                      {device_0 + "detach ftdi_sio and claim interface 0",
                                       device_0 + "release interface 0", device_0 + "attach ftdi_sio to interface 0"}},
                      // An interface found with no driver (a run before ended by a signal)
                      // goes to ftdi_sio at the release all the same.
                      auto_claim_case{"no_driver_bound",
                                      false,
                                      false,
                                      true,
                                      LIBUSB_SUCCESS,
                                      0,
                                      true,
                                      1,
                                      {device_0 + "claim interface 0", device_0 + "release interface 0",
                                       device_0 + "attach ftdi_sio to interface 0"}},
                      // Two runs at once: the second finds the first's claim and changes
                      // nothing; the first's release brings ftdi_sio back.
                      auto_claim_case{"claimed_by_another_handle",
                                      true,
                                      true,
                                      true,
                                      LIBUSB_ERROR_BUSY,
                                      0,
                                      false,
                                      1,
                                      {device_0 + "release interface 0", device_0 + "attach ftdi_sio to interface 0"}},
                      auto_claim_case{
                          "driver_bound_without_auto_detach", true, false, false, LIBUSB_ERROR_BUSY, 1, false, 1, {}},
                      auto_claim_case{"no_driver_without_auto_detach",
                                      false,
                                      false,
                                      false,
                                      LIBUSB_SUCCESS,
                                      0,
                                      true,
                                      0,
                                      {device_0 + "claim interface 0", device_0 + "release interface 0"}}),
    [](const ::testing::TestParamInfo<auto_claim_case> &info) { return std::string(info.param.name); });

// A bulk transfer by a handle that has not claimed the interface, as usbfs
// takes it: on an unconfigured device, or while ftdi_sio or another handle
// holds the interface, refused (libusb's I/O error, the transfer never on
// the bus); on a free interface of a configured device, the interface
// claimed for the handle there and then. Each case: how the interface is
// found, the result of a synchronous OUT and IN and of an asynchronous
// submission of each, who holds the interface after, and the host record.
struct unclaimed_transfer_case {
    const char *name;
    bool detach;       // ftdi_sio detached first
    bool other_claims; // another handle claims the interface (ftdi_sio detached for it)
    bool unconfigure;  // the device unconfigured (libusb_set_configuration -1)
    bool claim;        // the handle claims the interface itself
    int result;        // of every transfer
    bool holds_after;  // the handle holds the interface after them
    std::vector<std::string> record;
};

void PrintTo(const unclaimed_transfer_case &c, std::ostream *out)
{
    *out << c.name;
}

class standin_transfer_rule : public standin_usb, public ::testing::WithParamInterface<unclaimed_transfer_case> {};

TEST_P(standin_transfer_rule, follows_the_claim_as_usbfs_does)
{
    const unclaimed_transfer_case &c = GetParam();
    attach("device");
    emu::emulated_bus &bus = emu::emulated_bus::instance();
    libusb_device_handle *host = open_first();
    libusb_device_handle *other = open_first();
    ASSERT_TRUE(host != nullptr && other != nullptr);
    // Vendor requests go to the device whoever holds the interface.
    ASSERT_EQ(libusb_control_transfer(host, vendor_out, 0x0B, 0x0200, 1, nullptr, 0, 1000), 0);
    if (c.detach || c.other_claims) {
        ASSERT_EQ(libusb_detach_kernel_driver(host, 0), LIBUSB_SUCCESS);
    }
    if (c.other_claims) {
        ASSERT_EQ(libusb_claim_interface(other, 0), LIBUSB_SUCCESS);
    }
    if (c.unconfigure) {
        ASSERT_EQ(libusb_set_configuration(host, -1), LIBUSB_SUCCESS);
    }
    if (c.claim) {
        ASSERT_EQ(libusb_claim_interface(host, 0), LIBUSB_SUCCESS);
    }
    const std::size_t before = bus.host_record().size();

    // The bad-command probe: an MPSSE that takes it echoes it.
    bytes probe = {0xAA};
    int sent = -1;
    EXPECT_EQ(libusb_bulk_transfer(host, endpoint_out, probe.data(), 1, &sent, 1000), c.result);
    EXPECT_EQ(sent, c.result == LIBUSB_SUCCESS ? 1 : 0);
    bytes in(512);
    int got = -1;
    EXPECT_EQ(libusb_bulk_transfer(host, endpoint_in, in.data(), 512, &got, 100), c.result);
    in.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    EXPECT_EQ(in, c.result == LIBUSB_SUCCESS ? packet({0xFA, 0xAA}) : bytes());
    for (unsigned char endpoint : {endpoint_out, endpoint_in}) {
        libusb_transfer *t = libusb_alloc_transfer(0);
        bytes buffer = endpoint == endpoint_in ? bytes(512) : bytes{0xAA};
        libusb_fill_bulk_transfer(t, host, endpoint, buffer.data(), static_cast<int>(buffer.size()), nullptr, nullptr,
                                  100);
        EXPECT_EQ(libusb_submit_transfer(t), c.result) << "endpoint " << int(endpoint);
        libusb_free_transfer(t);
    }
    EXPECT_EQ(bus.claim(0).holder[0] == host, c.holds_after);
    EXPECT_EQ(std::vector<std::string>(bus.host_record().begin() + static_cast<std::ptrdiff_t>(before),
                                       bus.host_record().end()),
              c.record);

    if (c.result != LIBUSB_SUCCESS) {
        // Nothing refused reached the chip: claimed as a host should, the
        // handle finds no echo waiting.
        libusb_close(other);
        other = nullptr;
        if (c.unconfigure) {
            ASSERT_EQ(libusb_set_configuration(host, 1), LIBUSB_SUCCESS);
        }
        ASSERT_EQ(libusb_set_auto_detach_kernel_driver(host, 1), LIBUSB_SUCCESS);
        ASSERT_EQ(libusb_claim_interface(host, 0), LIBUSB_SUCCESS);
        bytes after(512);
        ASSERT_EQ(libusb_bulk_transfer(host, endpoint_in, after.data(), 512, &got, 100), LIBUSB_SUCCESS);
        after.resize(static_cast<std::size_t>(got));
        EXPECT_EQ(after, packet({}));
    }
    if (other != nullptr) {
        libusb_close(other);
    }
    libusb_close(host);
}

INSTANTIATE_TEST_SUITE_P(
    cases, standin_transfer_rule,
    ::testing::Values(
        unclaimed_transfer_case{"claimed", true, false, false, true, LIBUSB_SUCCESS, true, {}},
        unclaimed_transfer_case{"free_interface_claimed_by_the_transfer",
                                true,
                                false,
                                false,
                                false,
                                LIBUSB_SUCCESS,
                                true,
                                {device_0 + "claim interface before use 0"}},
        unclaimed_transfer_case{"ftdi_sio_holds_it", false, false, false, false, LIBUSB_ERROR_IO, false, {}},
        unclaimed_transfer_case{"another_handle_holds_it", true, true, false, false, LIBUSB_ERROR_IO, false, {}},
        unclaimed_transfer_case{"unconfigured", true, false, true, false, LIBUSB_ERROR_IO, false, {}}),
    [](const ::testing::TestParamInfo<unclaimed_transfer_case> &info) { return std::string(info.param.name); });

// The configuration as usbfs selects it: refused while ftdi_sio or a handle
// holds any interface, even to select the one in use again; the one in use
// selected again resets in place, and a configuration selected anew brings
// ftdi_sio back to every interface, as the kernel binds its drivers to new
// interfaces.
TEST_F(standin_usb, selects_the_configuration_only_with_every_interface_free)
{
    attach("device chip=ft2232h");
    libusb_device_handle *host = open_first();
    ASSERT_NE(host, nullptr);
    emu::emulated_bus &bus = emu::emulated_bus::instance();

    EXPECT_EQ(libusb_set_configuration(host, 1), LIBUSB_ERROR_BUSY);
    ASSERT_EQ(libusb_detach_kernel_driver(host, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_set_configuration(host, -1), LIBUSB_ERROR_BUSY) << "ftdi_sio still holds interface B";
    ASSERT_EQ(libusb_detach_kernel_driver(host, 1), LIBUSB_SUCCESS);
    ASSERT_EQ(libusb_claim_interface(host, 1), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_set_configuration(host, 1), LIBUSB_ERROR_BUSY);
    ASSERT_EQ(libusb_release_interface(host, 1), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_set_configuration(host, 1), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_kernel_driver_active(host, 0), 0);
    EXPECT_EQ(libusb_set_configuration(host, -1), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_set_configuration(host, 1), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_kernel_driver_active(host, 0), 1);
    EXPECT_EQ(libusb_kernel_driver_active(host, 1), 1);
    libusb_close(host);

    const std::string device = "device 0 (0403:6010): ";
    EXPECT_EQ(bus.host_record(),
              (std::vector<std::string>{device + "open", device + "detach ftdi_sio from interface 0",
                                        device + "detach ftdi_sio from interface 1", device + "claim interface 1",
                                        device + "release interface 1", device + "attach ftdi_sio to interface 0",
                                        device + "attach ftdi_sio to interface 1", device + "close"}));
}

// libusb keeps its own record of what a handle claimed: an interface usbfs
// claimed for a transfer is not in it, and libusb refuses to release it or
// set its alternate setting until the handle claims it itself.
TEST_F(standin_usb, releases_only_what_the_handle_claimed_through_libusb)
{
    attach("device");
    libusb_device_handle *host = open_first();
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(libusb_detach_kernel_driver(host, 0), LIBUSB_SUCCESS);
    unsigned char probe = 0xAA;
    int sent = 0;
    ASSERT_EQ(libusb_bulk_transfer(host, endpoint_out, &probe, 1, &sent, 100), LIBUSB_SUCCESS);

    EXPECT_EQ(libusb_release_interface(host, 0), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(libusb_set_interface_alt_setting(host, 0, 0), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(emu::emulated_bus::instance().claim(0).holder[0], static_cast<const void *>(host));
    ASSERT_EQ(libusb_claim_interface(host, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_set_interface_alt_setting(host, 0, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_release_interface(host, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_release_interface(host, 0), LIBUSB_ERROR_NOT_FOUND);
    libusb_close(host);
}

// ---------------------------------------------------------------------------
// Vendor control requests
// ---------------------------------------------------------------------------

TEST_F(standin_usb, answers_the_reading_requests)
{
    // Request 0x09 sets the latency timer and 0x0A reads it back as one byte.
    ASSERT_EQ(request_out(0x09, 7), 0);
    EXPECT_EQ(request_in(0x0A, 0, 1, 1), bytes({7}));
    EXPECT_EQ(request_in(0x05, 0, 1, 2), bytes({0x32, 0x60}));
    // TMS driven high, TCK and TDI low; TDO undriven in Test-Logic-Reset and
    // the other inputs pulled up.
    enter_mpsse();
    // Command 0x80 takes the pin levels and then the directions: 0x0B makes bits 0, 1 and 3 (TCK,
    // TDI, TMS) outputs, and 0x08 sets TMS alone high.
    write({0x80, 0x08, 0x0B});
    // 0xFC is 1111 1100: bits 0 and 1 are driven low, bit 3 is driven high, and bit 2 (TDO) and
    // bits 4 to 7 read high without being driven.
    EXPECT_EQ(request_in(0x0C, 0, 1, 1), bytes({0xFC}));
}

// ---------------------------------------------------------------------------
// Resets, bulk packets and latency pacing
// ---------------------------------------------------------------------------

// What a USB port reset and the chip's reset request restore, seen through
// the face: both empty the queues; only the port reset brings back the
// power-on mode, latency timer, pins and line settings.
struct reset_case {
    const char *name;
    // Does the reset and returns libusb's result; both kinds give 0 on success.
    std::function<int(libusb_device_handle *)> reset;
    // True expects the power-on values afterwards, false expects what the test set beforehand to
    // have survived.
    bool back_to_power_on;
};

// Test names and failure messages show the case by its name.
void PrintTo(const reset_case &c, std::ostream *out)
{
    *out << c.name;
}

const reset_case reset_cases[] = {
    {"usb_port_reset", [](libusb_device_handle *h) { return libusb_reset_device(h); }, true},
    {"reset_request",
     [](libusb_device_handle *h) { return libusb_control_transfer(h, vendor_out, 0x00, 0, 1, nullptr, 0, 1000); },
     false},
};

class standin_resets : public standin_usb, public ::testing::WithParamInterface<reset_case> {};

TEST_P(standin_resets, restore_what_the_chip_restores)
{
    const reset_case &c = GetParam();
    // Read before any pin is driven, as the reference for a chip back in its power-on state.
    const bytes power_on_pins = request_in(0x0C, 0, 1, 1);
    ASSERT_EQ(request_out(0x03, 0x001A), 0); // 3 MHz / 26
    // Taken from the chip, so the test need not repeat how 3,000,000 / 26 (about 115,385) is
    // rounded.
    const std::uint32_t set_baud = chip().settings().baud_rate;
    // If the rate were still 9600, the last check could not tell a restored setting from one that
    // was kept.
    ASSERT_NE(set_baud, 9600u);
    enter_mpsse();
    ASSERT_EQ(request_out(0x09, 2), 0);
    // TCK, TDI and TMS driven, TMS high; the probe's answer left waiting.
    write({0x80, 0x08, 0x0B, 0xAA});
    const bytes driven_pins = request_in(0x0C, 0, 1, 1);
    // The driven pins must read differently from the power-on ones, or the pin check after the
    // reset would prove nothing.
    ASSERT_NE(driven_pins, power_on_pins);

    ASSERT_EQ(c.reset(handle_), 0);

    // The probe was sent without a flush, so its answer was still queued at the reset. A bare
    // status packet shows that the queue was emptied.
    EXPECT_EQ(read(), packet({}));
    // 16 ms is the power-on latency timer, 2 ms the one set above.
    EXPECT_EQ(request_in(0x0A, 0, 1, 1), bytes({static_cast<std::uint8_t>(c.back_to_power_on ? 16 : 2)}));
    EXPECT_EQ(request_in(0x0C, 0, 1, 1), c.back_to_power_on ? power_on_pins : driven_pins);
    EXPECT_EQ(chip().bit_mode(), c.back_to_power_on ? 0x00 : 0x02);
    EXPECT_EQ(chip().settings().baud_rate, c.back_to_power_on ? 9600u : set_baud);
}

INSTANTIATE_TEST_SUITE_P(kinds, standin_resets, ::testing::ValuesIn(reset_cases),
                         [](const ::testing::TestParamInfo<reset_case> &info) { return info.param.name; });

TEST_F(standin_usb, frames_a_long_reply_in_packets_of_510_data_bytes)
{
    enter_mpsse();
    // The pins are set first, which fixes the level each later 0x81 reads back.
    bytes commands = {0x80, 0x08, 0x0B};
    for (int i = 0; i < 600; ++i) {
        commands.push_back(0x81); // read the low pins: 0xFC each
    }
    commands.push_back(0x87);
    write(commands);
    // The 600 data bytes go as 510 + 90. The first packet is full at 512 bytes, so the transfer
    // runs on into the second, and the short one ends it: 604 bytes from one read.
    EXPECT_EQ(read(), packet(bytes(510, 0xFC)) + packet(bytes(90, 0xFC)));
}

TEST_F(standin_usb, splits_a_packet_over_short_reads_without_losing_bytes)
{
    enter_mpsse();
    write({0x80, 0x08, 0x0B, 0x81, 0x81, 0x81, 0x81, 0x81, 0xAA, 0x87});
    // Seven data bytes wait: five pin readings and the two of the probe's answer. Four bytes of
    // room hold the status and two of them, the next read takes three behind a status of its own,
    // and the last takes the remaining two.
    EXPECT_EQ(read(4), packet({0xFC, 0xFC}));
    EXPECT_EQ(read(5), packet({0xFC, 0xFC, 0xFC}));
    EXPECT_EQ(read(), packet({0xFA, 0xAA}));
}

TEST_F(standin_usb, sends_the_status_alone_when_nothing_waits)
{
    // An idle chip still answers once its latency timer runs out, so the read succeeds with two
    // bytes instead of timing out. Entering MPSSE mode does not change that.
    EXPECT_EQ(read(), packet({}));
    enter_mpsse();
    EXPECT_EQ(read(), packet({}));
}

TEST_F(standin_usb, keeps_a_transfer_waiting_for_the_latency_timer_within_its_timeout)
{
    EXPECT_EQ(read(), packet({}));
    // The timer restarts with each packet: 16 ms before the next status.
    EXPECT_EQ(read(4096, 5, LIBUSB_ERROR_TIMEOUT), bytes());
    // A timeout of 0 means no limit in libusb, so this read waits out the rest of the latency
    // period.
    EXPECT_EQ(read(4096, 0), packet({}));
}

TEST_F(standin_usb, refuses_endpoints_the_chip_lacks)
{
    // 0x83 is an IN endpoint that an FT2232H has for its interface B, and 0x01 is an OUT endpoint
    // no chip here has.
    unsigned char data[8] = {};
    int got = -1;
    EXPECT_EQ(libusb_bulk_transfer(handle_, 0x83, data, 8, &got, 100), LIBUSB_ERROR_IO);
    // The count starts at -1, so a 0 shows that the failed call did set it.
    EXPECT_EQ(got, 0);
    EXPECT_EQ(libusb_bulk_transfer(handle_, 0x01, data, 8, &got, 100), LIBUSB_ERROR_IO);
}

// ---------------------------------------------------------------------------
// Chip kinds and speeds
// ---------------------------------------------------------------------------

struct kind_case {
    const char *name;
    const char *scenario;
    std::uint16_t product_id;
    std::uint16_t bcd_device;
    int speed;
    // Bulk packet size, which follows the speed of the link: 512 at high speed, 64 at full speed.
    std::uint16_t packet_size;
    // Size of endpoint 0, which follows the chip instead: 8 for the FT232R, and 64 for the others
    // even at full speed.
    std::uint8_t control_packet_size;
    const char *product;
    const char *serial;
    std::vector<std::vector<unsigned char>> endpoints; // per interface: IN, OUT
};

void PrintTo(const kind_case &c, std::ostream *out)
{
    *out << c.name;
}

const kind_case kind_cases[] = {
    {"ft232h",
     "device chip=ft232h",
     0x6014,
     0x0900,
     LIBUSB_SPEED_HIGH,
     512,
     64,
     "Single RS232-HS",
     "FT5JTAG1",
     {{0x81, 0x02}}},
    {"ft232h_behind_a_full_speed_hub",
     "device speed=full",
     0x6014,
     0x0900,
     LIBUSB_SPEED_FULL,
     64,
     64,
     "Single RS232-HS",
     "FT5JTAG1",
     {{0x81, 0x02}}},
    {"ft232r",
     "device chip=ft232r",
     0x6001,
     0x0600,
     LIBUSB_SPEED_FULL,
     64,
     8,
     "FT232R USB UART",
     "A5CONS1",
     {{0x81, 0x02}}},
    {"ft2232h",
     "device chip=ft2232h",
     0x6010,
     0x0700,
     LIBUSB_SPEED_HIGH,
     512,
     64,
     "Dual RS232-HS",
     "FT2JTAG1",
     {{0x81, 0x02}, {0x83, 0x04}}},
    {"ft2232h_behind_a_full_speed_hub",
     "device chip=ft2232h speed=full",
     0x6010,
     0x0700,
     LIBUSB_SPEED_FULL,
     64,
     64,
     "Dual RS232-HS",
     "FT2JTAG1",
     {{0x81, 0x02}, {0x83, 0x04}}},
    {"ft4232h",
     "device chip=ft4232h",
     0x6011,
     0x0800,
     LIBUSB_SPEED_HIGH,
     512,
     64,
     "Quad RS232-HS",
     "FT4JTAG1",
     {{0x81, 0x02}, {0x83, 0x04}, {0x85, 0x06}, {0x87, 0x08}}},
};

class standin_kinds : public standin_usb, public ::testing::WithParamInterface<kind_case> {};

TEST_P(standin_kinds, are_described_as_the_chip_is)
{
    const kind_case &c = GetParam();
    open_with(c.scenario);
    libusb_device *device = libusb_get_device(handle_);
    libusb_device_descriptor d{};
    ASSERT_EQ(libusb_get_device_descriptor(device, &d), LIBUSB_SUCCESS);
    EXPECT_EQ(d.idVendor, 0x0403);
    EXPECT_EQ(d.idProduct, c.product_id);
    EXPECT_EQ(d.bcdDevice, c.bcd_device);
    EXPECT_EQ(d.bMaxPacketSize0, c.control_packet_size);
    EXPECT_EQ(libusb_get_device_speed(device), c.speed);
    unsigned char text[64];
    int length = libusb_get_string_descriptor_ascii(handle_, d.iProduct, text, sizeof text);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text), static_cast<std::size_t>(std::max(length, 0))), c.product);
    length = libusb_get_string_descriptor_ascii(handle_, d.iSerialNumber, text, sizeof text);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text), static_cast<std::size_t>(std::max(length, 0))), c.serial);

    libusb_config_descriptor *config = nullptr;
    ASSERT_EQ(libusb_get_config_descriptor(device, 0, &config), LIBUSB_SUCCESS);
    ASSERT_EQ(config->bNumInterfaces, c.endpoints.size());
    for (std::size_t i = 0; i < c.endpoints.size(); ++i) {
        ASSERT_EQ(config->interface[i].num_altsetting, 1);
        const libusb_interface_descriptor &setting = config->interface[i].altsetting[0];
        EXPECT_EQ(setting.bInterfaceNumber, i);
        ASSERT_EQ(setting.bNumEndpoints, 2);
        for (std::size_t e = 0; e < 2; ++e) {
            EXPECT_EQ(setting.endpoint[e].bEndpointAddress, c.endpoints[i][e]) << "interface " << i;
            EXPECT_EQ(setting.endpoint[e].bmAttributes, LIBUSB_TRANSFER_TYPE_BULK);
            EXPECT_EQ(setting.endpoint[e].wMaxPacketSize, c.packet_size);
            EXPECT_EQ(libusb_get_max_packet_size(device, c.endpoints[i][e]), c.packet_size);
        }
    }
    libusb_free_config_descriptor(config);
    // Every interface the chip has can be claimed once ftdi_sio lets it go,
    // and no other.
    for (std::size_t i = 1; i < c.endpoints.size(); ++i) {
        EXPECT_EQ(libusb_kernel_driver_active(handle_, static_cast<int>(i)), 1);
        EXPECT_EQ(libusb_detach_kernel_driver(handle_, static_cast<int>(i)), LIBUSB_SUCCESS);
        EXPECT_EQ(libusb_claim_interface(handle_, static_cast<int>(i)), LIBUSB_SUCCESS);
        EXPECT_EQ(libusb_kernel_driver_active(handle_, static_cast<int>(i)), 0);
    }
    const int beyond = static_cast<int>(c.endpoints.size());
    EXPECT_EQ(libusb_claim_interface(handle_, beyond), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(libusb_kernel_driver_active(handle_, beyond), LIBUSB_ERROR_NOT_FOUND);
    const unsigned char past_the_last = static_cast<unsigned char>(0x81 + 2 * c.endpoints.size());
    EXPECT_EQ(libusb_get_max_packet_size(device, past_the_last), LIBUSB_ERROR_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(chips, standin_kinds, ::testing::ValuesIn(kind_cases),
                         [](const ::testing::TestParamInfo<kind_case> &info) { return info.param.name; });

// Bit mode 0x02 then the bad-command probe: an MPSSE echoes it; the FT232R,
// which has none, takes the mode request as it takes any and sends the bytes
// out as serial data, so only the status comes back.
struct probe_case {
    const char *name;
    const char *scenario;
    bytes answer;
};

void PrintTo(const probe_case &c, std::ostream *out)
{
    *out << c.name;
}

// The FT2232H is asked through the fixture's default port and endpoints, which are those of its
// interface A.
const probe_case probe_cases[] = {
    {"ft232h", "device chip=ft232h", packet({0xFA, 0xAA})},
    {"ft2232h_interface_a", "device chip=ft2232h", packet({0xFA, 0xAA})},
    {"ft232r", "device chip=ft232r", packet({})},
};

class standin_probe : public standin_usb, public ::testing::WithParamInterface<probe_case> {};

TEST_P(standin_probe, is_echoed_only_by_an_mpsse)
{
    open_with(GetParam().scenario);
    enter_mpsse();
    write({0xAA, 0x87});
    EXPECT_EQ(read(), GetParam().answer);
    // The mode reads 0x02 on the FT232R too, so the mode alone does not show whether a chip has an
    // MPSSE; the echo does.
    EXPECT_EQ(chip().bit_mode(), 0x02);
}

INSTANTIATE_TEST_SUITE_P(chips, standin_probe, ::testing::ValuesIn(probe_cases),
                         [](const ::testing::TestParamInfo<probe_case> &info) { return info.param.name; });

// Interface B of an FT2232H: its own port number in requests (2), its own
// endpoints, its own chain (here TDO stuck low, read back from the pins).
TEST_F(standin_usb, an_ft2232h_has_interface_b_apart_from_a)
{
    // What follows the interface item applies to B, so the stuck TDO is on B's chain and A keeps
    // the default one.
    open_with("device chip=ft2232h; interface B; target tdo-low");
    ASSERT_EQ(libusb_detach_kernel_driver(handle_, 1), LIBUSB_SUCCESS);
    ASSERT_EQ(libusb_claim_interface(handle_, 1), LIBUSB_SUCCESS);
    // Taken as the whole device because the chip() helper gives only its default chip, and both
    // are compared here.
    emu::ftdi_usb_device &device = emu::emulated_bus::instance().device(0);
    ASSERT_EQ(request_out(0x09, 5, 2), 0);
    EXPECT_EQ(device.chip(1).latency_timer(), 5);
    EXPECT_EQ(device.chip(0).latency_timer(), 16);
    // Ports are 1 and 2 on this chip, so 3 is refused with a stall.
    EXPECT_EQ(request_out(0x09, 5, 3), LIBUSB_ERROR_PIPE);
    // The bit mode belongs to a port, so both have to be switched to MPSSE.
    ASSERT_EQ(request_out(0x0B, 0x0200, 2), 0);
    ASSERT_EQ(request_out(0x0B, 0x0200, 1), 0);

    // Sets the pins, reads them back once and flushes the answer. The same bytes go to both
    // interfaces, so any difference in the replies comes from their chains.
    bytes pins = {0x80, 0x08, 0x0B, 0x81, 0x87};
    int sent = -1;
    // Called directly because write() sends to interface A's endpoint.
    ASSERT_EQ(libusb_bulk_transfer(handle_, 0x04, pins.data(), static_cast<int>(pins.size()), &sent, 1000),
              LIBUSB_SUCCESS);
    // B answers on 0x83 with TDO low; A, asked nothing, only its status.
    bytes b(64);
    int got = -1;
    ASSERT_EQ(libusb_bulk_transfer(handle_, 0x83, b.data(), 64, &got, 1000), LIBUSB_SUCCESS);
    b.resize(static_cast<std::size_t>(got));
    // 0xF8 is 0xFC with bit 2, the TDO input, cleared.
    EXPECT_EQ(b, packet({0xF8}));
    EXPECT_EQ(read(), packet({}));
    // A's chain is the default one: TDO idles high.
    write(pins);
    EXPECT_EQ(read(), packet({0xFC}));
}

// An FT4232H's four interfaces, each on its own port number (1 to 4) and
// endpoints: A and B have an MPSSE and echo the bad-command probe; C and D,
// serial ports only, store mode 0x02 and send the probe out as serial data,
// so only their status comes back.
TEST_F(standin_usb, an_ft4232h_has_an_mpsse_on_a_and_b_only)
{
    open_with("device chip=ft4232h");
    emu::ftdi_usb_device &device = emu::emulated_bus::instance().device(0);
    const struct {
        std::uint16_t port;
        unsigned char in, out;
        bytes answer;
    } interfaces[] = {{1, 0x81, 0x02, packet({0xFA, 0xAA})},
                      {2, 0x83, 0x04, packet({0xFA, 0xAA})},
                      {3, 0x85, 0x06, packet({})},
                      {4, 0x87, 0x08, packet({})}};
    for (const auto &interface : interfaces) {
        SCOPED_TRACE("port " + std::to_string(interface.port));
        const int number = interface.port - 1;
        if (number > 0) {
            ASSERT_EQ(libusb_detach_kernel_driver(handle_, number), LIBUSB_SUCCESS);
            ASSERT_EQ(libusb_claim_interface(handle_, number), LIBUSB_SUCCESS);
        }
        ASSERT_EQ(request_out(0x0B, 0x0200, interface.port), 0);
        EXPECT_EQ(device.chip(static_cast<std::size_t>(number)).bit_mode(), 0x02);
        bytes probe = {0xAA, 0x87};
        int sent = -1;
        ASSERT_EQ(libusb_bulk_transfer(handle_, interface.out, probe.data(), 2, &sent, 1000), LIBUSB_SUCCESS);
        EXPECT_EQ(sent, 2);
        bytes answer(64);
        int got = -1;
        ASSERT_EQ(libusb_bulk_transfer(handle_, interface.in, answer.data(), 64, &got, 1000), LIBUSB_SUCCESS);
        answer.resize(static_cast<std::size_t>(got));
        EXPECT_EQ(answer, interface.answer);
    }
    EXPECT_EQ(request_out(0x0B, 0x0200, 5), LIBUSB_ERROR_PIPE);
}

// Each interface has its own holder: one handle on A and another on B at
// once, as OpenOCD on channel 1 beside a tool on channel 0; while either is
// held the configuration stays, and closing a handle frees only its own.
TEST_F(standin_usb, an_ft2232h_lets_two_handles_hold_one_interface_each)
{
    open_with("device chip=ft2232h");
    libusb_device_handle *other = nullptr;
    ASSERT_EQ(libusb_open(libusb_get_device(handle_), &other), LIBUSB_SUCCESS);
    // The fixture's handle has held interface A since open_with.
    EXPECT_EQ(libusb_claim_interface(other, 0), LIBUSB_ERROR_BUSY);
    // ftdi_sio holds B until it is detached, as on a Linux host.
    EXPECT_EQ(libusb_claim_interface(other, 1), LIBUSB_ERROR_BUSY);
    ASSERT_EQ(libusb_detach_kernel_driver(other, 1), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_claim_interface(other, 1), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_claim_interface(handle_, 1), LIBUSB_ERROR_BUSY);
    // B is claimed, but by the other handle, so there is nothing for this one to release.
    EXPECT_EQ(libusb_release_interface(handle_, 1), LIBUSB_ERROR_NOT_FOUND);
    ASSERT_EQ(libusb_release_interface(handle_, 0), LIBUSB_SUCCESS);
    // A is free by now; the other handle's claim on B alone is enough to block a change of
    // configuration.
    EXPECT_EQ(libusb_set_configuration(handle_, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_set_interface_alt_setting(other, 1, 0), LIBUSB_SUCCESS);
    // Choosing an alternate setting needs the interface to be claimed by the same handle, even
    // when nobody else holds it.
    EXPECT_EQ(libusb_set_interface_alt_setting(other, 0, 0), LIBUSB_ERROR_NOT_FOUND);
    libusb_close(other);
    // Closing the other handle freed B. The driver stays detached, since no handle asked for it to
    // be put back, so the claim succeeds directly.
    EXPECT_EQ(libusb_claim_interface(handle_, 1), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_claim_interface(handle_, 0), LIBUSB_SUCCESS);
}

// ---------------------------------------------------------------------------
// Asynchronous transfers
// ---------------------------------------------------------------------------

struct completion {
    // Filled by record_completion, one entry in each vector per call, so equal positions belong to
    // the same completion. Several transfers may share one record, which then also shows their
    // order.
    int calls = 0;
    int resubmit = 0; // times the callback submits the transfer again
    std::vector<int> statuses;
    std::vector<bytes> data;
    std::vector<emu::nanoseconds> at; // on the bus's clock
};

// Runs inside libusb's event handling. The transfer's user_data must point to a completion that
// lives until the transfer has ended.
void LIBUSB_CALL record_completion(libusb_transfer *transfer)
{
    auto *seen = static_cast<completion *>(transfer->user_data);
    ++seen->calls;
    seen->statuses.push_back(transfer->status);
    // Copied now, because a resubmitted transfer writes into the same buffer again. Only the bytes
    // that arrived are taken.
    seen->data.emplace_back(transfer->buffer, transfer->buffer + transfer->actual_length);
    seen->at.push_back(emu::emulated_bus::instance().time().now());
    // Counting down before the submission bounds the chain: a start value of 2 gives three calls
    // in all.
    if (seen->resubmit > 0) {
        --seen->resubmit;
        EXPECT_EQ(libusb_submit_transfer(transfer), LIBUSB_SUCCESS);
    }
}

class standin_async : public standin_usb {
  protected:
    void TearDown() override
    {
        for (libusb_transfer *t : transfers_) {
            libusb_free_transfer(t);
        }
        transfers_.clear();
        standin_usb::TearDown();
    }

    // Prepares a transfer but does not submit it. The buffer and the completion are used by
    // address and so must outlive the transfer; the transfer itself belongs to transfers_ and is
    // freed in TearDown. A timeout of 0 sets no limit.
    libusb_transfer *bulk(unsigned char endpoint, bytes &buffer, completion &seen, unsigned timeout = 0)
    {
        libusb_transfer *t = libusb_alloc_transfer(0);
        transfers_.push_back(t);
        libusb_fill_bulk_transfer(t, handle_, endpoint, buffer.data(), static_cast<int>(buffer.size()),
                                  record_completion, &seen, timeout);
        return t;
    }

    // Handles events until `seen` has `calls` completions (or a minute of
    // emulated time went by).
    void handle_until(const completion &seen, int calls)
    {
        // Each round waits 100 ms at most, so a completion that never comes ends the loop after
        // 1000 rounds instead of hanging the test. The caller's own checks then show what is
        // missing.
        for (int round = 0; round < 1000 && seen.calls < calls; ++round) {
            timeval tv = {0, 100000};
            ASSERT_EQ(libusb_handle_events_timeout_completed(context_, &tv, nullptr), LIBUSB_SUCCESS);
        }
    }

    // Kept in the order they were made, so a test can name its first transfer as transfers_[0].
    std::vector<libusb_transfer *> transfers_;
};

TEST_F(standin_async, completes_inside_event_handling_with_the_reply)
{
    enter_mpsse();
    bytes in_buffer(4096);
    bytes out_buffer = {0xAA, 0x87};
    completion in_seen;
    completion out_seen;
    // The IN request goes out before the bytes that cause its answer, as a host library that keeps
    // a read pending would do.
    ASSERT_EQ(libusb_submit_transfer(bulk(endpoint_in, in_buffer, in_seen)), LIBUSB_SUCCESS);
    ASSERT_EQ(libusb_submit_transfer(bulk(endpoint_out, out_buffer, out_seen)), LIBUSB_SUCCESS);
    // Submitting never calls back by itself; completions are delivered while events are handled.
    EXPECT_EQ(in_seen.calls + out_seen.calls, 0);

    handle_until(in_seen, 1);
    handle_until(out_seen, 1);
    EXPECT_EQ(out_seen.statuses, std::vector<int>({LIBUSB_TRANSFER_COMPLETED}));
    EXPECT_EQ(out_seen.data, std::vector<bytes>({out_buffer}));
    EXPECT_EQ(in_seen.statuses, std::vector<int>({LIBUSB_TRANSFER_COMPLETED}));
    EXPECT_EQ(in_seen.data, std::vector<bytes>({packet({0xFA, 0xAA})}));
}

TEST_F(standin_async, lets_a_callback_resubmit_its_transfer)
{
    bytes in_buffer(512);
    completion seen;
    // Two resubmissions after the first submission make the three completions awaited below.
    seen.resubmit = 2;
    ASSERT_EQ(libusb_submit_transfer(bulk(endpoint_in, in_buffer, seen)), LIBUSB_SUCCESS);
    handle_until(seen, 3);
    EXPECT_EQ(seen.calls, 3);
    EXPECT_EQ(seen.data, std::vector<bytes>(3, packet({})));
    // The last completion did not resubmit: nothing is pending any more.
    EXPECT_EQ(libusb_cancel_transfer(transfers_[0]), LIBUSB_ERROR_NOT_FOUND);
}

TEST_F(standin_async, ends_a_cancelled_transfer_as_cancelled)
{
    bytes in_buffer(512);
    completion seen;
    libusb_transfer *t = bulk(endpoint_in, in_buffer, seen);
    ASSERT_EQ(libusb_submit_transfer(t), LIBUSB_SUCCESS);
    // A transfer that is still pending cannot be submitted a second time.
    EXPECT_EQ(libusb_submit_transfer(t), LIBUSB_ERROR_BUSY);
    // Success here means the cancellation was accepted. The transfer ends when its callback has
    // run with the cancelled status, so events must still be handled.
    ASSERT_EQ(libusb_cancel_transfer(t), LIBUSB_SUCCESS);
    handle_until(seen, 1);
    EXPECT_EQ(seen.statuses, std::vector<int>({LIBUSB_TRANSFER_CANCELLED}));
    EXPECT_EQ(libusb_cancel_transfer(t), LIBUSB_ERROR_NOT_FOUND);
}

TEST_F(standin_async, times_out_a_transfer_the_chip_leaves_unanswered)
{
    // A latency period of 255 ms is far longer than the 20 ms timeout below, so the status packet
    // cannot arrive in time.
    ASSERT_EQ(request_out(0x09, 255), 0);
    // Takes one status packet, which restarts the latency timer and puts the next a full 255 ms
    // away.
    EXPECT_EQ(read(), packet({}));
    bytes in_buffer(512);
    completion seen;
    ASSERT_EQ(libusb_submit_transfer(bulk(endpoint_in, in_buffer, seen, 20)), LIBUSB_SUCCESS);
    handle_until(seen, 1);
    EXPECT_EQ(seen.statuses, std::vector<int>({LIBUSB_TRANSFER_TIMED_OUT}));
    EXPECT_EQ(seen.data, std::vector<bytes>({bytes()}));
}

TEST_F(standin_async, carries_control_requests)
{
    ASSERT_EQ(request_out(0x09, 9), 0);
    // An asynchronous control transfer keeps its 8 setup bytes and its data in one buffer, here
    // with one byte for the reply.
    bytes buffer(LIBUSB_CONTROL_SETUP_SIZE + 1);
    libusb_fill_control_setup(buffer.data(), vendor_in, 0x0A, 0, 1, 1);
    completion seen;
    libusb_transfer *t = libusb_alloc_transfer(0);
    transfers_.push_back(t);
    libusb_fill_control_transfer(t, handle_, buffer.data(), record_completion, &seen, 1000);
    ASSERT_EQ(libusb_submit_transfer(t), LIBUSB_SUCCESS);
    handle_until(seen, 1);
    EXPECT_EQ(seen.statuses, std::vector<int>({LIBUSB_TRANSFER_COMPLETED}));
    // The length counts the data stage without the setup bytes, so the reply has to be taken
    // through the accessor below and not from the start of the buffer.
    ASSERT_EQ(t->actual_length, 1);
    EXPECT_EQ(libusb_control_transfer_get_data(t)[0], 9);
}

// A clock that moves on by itself: each look at it is `step` later than the
// one before, as real time is. On the virtual clock every look within one
// pass of the event handling sees the same instant; on this one the chip can
// release bytes between the looks at two transfers of one pass, as on real
// time. A sleep jumps ahead.
class stepping_clock final : public emu::clock {
  public:
    explicit stepping_clock(emu::nanoseconds step) : step_(step) {}
    emu::nanoseconds now() override { return now_ += step_; }
    void sleep_for(emu::nanoseconds duration) override { now_ += duration; }

  private:
    emu::nanoseconds step_;
    emu::nanoseconds now_ = 0;
};

// Two bulk INs queued on one endpoint, and a reply of two full packets and a
// short one, looped back at 1 MHz: the first packet is out when both are
// submitted, the second comes 4 ms later, the short one (flushed by a
// send-immediate) 0.8 ms after it, all within the 16 ms latency period. The
// first transfer takes all three, and the second is left the status alone,
// wherever in a pass of the event handling the second packet is released:
// each start puts the passes a step later after the write than the one
// before, so that over the starts the release falls at every place in a
// pass, between the looks at the two transfers among them.
TEST_F(standin_async, serves_the_transfers_queued_on_one_endpoint_in_order)
{
    constexpr emu::nanoseconds step = emu::microseconds(1);
    constexpr std::size_t reply_length = 510 * 2 + 100;
    bytes sent(reply_length);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    }
    // Loopback on; a 60 MHz base clock divided by 2 * (29 + 1); TDI an
    // output; the bytes clocked out and in; send immediate.
    bytes command = {0x84,
                     0x8A,
                     0x86,
                     29,
                     0,
                     0x80,
                     0x08,
                     0x0B,
                     0x31,
                     static_cast<std::uint8_t>((reply_length - 1) & 0xFF),
                     static_cast<std::uint8_t>((reply_length - 1) >> 8)};
    command.insert(command.end(), sent.begin(), sent.end());
    command.push_back(0x87);
    const std::vector<bytes> expected = {packet(bytes(sent.begin(), sent.begin() + 510)) +
                                             packet(bytes(sent.begin() + 510, sent.begin() + 1020)) +
                                             packet(bytes(sent.begin() + 1020, sent.end())),
                                         packet({})};

    std::vector<int> out_of_order;
    for (int start = 0; start < 64; ++start) {
        open_with("", std::make_unique<stepping_clock>(step));
        enter_mpsse();
        write(command);
        emu::emulated_bus::instance().time().sleep_for(emu::milliseconds(5) + start * step);
        bytes first_buffer(4096);
        bytes second_buffer(4096);
        completion seen;
        ASSERT_EQ(libusb_submit_transfer(bulk(endpoint_in, first_buffer, seen)), LIBUSB_SUCCESS);
        ASSERT_EQ(libusb_submit_transfer(bulk(endpoint_in, second_buffer, seen)), LIBUSB_SUCCESS);
        for (int pass = 0; pass < 100000 && seen.calls < 2; ++pass) {
            timeval none = {0, 0};
            ASSERT_EQ(libusb_handle_events_timeout_completed(context_, &none, nullptr), LIBUSB_SUCCESS);
        }
        ASSERT_EQ(seen.statuses, std::vector<int>(2, LIBUSB_TRANSFER_COMPLETED)) << "start " << start;
        if (seen.data != expected) {
            out_of_order.push_back(start);
        }
    }
    EXPECT_EQ(out_of_order, std::vector<int>()) << "the starts, in steps, at which the packets came otherwise";
}

// ---------------------------------------------------------------------------
// The bus model
// ---------------------------------------------------------------------------

constexpr emu::nanoseconds transfer_time = emu::microseconds(125);

emu::nanoseconds bus_now()
{
    return emu::emulated_bus::instance().time().now();
}

// Copies the counts while holding the bus's lock, so the figures belong to one moment.
emu::transfer_counts bus_counts()
{
    emu::emulated_bus &bus = emu::emulated_bus::instance();
    std::lock_guard<std::mutex> held(bus.lock());
    return bus.counts();
}

// With the model on, on the virtual clock: what each transfer costs in bus
// time is exact.
class standin_bus : public standin_async {
  protected:
    // Replaces the base SetUp, so the device is opened once, with the bus model on. The 125 here
    // must match transfer_time. Opening and entering MPSSE mode already use the bus, so tests
    // measure time and totals as differences.
    void SetUp() override
    {
        open_with("bus transfer_us=125");
        enter_mpsse();
    }

    // Lets `duration` of bus time go by with nothing on the bus.
    void idle(emu::nanoseconds duration)
    {
        // Nanoseconds become microseconds, so 5 ms turns into 5000. The whole duration goes in the
        // microseconds field, which must stay below one second. With nothing pending, event
        // handling waits it out and moves the virtual clock on.
        timeval tv = {0, static_cast<suseconds_t>(duration / 1000)};
        ASSERT_EQ(libusb_handle_events_timeout_completed(context_, &tv, nullptr), LIBUSB_SUCCESS);
    }
};

TEST_F(standin_bus, each_synchronous_transfer_blocks_for_its_bus_time)
{
    emu::nanoseconds started = bus_now();
    ASSERT_EQ(request_out(0x09, 2), 0);
    // Exact equality works because only the emulation moves the virtual clock.
    EXPECT_EQ(bus_now() - started, transfer_time) << "control";

    started = bus_now();
    write({0xAA, 0x87});
    EXPECT_EQ(bus_now() - started, transfer_time) << "bulk OUT";

    // The reply is there at once: only the bus time is waited for.
    started = bus_now();
    EXPECT_EQ(read(), packet({0xFA, 0xAA}));
    // The flush command made the answer ready, so the 2 ms latency timer set above adds nothing to
    // the 125 microseconds.
    EXPECT_EQ(bus_now() - started, transfer_time) << "bulk IN with data";
}

struct empty_in_case {
    const char *name;
    const char *scenario;
    // Zero means the answer costs no emulated time at all.
    emu::nanoseconds answered_after; // from the request
};

void PrintTo(const empty_in_case &c, std::ostream *out)
{
    *out << c.name;
}

class standin_empty_in : public standin_async, public ::testing::WithParamInterface<empty_in_case> {};

// Long after the chip's last packet, a bulk IN it has nothing for: without
// the model the status goes at once (the latency timer ran out long ago);
// with it the request waits a whole latency period (16 ms after power-on).
TEST_P(standin_empty_in, is_answered_by_the_status_alone)
{
    open_with(GetParam().scenario);
    EXPECT_EQ(read(), packet({}));
    // 100 ms is well past the 16 ms latency timer, so the timer has run out before the measured
    // read begins.
    timeval tv = {0, 100000};
    ASSERT_EQ(libusb_handle_events_timeout_completed(context_, &tv, nullptr), LIBUSB_SUCCESS);
    const emu::nanoseconds started = bus_now();
    EXPECT_EQ(read(), packet({}));
    EXPECT_EQ(bus_now() - started, GetParam().answered_after);
}

INSTANTIATE_TEST_SUITE_P(models, standin_empty_in,
                         ::testing::Values(empty_in_case{"bus_model_off", "", 0},
                                           empty_in_case{"bus_model_on", "bus transfer_us=125", emu::milliseconds(16)}),
                         [](const ::testing::TestParamInfo<empty_in_case> &info) {
                             return std::string(info.param.name);
                         });

// Two IN transfers on the bus of a silent chip: each is held a latency period,
// one after the other, and completes through the event handling then.
TEST_F(standin_bus, asynchronous_empty_ins_complete_a_latency_period_apart)
{
    ASSERT_EQ(request_out(0x09, 1), 0);
    // Lets the 1 ms timer run out first, so the waits below are counted from the requests and not
    // from the chip's last packet.
    idle(emu::milliseconds(5));
    bytes first_buffer(4096);
    bytes second_buffer(4096);
    completion seen;
    const emu::nanoseconds started = bus_now();
    ASSERT_EQ(libusb_submit_transfer(bulk(endpoint_in, first_buffer, seen)), LIBUSB_SUCCESS);
    ASSERT_EQ(libusb_submit_transfer(bulk(endpoint_in, second_buffer, seen)), LIBUSB_SUCCESS);
    // A zero timeout handles what is ready without letting time pass, which shows that neither
    // transfer was answered at once.
    timeval none = {0, 0};
    ASSERT_EQ(libusb_handle_events_timeout_completed(context_, &none, nullptr), LIBUSB_SUCCESS);
    EXPECT_EQ(seen.calls, 0);
    handle_until(seen, 2);
    EXPECT_EQ(seen.data, std::vector<bytes>(2, packet({})));
    // The second transfer's period begins when the first completes, giving 1 ms and 2 ms after the
    // start. Both would show 1 ms if they were held side by side.
    EXPECT_EQ(seen.at, (std::vector<emu::nanoseconds>{started + emu::milliseconds(1), started + emu::milliseconds(2)}));
}

TEST_F(standin_bus, an_asynchronous_out_completes_after_its_bus_time)
{
    bytes out_buffer = {0xAA, 0x87};
    completion seen;
    const emu::nanoseconds started = bus_now();
    ASSERT_EQ(libusb_submit_transfer(bulk(endpoint_out, out_buffer, seen)), LIBUSB_SUCCESS);
    timeval none = {0, 0};
    ASSERT_EQ(libusb_handle_events_timeout_completed(context_, &none, nullptr), LIBUSB_SUCCESS);
    EXPECT_EQ(seen.calls, 0);
    handle_until(seen, 1);
    EXPECT_EQ(seen.statuses, std::vector<int>({LIBUSB_TRANSFER_COMPLETED}));
    // The time is recorded in the callback, so it shows when the transfer completed and not when
    // the test next looked.
    EXPECT_EQ(seen.at, std::vector<emu::nanoseconds>({started + transfer_time}));
    // The chip had the bytes at the submission: the reply is waiting.
    EXPECT_EQ(read(), packet({0xFA, 0xAA}));
}

// The counts by kind, and a transfer left on the bus when its handle closes
// counted as dropped.
TEST_F(standin_bus, counts_transfers_by_kind)
{
    // The requests made in SetUp have been counted already, so the totals below are compared with
    // this snapshot.
    const emu::transfer_counts before = bus_counts();
    ASSERT_EQ(request_out(0x09, 1), 0);
    write({0xAA, 0x87});
    EXPECT_EQ(read(), packet({0xFA, 0xAA}));
    bytes in_buffer(512);
    completion seen;
    libusb_transfer *t = bulk(endpoint_in, in_buffer, seen);
    ASSERT_EQ(libusb_submit_transfer(t), LIBUSB_SUCCESS);
    ASSERT_EQ(libusb_cancel_transfer(t), LIBUSB_SUCCESS);
    // The cancelled transfer must be finished through its callback before it can be submitted
    // again.
    handle_until(seen, 1);
    ASSERT_EQ(libusb_submit_transfer(t), LIBUSB_SUCCESS);
    emu::transfer_counts counts = bus_counts();
    EXPECT_EQ(counts.control - before.control, 1u);
    EXPECT_EQ(counts.bulk_out - before.bulk_out, 1u);
    EXPECT_EQ(counts.bulk_in_sync - before.bulk_in_sync, 1u);
    // Both submissions count, the cancelled one too.
    EXPECT_EQ(counts.bulk_in_async - before.bulk_in_async, 2u);
    // The number on the bus at this moment rather than a running total, so it needs no earlier
    // value taken off.
    EXPECT_EQ(counts.pending, 1u);
    EXPECT_EQ(counts.dropped, 0u);

    libusb_release_interface(handle_, 0);
    libusb_close(handle_);
    // Keeps TearDown from releasing and closing the handle again.
    handle_ = nullptr;
    counts = bus_counts();
    EXPECT_EQ(counts.pending, 0u);
    EXPECT_EQ(counts.dropped, 1u);
    // The one call came from the cancellation earlier.
    EXPECT_EQ(seen.calls, 1) << "no callback for a dropped transfer";
}

// Pulled out: what is on the bus ends with "no device", nothing new can
// start, and the device is no longer listed.
TEST_F(standin_bus, an_unplugged_device_ends_its_transfers)
{
    // With a 255 ms latency period the IN transfer is still on the bus when the device is pulled
    // out, instead of having ended with a status packet.
    ASSERT_EQ(request_out(0x09, 255), 0);
    bytes in_buffer(512);
    completion seen;
    ASSERT_EQ(libusb_submit_transfer(bulk(endpoint_in, in_buffer, seen)), LIBUSB_SUCCESS);
    emu::emulated_bus::instance().unplug(0);
    handle_until(seen, 1);
    EXPECT_EQ(seen.statuses, std::vector<int>({LIBUSB_TRANSFER_NO_DEVICE}));
    // The handle stays open after the unplugging, and requests through it fail with an error of
    // their own instead of a stall or a timeout.
    EXPECT_EQ(request_out(0x09, 1), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(libusb_submit_transfer(transfers_[0]), LIBUSB_ERROR_NO_DEVICE);
    libusb_device **list = nullptr;
    EXPECT_EQ(libusb_get_device_list(context_, &list), 0);
    // A list of no devices is still allocated and has to be freed.
    libusb_free_device_list(list, 1);
}

} // namespace
