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

// The lines of `text`, each without its newline.
std::vector<std::string> lines_of(const std::string &text);

// The lines of `text` after the first that holds `marker` (a peer's banner
// ends so); false when no line holds it.
bool lines_after(const std::string &text, const std::string &marker, std::vector<std::string> &after);

} // namespace test_support

#endif
