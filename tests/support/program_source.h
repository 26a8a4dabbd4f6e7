// Facts the expected outputs take from the program's own source file, so the
// tests stay right when the file changes: the line each checked library call
// stands on.
#ifndef TEST_SUPPORT_PROGRAM_SOURCE_H
#define TEST_SUPPORT_PROGRAM_SOURCE_H

#include <string>

namespace test_support {

// The 1-based line of `source_path` that checks the library call `call_text`
// (the call's text as written, e.g. "FT_Purge(g_ftHandle, FT_PURGE_RX | FT_PURGE_TX)").
// Returns 0 when no line, or more than one, holds that check.
int checked_call_line(const std::string &source_path, const std::string &call_text);

} // namespace test_support

#endif
