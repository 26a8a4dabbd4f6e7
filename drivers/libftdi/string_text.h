// A device string's text in a D2XX field, one rule for both places the
// listing reads it from: the string descriptor's UTF-16 units over USB, and
// the kernel's UTF-8 copy of the same descriptor in sysfs. The kernel makes
// its copy by decoding the units (a surrogate pair is one character, a lone
// surrogate is dropped, a unit 0 ends the text); the descriptor path decodes
// them the same way, so that a device is listed alike whether or not sysfs
// shows it. Each character up to U+00FF is then the byte of that value, as
// the chip's EEPROM holds it, and any other character a single '?'.
#ifndef PPC405_D2XX_LIBFTDI_STRING_TEXT_H
#define PPC405_D2XX_LIBFTDI_STRING_TEXT_H

#include <cstddef>
#include <string>

namespace d2xx_libftdi {

// The text of `units` UTF-16 units, little-endian, two bytes each from
// `bytes`, put into `field` of `size` bytes: cut to it, with its terminator.
void put_utf16_text(const unsigned char *bytes, std::size_t units, char *field, std::size_t size);

// The text of the kernel's UTF-8 `utf8` put into `field` of `size` bytes, cut
// to it, with its terminator. The bytes are read strictly: each byte of a
// malformed sequence is a '?' of its own.
void put_utf8_text(const std::string &utf8, char *field, std::size_t size);

} // namespace d2xx_libftdi

#endif
