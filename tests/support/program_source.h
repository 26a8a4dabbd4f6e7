// Facts the expected outputs take from the program's own source file, so the
// tests stay right when the file changes: the library calls it checks, each
// with the line it stands on and its text as written.
#ifndef TEST_SUPPORT_PROGRAM_SOURCE_H
#define TEST_SUPPORT_PROGRAM_SOURCE_H

#include <string>
#include <vector>

namespace test_support {

// A checked library call as the program's source writes it.
struct checked_call {
    int line = 0;         // 1-based
    std::string text;     // "FT_SetLatencyTimer(g_ftHandle, 1)"
    std::string function; // "FT_SetLatencyTimer"
};

// Every FT_CHECK(...) call of the source, in source order.
std::vector<checked_call> checked_calls(const std::string &source_path);

// The 1-based line of `source_path` that checks the library call `call_text`
// (the call's text as written, e.g. "FT_Purge(g_ftHandle, FT_PURGE_RX | FT_PURGE_TX)").
// Returns 0 when no line, or more than one, holds that check.
int checked_call_line(const std::string &source_path, const std::string &call_text);

} // namespace test_support

#endif
