// The Linux hardware build run where libusb sees no FTDI device: its whole
// stdout, whole stderr and exit status. Where an FTDI device is attached this
// outcome cannot happen, and the test is skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "chip_table.h"
#include "support/child_process.h"
#include "support/program_oracle.h"

namespace {

// The first FTDI device of the product IDs the layer lists, by its sysfs
// folder; empty when there is none.
std::string attached_ftdi_device()
{
    std::error_code failure;
    for (const auto &entry : std::filesystem::directory_iterator("/sys/bus/usb/devices", failure)) {
        const std::string vendor = test_support::read_whole_file(entry.path().string() + "/idVendor");
        const std::string product = test_support::read_whole_file(entry.path().string() + "/idProduct");
        if (vendor.rfind("0403", 0) != 0) {
            continue;
        }
        for (std::uint16_t id : d2xx_libftdi::listed_product_ids()) {
            char written[5];
            std::snprintf(written, sizeof written, "%04x", id);
            if (product.rfind(written, 0) == 0) {
                return entry.path().string();
            }
        }
    }
    return std::string();
}

TEST(hardware_build, without_an_ftdi_device_says_none_was_found)
{
    const std::string attached = attached_ftdi_device();
    if (!attached.empty()) {
        GTEST_SKIP() << "an FTDI device is attached at " << attached;
    }
    const test_support::temporary_directory files("no-ftdi-device");
    ASSERT_FALSE(files.path().empty());
    test_support::child_command command;
    command.argv = {HARDWARE_PROGRAM};
    // libusb's own diagnostics would land on stderr; no stand-in libusb here.
    command.unset_prefixes = {"LIBUSB_DEBUG", "LD_PRELOAD", "FT232H_EMU_", "PPC405_JTAG_ADAPTER"};
    command.output_directory = files.path();
    command.time_limit_seconds = 30;
    const test_support::child_run run = test_support::run_child(command);
    ASSERT_TRUE(run.started) << run.failure;
    EXPECT_EQ(run.stdout_text, oracle::banner);
    EXPECT_EQ(run.stderr_text, oracle::devices_not_found(0));
    EXPECT_EQ(run.exit_status, 1) << test_support::how_it_ended(run);
}

} // namespace
