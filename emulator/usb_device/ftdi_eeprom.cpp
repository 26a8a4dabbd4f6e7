#include "ftdi_eeprom.h"

#include <algorithm>

#include "usb_standard.h"

namespace emu {

namespace {

constexpr std::uint16_t blank_word = 0xFFFF;
constexpr std::uint8_t attributes_bus_powered = 0x80;
constexpr std::uint8_t max_power_2ma = 45; // 90 mA, as the configuration descriptor says
constexpr std::uint8_t use_serial = 0x08;
constexpr std::uint8_t string_pointer_flag = 0x80;
constexpr std::size_t strings_table = 0x0E; // three pairs of address and length

// What differs between the kinds' EEPROMs: their size, where the strings
// start, and the kind's own bytes before them.
struct eeprom_layout {
    chip_kind kind;
    std::size_t words;
    std::size_t strings_start; // byte address of the first string
    // The kind's own bytes: address and value, up to four of them.
    struct fixed_byte {
        std::size_t address;
        std::uint8_t value;
    };
    std::size_t fixed_count;
    fixed_byte fixed[4];
};

// Each channel's virtual-COM-port driver bit is where its kind has it (bit 4
// of byte 0 on an FT232H; bit 3 of bytes 0 and 1 for A and B, bit 7 for C
// and D, on the FT2232H and FT4232H; an FT232R's clear bit 3 means the same,
// and its bit 6 of byte 1 says its bulk endpoints take 64-byte packets).
// The H series holds its strings past the kind's configuration block and
// names its external part's type (0x56: a 93C56); the FT232R's own 64 words
// put them straight after its CBUS functions, which come up as the factory
// sets them (CBUS0 TXLED, CBUS1 RXLED, CBUS2 TXDEN, CBUS3 PWREN, CBUS4
// SLEEP).
const eeprom_layout layouts[] = {
    {chip_kind::ft232h, 128, 0xA0, 2, {{0x00, 0x10}, {0x1E, 0x56}}},
    {chip_kind::ft232r, 64, 0x18, 4, {{0x01, 0x40}, {0x14, 0x23}, {0x15, 0x10}, {0x16, 0x05}}},
    {chip_kind::ft2232h, 128, 0x9A, 3, {{0x00, 0x08}, {0x01, 0x08}, {0x18, 0x56}}},
    {chip_kind::ft4232h, 128, 0x9A, 3, {{0x00, 0x88}, {0x01, 0x88}, {0x18, 0x56}}},
};

const eeprom_layout &layout_of(chip_kind kind)
{
    for (const eeprom_layout &layout : layouts) {
        if (layout.kind == kind) {
            return layout;
        }
    }
    return layouts[0];
}

// Bytes of the image, put together before they become words.
class image_bytes {
  public:
    explicit image_bytes(std::size_t words) : bytes_(words * 2, 0) {}

    void put(std::size_t address, std::uint8_t value) { bytes_[address] = value; }
    void put16(std::size_t address, std::uint16_t value)
    {
        bytes_[address] = static_cast<std::uint8_t>(value & 0xFF);
        bytes_[address + 1] = static_cast<std::uint8_t>(value >> 8);
    }

    // `text` as a string descriptor at `at`, one UTF-16 unit per byte as the
    // device sends it, cut to what fits before `end`; its address and length
    // go to entry `entry` of the strings table. Returns where the next
    // string starts.
    std::size_t put_string(std::size_t entry, const std::string &text, std::size_t at, std::size_t end)
    {
        if (text.empty() || end < at + 4) {
            return at;
        }
        const std::vector<std::uint8_t> descriptor = string_descriptor_of(units_of_text(text, (end - at - 2) / 2));
        const std::size_t length = descriptor.size();
        std::copy(descriptor.begin(), descriptor.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
        put(strings_table + 2 * entry, static_cast<std::uint8_t>(at | string_pointer_flag));
        put(strings_table + 2 * entry + 1, static_cast<std::uint8_t>(length));
        return at + length;
    }

    std::vector<std::uint16_t> words() const
    {
        std::vector<std::uint16_t> out(bytes_.size() / 2);
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = static_cast<std::uint16_t>(bytes_[2 * i] | (bytes_[2 * i + 1] << 8));
        }
        return out;
    }

  private:
    std::vector<std::uint8_t> bytes_;
};

std::vector<std::uint16_t> programmed_image(const ftdi_identity &identity)
{
    const eeprom_layout &layout = layout_of(identity.kind);
    image_bytes image(layout.words);
    image.put16(0x02, identity.vendor_id);
    image.put16(0x04, identity.product_id);
    image.put16(0x06, identity.bcd_device);
    image.put(0x08, attributes_bus_powered);
    image.put(0x09, max_power_2ma);
    for (std::size_t i = 0; i < layout.fixed_count; ++i) {
        image.put(layout.fixed[i].address, layout.fixed[i].value);
    }
    // The strings end where the checksum word begins.
    const std::size_t end = (layout.words - 1) * 2;
    std::size_t at = image.put_string(0, ftdi_manufacturer, layout.strings_start, end);
    at = image.put_string(1, identity.description, at, end);
    if (image.put_string(2, identity.serial, at, end) != at) {
        image.put(0x0A, use_serial);
    }
    std::vector<std::uint16_t> words = image.words();
    words.back() = eeprom_checksum(words);
    return words;
}

} // namespace

std::uint16_t eeprom_checksum(const std::vector<std::uint16_t> &words)
{
    std::uint16_t sum = 0xAAAA;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        sum = static_cast<std::uint16_t>(sum ^ words[i]);
        sum = static_cast<std::uint16_t>((sum << 1) | (sum >> 15));
    }
    return sum;
}

ftdi_eeprom::ftdi_eeprom(const ftdi_identity &identity)
{
    if (identity.blank_eeprom) {
        words_.assign(layout_of(identity.kind).words, blank_word);
    } else {
        words_ = programmed_image(identity);
    }
}

void ftdi_eeprom::erase()
{
    std::fill(words_.begin(), words_.end(), blank_word);
}

} // namespace emu
