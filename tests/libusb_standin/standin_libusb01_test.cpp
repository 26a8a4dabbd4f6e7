// The stand-in libusb in-process, over its libusb-0.1 API: the structures a
// 0.1 caller walks itself, the handle's leading file descriptor, strings,
// control and bulk transfers, and the negative-errno convention.
#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulated_bus.h"
#include "libusb01_abi.h"
#include "scenario.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Gives each test a freshly attached bus, with the first device open in handle_ and its serial
// driver detached from interface 0. Tests that need other devices call open_with again.
class standin_usb01 : public ::testing::Test {
  protected:
    void SetUp() override { open_with(""); }

    void TearDown() override
    {
        if (handle_ != nullptr) {
            usb_close(handle_);
            // Cleared because TearDown runs more than once: open_with calls it before opening
            // anew, and GoogleTest calls it at the end.
            handle_ = nullptr;
        }
    }

    void open_with(const std::string &text)
    {
        // SetUp has already opened a handle when a test calls this again, so the old one is closed
        // before the bus is set up afresh.
        TearDown();
        emu::scenario s;
        std::string error;
        // The line break ends the test's own text, which comes without one, so the clock setting
        // stands as a separate statement.
        ASSERT_TRUE(emu::parse_scenario(text + "\nclock virtual", s, error)) << error;
        emu::emulated_bus::instance().attach(s);
        // The 0.1 API fills its lists in this order: initialise, find the busses, then find the
        // devices on them. The scenario has to be attached before, or the search would not see its
        // devices.
        usb_init();
        usb_find_busses();
        device_count_ = usb_find_devices();
        ASSERT_NE(usb_get_busses(), nullptr);
        // The first device of the first bus. Tests with several devices or busses walk on from
        // here and open the others themselves.
        device_ = usb_get_busses()->devices;
        ASSERT_NE(device_, nullptr);
        handle_ = usb_open(device_);
        ASSERT_NE(handle_, nullptr);
        // ftdi_sio holds the interface until it is detached, as on a Linux host.
        ASSERT_EQ(usb_detach_kernel_driver_np(handle_, 0), 0);
    }

    bytes read(int size = 4096, int timeout = 1000)
    {
        std::vector<char> data(static_cast<std::size_t>(size));
        int got = usb_bulk_read(handle_, 0x81, data.data(), size, timeout);
        // A non-fatal check, because GoogleTest's fatal ones cannot be used in a function that
        // returns a value. A failed read yields an empty vector, which the caller's comparison
        // then rejects as well.
        EXPECT_GE(got, 0) << usb_strerror();
        return got < 0 ? bytes() : bytes(data.begin(), data.begin() + got);
    }

    int device_count_ = 0;
    // Points into the library's own lists, so the fixture never frees it.
    struct usb_device *device_ = nullptr;
    usb_dev_handle *handle_ = nullptr;
};

TEST_F(standin_usb01, shows_the_device_in_the_structures_callers_walk)
{
    EXPECT_EQ(device_count_, 1);
    EXPECT_EQ(device_->next, nullptr);
    EXPECT_EQ(device_->bus, usb_get_busses());
    EXPECT_EQ(device_->descriptor.idVendor, 0x0403);
    EXPECT_EQ(device_->descriptor.idProduct, 0x6014);
    EXPECT_EQ(device_->descriptor.bcdDevice, 0x0900);
    // The counts and pointers are fatal checks because the lines after them index through these
    // structures.
    ASSERT_EQ(device_->descriptor.bNumConfigurations, 1);
    ASSERT_NE(device_->config, nullptr);
    ASSERT_EQ(device_->config[0].bNumInterfaces, 1);
    ASSERT_EQ(device_->config[0].interface[0].num_altsetting, 1);
    const usb_interface_descriptor &setting = device_->config[0].interface[0].altsetting[0];
    ASSERT_EQ(setting.bNumEndpoints, 2);
    EXPECT_EQ(setting.endpoint[0].bEndpointAddress, 0x81);
    EXPECT_EQ(setting.endpoint[1].bEndpointAddress, 0x02);
    EXPECT_EQ(setting.endpoint[0].wMaxPacketSize, 512);
    EXPECT_EQ(setting.endpoint[1].wMaxPacketSize, 512);
    // The handle leads back to the very entry in the list, compared by address and not by content.
    EXPECT_EQ(usb_device(handle_), device_);
}

// A chip of several interfaces through the 0.1 structures: each interface
// with its own endpoints, at full speed 64-byte packets; each interface past
// A answers the bad-command probe on its own IN endpoint when it has an
// MPSSE, and with its status alone when it is a serial port only (an
// FT4232H's C and D). The alternate setting, which the 0.1 API names no
// interface for, is that of the interface the handle holds.
struct multi_interface_case {
    const char *name;
    const char *scenario;
    std::uint16_t product_id;
    std::uint16_t bcd_device;
    std::vector<std::array<unsigned char, 2>> endpoints; // IN, OUT per interface
    std::vector<bool> mpsse;
};

void PrintTo(const multi_interface_case &c, std::ostream *out)
{
    *out << c.name;
}

class standin_usb01_interfaces : public standin_usb01, public ::testing::WithParamInterface<multi_interface_case> {};

TEST_P(standin_usb01_interfaces, each_has_its_endpoints_and_port)
{
    const multi_interface_case &c = GetParam();
    open_with(c.scenario);
    EXPECT_EQ(device_->descriptor.idProduct, c.product_id);
    EXPECT_EQ(device_->descriptor.bcdDevice, c.bcd_device);
    const int count = static_cast<int>(c.endpoints.size());
    ASSERT_EQ(device_->config[0].bNumInterfaces, count);
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(device_->config[0].interface[i].num_altsetting, 1);
        const usb_interface_descriptor &setting = device_->config[0].interface[i].altsetting[0];
        EXPECT_EQ(setting.bInterfaceNumber, i);
        ASSERT_EQ(setting.bNumEndpoints, 2);
        for (int e = 0; e < 2; ++e) {
            EXPECT_EQ(setting.endpoint[e].bEndpointAddress, c.endpoints[i][e]);
            EXPECT_EQ(setting.endpoint[e].wMaxPacketSize, 64);
        }
    }
    EXPECT_EQ(usb_claim_interface(handle_, count), -EINVAL);
    for (int i = 1; i < count; ++i) {
        SCOPED_TRACE("interface " + std::to_string(i));
        ASSERT_EQ(usb_detach_kernel_driver_np(handle_, i), 0);
        ASSERT_EQ(usb_claim_interface(handle_, i), 0);
        EXPECT_EQ(usb_set_altinterface(handle_, 0), 0);
        EXPECT_EQ(usb_set_altinterface(handle_, 1), -EINVAL);
        ASSERT_EQ(usb_control_msg(handle_, 0x40, 0x0B, 0x0200, i + 1, nullptr, 0, 1000), 0);
        char probe[2] = {static_cast<char>(0xAA), static_cast<char>(0x87)};
        ASSERT_EQ(usb_bulk_write(handle_, c.endpoints[i][1], probe, 2, 1000), 2);
        std::vector<char> data(64);
        const bytes answer = c.mpsse[i] ? bytes{0x32, 0x60, 0xFA, 0xAA} : bytes{0x32, 0x60};
        ASSERT_EQ(usb_bulk_read(handle_, c.endpoints[i][0], data.data(), 64, 1000), static_cast<int>(answer.size()));
        EXPECT_EQ(bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(answer.size())), answer);
        EXPECT_EQ(usb_release_interface(handle_, i), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    chips, standin_usb01_interfaces,
    ::testing::Values(
        multi_interface_case{
            "ft2232h", "device chip=ft2232h speed=full", 0x6010, 0x0700, {{0x81, 0x02}, {0x83, 0x04}}, {true, true}},
        multi_interface_case{"ft4232h",
                             "device chip=ft4232h speed=full",
                             0x6011,
                             0x0800,
                             {{0x81, 0x02}, {0x83, 0x04}, {0x85, 0x06}, {0x87, 0x08}},
                             {true, true, false, false}}),
    [](const ::testing::TestParamInfo<multi_interface_case> &info) { return info.param.name; });

TEST_F(standin_usb01, links_every_device_of_the_scenario)
{
    open_with("device serial=FIRST\ndevice serial=SECOND");
    EXPECT_EQ(device_count_, 2);
    struct usb_device *second = device_->next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->prev, device_);
    EXPECT_EQ(second->next, nullptr);
    EXPECT_NE(second->devnum, device_->devnum);
    usb_dev_handle *other = usb_open(second);
    ASSERT_NE(other, nullptr);
    char text[64];
    // The returned length leaves out the terminating null: 6 for "SECOND".
    ASSERT_EQ(usb_get_string_simple(other, second->descriptor.iSerialNumber, text, sizeof text), 6);
    EXPECT_EQ(std::string(text), "SECOND");
    // Opened by this test, so closed by it; TearDown knows only handle_.
    usb_close(other);
}

// One bus record per bus in number order, each listing its devices in the
// order of their ports, whatever the scenario's order.
TEST_F(standin_usb01, lists_busses_and_devices_in_the_order_of_their_places)
{
    // The leading digit gives the bus, so C is on bus 2, and B (port 5) and A (port 2) share bus
    // 1. Listed by port, A precedes B although the scenario names B first.
    open_with("device location=0x213 serial=C\ndevice location=0x15 serial=B\ndevice location=0x12 serial=A");
    EXPECT_EQ(device_count_, 3);
    std::vector<std::string> seen;
    for (struct usb_bus *bus = usb_get_busses(); bus != nullptr; bus = bus->next) {
        for (struct usb_device *device = bus->devices; device != nullptr; device = device->next) {
            EXPECT_EQ(device->bus, bus);
            usb_dev_handle *handle = usb_open(device);
            ASSERT_NE(handle, nullptr);
            char serial[16] = {};
            ASSERT_EQ(usb_get_string_simple(handle, device->descriptor.iSerialNumber, serial, sizeof serial), 1);
            usb_close(handle);
            seen.push_back(std::string(bus->dirname) + "/" + device->filename + " " + serial);
        }
    }
    // The file names show that device numbers follow the scenario's order within a bus, unlike the
    // listing: B was named before A and has 002, A has 003.
    EXPECT_EQ(seen, (std::vector<std::string>{"001/003 A", "001/002 B", "002/002 C"}));
}

TEST_F(standin_usb01, opens_handles_that_start_with_a_live_file_descriptor)
{
    // The handle type is opaque, so its first bytes are read as an int, the way a caller that
    // polls the descriptor would.
    int fd = *reinterpret_cast<int *>(handle_);
    EXPECT_GE(fd, 0);
    // Fails for a number that is not an open descriptor, so this proves more than the sign check
    // above.
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
}

TEST_F(standin_usb01, reads_the_strings_as_ascii)
{
    char text[256];
    ASSERT_EQ(usb_get_string_simple(handle_, device_->descriptor.iManufacturer, text, sizeof text), 4);
    EXPECT_EQ(std::string(text), "FTDI");
    ASSERT_EQ(usb_get_string_simple(handle_, device_->descriptor.iProduct, text, sizeof text), 15);
    EXPECT_EQ(std::string(text), "Single RS232-HS");
    ASSERT_EQ(usb_get_string_simple(handle_, device_->descriptor.iSerialNumber, text, sizeof text), 8);
    EXPECT_EQ(std::string(text), "FT5JTAG1");
    // No descriptor field names string 9, so the request stalls.
    EXPECT_EQ(usb_get_string_simple(handle_, 9, text, sizeof text), -EPIPE);
}

TEST_F(standin_usb01, moves_mpsse_bytes_in_status_framed_packets)
{
    ASSERT_EQ(usb_claim_interface(handle_, 0), 0);
    // Index 1 is the first channel, where the FT2232H test passes 2 for its second.
    ASSERT_EQ(usb_control_msg(handle_, 0x40, 0x0B, 0x0200, 1, nullptr, 0, 1000), 0);
    char probe[2] = {static_cast<char>(0xAA), static_cast<char>(0x87)};
    // The 0.1 library takes a write's endpoint with or without its direction bit.
    ASSERT_EQ(usb_bulk_write(handle_, 0x02, probe, 2, 1000), 2);
    EXPECT_EQ(read(), bytes({0x32, 0x60, 0xFA, 0xAA}));
    ASSERT_EQ(usb_bulk_write(handle_, 0x82, probe, 2, 1000), 2);
    std::vector<char> data(64);
    // The read's endpoint is likewise accepted without its direction bit: 0x01 reaches the same
    // endpoint as 0x81. The earlier reply was already read, so these four bytes answer the second
    // write.
    ASSERT_EQ(usb_bulk_read(handle_, 0x01, data.data(), 64, 1000), 4);
    EXPECT_EQ(bytes(data.begin(), data.begin() + 4), bytes({0x32, 0x60, 0xFA, 0xAA}));
}

TEST_F(standin_usb01, times_out_a_read_inside_the_latency_period)
{
    // An idle chip still sends its two status bytes once the latency period is over, and the
    // default 1000 ms outlasts it.
    EXPECT_EQ(read(), bytes({0x32, 0x60}));
    std::vector<char> data(64);
    // Five milliseconds end before the next status packet is due. The read after it succeeds,
    // showing that a time-out leaves the endpoint usable.
    EXPECT_EQ(usb_bulk_read(handle_, 0x81, data.data(), 64, 5), -ETIMEDOUT);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(read(), bytes({0x32, 0x60}));
}

struct error_case {
    const char *name;
    // A plain function pointer; the lambdas in the table convert to it because they capture
    // nothing.
    int (*call)(usb_dev_handle *);
    int result;
};

// Test names and failure messages show the case by its name.
void PrintTo(const error_case &c, std::ostream *out)
{
    *out << c.name;
}

const error_case error_cases[] = {
    {"unknown_request", [](usb_dev_handle *h) { return usb_control_msg(h, 0x40, 0x55, 0, 1, nullptr, 0, 100); },
     -EPIPE},
    {"missing_interface", [](usb_dev_handle *h) { return usb_claim_interface(h, 1); }, -EINVAL},
    {"second_configuration", [](usb_dev_handle *h) { return usb_set_configuration(h, 2); }, -EINVAL},
    {"configuration_while_claimed",
     [](usb_dev_handle *h) {
         EXPECT_EQ(usb_claim_interface(h, 0), 0);
         return usb_set_configuration(h, 1);
     },
     -EBUSY},
    {"write_to_the_in_endpoint", [](usb_dev_handle *h) { return usb_bulk_write(h, 0x81, "x", 1, 100); }, -ENOENT},
    {"no_kernel_driver_once_detached", [](usb_dev_handle *h) { return usb_detach_kernel_driver_np(h, 0); }, -ENODATA},
};

// Builds on the fixture, so each case runs on a newly opened device and none can affect the next.
class standin_usb01_errors : public standin_usb01, public ::testing::WithParamInterface<error_case> {};

TEST_P(standin_usb01_errors, come_back_as_negative_errno_values)
{
    const error_case &c = GetParam();
    EXPECT_EQ(c.call(handle_), c.result);
    // The return value is negative and errno positive: -EPIPE comes with EPIPE. It is read before
    // usb_strerror is called.
    EXPECT_EQ(errno, -c.result);
    EXPECT_STRNE(usb_strerror(), "");
}

INSTANTIATE_TEST_SUITE_P(calls, standin_usb01_errors, ::testing::ValuesIn(error_cases),
                         [](const ::testing::TestParamInfo<error_case> &info) { return info.param.name; });

// ftdi_sio holds the interface of a device just attached: named by the
// driver query, refusing a claim until detached. The fixture's handle
// detached it from device 0; device 1 still has it.
TEST_F(standin_usb01, keeps_the_serial_driver_until_it_is_detached)
{
    open_with("device; device");
    ASSERT_NE(device_->next, nullptr);
    usb_dev_handle *second = usb_open(device_->next);
    ASSERT_NE(second, nullptr);
    // Filled beforehand, so the final comparison shows that the query on the second device wrote
    // the name.
    char name[32] = "x";
    EXPECT_EQ(usb_get_driver_np(handle_, 0, name, sizeof name), -ENODATA);
    EXPECT_EQ(usb_get_driver_np(second, 0, name, sizeof name), 0);
    EXPECT_STREQ(name, "ftdi_sio");
    // The refusal comes from the driver, not from another handle; after the detach the same claim
    // succeeds.
    EXPECT_EQ(usb_claim_interface(second, 0), -EBUSY);
    ASSERT_EQ(usb_detach_kernel_driver_np(second, 0), 0);
    EXPECT_EQ(usb_claim_interface(second, 0), 0);
    // Closed before the record is compared, so its close is the last entry.
    ASSERT_EQ(usb_close(second), 0);
    // Starts with the open made by this test's own open_with. The refused claim and the driver
    // queries leave no entry, and device 0 has no close because handle_ is still open.
    EXPECT_EQ(emu::emulated_bus::instance().host_record(),
              (std::vector<std::string>{
                  "device 0 (0403:6014): open", "device 0 (0403:6014): detach ftdi_sio from interface 0",
                  "device 1 (0403:6014): open", "device 1 (0403:6014): detach ftdi_sio from interface 0",
                  "device 1 (0403:6014): claim interface 0", "device 1 (0403:6014): close"}));
}

// A bulk transfer by a handle that has not claimed the interface, as usbfs
// takes the URB of the 0.1 library: on a free interface, the interface
// claimed for the handle there and then; refused with usbfs's errno while
// ftdi_sio or another handle holds it (EBUSY) or on an unconfigured device
// (ESRCH). Each case: how the interface is found, the result of a write
// and of a read, and whether the handle holds the interface after.
struct unclaimed_case {
    const char *name;
    bool detach;       // ftdi_sio detached from the interface first
    bool other_claims; // another handle claims it
    bool unconfigure;  // the device unconfigured (configuration 0)
    int write_result;
    int read_result; // the status bytes alone when taken
    bool holds_after;
};

void PrintTo(const unclaimed_case &c, std::ostream *out)
{
    *out << c.name;
}

class standin_usb01_unclaimed : public standin_usb01, public ::testing::WithParamInterface<unclaimed_case> {};

TEST_P(standin_usb01_unclaimed, transfers_follow_the_claim_as_usbfs_does)
{
    const unclaimed_case &c = GetParam();
    open_with("device; device");
    usb_dev_handle *host = usb_open(device_->next);
    usb_dev_handle *other = usb_open(device_->next);
    ASSERT_NE(host, nullptr);
    ASSERT_NE(other, nullptr);
    if (c.detach) {
        ASSERT_EQ(usb_detach_kernel_driver_np(host, 0), 0);
    }
    if (c.other_claims) {
        ASSERT_EQ(usb_claim_interface(other, 0), 0);
    }
    if (c.unconfigure) {
        ASSERT_EQ(usb_set_configuration(host, 0), 0);
    }
    EXPECT_EQ(usb_bulk_write(host, 0x02, "x", 1, 100), c.write_result);
    std::vector<char> data(64);
    EXPECT_EQ(usb_bulk_read(host, 0x81, data.data(), 64, 100), c.read_result);
    EXPECT_EQ(emu::emulated_bus::instance().claim(1).holder[0] == host, c.holds_after);
    usb_close(other);
    usb_close(host);
}

INSTANTIATE_TEST_SUITE_P(
    cases, standin_usb01_unclaimed,
    ::testing::Values(unclaimed_case{"free_interface", true, false, false, 1, 2, true},
                      unclaimed_case{"ftdi_sio_holds_it", false, false, false, -EBUSY, -EBUSY, false},
                      unclaimed_case{"another_handle_holds_it", true, true, false, -EBUSY, -EBUSY, false},
                      unclaimed_case{"unconfigured", true, false, true, -ESRCH, -ESRCH, false}),
    [](const ::testing::TestParamInfo<unclaimed_case> &info) { return std::string(info.param.name); });

TEST_F(standin_usb01, shares_the_interface_claim_between_handles)
{
    // Needs no detach of its own: the fixture's detach applies to the device's interface, not just
    // to the handle it was made through.
    usb_dev_handle *other = usb_open(device_);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(usb_claim_interface(handle_, 0), 0);
    // A claim belongs to one handle at a time, so the second is refused until the first releases
    // the interface.
    EXPECT_EQ(usb_claim_interface(other, 0), -EBUSY);
    ASSERT_EQ(usb_release_interface(handle_, 0), 0);
    EXPECT_EQ(usb_claim_interface(other, 0), 0);
    usb_close(other);
}

} // namespace
