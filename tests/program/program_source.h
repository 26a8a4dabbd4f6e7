// Facts the expected outputs take from the program's own source file, so the
// tests stay right when the file changes: the line each checked library call
// stands on.
#ifndef PROGRAM_SOURCE_H
#define PROGRAM_SOURCE_H

#include <string>

namespace program_test {

// The 1-based line of `source_path` that checks the library call `call_text`
// (the call's text as written, e.g. "FT_Purge(g_ftHandle, FT_PURGE_RX | FT_PURGE_TX)").
// Returns 0 when no line, or more than one, holds that check.
int checked_call_line(const std::string &source_path, const std::string &call_text);

} // namespace program_test

#endif
