// The D2XX layer over libftdi1, linked to the scripted stand-in for libftdi1
// and libusb-1.0: what each D2XX call asks of the libraries (the request log,
// compared whole), what it makes of their answers, and the status it gives
// for each of their failures. Every test ends with nothing left held.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libusb.h>

#include "d2xx.h"
#include "scripted_usb.h"
#include "support/handle_calls.h"
#include "support/program_oracle.h"

namespace {

using scripted::in_packet;
using scripted::packet;
using scripted::usb;
using scripted::usb_device;
using log_lines = std::vector<std::string>;

// Interface A claimed with auto-detach on: ftdi_sio let go with the claim,
// and bound again by the release.
const std::string OPEN_LINE = "libusb_claim_interface 0 (bus 1 address 4, auto-detach)";
// A receive transfer put on the bus, at the default request size and at the program's.
const std::string SUBMIT_LINE = "libusb_submit_transfer 0x81 4096";
const std::string SUBMIT_64K_LINE = "libusb_submit_transfer 0x81 65536";
const std::string CANCEL_LINE = "libusb_cancel_transfer 0x81";
// Interface A let go of, its USB handle closed.
const std::string RELEASE_LINE = "libusb_release_interface 0";
const std::string CLOSE_LINE = "libusb_close";

// One row of the device-information list as a caller sees it.
struct listed_device {
    FT_STATUS status = FT_OK;
    FT_DWORD flags = 0;
    FT_DWORD type = 0;
    FT_DWORD id = 0;
    FT_DWORD location = 0;
    std::string serial;
    std::string description;
    FT_HANDLE handle = nullptr;

    bool operator==(const listed_device &other) const
    {
        return status == other.status && flags == other.flags && type == other.type && id == other.id &&
               location == other.location && serial == other.serial && description == other.description &&
               handle == other.handle;
    }
};

void PrintTo(const listed_device &d, std::ostream *out)
{
    *out << "{status " << d.status << ", flags " << d.flags << ", type " << d.type << ", id 0x" << std::hex << d.id
         << ", location 0x" << d.location << std::dec << ", serial \"" << d.serial << "\", description \""
         << d.description << "\", handle " << d.handle << "}";
}

// A text field up to its terminator; a field without one fails the test.
std::string field_text(const char *field, std::size_t size)
{
    const std::size_t length = strnlen(field, size);
    EXPECT_LT(length, size) << "field not terminated";
    return std::string(field, length);
}

listed_device detail(FT_DWORD index)
{
    listed_device d;
    char serial[16];
    char description[64];
    // Filled beforehand, so that a field left unterminated shows.
    std::memset(serial, 'X', sizeof serial);
    std::memset(description, 'X', sizeof description);
    d.status = FT_GetDeviceInfoDetail(index, &d.flags, &d.type, &d.id, &d.location, serial, description, &d.handle);
    if (d.status == FT_OK) {
        d.serial = field_text(serial, sizeof serial);
        d.description = field_text(description, sizeof description);
    }
    return d;
}

// The whole device-information list, as the program reads it.
std::vector<listed_device> device_list()
{
    FT_DWORD count = 0;
    EXPECT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
    std::vector<listed_device> list;
    for (FT_DWORD index = 0; index < count; ++index) {
        list.push_back(detail(index));
    }
    return list;
}

listed_device ft232h_row(FT_DWORD location = 0x01000002)
{
    listed_device d;
    d.flags = FT_FLAGS_HISPEED;
    d.type = FT_DEVICE_232H;
    d.id = 0x04036014;
    d.location = location;
    d.serial = "FT5JTAG1";
    d.description = "Single RS232-HS";
    return d;
}

usb_device device_with(std::uint16_t product_id, std::uint8_t address, const std::string &serial)
{
    usb_device d;
    d.product_id = product_id;
    d.address = address;
    d.serial = serial;
    return d;
}

// Cases are printed by name: gtest's fallback would print their padding bytes.
#define PRINTED_BY_NAME(test_case)                                                                                     \
    void PrintTo(const test_case &c, std::ostream *out)                                                                \
    {                                                                                                                  \
        *out << c.name;                                                                                                \
    }

class libftdi_layer : public ::testing::Test {
  protected:
    void SetUp() override { scripted::reset(); }

    void TearDown() override
    {
        for (FT_HANDLE handle : opened_) {
            (void)FT_Close(handle);
        }
        // A listing that finds nothing lets go of what the last one held.
        scripted::unscript();
        FT_DWORD count = 9;
        EXPECT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(usb().live_contexts, 0) << "libftdi contexts left behind";
        EXPECT_EQ(usb().device_references, 0) << "device references left behind";
        EXPECT_EQ(usb().open_usb_handles, 0) << "USB handles left open";
        EXPECT_EQ(usb().live_device_lists, 0) << "device lists left behind";
        EXPECT_EQ(usb().live_transfers, 0) << "transfers left allocated";
        EXPECT_EQ(usb().transfers_in_flight, 0) << "transfers left in flight";
        EXPECT_EQ(usb().stray_completions, 0) << "a callback ran for a freed transfer";
    }

    FT_STATUS open(int index, FT_HANDLE *handle)
    {
        const FT_STATUS status = FT_Open(index, handle);
        if (status == FT_OK) {
            opened_.push_back(*handle);
        }
        return status;
    }

    // Attaches one FT232H, opens it and starts the log afresh.
    FT_HANDLE open_ft232h()
    {
        usb().devices = {usb_device()};
        FT_HANDLE handle = nullptr;
        EXPECT_EQ(open(0, &handle), FT_OK);
        usb().log.clear();
        usb().bulk_in_requests.clear();
        return handle;
    }

    // Puts `data` in the host-side queue with one poll and starts the log afresh.
    void queue(FT_HANDLE handle, const std::vector<std::uint8_t> &data)
    {
        usb().in_packets.push_back(packet(data));
        FT_DWORD waiting = 0;
        ASSERT_EQ(FT_GetQueueStatus(handle, &waiting), FT_OK);
        ASSERT_EQ(waiting, data.size());
        usb().log.clear();
        usb().bulk_in_requests.clear();
    }

    FT_DWORD waiting(FT_HANDLE handle)
    {
        FT_DWORD count = 0xDEADBEEF;
        EXPECT_EQ(FT_GetQueueStatus(handle, &count), FT_OK);
        return count;
    }

    std::vector<FT_HANDLE> opened_;
};

// ---------------------------------------------------------------------------
// The device-information list
// ---------------------------------------------------------------------------

// One row of a chip's listing: its serial number and description.
struct listed_strings {
    std::string serial;
    std::string description;
};

struct chip_case {
    std::uint16_t bcd_device;
    bool has_serial;
    FT_DWORD type;
    bool high_speed;                  // as it enumerated
    std::vector<listed_strings> rows; // one per interface, A first
};

void PrintTo(const chip_case &c, std::ostream *out)
{
    *out << "bcdDevice 0x" << std::hex << c.bcd_device << std::dec << (c.has_serial ? " with" : " without") << " serial"
         << (c.high_speed ? "" : " at full speed");
}

class chip_generation : public libftdi_layer, public ::testing::WithParamInterface<chip_case> {};

// The type comes from the release number, the high-speed flag from how the
// device enumerated, and a chip of several interfaces is listed once per
// interface, its strings marked with the interface's letter.
TEST_P(chip_generation, type_from_the_release_number_and_speed_as_enumerated)
{
    usb_device device;
    device.bcd_device = GetParam().bcd_device;
    device.serial = GetParam().has_serial ? "A1" : "";
    device.high_speed = GetParam().high_speed;
    usb().devices = {device};

    std::vector<listed_device> expected;
    for (const listed_strings &strings : GetParam().rows) {
        listed_device row = ft232h_row();
        row.type = GetParam().type;
        row.flags = GetParam().high_speed ? FT_FLAGS_HISPEED : 0;
        row.serial = strings.serial;
        row.description = strings.description;
        expected.push_back(row);
    }
    EXPECT_EQ(device_list(), expected);
}

const std::vector<listed_strings> single_row = {{"A1", "Single RS232-HS"}};

INSTANTIATE_TEST_SUITE_P(
    releases, chip_generation,
    ::testing::Values(
        chip_case{0x0900, true, FT_DEVICE_232H, true, single_row},
        chip_case{0x0900, true, FT_DEVICE_232H, false, single_row},
        chip_case{0x0700, true, FT_DEVICE_2232H, true, {{"A1A", "Single RS232-HS A"}, {"A1B", "Single RS232-HS B"}}},
        chip_case{0x0700, false, FT_DEVICE_2232H, true, {{"A", "Single RS232-HS A"}, {"B", "Single RS232-HS B"}}},
        chip_case{0x0800,
                  true,
                  FT_DEVICE_4232H,
                  true,
                  {{"A1A", "Single RS232-HS A"},
                   {"A1B", "Single RS232-HS B"},
                   {"A1C", "Single RS232-HS C"},
                   {"A1D", "Single RS232-HS D"}}},
        chip_case{0x0600, true, FT_DEVICE_232R, false, single_row},
        chip_case{0x0500, true, FT_DEVICE_2232C, false, {{"A1A", "Single RS232-HS A"}, {"A1B", "Single RS232-HS B"}}},
        chip_case{0x0400, true, FT_DEVICE_BM, false, single_row},
        chip_case{0x0200, true, FT_DEVICE_AM, false, single_row},
        chip_case{0x0200, false, FT_DEVICE_BM, false, {{"", "Single RS232-HS"}}},
        chip_case{0x1000, true, FT_DEVICE_X_SERIES, false, single_row},
        chip_case{0x0300, true, FT_DEVICE_UNKNOWN, false, single_row},
        chip_case{0x0000, true, FT_DEVICE_UNKNOWN, false, single_row}));

TEST_F(libftdi_layer, lists_ftdi_product_ids_and_nothing_else)
{
    usb_device foreign = device_with(0x6014, 9, "NOTOURS");
    foreign.vendor_id = 0x1234;
    usb_device ft232r = device_with(0x6001, 5, "R1");
    ft232r.bcd_device = 0x0600;
    ft232r.description = "FT232R USB UART";
    ft232r.ports = {3};
    ft232r.high_speed = false;
    usb_device unknown_pid = device_with(0x8A98, 7, "U1");
    usb().devices = {foreign, ft232r, unknown_pid, device_with(0x6014, 4, "H1")};

    listed_device r = ft232h_row(0x01000003);
    r.flags = 0;
    r.type = FT_DEVICE_232R;
    r.id = 0x04036001;
    r.serial = "R1";
    r.description = "FT232R USB UART";
    listed_device h = ft232h_row();
    h.serial = "H1";
    EXPECT_EQ(device_list(), (std::vector<listed_device>{h, r}));
}

// A chip on the bench as the listing-order cases give it: its kind, where it
// is plugged in, and its serial number, which names it in the expected order.
struct bench_chip {
    std::uint16_t product_id;
    std::uint16_t bcd_device;
    std::uint8_t bus;
    std::vector<std::uint8_t> ports;
    std::string serial;
};

const bench_chip FT232H_AT_1_2 = {0x6014, 0x0900, 1, {2}, "H12"};
const bench_chip FT232H_AT_1_1_4 = {0x6014, 0x0900, 1, {1, 4}, "H114"};
const bench_chip FT232H_AT_2_1 = {0x6014, 0x0900, 2, {1}, "H21"};
const bench_chip FT232R_AT_1_1 = {0x6001, 0x0600, 1, {1}, "R11"};
const bench_chip FT232R_AT_2_3 = {0x6001, 0x0600, 2, {3}, "R23"};
const bench_chip FT230X_AT_1_3 = {0x6015, 0x1000, 1, {3}, "X13"};
const bench_chip FT2232H_AT_1_3 = {0x6010, 0x0700, 1, {3}, "D13"};
const bench_chip FT4232H_AT_3_1 = {0x6011, 0x0800, 3, {1}, "Q31"};

struct order_case {
    const char *name;
    std::vector<bench_chip> enumerated; // in the order libusb gives them
    std::vector<std::string> listed;    // serial numbers in listing order
};
PRINTED_BY_NAME(order_case)

class listing_order : public libftdi_layer, public ::testing::WithParamInterface<order_case> {};

// The chips with an MPSSE first, so that device 0 is a JTAG adapter whenever
// one is attached; each group by bus, then port path; a chip's interfaces
// one after the other, A first.
TEST_P(listing_order, puts_mpsse_chips_first_then_follows_the_ports)
{
    std::uint8_t address = 2;
    for (const bench_chip &chip : GetParam().enumerated) {
        usb_device device = device_with(chip.product_id, address++, chip.serial);
        device.bcd_device = chip.bcd_device;
        device.bus = chip.bus;
        device.ports = chip.ports;
        usb().devices.push_back(device);
    }
    std::vector<std::string> listed;
    for (const listed_device &row : device_list()) {
        listed.push_back(row.serial);
    }
    EXPECT_EQ(listed, GetParam().listed);
}

INSTANTIATE_TEST_SUITE_P(
    benches, listing_order,
    ::testing::Values(
        order_case{"console_cable_enumerated_first", {FT232R_AT_1_1, FT232H_AT_1_2}, {"H12", "R11"}},
        order_case{"console_cable_enumerated_last", {FT232H_AT_1_2, FT232R_AT_1_1}, {"H12", "R11"}},
        order_case{"by_bus_then_port_path", {FT232H_AT_2_1, FT232H_AT_1_2, FT232H_AT_1_1_4}, {"H114", "H12", "H21"}},
        order_case{
            "serial_chips_in_port_order_too", {FT232R_AT_2_3, FT230X_AT_1_3, FT232R_AT_1_1}, {"R11", "X13", "R23"}},
        order_case{"interfaces_listed_in_place",
                   {FT4232H_AT_3_1, FT232R_AT_1_1, FT2232H_AT_1_3, FT232H_AT_1_2},
                   {"H12", "D13A", "D13B", "Q31A", "Q31B", "Q31C", "Q31D", "R11"}}),
    [](const ::testing::TestParamInfo<order_case> &info) { return std::string(info.param.name); });

TEST_F(libftdi_layer, each_interface_of_a_dual_chip_opens_as_its_own_device)
{
    usb_device dual = device_with(0x6010, 6, "D1");
    dual.bcd_device = 0x0700;
    dual.description = "Dual RS232-HS";
    usb().devices = {dual};
    ASSERT_EQ(device_list().size(), 2u);
    // Its strings read once for both: the language list, serial, description.
    EXPECT_EQ(usb().control_transfers, 3);
    FT_HANDLE b = nullptr;
    ASSERT_EQ(open(1, &b), FT_OK);
    // Interface B's own bulk IN endpoint, 0x83.
    EXPECT_EQ(usb().log, (log_lines{"libusb_claim_interface 1 (bus 1 address 6, auto-detach)",
                                    "libusb_submit_transfer 0x83 4096", "libusb_submit_transfer 0x83 4096"}));
    listed_device a_row = detail(0);
    listed_device b_row = detail(1);
    EXPECT_EQ(a_row.handle, nullptr);
    EXPECT_EQ(a_row.flags, FT_FLAGS_HISPEED);
    EXPECT_EQ(b_row.handle, b);
    EXPECT_EQ(b_row.flags, FT_FLAGS_HISPEED | FT_FLAGS_OPENED);
    EXPECT_EQ(b_row.description, "Dual RS232-HS B");

    usb().log.clear();
    opened_.clear();
    ASSERT_EQ(FT_Close(b), FT_OK);
    EXPECT_EQ(usb().log, (log_lines{"libusb_cancel_transfer 0x83", "libusb_cancel_transfer 0x83",
                                    "libusb_release_interface 1", CLOSE_LINE}));
}

// A quad chip's four interfaces likewise, each with its own endpoints: C and
// D, serial ports without an MPSSE, open as A and B do.
class quad_chip_interface : public libftdi_layer, public ::testing::WithParamInterface<int> {};

TEST_P(quad_chip_interface, opens_as_its_own_device)
{
    const int interface = GetParam();
    usb_device quad = device_with(0x6011, 6, "Q1");
    quad.bcd_device = 0x0800;
    quad.description = "Quad RS232-HS";
    usb().devices = {quad};
    ASSERT_EQ(device_list().size(), 4u);
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(open(interface, &handle), FT_OK);
    char in_endpoint[8];
    std::snprintf(in_endpoint, sizeof in_endpoint, "0x%02x", 0x81 + 2 * interface);
    const std::string number = std::to_string(interface);
    const std::string submit = std::string("libusb_submit_transfer ") + in_endpoint + " 4096";
    EXPECT_EQ(usb().log,
              (log_lines{"libusb_claim_interface " + number + " (bus 1 address 6, auto-detach)", submit, submit}));
    const std::string letter(1, static_cast<char>('A' + interface));
    const listed_device row = detail(static_cast<FT_DWORD>(interface));
    EXPECT_EQ(row.handle, handle);
    EXPECT_EQ(row.type, static_cast<FT_DWORD>(FT_DEVICE_4232H));
    EXPECT_EQ(row.flags, FT_FLAGS_HISPEED | FT_FLAGS_OPENED);
    EXPECT_EQ(row.description, "Quad RS232-HS " + letter);
    EXPECT_EQ(row.serial, "Q1" + letter);
}

INSTANTIATE_TEST_SUITE_P(interfaces, quad_chip_interface, ::testing::Values(0, 1, 2, 3),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(1, static_cast<char>('a' + info.param));
                         });

struct location_case {
    std::uint8_t bus;
    std::vector<std::uint8_t> ports;
    FT_DWORD location;
};

void PrintTo(const location_case &c, std::ostream *out)
{
    *out << "bus " << unsigned(c.bus) << ", " << c.ports.size() << " ports";
}

class location_word : public libftdi_layer, public ::testing::WithParamInterface<location_case> {};

TEST_P(location_word, holds_bus_and_port_path)
{
    usb_device device;
    device.bus = GetParam().bus;
    device.ports = GetParam().ports;
    usb().devices = {device};
    EXPECT_EQ(device_list(), std::vector<listed_device>{ft232h_row(GetParam().location)});
}

INSTANTIATE_TEST_SUITE_P(paths, location_word,
                         ::testing::Values(location_case{1, {2}, 0x01000002}, location_case{3, {2, 4}, 0x03000024},
                                           location_case{2, {}, 0x02000000},
                                           location_case{1, {1, 2, 3, 4, 5, 6}, 0x01123456},
                                           location_case{1, {1, 2, 3, 4, 5, 6, 7}, 0x01123456},
                                           location_case{255, {17, 10}, 0xFF0000FA}));

struct strings_case {
    const char *name;
    std::string description;
    std::string serial;
    bool strings_readable;
    int libusb_open_result;
    std::string listed_description;
    std::string listed_serial;
};
PRINTED_BY_NAME(strings_case)

class device_strings : public libftdi_layer, public ::testing::WithParamInterface<strings_case> {};

TEST_P(device_strings, fit_their_fields_or_stay_empty)
{
    usb_device device;
    device.description = GetParam().description;
    device.serial = GetParam().serial;
    device.strings_readable = GetParam().strings_readable;
    device.libusb_open_result = GetParam().libusb_open_result;
    usb().devices = {device};

    listed_device expected = ft232h_row();
    expected.description = GetParam().listed_description;
    expected.serial = GetParam().listed_serial;
    EXPECT_EQ(device_list(), std::vector<listed_device>{expected});
}

INSTANTIATE_TEST_SUITE_P(
    cases, device_strings,
    ::testing::Values(strings_case{"readable", "Single RS232-HS", "FT5JTAG1", true, 0, "Single RS232-HS", "FT5JTAG1"},
                      strings_case{"absent", "", "", true, 0, "", ""},
                      strings_case{"unreadable", "Single RS232-HS", "FT5JTAG1", false, 0, "", ""},
                      strings_case{"no_permission", "Single RS232-HS", "FT5JTAG1", true, LIBUSB_ERROR_ACCESS, "", ""},
                      strings_case{"too_long", std::string(70, 'd'), "0123456789ABCDEFGHIJ", true, 0,
                                   std::string(63, 'd'), "0123456789ABCDE"}),
    [](const ::testing::TestParamInfo<strings_case> &info) { return std::string(info.param.name); });

// String descriptors as a broken or hostile device may send them (index 0
// the language list, 2 the product, 3 the serial number): a malformed one
// leaves its field empty, or both when it is the language list, and the rest
// of the row as usual.
struct malformed_string_case {
    const char *name;
    std::uint8_t index;
    std::vector<std::uint8_t> bytes;
    std::string listed_description;
    std::string listed_serial;
};
PRINTED_BY_NAME(malformed_string_case)

class malformed_string : public libftdi_layer, public ::testing::WithParamInterface<malformed_string_case> {};

TEST_P(malformed_string, leaves_its_field_empty)
{
    usb_device device;
    device.raw_strings[GetParam().index] = GetParam().bytes;
    usb().devices = {device};

    listed_device expected = ft232h_row();
    expected.description = GetParam().listed_description;
    expected.serial = GetParam().listed_serial;
    EXPECT_EQ(device_list(), std::vector<listed_device>{expected});
}

INSTANTIATE_TEST_SUITE_P(
    cases, malformed_string,
    ::testing::Values(malformed_string_case{"length_0", 2, {0, 3, 'S', 0, 'i', 0}, "", "FT5JTAG1"},
                      malformed_string_case{"length_1", 2, {1, 3, 'S', 0, 'i', 0}, "", "FT5JTAG1"},
                      malformed_string_case{"length_3", 2, {3, 3, 'S', 0, 'i', 0}, "", "FT5JTAG1"},
                      malformed_string_case{"odd_length", 3, {5, 3, 'F', 0, 'T', 0}, "Single RS232-HS", ""},
                      malformed_string_case{"longer_than_sent", 2, {40, 3, 'S', 0, 'i', 0}, "", "FT5JTAG1"},
                      malformed_string_case{"one_byte_sent", 2, {4}, "", "FT5JTAG1"},
                      malformed_string_case{"nothing_sent", 3, {}, "Single RS232-HS", ""},
                      malformed_string_case{"not_a_string", 2, {6, 2, 'S', 0, 'i', 0}, "", "FT5JTAG1"},
                      malformed_string_case{"languages_none", 0, {2, 3}, "", ""},
                      malformed_string_case{"languages_short", 0, {3, 3, 0x09}, "", ""},
                      malformed_string_case{"languages_cut", 0, {4, 3, 0x09}, "", ""},
                      malformed_string_case{"languages_not_strings", 0, {4, 2, 0x09, 0x04}, "", ""},
                      // Well formed, for contrast: the declared length holds, not what was sent.
                      malformed_string_case{"shorter_than_sent", 2, {4, 3, 'S', 0, 'i', 0}, "S", "FT5JTAG1"},
                      malformed_string_case{"empty", 2, {2, 3}, "", "FT5JTAG1"}),
    [](const ::testing::TestParamInfo<malformed_string_case> &info) { return std::string(info.param.name); });

// Descriptors no FT-series chip has: such a device is not listed and cannot
// be opened, as with the vendor's driver, which does not take it.
struct unusable_device_case {
    const char *name;
    std::function<void(usb_device &)> change;
};
PRINTED_BY_NAME(unusable_device_case)

class unusable_device : public libftdi_layer, public ::testing::WithParamInterface<unusable_device_case> {};

TEST_P(unusable_device, is_not_listed_and_not_opened)
{
    usb_device device;
    GetParam().change(device);
    usb_device good = device_with(0x6014, 9, "GOOD");
    usb().devices = {device, good};

    listed_device row = ft232h_row();
    row.serial = "GOOD";
    EXPECT_EQ(device_list(), std::vector<listed_device>{row});
    scripted::unscript();
    usb().devices = {device};
    EXPECT_EQ(device_list(), std::vector<listed_device>{});
    FT_HANDLE handle = reinterpret_cast<FT_HANDLE>(1);
    EXPECT_EQ(open(0, &handle), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(handle, reinterpret_cast<FT_HANDLE>(1));
    EXPECT_EQ(usb().log, log_lines{});
    EXPECT_EQ(usb().live_config_descriptors, 0);
}

const std::uint8_t BULK = LIBUSB_TRANSFER_TYPE_BULK;
const std::uint8_t INTERRUPT = LIBUSB_TRANSFER_TYPE_INTERRUPT;

INSTANTIATE_TEST_SUITE_P(
    cases, unusable_device,
    ::testing::Values(unusable_device_case{"packet_size_0", [](usb_device &d) { d.max_packet_size = 0; }},
                      unusable_device_case{"packet_size_513", [](usb_device &d) { d.max_packet_size = 513; }},
                      unusable_device_case{"packet_size_65535", [](usb_device &d) { d.max_packet_size = 65535; }},
                      unusable_device_case{"out_packet_size_0",
                                           [](usb_device &d) {
                                               d.endpoints = {{0x81, BULK, 512}, {0x02, BULK, 0}};
                                           }},
                      unusable_device_case{"no_endpoints",
                                           [](usb_device &d) {
                                               d.endpoints = {{0, 0, 0}};
                                           }},
                      unusable_device_case{"no_bulk_out",
                                           [](usb_device &d) {
                                               d.endpoints = {{0x81, BULK, 512}};
                                           }},
                      unusable_device_case{"no_bulk_in",
                                           [](usb_device &d) {
                                               d.endpoints = {{0x02, BULK, 512}};
                                           }},
                      unusable_device_case{"interrupt_only",
                                           [](usb_device &d) {
                                               d.endpoints = {{0x81, INTERRUPT, 64}, {0x02, INTERRUPT, 64}};
                                           }},
                      unusable_device_case{"ft232h_with_two_interfaces", [](usb_device &d) { d.interfaces = 2; }},
                      unusable_device_case{"ft232h_with_no_interface", [](usb_device &d) { d.interfaces = 0; }},
                      unusable_device_case{"ft2232h_with_one_interface",
                                           [](usb_device &d) {
                                               d.bcd_device = 0x0700;
                                               d.interfaces = 1;
                                           }},
                      unusable_device_case{"configuration_unreadable",
                                           [](usb_device &d) { d.config_result = LIBUSB_ERROR_IO; }}),
    [](const ::testing::TestParamInfo<unusable_device_case> &info) { return std::string(info.param.name); });

TEST_F(libftdi_layer, a_full_speed_device_with_64_byte_packets_is_listed_and_opens)
{
    usb_device device;
    device.max_packet_size = 64;
    usb().devices = {device};
    EXPECT_EQ(device_list(), std::vector<listed_device>{ft232h_row()});
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(open(0, &handle), FT_OK);
}

// The kernel's copy of the strings, from the fixture tree the test build
// reads as sysfs (tests/libftdi/sysfs): taken from the folder the device's
// bus and port path name, where its uevent gives the device's bus number and
// address, vendor, product and release; then nothing is opened and nothing
// asked on the bus. Elsewhere, and where the uevent is missing or malformed
// (the folder's other attributes matching the device all the same), the
// string descriptors, as without sysfs.
struct sysfs_case {
    const char *name;
    std::uint8_t bus;
    std::vector<std::uint8_t> ports; // the folder's name is BUS-PORT[.PORT...]
    std::uint8_t address;
    std::uint16_t product_id;
    std::uint16_t bcd_device;
    std::vector<std::string> descriptions; // one per interface
    std::vector<std::string> serials;
    int opens;
    int control_transfers;
};
PRINTED_BY_NAME(sysfs_case)

class sysfs_strings : public libftdi_layer, public ::testing::WithParamInterface<sysfs_case> {};

TEST_P(sysfs_strings, come_from_the_matching_folder_or_from_the_device)
{
    usb_device device;
    device.bus = GetParam().bus;
    device.ports = GetParam().ports;
    device.address = GetParam().address;
    device.product_id = GetParam().product_id;
    device.bcd_device = GetParam().bcd_device;
    usb().devices = {device};
    std::vector<std::string> descriptions;
    std::vector<std::string> serials;
    for (const listed_device &row : device_list()) {
        descriptions.push_back(row.description);
        serials.push_back(row.serial);
    }
    EXPECT_EQ(descriptions, GetParam().descriptions);
    EXPECT_EQ(serials, GetParam().serials);
    EXPECT_EQ(usb().usb_opens, GetParam().opens);
    EXPECT_EQ(usb().control_transfers, GetParam().control_transfers);
}

INSTANTIATE_TEST_SUITE_P(
    fixture, sysfs_strings,
    ::testing::Values(
        sysfs_case{"matching_folder", 7, {1}, 4, 0x6014, 0x0900, {"Sysfs RS232-HS"}, {"SYSFS001"}, 0, 0},
        sysfs_case{"behind_a_hub", 7, {2, 4}, 10, 0x6014, 0x0900, {"Behind a hub"}, {"HUB00001"}, 0, 0},
        sysfs_case{"other_product_at_that_port", 7, {2}, 5, 0x6014, 0x0900, {"Single RS232-HS"}, {"FT5JTAG1"}, 1, 3},
        sysfs_case{"other_release_at_that_port", 8, {1}, 4, 0x6014, 0x0900, {"Single RS232-HS"}, {"FT5JTAG1"}, 1, 3},
        sysfs_case{"other_address_at_that_port", 7, {1}, 30, 0x6014, 0x0900, {"Single RS232-HS"}, {"FT5JTAG1"}, 1, 3},
        sysfs_case{"no_folder_for_that_port", 7, {20}, 30, 0x6014, 0x0900, {"Single RS232-HS"}, {"FT5JTAG1"}, 1, 3},
        sysfs_case{"no_port_path", 7, {}, 4, 0x6014, 0x0900, {"Single RS232-HS"}, {"FT5JTAG1"}, 1, 3},
        // UTF-8 read back to one byte a character, as the descriptors give it:
        // U+00E9 and U+00FF as bytes 0xE9 and 0xFF, wider ones as '?'.
        sysfs_case{"characters_beyond_ascii", 7, {3}, 6, 0x6014, 0x0900, {"Caf\xE9 ? ? \x1B[8m"}, {"SN\xFF"}, 0, 0},
        sysfs_case{"malformed_utf8_and_a_long_serial",
                   7,
                   {6},
                   9,
                   0x6014,
                   0x0900,
                   {"Bad? ?? end"},
                   {std::string(15, 'L')},
                   0,
                   0},
        sysfs_case{"no_serial_file", 7, {4}, 7, 0x6014, 0x0900, {"Single RS232-HS"}, {""}, 0, 0},
        sysfs_case{
            "dual_chip", 7, {5}, 8, 0x6010, 0x0700, {"Dual RS232-HS A", "Dual RS232-HS B"}, {"FTD2A", "FTD2B"}, 0, 0},
        sysfs_case{"no_uevent", 7, {7}, 11, 0x6014, 0x0900, {"Single RS232-HS"}, {"FT5JTAG1"}, 1, 3},
        sysfs_case{"uevent_product_of_two_fields", 7, {8}, 12, 0x6014, 0x0900, {"Single RS232-HS"}, {"FT5JTAG1"}, 1, 3},
        sysfs_case{"uevent_bus_given_twice", 7, {9}, 13, 0x6014, 0x0900, {"Single RS232-HS"}, {"FT5JTAG1"}, 1, 3},
        sysfs_case{
            "uevent_without_device_number", 7, {10}, 14, 0x6014, 0x0900, {"Single RS232-HS"}, {"FT5JTAG1"}, 1, 3}),
    [](const ::testing::TestParamInfo<sysfs_case> &info) { return std::string(info.param.name); });

TEST_F(libftdi_layer, a_new_list_replaces_the_old_one)
{
    usb().devices = {usb_device(), usb_device()};
    EXPECT_EQ(device_list().size(), 2u);
    usb().devices.clear();
    FT_DWORD count = 7;
    EXPECT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(detail(0).status, static_cast<FT_STATUS>(FT_DEVICE_NOT_FOUND));
}

TEST_F(libftdi_layer, detail_beyond_the_list_is_not_found)
{
    usb().devices = {usb_device()};
    EXPECT_EQ(device_list().size(), 1u);
    EXPECT_EQ(detail(1).status, static_cast<FT_STATUS>(FT_DEVICE_NOT_FOUND));
    EXPECT_EQ(FT_CreateDeviceInfoList(nullptr), static_cast<FT_STATUS>(FT_INVALID_PARAMETER));
}

TEST_F(libftdi_layer, a_device_we_hold_is_listed_opened_with_its_handle)
{
    usb_device second = device_with(0x6014, 9, "SECOND");
    second.ports = {3};
    usb_device first;
    // Held by us: a second open would fail, its strings come through our handle.
    first.opens_before_result = 1;
    first.libusb_open_result = LIBUSB_ERROR_BUSY;
    usb().devices = {first, second};
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(open(0, &handle), FT_OK);

    listed_device held = ft232h_row();
    held.flags = FT_FLAGS_HISPEED | FT_FLAGS_OPENED;
    held.handle = handle;
    listed_device other = ft232h_row(0x01000003);
    other.serial = "SECOND";
    EXPECT_EQ(device_list(), (std::vector<listed_device>{held, other}));

    ASSERT_EQ(FT_Close(handle), FT_OK);
    EXPECT_EQ(detail(0), ft232h_row());
    // Listed afresh, with nothing held, its strings are out of reach.
    listed_device unreadable = ft232h_row();
    unreadable.serial = "";
    unreadable.description = "";
    EXPECT_EQ(device_list(), (std::vector<listed_device>{unreadable, other}));
}

struct listing_failure_case {
    const char *name;
    int init_result;
    int device_list_result;
    FT_STATUS status;
};
PRINTED_BY_NAME(listing_failure_case)

class listing_failure : public libftdi_layer, public ::testing::WithParamInterface<listing_failure_case> {};

TEST_P(listing_failure, maps_onto_a_status)
{
    usb().devices = {usb_device()};
    usb().init_result = GetParam().init_result;
    usb().device_list_result = GetParam().device_list_result;
    FT_DWORD count = 0;
    EXPECT_EQ(FT_CreateDeviceInfoList(&count), GetParam().status);
    EXPECT_EQ(count, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    cases, listing_failure,
    ::testing::Values(listing_failure_case{"libusb_init_failed", -3, 0, FT_OTHER_ERROR},
                      listing_failure_case{"no_memory_for_the_context", -1, 0, FT_INSUFFICIENT_RESOURCES},
                      listing_failure_case{"no_memory_for_the_list", 0, LIBUSB_ERROR_NO_MEM, FT_INSUFFICIENT_RESOURCES},
                      listing_failure_case{"usb_device_list_unreadable", 0, LIBUSB_ERROR_IO, FT_IO_ERROR},
                      listing_failure_case{"other_failure", 0, LIBUSB_ERROR_OTHER, FT_OTHER_ERROR}),
    [](const ::testing::TestParamInfo<listing_failure_case> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Opening and closing
// ---------------------------------------------------------------------------

// Interface A claimed, and nothing asked of the chip: no port reset, no baud
// rate; receiving starts with the open, two transfers on the bus.
TEST_F(libftdi_layer, opens_interface_a_and_asks_nothing_of_the_chip)
{
    usb().devices = {usb_device()};
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(open(0, &handle), FT_OK);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(usb().log, (log_lines{OPEN_LINE, SUBMIT_LINE, SUBMIT_LINE}));
    EXPECT_EQ(usb().transfers_in_flight, 2);
}

// ftdi_sio is taken with the claim and given back by the release, both by
// libusb under auto-detach: the layer itself never detaches or attaches, so
// a run that finds the interface claimed by another program, or that cannot
// take it from ftdi_sio, has changed nothing and gives nothing back. The
// whole log of the open and the close.
struct driver_case {
    const char *name;
    int auto_detach_result;
    int claim_result;
    int submit_result;
    FT_STATUS open_status;
    log_lines log;
};
PRINTED_BY_NAME(driver_case)

class serial_driver : public libftdi_layer, public ::testing::WithParamInterface<driver_case> {};

TEST_P(serial_driver, goes_with_the_claim_and_comes_back_with_the_release)
{
    usb_device device;
    device.auto_detach_result = GetParam().auto_detach_result;
    device.claim_result = GetParam().claim_result;
    usb().devices = {device};
    usb().submit_result = GetParam().submit_result;
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(FT_Open(0, &handle), GetParam().open_status);
    if (handle != nullptr) {
        EXPECT_EQ(FT_Close(handle), FT_OK);
    }
    EXPECT_EQ(usb().log, GetParam().log);
}

INSTANTIATE_TEST_SUITE_P(
    paths, serial_driver,
    ::testing::Values(
        driver_case{"claimed_then_released_at_the_close",
                    0,
                    0,
                    0,
                    FT_OK,
                    {OPEN_LINE, SUBMIT_LINE, SUBMIT_LINE, CANCEL_LINE, CANCEL_LINE, RELEASE_LINE, CLOSE_LINE}},
        // A libusb with no kernel drivers to detach claims as it is.
        driver_case{"no_auto_detach_in_this_libusb",
                    LIBUSB_ERROR_NOT_SUPPORTED,
                    0,
                    0,
                    FT_OK,
                    {"libusb_claim_interface 0 (bus 1 address 4)", SUBMIT_LINE, SUBMIT_LINE, CANCEL_LINE, CANCEL_LINE,
                     RELEASE_LINE, CLOSE_LINE}},
        driver_case{
            "claimed_by_another_program", 0, LIBUSB_ERROR_BUSY, 0, FT_DEVICE_NOT_OPENED, {OPEN_LINE, CLOSE_LINE}},
        // libusb's word for a disconnect-and-claim the kernel refused.
        driver_case{
            "ftdi_sio_would_not_let_go", 0, LIBUSB_ERROR_OTHER, 0, FT_DEVICE_NOT_OPENED, {OPEN_LINE, CLOSE_LINE}},
        driver_case{"released_when_receiving_cannot_start",
                    0,
                    0,
                    LIBUSB_ERROR_NO_MEM,
                    FT_INSUFFICIENT_RESOURCES,
                    {OPEN_LINE, SUBMIT_LINE, RELEASE_LINE, CLOSE_LINE}}),
    [](const ::testing::TestParamInfo<driver_case> &info) { return std::string(info.param.name); });

// The listing's enumeration and libusb context serve the open that follows:
// one libftdi context initialised, the bus listed once.
TEST_F(libftdi_layer, a_listing_and_the_open_after_it_enumerate_once)
{
    usb().devices = {device_with(0x6014, 4, "H1"), device_with(0x6001, 7, "R1")};
    EXPECT_EQ(device_list().size(), 2u);
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(open(1, &handle), FT_OK);
    EXPECT_EQ(usb().device_list_reads, 1);
    EXPECT_EQ(usb().contexts_made, 1);
    EXPECT_EQ(detail(1).handle, handle);
}

// A device listed and unplugged before the open is not found, and the open
// does not fall back on another.
TEST_F(libftdi_layer, a_listed_device_gone_before_the_open_is_not_found)
{
    usb_device gone = device_with(0x6014, 4, "H1");
    usb().devices = {gone, device_with(0x6014, 5, "H2")};
    ASSERT_EQ(device_list().size(), 2u);
    usb().devices[0].libusb_open_result = LIBUSB_ERROR_NO_DEVICE;
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(open(0, &handle), static_cast<FT_STATUS>(FT_DEVICE_NOT_FOUND));
    EXPECT_EQ(usb().log, log_lines{});
}

TEST_F(libftdi_layer, an_open_that_cannot_start_receiving_holds_nothing)
{
    usb().devices = {usb_device()};
    usb().submit_result = LIBUSB_ERROR_NO_MEM;
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(open(0, &handle), static_cast<FT_STATUS>(FT_INSUFFICIENT_RESOURCES));
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(usb().log, (log_lines{OPEN_LINE, SUBMIT_LINE, RELEASE_LINE, CLOSE_LINE}));
}

TEST_F(libftdi_layer, opens_the_device_at_its_listed_index)
{
    usb().devices = {device_with(0x6014, 4, "H1"), device_with(0x6001, 7, "R1"), device_with(0x6014, 8, "H2")};
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(open(2, &handle), FT_OK);
    EXPECT_EQ(usb().log,
              (log_lines{"libusb_claim_interface 0 (bus 1 address 8, auto-detach)", SUBMIT_LINE, SUBMIT_LINE}));
    EXPECT_EQ(device_list()[2].handle, handle);
}

TEST_F(libftdi_layer, two_devices_open_at_once_are_apart)
{
    usb().devices = {device_with(0x6014, 4, "H1"), device_with(0x6014, 8, "H2")};
    FT_HANDLE first = nullptr;
    FT_HANDLE second = nullptr;
    ASSERT_EQ(open(0, &first), FT_OK);
    ASSERT_EQ(open(1, &second), FT_OK);
    EXPECT_NE(first, second);
    queue(first, {0x11});
    EXPECT_EQ(waiting(second), 0u);
    EXPECT_EQ(waiting(first), 1u);
}

struct open_failure_case {
    const char *name;
    std::size_t devices;
    int index;
    int libusb_open_result;
    int claim_result;
    FT_STATUS status;
};
PRINTED_BY_NAME(open_failure_case)

class open_failure : public libftdi_layer, public ::testing::WithParamInterface<open_failure_case> {};

TEST_P(open_failure, maps_onto_a_status_and_holds_nothing)
{
    usb_device device;
    device.libusb_open_result = GetParam().libusb_open_result;
    device.claim_result = GetParam().claim_result;
    usb().devices.assign(GetParam().devices, device);
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(open(GetParam().index, &handle), GetParam().status);
    EXPECT_EQ(handle, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    cases, open_failure,
    ::testing::Values(open_failure_case{"nothing_attached", 0, 0, 0, 0, FT_DEVICE_NOT_FOUND},
                      open_failure_case{"index_beyond_the_list", 1, 1, 0, 0, FT_DEVICE_NOT_FOUND},
                      open_failure_case{"negative_index", 1, -1, 0, 0, FT_DEVICE_NOT_FOUND},
                      open_failure_case{"no_permission", 1, 0, LIBUSB_ERROR_ACCESS, 0, FT_DEVICE_NOT_OPENED},
                      open_failure_case{"busy", 1, 0, LIBUSB_ERROR_BUSY, 0, FT_DEVICE_NOT_OPENED},
                      open_failure_case{"unplugged_before_open", 1, 0, LIBUSB_ERROR_NO_DEVICE, 0, FT_DEVICE_NOT_FOUND},
                      open_failure_case{"no_memory", 1, 0, LIBUSB_ERROR_NO_MEM, 0, FT_INSUFFICIENT_RESOURCES},
                      open_failure_case{"open_refused_otherwise", 1, 0, LIBUSB_ERROR_OTHER, 0, FT_OTHER_ERROR},
                      open_failure_case{"no_permission_to_claim", 1, 0, 0, LIBUSB_ERROR_ACCESS, FT_DEVICE_NOT_OPENED},
                      open_failure_case{"ftdi_sio_not_detached", 1, 0, 0, LIBUSB_ERROR_OTHER, FT_DEVICE_NOT_OPENED},
                      open_failure_case{"interface_claimed", 1, 0, 0, LIBUSB_ERROR_BUSY, FT_DEVICE_NOT_OPENED},
                      open_failure_case{"unplugged_while_claiming", 1, 0, 0, LIBUSB_ERROR_NO_DEVICE,
                                        FT_DEVICE_NOT_FOUND}),
    [](const ::testing::TestParamInfo<open_failure_case> &info) { return std::string(info.param.name); });

TEST_F(libftdi_layer, open_needs_somewhere_to_put_the_handle)
{
    usb().devices = {usb_device()};
    EXPECT_EQ(FT_Open(0, nullptr), static_cast<FT_STATUS>(FT_INVALID_PARAMETER));
    EXPECT_EQ(usb().log, log_lines{});
}

TEST_F(libftdi_layer, open_fails_when_libftdi_cannot_start)
{
    usb().devices = {usb_device()};
    usb().init_result = -3;
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(open(0, &handle), static_cast<FT_STATUS>(FT_OTHER_ERROR));
    EXPECT_EQ(handle, nullptr);
}

TEST_F(libftdi_layer, close_ends_the_handle_even_when_the_device_is_gone)
{
    FT_HANDLE handle = open_ft232h();
    usb().devices[0].release_result = LIBUSB_ERROR_NO_DEVICE;
    EXPECT_EQ(FT_Close(handle), static_cast<FT_STATUS>(FT_IO_ERROR));
    // The transfers in flight are cancelled and reaped before the handle goes.
    EXPECT_EQ(usb().log, (log_lines{CANCEL_LINE, CANCEL_LINE, RELEASE_LINE, CLOSE_LINE}));
    EXPECT_EQ(FT_Close(handle), static_cast<FT_STATUS>(FT_INVALID_HANDLE));
}

class bad_handle : public libftdi_layer, public ::testing::WithParamInterface<test_support::handle_call> {};

TEST_P(bad_handle, is_refused_before_any_request)
{
    FT_HANDLE closed = open_ft232h();
    ASSERT_EQ(FT_Close(closed), FT_OK);
    // The device open again, under a new handle: the closed one stays refused.
    FT_HANDLE live = open_ft232h();
    ASSERT_NE(live, closed);
    int not_a_handle = 0;

    for (FT_HANDLE handle : {static_cast<FT_HANDLE>(nullptr), static_cast<FT_HANDLE>(&not_a_handle), closed}) {
        FT_DWORD out = 0xA5A5A5A5u;
        EXPECT_EQ(GetParam().call(handle, out), static_cast<FT_STATUS>(FT_INVALID_HANDLE)) << handle;
        EXPECT_EQ(out, 0xA5A5A5A5u) << handle;
    }
    EXPECT_EQ(usb().log, log_lines{});
}

INSTANTIATE_TEST_SUITE_P(calls, bad_handle, ::testing::ValuesIn(test_support::HANDLE_CALLS),
                         [](const ::testing::TestParamInfo<test_support::handle_call> &info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Configuration
// ---------------------------------------------------------------------------

// The program's own sequence, from open to close, as the libraries see it.
TEST_F(libftdi_layer, the_programs_session_reaches_libftdi_as_its_requests)
{
    usb().devices = {usb_device()};
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(open(0, &handle), FT_OK);
    EXPECT_EQ(FT_ResetDevice(handle), FT_OK);
    EXPECT_EQ(FT_SetUSBParameters(handle, 65536, 65536), FT_OK);
    EXPECT_EQ(FT_SetChars(handle, 0, 0, 0, 0), FT_OK);
    EXPECT_EQ(FT_SetTimeouts(handle, 3000, 3000), FT_OK);
    EXPECT_EQ(FT_SetLatencyTimer(handle, 1), FT_OK);
    EXPECT_EQ(FT_SetFlowControl(handle, FT_FLOW_RTS_CTS, 0, 0), FT_OK);
    EXPECT_EQ(FT_SetBitMode(handle, 0x00, 0x00), FT_OK);
    EXPECT_EQ(FT_SetBitMode(handle, 0x00, 0x02), FT_OK);
    EXPECT_EQ(FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX), FT_OK);

    std::uint8_t sync[1] = {0xAA};
    FT_DWORD written = 0;
    EXPECT_EQ(FT_Write(handle, sync, 1, &written), FT_OK);
    EXPECT_EQ(written, 1u);
    usb().in_packets = {packet({}), packet({0xFA, 0xAA})};
    usb().event_waits_ms.clear();
    EXPECT_EQ(waiting(handle), 0u);
    EXPECT_EQ(waiting(handle), 2u);
    // A queue query only reaps: it never waits for the bus.
    EXPECT_EQ(usb().event_waits_ms, (std::vector<unsigned>{0, 0}));
    std::uint8_t echo[2] = {0, 0};
    FT_DWORD returned = 0;
    EXPECT_EQ(FT_Read(handle, echo, 2, &returned), FT_OK);
    EXPECT_EQ(returned, 2u);
    EXPECT_EQ(echo[0], 0xFA);
    EXPECT_EQ(echo[1], 0xAA);

    std::vector<std::uint8_t> setup = oracle::setup_command;
    EXPECT_EQ(FT_Write(handle, setup.data(), 8, &written), FT_OK);
    EXPECT_EQ(written, 8u);
    EXPECT_EQ(FT_Close(handle), FT_OK);

    // The queue queries reap the transfers that completed and put them back
    // on the bus; no bulk IN of the session is synchronous.
    EXPECT_EQ(usb().log, (log_lines{
                             OPEN_LINE,
                             SUBMIT_LINE,
                             SUBMIT_LINE,
                             CANCEL_LINE,
                             CANCEL_LINE,
                             "ftdi_usb_reset",
                             SUBMIT_LINE,
                             SUBMIT_LINE,
                             "ftdi_read_data_set_chunksize 65536",
                             "ftdi_write_data_set_chunksize 65536",
                             CANCEL_LINE,
                             CANCEL_LINE,
                             SUBMIT_64K_LINE,
                             SUBMIT_64K_LINE,
                             "ftdi_set_event_char 0x00 0",
                             "ftdi_set_error_char 0x00 0",
                             "ftdi_set_latency_timer 1",
                             "ftdi_setflowctrl 0x0100",
                             "ftdi_set_bitmode 0x00 0x00",
                             "ftdi_set_bitmode 0x00 0x02",
                             CANCEL_LINE,
                             CANCEL_LINE,
                             "ftdi_tciflush",
                             SUBMIT_64K_LINE,
                             SUBMIT_64K_LINE,
                             "ftdi_tcoflush",
                             "ftdi_write_data aa (time-out 3000 ms)",
                             SUBMIT_64K_LINE,
                             SUBMIT_64K_LINE,
                             "ftdi_write_data 8a 85 86 1d 00 80 08 0b (time-out 3000 ms)",
                             CANCEL_LINE,
                             CANCEL_LINE,
                             RELEASE_LINE,
                             CLOSE_LINE,
                         }));
}

struct request_case {
    const char *name;
    std::function<FT_STATUS(FT_HANDLE)> call;
    log_lines requests;
};
PRINTED_BY_NAME(request_case)

class request_mapping : public libftdi_layer, public ::testing::WithParamInterface<request_case> {};

TEST_P(request_mapping, passes_its_arguments)
{
    FT_HANDLE handle = open_ft232h();
    EXPECT_EQ(GetParam().call(handle), FT_OK);
    EXPECT_EQ(usb().log, GetParam().requests);
}

INSTANTIATE_TEST_SUITE_P(
    calls, request_mapping,
    ::testing::Values(request_case{"flow_none",
                                   [](FT_HANDLE h) { return FT_SetFlowControl(h, FT_FLOW_NONE, 0x11, 0x13); },
                                   {"ftdi_setflowctrl 0x0000"}},
                      request_case{"flow_rts_cts",
                                   [](FT_HANDLE h) { return FT_SetFlowControl(h, FT_FLOW_RTS_CTS, 0, 0); },
                                   {"ftdi_setflowctrl 0x0100"}},
                      request_case{"flow_dtr_dsr",
                                   [](FT_HANDLE h) { return FT_SetFlowControl(h, FT_FLOW_DTR_DSR, 0, 0); },
                                   {"ftdi_setflowctrl 0x0200"}},
                      request_case{"flow_xon_xoff",
                                   [](FT_HANDLE h) { return FT_SetFlowControl(h, FT_FLOW_XON_XOFF, 0x11, 0x13); },
                                   {"ftdi_setflowctrl_xonxoff 0x11 0x13"}},
                      request_case{"event_and_error_chars",
                                   [](FT_HANDLE h) { return FT_SetChars(h, 0x7E, 5, 0x55, 0); },
                                   {"ftdi_set_event_char 0x7e 1", "ftdi_set_error_char 0x55 0"}},
                      request_case{"bit_mode",
                                   [](FT_HANDLE h) { return FT_SetBitMode(h, 0xFB, FT_BITMODE_MPSSE); },
                                   {"ftdi_set_bitmode 0xfb 0x02"}},
                      request_case{"transfer_sizes",
                                   [](FT_HANDLE h) { return FT_SetUSBParameters(h, 64, 512); },
                                   // The receive transfers take the new size, one whole packet at least.
                                   {"ftdi_read_data_set_chunksize 64", "ftdi_write_data_set_chunksize 512", CANCEL_LINE,
                                    CANCEL_LINE, "libusb_submit_transfer 0x81 512", "libusb_submit_transfer 0x81 512"}},
                      request_case{"same_transfer_sizes",
                                   [](FT_HANDLE h) { return FT_SetUSBParameters(h, 4096, 4096); },
                                   {"ftdi_read_data_set_chunksize 4096", "ftdi_write_data_set_chunksize 4096"}},
                      request_case{"latency_timer",
                                   [](FT_HANDLE h) { return FT_SetLatencyTimer(h, 255); },
                                   {"ftdi_set_latency_timer 255"}},
                      request_case{"reset",
                                   [](FT_HANDLE h) { return FT_ResetDevice(h); },
                                   {CANCEL_LINE, CANCEL_LINE, "ftdi_usb_reset", SUBMIT_LINE, SUBMIT_LINE}},
                      request_case{"write_time_out",
                                   [](FT_HANDLE h) {
                                       std::uint8_t byte = 0x87;
                                       FT_DWORD written = 0;
                                       FT_STATUS status = FT_SetTimeouts(h, 10, 250);
                                       return status != FT_OK ? status : FT_Write(h, &byte, 1, &written);
                                   },
                                   {"ftdi_write_data 87 (time-out 250 ms)"}},
                      request_case{"write_time_out_beyond_int",
                                   [](FT_HANDLE h) {
                                       std::uint8_t byte = 0x87;
                                       FT_DWORD written = 0;
                                       FT_STATUS status = FT_SetTimeouts(h, 10, 0xFFFFFFFFu);
                                       return status != FT_OK ? status : FT_Write(h, &byte, 1, &written);
                                   },
                                   {"ftdi_write_data 87 (time-out 2147483647 ms)"}},
                      request_case{"write_nothing",
                                   [](FT_HANDLE h) {
                                       FT_DWORD written = 5;
                                       FT_STATUS status = FT_Write(h, nullptr, 0, &written);
                                       return status == FT_OK && written == 0 ? FT_OK : FT_OTHER_ERROR;
                                   },
                                   {}}),
    [](const ::testing::TestParamInfo<request_case> &info) { return std::string(info.param.name); });

struct refused_case {
    const char *name;
    std::function<FT_STATUS(FT_HANDLE)> call;
};
PRINTED_BY_NAME(refused_case)

class refused_argument : public libftdi_layer, public ::testing::WithParamInterface<refused_case> {};

TEST_P(refused_argument, is_an_invalid_parameter_and_sends_nothing)
{
    FT_HANDLE handle = open_ft232h();
    EXPECT_EQ(GetParam().call(handle), static_cast<FT_STATUS>(FT_INVALID_PARAMETER));
    EXPECT_EQ(usb().log, log_lines{});
}

INSTANTIATE_TEST_SUITE_P(
    cases, refused_argument,
    ::testing::Values(
        refused_case{"in_transfer_size_0", [](FT_HANDLE h) { return FT_SetUSBParameters(h, 0, 4096); }},
        refused_case{"out_transfer_size_0", [](FT_HANDLE h) { return FT_SetUSBParameters(h, 4096, 0); }},
        refused_case{"transfer_size_beyond_64k", [](FT_HANDLE h) { return FT_SetUSBParameters(h, 65600, 4096); }},
        refused_case{"latency_0", [](FT_HANDLE h) { return FT_SetLatencyTimer(h, 0); }},
        refused_case{"unknown_flow_control", [](FT_HANDLE h) { return FT_SetFlowControl(h, 0x0800, 0, 0); }},
        refused_case{"unknown_purge_bit", [](FT_HANDLE h) { return FT_Purge(h, 4); }},
        refused_case{"write_without_count",
                     [](FT_HANDLE h) {
                         std::uint8_t byte = 0;
                         return FT_Write(h, &byte, 1, nullptr);
                     }},
        refused_case{"write_without_buffer",
                     [](FT_HANDLE h) {
                         FT_DWORD written = 0;
                         return FT_Write(h, nullptr, 1, &written);
                     }},
        refused_case{"read_without_count",
                     [](FT_HANDLE h) {
                         std::uint8_t byte = 0;
                         return FT_Read(h, &byte, 1, nullptr);
                     }},
        refused_case{"read_without_buffer",
                     [](FT_HANDLE h) {
                         FT_DWORD returned = 0;
                         return FT_Read(h, nullptr, 1, &returned);
                     }},
        refused_case{"queue_status_without_count", [](FT_HANDLE h) { return FT_GetQueueStatus(h, nullptr); }}),
    [](const ::testing::TestParamInfo<refused_case> &info) { return std::string(info.param.name); });

struct failed_request_case {
    const char *request;
    std::function<FT_STATUS(FT_HANDLE)> call;
    FT_STATUS status;
};

void PrintTo(const failed_request_case &c, std::ostream *out)
{
    *out << c.request;
}

class failed_request : public libftdi_layer, public ::testing::WithParamInterface<failed_request_case> {};

TEST_P(failed_request, maps_onto_a_status)
{
    FT_HANDLE handle = open_ft232h();
    usb().results[GetParam().request] = -1;
    EXPECT_EQ(GetParam().call(handle), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    requests, failed_request,
    ::testing::Values(
        failed_request_case{"ftdi_usb_reset", [](FT_HANDLE h) { return FT_ResetDevice(h); }, FT_IO_ERROR},
        failed_request_case{"ftdi_read_data_set_chunksize",
                            [](FT_HANDLE h) { return FT_SetUSBParameters(h, 4096, 4096); }, FT_INSUFFICIENT_RESOURCES},
        failed_request_case{"ftdi_set_event_char", [](FT_HANDLE h) { return FT_SetChars(h, 0, 0, 0, 0); }, FT_IO_ERROR},
        failed_request_case{"ftdi_set_error_char", [](FT_HANDLE h) { return FT_SetChars(h, 0, 0, 0, 0); }, FT_IO_ERROR},
        failed_request_case{"ftdi_set_latency_timer", [](FT_HANDLE h) { return FT_SetLatencyTimer(h, 1); },
                            FT_IO_ERROR},
        failed_request_case{"ftdi_setflowctrl", [](FT_HANDLE h) { return FT_SetFlowControl(h, FT_FLOW_RTS_CTS, 0, 0); },
                            FT_IO_ERROR},
        failed_request_case{"ftdi_setflowctrl_xonxoff",
                            [](FT_HANDLE h) { return FT_SetFlowControl(h, FT_FLOW_XON_XOFF, 0x11, 0x13); },
                            FT_IO_ERROR},
        failed_request_case{"ftdi_set_bitmode", [](FT_HANDLE h) { return FT_SetBitMode(h, 0, 2); }, FT_IO_ERROR},
        failed_request_case{"ftdi_tciflush", [](FT_HANDLE h) { return FT_Purge(h, FT_PURGE_RX); }, FT_IO_ERROR},
        failed_request_case{"ftdi_tcoflush", [](FT_HANDLE h) { return FT_Purge(h, FT_PURGE_TX); }, FT_IO_ERROR},
        failed_request_case{"ftdi_write_data",
                            [](FT_HANDLE h) {
                                std::uint8_t bytes[3] = {1, 2, 3};
                                FT_DWORD written = 9;
                                FT_STATUS status = FT_Write(h, bytes, 3, &written);
                                return written == 0 ? status : static_cast<FT_STATUS>(FT_OK);
                            },
                            FT_IO_ERROR}),
    [](const ::testing::TestParamInfo<failed_request_case> &info) { return std::string(info.param.request); });

TEST_F(libftdi_layer, a_short_write_reports_what_was_taken)
{
    FT_HANDLE handle = open_ft232h();
    usb().results["ftdi_write_data"] = 2;
    std::uint8_t bytes[5] = {1, 2, 3, 4, 5};
    FT_DWORD written = 0;
    EXPECT_EQ(FT_Write(handle, bytes, 5, &written), FT_OK);
    EXPECT_EQ(written, 2u);
}

// ---------------------------------------------------------------------------
// Purge and reset
// ---------------------------------------------------------------------------

struct purge_case {
    const char *name;
    FT_ULONG mask;
    log_lines requests;
    FT_DWORD waiting_after;
};
PRINTED_BY_NAME(purge_case)

class purge : public libftdi_layer, public ::testing::WithParamInterface<purge_case> {};

TEST_P(purge, rx_is_the_host_side_queue_and_the_chips_replies)
{
    FT_HANDLE handle = open_ft232h();
    queue(handle, {0x01, 0x02, 0x03});
    EXPECT_EQ(FT_Purge(handle, GetParam().mask), FT_OK);
    EXPECT_EQ(usb().log, GetParam().requests);
    EXPECT_EQ(waiting(handle), GetParam().waiting_after);
}

INSTANTIATE_TEST_SUITE_P(
    masks, purge,
    // RX takes the transfers off the bus around the chip's purge, so nothing
    // sent before it can arrive after it.
    ::testing::Values(
        purge_case{"rx", FT_PURGE_RX, {CANCEL_LINE, CANCEL_LINE, "ftdi_tciflush", SUBMIT_LINE, SUBMIT_LINE}, 0},
        purge_case{"tx", FT_PURGE_TX, {"ftdi_tcoflush"}, 3},
        purge_case{"both",
                   FT_PURGE_RX | FT_PURGE_TX,
                   {CANCEL_LINE, CANCEL_LINE, "ftdi_tciflush", SUBMIT_LINE, SUBMIT_LINE, "ftdi_tcoflush"},
                   0},
        purge_case{"none", 0, {}, 3}),
    [](const ::testing::TestParamInfo<purge_case> &info) { return std::string(info.param.name); });

TEST_F(libftdi_layer, reset_drops_what_arrived_before_it)
{
    FT_HANDLE handle = open_ft232h();
    queue(handle, {0x01, 0x02});
    EXPECT_EQ(FT_ResetDevice(handle), FT_OK);
    EXPECT_EQ(waiting(handle), 0u);
}

// ---------------------------------------------------------------------------
// The receive queue
// ---------------------------------------------------------------------------

struct packet_sizes {
    unsigned in;  // of the bulk IN endpoint, whose packets the chip sends
    unsigned out; // of the bulk OUT endpoint
};

void PrintTo(const packet_sizes &c, std::ostream *out)
{
    *out << "IN " << c.in << ", OUT " << c.out;
}

class packet_size : public libftdi_layer, public ::testing::WithParamInterface<packet_sizes> {};

// One transfer brings as many packets as fit; each begins with its own two
// modem-status bytes, which never reach the queue. The packets are the IN
// endpoint's: an OUT endpoint of another size does not move their bounds.
TEST_P(packet_size, a_transfer_of_several_packets_loses_each_ones_status)
{
    const std::size_t size = GetParam().in;
    usb_device device;
    device.max_packet_size = GetParam().in;
    device.endpoints = {{0x81, LIBUSB_TRANSFER_TYPE_BULK, static_cast<std::uint16_t>(GetParam().in)},
                        {0x02, LIBUSB_TRANSFER_TYPE_BULK, static_cast<std::uint16_t>(GetParam().out)}};
    usb().devices = {device};
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(open(0, &handle), FT_OK);
    for (const scripted::bulk_in_request &request : usb().bulk_in_requests) {
        EXPECT_EQ(request.endpoint, 0x81);
        EXPECT_EQ(request.length, 4096);
        // 0: on the bus until the chip sends, never given up on by libusb.
        EXPECT_EQ(request.timeout_ms, 0u);
    }

    std::vector<std::uint8_t> data;
    in_packet transfer;
    for (std::size_t p = 0; p < 3; ++p) {
        const std::size_t payload = p < 2 ? size - 2 : 3; // two full packets, then a short one
        transfer.bytes.push_back(0x32);
        transfer.bytes.push_back(0x60);
        for (std::size_t i = 0; i < payload; ++i) {
            const std::uint8_t byte = static_cast<std::uint8_t>(p * 100 + i);
            transfer.bytes.push_back(byte);
            data.push_back(byte);
        }
    }
    usb().in_packets = {transfer};
    EXPECT_EQ(waiting(handle), data.size());
    std::vector<std::uint8_t> read(data.size());
    FT_DWORD returned = 0;
    EXPECT_EQ(FT_Read(handle, read.data(), static_cast<FT_DWORD>(read.size()), &returned), FT_OK);
    EXPECT_EQ(returned, data.size());
    EXPECT_EQ(read, data);
}

INSTANTIATE_TEST_SUITE_P(speeds, packet_size,
                         ::testing::Values(packet_sizes{512, 512}, packet_sizes{64, 64}, packet_sizes{512, 64},
                                           packet_sizes{64, 512}));

TEST_F(libftdi_layer, status_only_packets_bring_nothing)
{
    FT_HANDLE handle = open_ft232h();
    usb().in_packets = {packet({}), in_packet{{0x32}, 0}, in_packet{{}, 0}};
    EXPECT_EQ(waiting(handle), 0u);
    EXPECT_EQ(waiting(handle), 0u);
    EXPECT_EQ(waiting(handle), 0u);
}

TEST_F(libftdi_layer, bytes_gather_across_packets_in_order)
{
    FT_HANDLE handle = open_ft232h();
    usb().in_packets = {packet({0x01}), packet({}), packet({0x02, 0x03})};
    EXPECT_EQ(waiting(handle), 1u);
    EXPECT_EQ(waiting(handle), 1u);
    EXPECT_EQ(waiting(handle), 3u);
    std::uint8_t bytes[3] = {};
    FT_DWORD returned = 0;
    EXPECT_EQ(FT_Read(handle, bytes, 3, &returned), FT_OK);
    EXPECT_EQ(returned, 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 3), (std::vector<std::uint8_t>{0x01, 0x02, 0x03}));
    // Each query reaped one transfer and put it back on the bus.
    EXPECT_EQ(usb().log, (log_lines{SUBMIT_LINE, SUBMIT_LINE, SUBMIT_LINE}));
}

TEST_F(libftdi_layer, a_read_takes_what_is_asked_and_leaves_the_rest)
{
    FT_HANDLE handle = open_ft232h();
    queue(handle, {0x10, 0x20, 0x30, 0x40, 0x50});
    std::uint8_t bytes[3] = {};
    FT_DWORD returned = 0;
    EXPECT_EQ(FT_Read(handle, bytes, 2, &returned), FT_OK);
    EXPECT_EQ(returned, 2u);
    EXPECT_EQ(bytes[0], 0x10);
    EXPECT_EQ(bytes[1], 0x20);
    // Enough was waiting: the read asked the chip for nothing.
    EXPECT_EQ(usb().log, log_lines{});

    EXPECT_EQ(waiting(handle), 3u);
    EXPECT_EQ(FT_Read(handle, bytes, 3, &returned), FT_OK);
    EXPECT_EQ(returned, 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 3), (std::vector<std::uint8_t>{0x30, 0x40, 0x50}));
}

TEST_F(libftdi_layer, a_read_polls_until_its_count_and_no_further)
{
    FT_HANDLE handle = open_ft232h();
    usb().in_packets = {packet({}), packet({0xAA}), packet({}), packet({0xBB, 0xCC}), packet({0xDD})};
    std::uint8_t bytes[3] = {};
    FT_DWORD returned = 0;
    EXPECT_EQ(FT_Read(handle, bytes, 3, &returned), FT_OK);
    EXPECT_EQ(returned, 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 3), (std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(usb().log, (log_lines{SUBMIT_LINE, SUBMIT_LINE, SUBMIT_LINE, SUBMIT_LINE}));
    EXPECT_EQ(waiting(handle), 1u);
}

TEST_F(libftdi_layer, a_read_ends_at_its_time_out_with_what_it_has)
{
    FT_HANDLE handle = open_ft232h();
    ASSERT_EQ(FT_SetTimeouts(handle, 20, 20), FT_OK);
    usb().in_packets = {packet({0xAA})};
    std::uint8_t bytes[4] = {};
    FT_DWORD returned = 0;
    EXPECT_EQ(FT_Read(handle, bytes, 4, &returned), FT_OK);
    EXPECT_EQ(returned, 1u);
    EXPECT_EQ(bytes[0], 0xAA);
    // It waited on completions, never past its time-out.
    ASSERT_FALSE(usb().event_waits_ms.empty());
    for (unsigned wait_ms : usb().event_waits_ms) {
        EXPECT_GE(wait_ms, 1u);
        EXPECT_LE(wait_ms, 20u);
    }
}

TEST_F(libftdi_layer, a_read_of_nothing_asks_nothing)
{
    FT_HANDLE handle = open_ft232h();
    FT_DWORD returned = 9;
    EXPECT_EQ(FT_Read(handle, nullptr, 0, &returned), FT_OK);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(usb().log, log_lines{});
}

// A transfer completing in failure, or one that cannot go back on the bus.
struct transfer_error_case {
    const char *name;
    int transfer_status;
    int submit_result;
    FT_STATUS status;
};
PRINTED_BY_NAME(transfer_error_case)

class transfer_error : public libftdi_layer, public ::testing::WithParamInterface<transfer_error_case> {};

TEST_P(transfer_error, in_queue_status_and_read_maps_onto_a_status)
{
    FT_HANDLE handle = open_ft232h();
    queue(handle, {0x01});

    usb().in_packets = {packet({}, GetParam().transfer_status)};
    usb().submit_result = GetParam().submit_result;
    FT_DWORD count = 0;
    EXPECT_EQ(FT_GetQueueStatus(handle, &count), GetParam().status);

    usb().in_packets = {packet({}, GetParam().transfer_status)};
    std::uint8_t bytes[2] = {};
    FT_DWORD returned = 7;
    EXPECT_EQ(FT_Read(handle, bytes, 2, &returned), GetParam().status);
    EXPECT_EQ(returned, 0u);
    // Reported once per failure; what had arrived is still there for the next read.
    usb().in_packets.clear();
    usb().submit_result = 0;
    EXPECT_EQ(waiting(handle), 1u);
}

INSTANTIATE_TEST_SUITE_P(results, transfer_error,
                         ::testing::Values(transfer_error_case{"unplugged", LIBUSB_TRANSFER_NO_DEVICE, 0, FT_IO_ERROR},
                                           transfer_error_case{"error", LIBUSB_TRANSFER_ERROR, 0, FT_IO_ERROR},
                                           transfer_error_case{"stall", LIBUSB_TRANSFER_STALL, 0, FT_IO_ERROR},
                                           transfer_error_case{"overflow", LIBUSB_TRANSFER_OVERFLOW, 0, FT_IO_ERROR},
                                           transfer_error_case{"resubmit_unplugged", LIBUSB_TRANSFER_COMPLETED,
                                                               LIBUSB_ERROR_NO_DEVICE, FT_IO_ERROR},
                                           transfer_error_case{"resubmit_no_memory", LIBUSB_TRANSFER_COMPLETED,
                                                               LIBUSB_ERROR_NO_MEM, FT_INSUFFICIENT_RESOURCES},
                                           transfer_error_case{"resubmit_other", LIBUSB_TRANSFER_COMPLETED,
                                                               LIBUSB_ERROR_OTHER, FT_OTHER_ERROR}),
                         [](const ::testing::TestParamInfo<transfer_error_case> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(libftdi_layer, a_transfer_claiming_more_than_its_buffer_is_an_io_error_and_brings_nothing)
{
    FT_HANDLE handle = open_ft232h();
    queue(handle, {0x01});
    in_packet lying = packet({0x02, 0x03});
    lying.claimed_length = 4096 + 2;
    usb().in_packets = {lying};
    FT_DWORD count = 0;
    EXPECT_EQ(FT_GetQueueStatus(handle, &count), FT_IO_ERROR);
    EXPECT_EQ(waiting(handle), 1u);
}

TEST_F(libftdi_layer, a_poll_that_times_out_keeps_what_arrived)
{
    FT_HANDLE handle = open_ft232h();
    usb().in_packets = {packet({0xAB}, LIBUSB_TRANSFER_TIMED_OUT), packet({}, LIBUSB_TRANSFER_TIMED_OUT)};
    EXPECT_EQ(waiting(handle), 1u);
    EXPECT_EQ(waiting(handle), 1u);
}

} // namespace
