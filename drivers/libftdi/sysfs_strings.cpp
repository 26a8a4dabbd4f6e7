// The device strings from sysfs (sysfs_strings.h).
//
// A sysfs folder is taken only for the device libusb gave: the folder its
// port path names, holding its bus number and device address, vendor,
// product and release number, so that a folder of some other device (a real
// one beside the stand-in libusb, or one plugged in since) is never used.
#include "sysfs_strings.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sysfs_root.h"

namespace d2xx_libftdi {

namespace {

// The longest sysfs file the listing reads: a string descriptor holds at most
// 126 UTF-16 units, 3 bytes each in UTF-8, and the newline.
const std::size_t SYSFS_TEXT_LIMIT = 126 * 3 + 1;

// A sysfs attribute, whole, without the newline the kernel ends it with;
// false when it is missing, unreadable, not a regular file or longer than
// any the listing needs. Opened without blocking and without following a
// link, and taken only when it is a regular file: a FIFO, a terminal or a
// directory where an attribute should be is treated as missing, not waited
// on. (A device's folder is a link in sysfs, its attributes never are.) A
// regular file gives all it holds up to the size asked for in one read, so
// one read tells a whole attribute from one that is too long.
bool read_sysfs_text(const std::string &path, std::string &text)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    char buffer[SYSFS_TEXT_LIMIT + 1];
    struct stat status;
    ssize_t length = -1;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        do {
            length = ::read(fd, buffer, sizeof buffer);
        } while (length < 0 && errno == EINTR);
    }
    (void)::close(fd);
    if (length < 0 || static_cast<std::size_t>(length) > SYSFS_TEXT_LIMIT) {
        return false;
    }
    std::size_t kept = static_cast<std::size_t>(length);
    if (kept > 0 && buffer[kept - 1] == '\n') {
        --kept;
    }
    text.assign(buffer, kept);
    return true;
}

// A sysfs number attribute in `base` (busnum and devnum are decimal, the IDs
// hex without 0x); false unless the whole text is one number that fits.
bool read_sysfs_number(const std::string &folder, const char *name, int base, unsigned long limit, unsigned long &value)
{
    std::string text;
    if (!read_sysfs_text(folder + "/" + name, text) || text.empty() || text.size() > 8) {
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
        parsed = parsed * static_cast<unsigned long>(base) + static_cast<unsigned long>(digit);
    }
    if (parsed > limit) {
        return false;
    }
    value = parsed;
    return true;
}

// The sysfs folder of the device at `bus` and `address`, on the port path
// `ports` (`depth` levels), with the descriptor's vendor, product and release;
// empty when there is none. The kernel names a device's folder by its bus
// and port path (BUS-PORT[.PORT...]), so the one folder that can be the
// device's is read, whatever the number of devices on the machine.
std::string sysfs_folder(std::uint8_t bus, std::uint8_t address, const std::uint8_t *ports, int depth,
                         const libusb_device_descriptor &descriptor)
{
    if (depth <= 0) {
        return std::string(); // a root hub, or a path libusb could not give
    }
    std::string folder = std::string(d2xx_libftdi_sysfs_root) + "/" + std::to_string(bus) + "-";
    for (int level = 0; level < depth; ++level) {
        folder += (level == 0 ? "" : ".") + std::to_string(ports[level]);
    }
    unsigned long busnum = 0;
    unsigned long devnum = 0;
    unsigned long vendor = 0;
    unsigned long product = 0;
    unsigned long release = 0;
    const bool same_device =
        read_sysfs_number(folder, "busnum", 10, 255, busnum) && busnum == bus &&
        read_sysfs_number(folder, "devnum", 10, 255, devnum) && devnum == address &&
        read_sysfs_number(folder, "idVendor", 16, 0xFFFF, vendor) && vendor == descriptor.idVendor &&
        read_sysfs_number(folder, "idProduct", 16, 0xFFFF, product) && product == descriptor.idProduct &&
        read_sysfs_number(folder, "bcdDevice", 16, 0xFFFF, release) && release == descriptor.bcdDevice;
    return same_device ? folder : std::string();
}

// The length of the well-formed UTF-8 sequence at `at` and its code point,
// or 0 when the bytes there are not one: a lead byte that begins no sequence
// (a continuation byte, C0, C1, F5 to FF), too few continuation bytes before
// the end, an overlong form (a character in more bytes than it needs), a
// UTF-16 surrogate (U+D800 to U+DFFF) or a code point beyond U+10FFFF.
std::size_t utf8_sequence(const std::string &utf8, std::size_t at, unsigned long &code)
{
    const auto lead = static_cast<unsigned char>(utf8[at]);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    // Per lead byte: the sequence's length, the lead's payload bits, and the
    // range the second byte must fall in, which rules out the overlong forms,
    // the surrogates and what lies beyond U+10FFFF.
    std::size_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
        second_low = lead == 0xE0 ? 0xA0 : 0x80;
        second_high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
        second_low = lead == 0xF0 ? 0x90 : 0x80;
        second_high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (utf8.size() - at < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(utf8[at + k]);
        const unsigned char low = k == 1 ? second_low : 0x80;
        const unsigned char high = k == 1 ? second_high : 0xBF;
        if (next < low || next > high) {
            return 0;
        }
        code = code << 6 | (next & 0x3Fu);
    }
    return length;
}

// The kernel's UTF-8 text of a string as the string descriptor path gives it:
// each character up to U+00FF as the byte of that value (the EEPROM's byte),
// any other character as '?', and each byte of a malformed sequence as '?';
// cut to the field.
void copy_kernel_text(const std::string &utf8, char *field, std::size_t size)
{
    std::memset(field, 0, size);
    std::size_t out = 0;
    for (std::size_t at = 0; at < utf8.size() && out + 1 < size; ++out) {
        unsigned long code = 0;
        const std::size_t length = utf8_sequence(utf8, at, code);
        if (length == 0) {
            field[out] = '?';
            at += 1;
            continue;
        }
        field[out] = static_cast<char>(code <= 0xFF ? code : '?');
        at += length;
    }
}

} // namespace

bool read_strings_from_sysfs(std::uint8_t bus, std::uint8_t address, const std::uint8_t *ports, int depth,
                             const libusb_device_descriptor &descriptor, char *serial, std::size_t serial_size,
                             char *description, std::size_t description_size)
{
    const std::string folder = sysfs_folder(bus, address, ports, depth, descriptor);
    if (folder.empty()) {
        return false;
    }
    // A string the device does not have has no file there, and is left empty.
    std::memset(serial, 0, serial_size);
    std::memset(description, 0, description_size);
    std::string text;
    if (read_sysfs_text(folder + "/serial", text)) {
        copy_kernel_text(text, serial, serial_size);
    }
    if (read_sysfs_text(folder + "/product", text)) {
        copy_kernel_text(text, description, description_size);
    }
    return true;
}

} // namespace d2xx_libftdi
