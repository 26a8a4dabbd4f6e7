// The device strings from sysfs (sysfs_strings.h).
//
// A sysfs folder is taken only for the device libusb gave: the folder its
// port path names, whose uevent gives its bus number and device address,
// vendor, product and release number, so that a folder of some other device
// (a real one beside the stand-in libusb, or one plugged in since) is never
// used. Three files a device: its uevent, then its serial and product, each
// opened relative to the folder, opened once.
#include "sysfs_strings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "string_text.h"
#include "sysfs_root.h"

namespace d2xx_libftdi {

namespace {

// The longest string attribute the listing reads: a string descriptor holds
// at most 126 UTF-16 units, 3 bytes each in UTF-8, and the newline.
const std::size_t STRING_TEXT_LIMIT = 126 * 3 + 1;

// The longest uevent the listing takes: a sysfs attribute holds at most a
// page (a device's uevent is nine short lines).
const std::size_t UEVENT_TEXT_LIMIT = 4096;

// The longest number the listing takes from sysfs, in digits.
const std::size_t NUMBER_DIGITS_LIMIT = 8;

// A device's folder, opened once: its attributes are opened relative to it,
// so that the folder's path (in sysfs a link into the device tree, followed
// here) is resolved once and not again for each attribute.
class device_folder {
  public:
    explicit device_folder(const std::string &path) : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~device_folder()
    {
        if (fd_ >= 0) {
            (void)::close(fd_);
        }
    }
    device_folder(const device_folder &) = delete;
    device_folder &operator=(const device_folder &) = delete;

    bool opened() const { return fd_ >= 0; }

    // The attribute `name`, whole, without the newline the kernel ends it
    // with; false when it is missing, unreadable, not a regular file or
    // longer than `limit`. Opened without blocking and without following a
    // link, and taken only when it is a regular file: a FIFO, a terminal or a
    // directory where an attribute should be is treated as missing, not
    // waited on. (A device's folder is a link in sysfs, its attributes never
    // are.) A regular file gives all it holds up to the size asked for in one
    // read, so one read tells a whole attribute from one that is too long.
    bool read(const char *name, std::size_t limit, std::string &text) const
    {
        const int fd = ::openat(fd_, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
        if (fd < 0) {
            return false;
        }
        // Left uninitialised: only what the read brought is used.
        char buffer[UEVENT_TEXT_LIMIT + 1];
        const std::size_t asked = std::min(limit, UEVENT_TEXT_LIMIT) + 1;
        struct stat status;
        ssize_t length = -1;
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
            do {
                length = ::read(fd, buffer, asked);
            } while (length < 0 && errno == EINTR);
        }
        (void)::close(fd);
        if (length < 0 || static_cast<std::size_t>(length) >= asked) {
            return false;
        }
        std::size_t kept = static_cast<std::size_t>(length);
        if (kept > 0 && buffer[kept - 1] == '\n') {
            --kept;
        }
        text.assign(buffer, kept);
        return true;
    }

  private:
    int fd_;
};

// `text`, whole, as one number in `base` (decimal, or hex without 0x) of at
// most NUMBER_DIGITS_LIMIT digits and no larger than `limit`.
bool parse_number(std::string_view text, unsigned base, unsigned long limit, unsigned long &value)
{
    if (text.empty() || text.size() > NUMBER_DIGITS_LIMIT) {
        return false;
    }
    unsigned long parsed = 0;
    for (char c : text) {
        const int digit = c >= '0' && c <= '9'                 ? c - '0'
                          : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                               : -1;
        if (digit < 0) {
            return false;
        }
        parsed = parsed * base + static_cast<unsigned long>(digit);
    }
    if (parsed > limit) {
        return false;
    }
    value = parsed;
    return true;
}

// What a device's uevent says it is. The kernel writes one KEY=VALUE a line;
// of them BUSNUM and DEVNUM are the bus number and address in decimal
// (BUSNUM=001), and PRODUCT the vendor, product and release number in hex
// without leading zeros (PRODUCT=403/6014/900).
struct uevent_identity {
    unsigned long bus = 0;
    unsigned long address = 0;
    unsigned long vendor = 0;
    unsigned long product = 0;
    unsigned long release = 0;
};

// PRODUCT's value: exactly three hex numbers, each one that fits 16 bits.
bool parse_product(std::string_view text, uevent_identity &identity)
{
    unsigned long *const fields[] = {&identity.vendor, &identity.product, &identity.release};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t slash = text.find('/');
        const bool last = i == 2;
        if (last != (slash == std::string_view::npos)) {
            return false;
        }
        if (!parse_number(text.substr(0, slash), 16, 0xFFFF, *fields[i])) {
            return false;
        }
        text = last ? std::string_view() : text.substr(slash + 1);
    }
    return true;
}

// The identity a uevent gives; false when it is malformed: a line that is no
// KEY=VALUE, BUSNUM, DEVNUM or PRODUCT missing, given twice or not in the
// form above. Other keys are the kernel's business, and passed over.
bool parse_uevent(std::string_view text, uevent_identity &identity)
{
    bool bus = false;
    bool address = false;
    bool product = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            return false;
        }
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        bool *seen = nullptr;
        bool parsed = true;
        if (key == "BUSNUM") {
            seen = &bus;
            parsed = parse_number(value, 10, 255, identity.bus);
        } else if (key == "DEVNUM") {
            seen = &address;
            parsed = parse_number(value, 10, 255, identity.address);
        } else if (key == "PRODUCT") {
            seen = &product;
            parsed = parse_product(value, identity);
        }
        if (seen != nullptr) {
            if (*seen || !parsed) {
                return false;
            }
            *seen = true;
        }
    }
    return bus && address && product;
}

// The path of the one folder that can be the device's: the kernel names a
// device's folder by its bus and port path (BUS-PORT[.PORT...]), so it is
// found whatever the number of devices on the machine.
std::string folder_path(std::uint8_t bus, const std::uint8_t *ports, int depth)
{
    std::string folder = std::string(d2xx_libftdi_sysfs_root) + "/" + std::to_string(bus) + "-";
    for (int level = 0; level < depth; ++level) {
        folder += (level == 0 ? "" : ".") + std::to_string(ports[level]);
    }
    return folder;
}

} // namespace

bool read_strings_from_sysfs(std::uint8_t bus, std::uint8_t address, const std::uint8_t *ports, int depth,
                             const libusb_device_descriptor &descriptor, char *serial, std::size_t serial_size,
                             char *description, std::size_t description_size)
{
    if (depth <= 0) {
        return false; // a root hub, or a path libusb could not give
    }
    const device_folder folder(folder_path(bus, ports, depth));
    if (!folder.opened()) {
        return false;
    }
    // The device's identity, all from its uevent: a folder whose uevent is
    // missing, unreadable or malformed is not taken to be the device's.
    std::string text;
    uevent_identity identity;
    if (!folder.read("uevent", UEVENT_TEXT_LIMIT, text) || !parse_uevent(text, identity) || identity.bus != bus ||
        identity.address != address || identity.vendor != descriptor.idVendor ||
        identity.product != descriptor.idProduct || identity.release != descriptor.bcdDevice) {
        return false;
    }
    // A string the device does not have has no file there, and is left empty.
    std::memset(serial, 0, serial_size);
    std::memset(description, 0, description_size);
    if (folder.read("serial", STRING_TEXT_LIMIT, text)) {
        put_utf8_text(text, serial, serial_size);
    }
    if (folder.read("product", STRING_TEXT_LIMIT, text)) {
        put_utf8_text(text, description, description_size);
    }
    return true;
}

} // namespace d2xx_libftdi
