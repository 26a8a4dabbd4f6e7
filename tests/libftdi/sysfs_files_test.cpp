// The Linux hardware build's listing over what a sysfs tree holds, through
// the stand-in libusb: the build with its sysfs root at ./usb-devices, run in
// a scratch folder holding a copy of the fixture folder 7-1 (the stand-in's
// device at location 0x71 is bus 7, port 1, address 2), changed per case.
//
// A file that is not a regular file where an attribute should be (a FIFO
// nobody writes, a FIFO holding an attribute's text, a link to the
// terminal, a folder, a character device that gives a line a read) is a
// missing attribute: the run goes on at once, never waiting on it, and
// nothing such a file gives is taken for the attribute. The product string's UTF-8
// is read strictly: each byte of a malformed sequence is one '?'.
//
// Each run is checked whole: stdout, stderr and exit status. A run that
// waited on a file would be killed at its time limit and fail.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "string_cases.h"
#include "support/child_process.h"
#include "support/program_oracle.h"

namespace {

const char *const ATTRIBUTES[] = {"bcdDevice", "busnum",  "devnum", "idProduct",
                                  "idVendor",  "product", "serial", "uevent"};

// The device's uevent as the kernel writes it, at the address the stand-in gives
// its first device.
const char *const DEVICE_UEVENT = "MAJOR=189\nMINOR=769\nDEVNAME=bus/usb/007/002\nDEVTYPE=usb_device\nDRIVER=usb\n"
                                  "PRODUCT=403/6014/900\nTYPE=0/0/0\nBUSNUM=007\nDEVNUM=002\n";

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The fixture folder 7-1 copied to `folder`, with the address the stand-in
// gives its first device.
void copy_fixture_folder(const std::string &folder)
{
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
    for (const char *name : ATTRIBUTES) {
        const std::string text = test_support::read_whole_file(std::string(FIXTURE_SYSFS) + "/7-1/" + name);
        ASSERT_FALSE(text.empty()) << name;
        write_file(folder + "/" + name, text);
    }
    write_file(folder + "/devnum", "2\n");
    write_file(folder + "/uevent", DEVICE_UEVENT);
}

// The program once, in `directory`, beside its usb-devices tree, with the
// device's own `items` after it.
test_support::child_run run_program(const std::string &directory, const std::string &items = "")
{
    test_support::child_command command;
    command.argv = {LOCAL_SYSFS_PROGRAM};
    command.environment = {{"FT232H_EMU_SCENARIO", "device location=0x71" + (items.empty() ? "" : "; " + items)},
                           {"LD_PRELOAD", STANDIN_LIBUSB}};
    // Inherited settings that would change what the run emulates.
    command.unset_prefixes = {"FT232H_EMU_", "LD_PRELOAD", "PPC405_JTAG_ADAPTER"};
    command.working_directory = directory;
    command.output_directory = directory;
    command.time_limit_seconds = 30;
    return test_support::run_child(command);
}

std::string report_with_row(const std::string &description, const std::string &serial)
{
    return oracle::output_through_tap_reset(oracle::devices_found("1") +
                                            oracle::listing_line("0", description, serial, "0x04036014")) +
           oracle::expected_idcode_report();
}

void expect_identified_with_row(const test_support::child_run &run, const std::string &description,
                                const std::string &serial)
{
    ASSERT_TRUE(run.started) << run.failure;
    EXPECT_FALSE(run.killed_after_time_limit) << "the listing waited on a file";
    EXPECT_EQ(run.exit_status, 0) << test_support::how_it_ended(run);
    EXPECT_EQ(run.stdout_text, report_with_row(description, serial));
    EXPECT_EQ(run.stderr_text, "");
}

// ---------------------------------------------------------------------------
// Files that are not regular files
// ---------------------------------------------------------------------------

enum class special_kind {
    fifo,             // nobody writes it
    fifo_holding,     // the bytes of `holding` wait in it, its writer open
    link_to_terminal, // a link to /dev/tty
    folder,
    log_device, // a character device node of /dev/kmsg's numbers: a line of the kernel's log a read
};

struct special_file_case {
    const char *name;
    const char *attribute; // replaced by the special file
    special_kind kind;
    std::string holding;     // what a fifo_holding holds
    std::string description; // as listed
    std::string serial;
};

void PrintTo(const special_file_case &c, std::ostream *out)
{
    *out << c.name;
}

// The writer's end of a FIFO, held open for the run.
class open_file {
  public:
    open_file() = default;
    ~open_file()
    {
        if (fd_ >= 0) {
            (void)::close(fd_);
        }
    }
    open_file(const open_file &) = delete;
    open_file &operator=(const open_file &) = delete;
    void take(int fd) { fd_ = fd; }

  private:
    int fd_ = -1;
};

// Replaces the attribute at `path` with the special file `c` asks for; sets
// `skipped` when this machine does not let the test make it.
void make_special(const std::string &path, const special_file_case &c, open_file &writer, bool &skipped)
{
    ASSERT_EQ(std::remove(path.c_str()), 0) << path;
    switch (c.kind) {
    case special_kind::fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
        break;
    case special_kind::fifo_holding: {
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
        // Opened for reading and writing, which does not wait for a reader.
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << path;
        writer.take(fd);
        ASSERT_EQ(::write(fd, c.holding.data(), c.holding.size()), static_cast<ssize_t>(c.holding.size())) << path;
        break;
    }
    case special_kind::link_to_terminal:
        ASSERT_EQ(::symlink("/dev/tty", path.c_str()), 0) << path;
        break;
    case special_kind::folder:
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
        break;
    case special_kind::log_device:
        if (::mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 11)) != 0) {
            ASSERT_EQ(errno, EPERM) << path;
            skipped = true;
        }
        break;
    }
}

class special_file : public ::testing::TestWithParam<special_file_case> {};

TEST_P(special_file, is_a_missing_attribute_and_never_waited_on)
{
    const special_file_case &c = GetParam();
    test_support::temporary_directory scratch("sysfs_special_file");
    ASSERT_FALSE(scratch.path().empty());
    const std::string root = scratch.path() + "/usb-devices";
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(copy_fixture_folder(root + "/7-1"));
    open_file writer;
    bool skipped = false;
    ASSERT_NO_FATAL_FAILURE(make_special(root + "/7-1/" + c.attribute, c, writer, skipped));
    if (skipped) {
        GTEST_SKIP() << "making a device node needs CAP_MKNOD";
    }

    expect_identified_with_row(run_program(scratch.path()), c.description, c.serial);
}

// The fixture folder's own strings are "Sysfs RS232-HS" and "SYSFS001"; the
// device's string descriptors "Single RS232-HS" and "FT5JTAG1". A string
// attribute that is not a file leaves its field empty, as a device without
// that string does; a uevent that is not a file leaves the folder unmatched,
// and the strings come from the device. What a FIFO holds is not read, even
// when it is the attribute's very text.
const special_file_case special_file_cases[] = {
    {"product_a_fifo", "product", special_kind::fifo, "", "", "SYSFS001"},
    {"serial_a_fifo", "serial", special_kind::fifo, "", "Sysfs RS232-HS", ""},
    {"uevent_a_fifo", "uevent", special_kind::fifo, "", "Single RS232-HS", "FT5JTAG1"},
    {"product_a_fifo_holding_a_string", "product", special_kind::fifo_holding, "Fifo RS232-HS\n", "", "SYSFS001"},
    {"uevent_a_fifo_holding_the_uevent", "uevent", special_kind::fifo_holding, DEVICE_UEVENT, "Single RS232-HS",
     "FT5JTAG1"},
    {"product_a_link_to_the_terminal", "product", special_kind::link_to_terminal, "", "", "SYSFS001"},
    {"uevent_a_link_to_the_terminal", "uevent", special_kind::link_to_terminal, "", "Single RS232-HS", "FT5JTAG1"},
    {"product_a_folder", "product", special_kind::folder, "", "", "SYSFS001"},
    {"uevent_a_folder", "uevent", special_kind::folder, "", "Single RS232-HS", "FT5JTAG1"},
    {"product_a_character_device", "product", special_kind::log_device, "", "", "SYSFS001"},
    {"serial_a_character_device", "serial", special_kind::log_device, "", "Sysfs RS232-HS", ""},
};

INSTANTIATE_TEST_SUITE_P(sysfs, special_file, ::testing::ValuesIn(special_file_cases),
                         [](const ::testing::TestParamInfo<special_file_case> &info) { return info.param.name; });

// The kernel's device folders are links into its device tree; the folder is
// followed, only an attribute that is a link is refused.
TEST(sysfs_folder, reached_through_a_link_as_the_kernel_has_it)
{
    test_support::temporary_directory scratch("sysfs_folder_link");
    ASSERT_FALSE(scratch.path().empty());
    const std::string devices = scratch.path() + "/devices";
    const std::string root = scratch.path() + "/usb-devices";
    ASSERT_EQ(::mkdir(devices.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(copy_fixture_folder(devices + "/usb7-port1"));
    ASSERT_EQ(::symlink("../devices/usb7-port1", (root + "/7-1").c_str()), 0);

    expect_identified_with_row(run_program(scratch.path()), "Sysfs RS232-HS", "SYSFS001");
}

// ---------------------------------------------------------------------------
// The product string's UTF-8
// ---------------------------------------------------------------------------

struct utf8_case {
    const char *name;
    std::string product; // the file's bytes, before the kernel's newline
    std::string listed;  // the description as the listing shows it
};

void PrintTo(const utf8_case &c, std::ostream *out)
{
    *out << c.name;
}

class product_utf8 : public ::testing::TestWithParam<utf8_case> {};

TEST_P(product_utf8, is_listed_one_byte_a_character_and_each_malformed_byte_as_a_question_mark)
{
    const utf8_case &c = GetParam();
    test_support::temporary_directory scratch("sysfs_product_utf8");
    ASSERT_FALSE(scratch.path().empty());
    const std::string root = scratch.path() + "/usb-devices";
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(copy_fixture_folder(root + "/7-1"));
    write_file(root + "/7-1/product", c.product + "\n");

    expect_identified_with_row(run_program(scratch.path()), c.listed, "SYSFS001");
}

// A character up to U+00FF is its byte (shown as \xHH beyond ASCII), a wider
// one a single '?'; a malformed sequence is a '?' for each of its bytes.
const utf8_case utf8_cases[] = {
    {"good_2_byte_latin_1", "Caf\xC3\xA9 \xC2\xA0\xC3\xBF", "Caf\\xE9 \\xA0\\xFF"},
    {"good_2_byte_beyond_latin_1", "A\xC4\x80\xDF\xBFZ", "A??Z"},
    {"good_3_byte", "A\xE0\xA0\x80\xE2\x82\xAC\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBFZ", "A?????Z"},
    {"good_4_byte", "A\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBFZ", "A???Z"},
    {"overlong_2_byte_nul",
     "A\xC0\x80"
     "B",
     "A??B"},
    {"overlong_2_byte_escape",
     "A\xC0\x9B"
     "B",
     "A??B"},
    {"overlong_2_byte_largest", "A\xC1\xBFZ", "A??Z"},
    {"overlong_3_byte", "A\xE0\x80\xAF\xE0\x9F\xBFZ", "A??????Z"},
    {"overlong_4_byte", "A\xF0\x80\x80\xAF\xF0\x8F\xBF\xBFZ", "A????????Z"},
    {"utf16_surrogates", "A\xED\xA0\x80\xED\xBF\xBFZ", "A??????Z"},
    {"beyond_u_10ffff", "A\xF4\x90\x80\x80\xF7\xBF\xBF\xBFZ", "A????????Z"},
    {"bytes_f5_to_ff", "A\xF5\xF8\xFB\xFC\xFE\xFFZ", "A??????Z"},
    {"bytes_f5_to_ff_before_continuations", "A\xF5\x80\x80\x80Z", "A????Z"},
    {"truncated_2_byte_at_end", "AZ\xC3", "AZ?"},
    {"truncated_3_byte_at_end", "AZ\xE2\x82", "AZ??"},
    {"truncated_4_byte_at_end", "AZ\xF0\x9F\x98", "AZ???"},
    {"truncated_before_ascii", "A\xE2\x82Z", "A??Z"},
    {"stray_continuation_bytes", "A\x80Z\xBF", "A?Z?"},
    {"lead_byte_then_a_new_lead", "A\xC3\xC3\xA9", "A?\\xE9"},
};

INSTANTIATE_TEST_SUITE_P(sysfs, product_utf8, ::testing::ValuesIn(utf8_cases),
                         [](const ::testing::TestParamInfo<utf8_case> &info) { return info.param.name; });

// Each device string of string_cases.h over both of the listing's paths:
// the units sent by the device as its product string (`fault string=2
// units=`), read as a string descriptor where sysfs has no folder for the
// device, and the kernel's text of them in the device's folder, where the
// listing reads no descriptor; both list the same bytes.
class product_string_paths : public ::testing::TestWithParam<string_cases::string_case> {};

TEST_P(product_string_paths, list_the_descriptor_and_the_kernels_text_alike)
{
    const string_cases::string_case &c = GetParam();
    test_support::temporary_directory scratch("sysfs_product_string_paths");
    ASSERT_FALSE(scratch.path().empty());
    const std::string root = scratch.path() + "/usb-devices";
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    const std::string scenario = string_cases::product_units_item(c.units);
    const std::string listed = oracle::shown_field(c.listed.c_str(), 64);
    {
        SCOPED_TRACE("the string descriptor");
        expect_identified_with_row(run_program(scratch.path(), scenario), listed, "FT5JTAG1");
    }
    ASSERT_NO_FATAL_FAILURE(copy_fixture_folder(root + "/7-1"));
    write_file(root + "/7-1/product", c.sysfs_text + "\n");
    {
        SCOPED_TRACE("the kernel's text in sysfs");
        expect_identified_with_row(run_program(scratch.path()), listed, "SYSFS001");
    }
}

INSTANTIATE_TEST_SUITE_P(strings, product_string_paths, ::testing::ValuesIn(string_cases::cases()),
                         [](const ::testing::TestParamInfo<string_cases::string_case> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
