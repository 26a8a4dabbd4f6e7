// The configuration EEPROM of an FTDI device: 16-bit words that the chip
// reads at power-on for its USB identity (vendor and product IDs, release,
// power, the manufacturer, product and serial-number strings), laid out as
// the chip of each kind reads them and closed by the checksum word the chip
// checks. The device's vendor requests read, write and erase it.
//
// Layout (byte addresses; words are little-endian):
//   0x00-0x01  per-channel mode and driver bits (every channel a virtual
//              COM port here)
//   0x02 VID, 0x04 PID, 0x06 bcdDevice
//   0x08       configuration attributes (0x80: bus powered), 0x09 max power
//              in 2 mA units
//   0x0A       bit 3: the serial number is used
//   0x0E-0x13  manufacturer, product and serial: each a byte address (with
//              bit 7 set) and the descriptor's length in bytes, 0 and 0 for
//              a string there is none of
//   the kind's own bytes (an FT232R's CBUS functions, the H series' EEPROM
//   type), then the strings, each a whole USB string descriptor, and the
//   checksum in the last word.
// A blank part reads 0xFFFF everywhere; the chip then comes up with its
// built-in descriptors and no serial number.
#ifndef EMU_FTDI_EEPROM_H
#define EMU_FTDI_EEPROM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ftdi_chip.h"

namespace emu {

// The manufacturer string of every FTDI device, programmed or blank.
constexpr const char ftdi_manufacturer[] = "FTDI";

class ftdi_eeprom {
  public:
    // The image a device of `identity` comes up with: blank when the identity
    // says so, else programmed with its IDs and strings. A string longer than
    // the kind's string area holds is cut to what is left of it, the
    // manufacturer's first, then the product's, then the serial number's.
    explicit ftdi_eeprom(const ftdi_identity &identity);

    // Words in the part (128 in a 93C56, 64 in an FT232R's own EEPROM).
    std::size_t size() const { return words_.size(); }
    // The word at `address`; the part decodes only as many address bits as
    // it has words, so an address past them wraps round.
    std::uint16_t read(std::uint16_t address) const { return words_[address % words_.size()]; }
    void write(std::uint16_t address, std::uint16_t value) { words_[address % words_.size()] = value; }
    // Every word back to 0xFFFF.
    void erase();

    const std::vector<std::uint16_t> &words() const { return words_; }

  private:
    std::vector<std::uint16_t> words_;
};

// The checksum the chip checks, over every word but the last (where it is
// stored): from 0xAAAA, each word XORed in and the sum rotated left by one.
std::uint16_t eeprom_checksum(const std::vector<std::uint16_t> &words);

} // namespace emu

#endif
