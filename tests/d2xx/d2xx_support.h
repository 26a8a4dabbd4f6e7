// What the D2XX face tests share: attaching a scenario on virtual time,
// the trace as text lines, and byte strings in the trace's hex form
// (support/text.h).
#ifndef D2XX_TEST_SUPPORT_H
#define D2XX_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "d2xx.h"
#include "d2xx_emulator.h"
#include "support/text.h"

namespace d2xx_test {

using bytes = std::vector<std::uint8_t>;

using test_support::hex;

// Attaches the scenario text on a virtual clock; a test's scenario is
// always well-formed, so a parse error fails the test at once.
inline void attach(const std::string &text)
{
    emu::scenario s;
    std::string error;
    ASSERT_TRUE(emu::parse_scenario(text, s, error)) << error;
    s.time = emu::clock_kind::virtual_time;
    emu::d2xx_attach(s);
}

inline std::vector<std::string> trace_lines()
{
    std::vector<std::string> lines;
    for (const emu::trace_record &record : emu::d2xx_trace().records()) {
        lines.push_back(emu::format_trace_record(record));
    }
    return lines;
}

inline std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines) {
        text += line + "\n";
    }
    return text;
}

inline emu::nanoseconds now()
{
    return emu::d2xx_clock().now();
}

} // namespace d2xx_test

#endif
