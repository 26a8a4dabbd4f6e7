// The Linux hardware build on a bench of several FTDI devices, through the
// stand-in libusb: a serial console cable (an FT232R) beside the JTAG
// adapter, in either order on the bus, and an FT2232H. The program must
// identify the target through the adapter and leave the console cable alone:
// whole stdout, stderr and exit status, and the stand-in's record of what was
// done with each device (opened, claimed, ftdi_sio detached and attached).
//
// Each case runs twice: the hardware build as shipped, which finds no sysfs
// entry for the stand-in's devices and reads their string descriptors, and
// the same build with its sysfs root at ./usb-devices, run beside a tree that
// shows the devices as the kernel would, whose listing opens nothing.
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "peer_process.h"
#include "support/program_oracle.h"

namespace {

using peer_test::peer_result;
using peer_test::peer_run;

// A device of the scenario as the kernel shows it, and as the stand-in
// names it in its record.
struct bench_device {
    std::string vendor_product; // "0403:6014"
    std::string bcd_device;     // "0900"
    std::string product;
    std::string serial;
};

const bench_device FT232H = {"0403:6014", "0900", "Single RS232-HS", "FT5JTAG1"};
const bench_device FT232R = {"0403:6001", "0600", "FT232R USB UART", "A5CONS1"};
const bench_device FT2232H = {"0403:6010", "0700", "Dual RS232-HS", "FT2JTAG1"};

struct bench_case {
    const char *name;
    std::string scenario;
    std::vector<bench_device> devices; // in the scenario's order
    std::string listing;               // the program's listing lines
    std::size_t opened;                // the scenario's device the program opens
    std::vector<std::size_t> listed;   // devices in listing order, each once
    // Each device's sysfs folder, named by its bus and port path as the
    // kernel names it; without, device i on port i + 1 of bus 1.
    std::vector<std::string> folders = {};
};

void PrintTo(const bench_case &c, std::ostream *out)
{
    *out << c.name;
}

std::string listed(const char *index, const std::string &description, const std::string &serial, const std::string &id)
{
    return oracle::listing_line(index, description, serial, id);
}

const bench_case cases[] = {
    {"console_cable_first_on_the_bus",
     "device chip=ft232r; device",
     {FT232R, FT232H},
     oracle::devices_found("2") + listed("0", "Single RS232-HS", "FT5JTAG1", "0x04036014") +
         listed("1", "FT232R USB UART", "A5CONS1", "0x04036001"),
     1,
     {1, 0}},
    {"console_cable_last_on_the_bus",
     "device; device chip=ft232r",
     {FT232H, FT232R},
     oracle::devices_found("2") + listed("0", "Single RS232-HS", "FT5JTAG1", "0x04036014") +
         listed("1", "FT232R USB UART", "A5CONS1", "0x04036001"),
     0,
     {0, 1}},
    // Interface A identified; B listed after it, with its own letter.
    {"dual_chip_interface_a",
     "device chip=ft2232h",
     {FT2232H},
     oracle::devices_found("2") + listed("0", "Dual RS232-HS A", "FT2JTAG1A", "0x04036010") +
         listed("1", "Dual RS232-HS B", "FT2JTAG1B", "0x04036010"),
     0,
     {0}},
    // Two adapters: listed by their ports, not in the order the bus gave them.
    {"adapters_in_port_order",
     "device serial=ONPORT2 location=0x12; device serial=ONPORT1 location=0x11",
     {{"0403:6014", "0900", "Single RS232-HS", "ONPORT2"}, {"0403:6014", "0900", "Single RS232-HS", "ONPORT1"}},
     oracle::devices_found("2") + listed("0", "Single RS232-HS", "ONPORT1", "0x04036014") +
         listed("1", "Single RS232-HS", "ONPORT2", "0x04036014"),
     1,
     {1, 0},
     {"1-2", "1-1"}},
};

std::string record_line(const bench_case &c, std::size_t device, const std::string &event)
{
    return "device " + std::to_string(device) + " (" + c.devices[device].vendor_product + "): " + event;
}

// The program's own session on the device it opens: ftdi_sio detached with
// the claim, in one step, and attached again by the release.
std::vector<std::string> session_record(const bench_case &c)
{
    std::vector<std::string> lines;
    for (const char *event : {"open", "detach ftdi_sio and claim interface 0", "release interface 0",
                              "attach ftdi_sio to interface 0", "close"}) {
        lines.push_back(record_line(c, c.opened, event));
    }
    return lines;
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A device's uevent as the kernel writes it: the numbers in decimal with
// three digits, the IDs and release in hex without leading zeros.
std::string uevent_text(unsigned bus, unsigned address, const bench_device &d)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "MAJOR=189\nMINOR=%u\nDEVNAME=bus/usb/%03u/%03u\nDEVTYPE=usb_device\nDRIVER=usb\n"
                  "PRODUCT=%lx/%lx/%lx\nTYPE=0/0/0\nBUSNUM=%03u\nDEVNUM=%03u\n",
                  (bus - 1) * 128 + address - 1, bus, address, std::stoul(d.vendor_product.substr(0, 4), nullptr, 16),
                  std::stoul(d.vendor_product.substr(5), nullptr, 16), std::stoul(d.bcd_device, nullptr, 16), bus,
                  address);
    return text;
}

// The devices as the kernel shows them under /sys/bus/usb/devices: the
// stand-in gives device i address 2 + i on its bus.
void write_sysfs_tree(const bench_case &c, const std::string &directory)
{
    const std::string root = directory + "/usb-devices";
    ::mkdir(root.c_str(), 0755);
    for (std::size_t i = 0; i < c.devices.size(); ++i) {
        const bench_device &d = c.devices[i];
        const std::string folder = root + "/" + (c.folders.empty() ? "1-" + std::to_string(i + 1) : c.folders[i]);
        ::mkdir(folder.c_str(), 0755);
        write_file(folder + "/busnum", "1\n");
        write_file(folder + "/devnum", std::to_string(2 + i) + "\n");
        write_file(folder + "/idVendor", d.vendor_product.substr(0, 4) + "\n");
        write_file(folder + "/idProduct", d.vendor_product.substr(5) + "\n");
        write_file(folder + "/bcdDevice", d.bcd_device + "\n");
        write_file(folder + "/product", d.product + "\n");
        write_file(folder + "/serial", d.serial + "\n");
        write_file(folder + "/uevent", uevent_text(1, static_cast<unsigned>(2 + i), d));
    }
}

struct bench_run {
    peer_result result;
    std::vector<std::string> record;
};

bench_run run_on_bench(const char *program, const bench_case &c, const std::string &directory)
{
    const std::string record_file = directory + "/host-record";
    std::remove(record_file.c_str()); // the stand-in appends
    peer_run run;
    run.program = program;
    run.environment = {
        {"FT232H_EMU_SCENARIO", c.scenario}, {"FT232H_EMU_HOST_RECORD", record_file}, {"LD_PRELOAD", STANDIN_LIBUSB}};
    run.kill_after_seconds = 60;
    bench_run out;
    out.result = peer_test::run_peer(run, directory);
    std::ifstream in(record_file);
    for (std::string line; std::getline(in, line);) {
        out.record.push_back(line);
    }
    return out;
}

class bench : public ::testing::TestWithParam<bench_case> {};

TEST_P(bench, identifies_through_device_0_and_leaves_the_others_alone)
{
    const bench_case &c = GetParam();
    const std::string expected_stdout = oracle::output_through_tap_reset(c.listing) + oracle::expected_idcode_report();

    // Without sysfs: each device opened for its strings in listing order,
    // then the program's session on the adapter alone.
    const std::string directory = peer_test::scratch_directory();
    bench_run over_usb = run_on_bench(HARDWARE_PROGRAM, c, directory + "/descriptors");
    EXPECT_EQ(over_usb.result.exit_status, 0);
    EXPECT_EQ(over_usb.result.stdout_text, expected_stdout);
    EXPECT_EQ(over_usb.result.stderr_text, "");
    std::vector<std::string> expected_record;
    for (std::size_t device : c.listed) {
        expected_record.push_back(record_line(c, device, "open"));
        expected_record.push_back(record_line(c, device, "close"));
    }
    const std::vector<std::string> session = session_record(c);
    expected_record.insert(expected_record.end(), session.begin(), session.end());
    EXPECT_EQ(over_usb.record, expected_record);

    // With sysfs: the same output, and nothing done with any device but the
    // program's session on the adapter.
    const std::string sysfs_directory = directory + "/sysfs";
    ::mkdir(sysfs_directory.c_str(), 0755);
    write_sysfs_tree(c, sysfs_directory);
    bench_run over_sysfs = run_on_bench(LOCAL_SYSFS_PROGRAM, c, sysfs_directory);
    EXPECT_EQ(over_sysfs.result.exit_status, 0);
    EXPECT_EQ(over_sysfs.result.stdout_text, expected_stdout);
    EXPECT_EQ(over_sysfs.result.stderr_text, "");
    EXPECT_EQ(over_sysfs.record, session);
}

INSTANTIATE_TEST_SUITE_P(peers, bench, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<bench_case> &info) { return info.param.name; });

} // namespace
