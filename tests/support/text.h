// Text the tests build their expectations from: printf-style formatting into
// a string, and bytes written as the emulator's trace writes them.
#ifndef TEST_SUPPORT_TEXT_H
#define TEST_SUPPORT_TEXT_H

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// printf into a string; what passes 511 characters is cut off.
std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));

// "FA AA": two upper-case hex digits a byte, one space between; empty for none.
std::string hex(const std::vector<std::uint8_t> &bytes);

} // namespace test_support

#endif
