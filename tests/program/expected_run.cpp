/*
 * Builds the expected texts of a run: the error line for a failed call, and the trace lines that a
 * test compares with those the emulator wrote. A table of good calls feeds the single-line
 * builders, good_run_trace strings their lines together with sleeps and reads into named steps,
 * and planned_trace cuts or replaces those steps as a case asks. Step names are the link between
 * the table, the trace and a case's replacements, so they must be spelled alike in all three.
 * collapse_repeats is then applied to both the expected and the actual trace before they are
 * compared.
 */
#include "expected_run.h"

#include <algorithm>

#include "support/program_source.h"
#include "support/text.h"

namespace program_test {

// ---------------------------------------------------------------------------
// Standard output and standard error
// ---------------------------------------------------------------------------

std::string ft_error(const std::string &status, const std::string &call_text)
{
    // The line number is looked up in the program's source at run time, so edits that move the
    // call do not break the expected text.
    const int line = test_support::checked_call_line(PROGRAM_SOURCE, call_text);
    // Without a usable line the returned text says so and names the call, so the comparison fails
    // with a readable reason.
    if (line <= 0) {
        return "FT error " + status + " at line <no single check of this call in the source>: " + call_text + "\n";
    }
    // The status arrives as signed decimal text, such as "-1" for a status of all ones, and
    // std::stol throws if it is not a number.
    return oracle::ft_error(static_cast<std::int32_t>(std::stol(status)), line, call_text);
}

// ---------------------------------------------------------------------------
// The traced driver calls
// ---------------------------------------------------------------------------

namespace {

// The call part (name, arguments, bytes written) of each single-call step of
// the good run, and what the good call gives back.
struct good_call {
    std::string step;
    std::string call;
    // Empty for a call whose traced line ends at its status.
    std::string results;
};

// A good write takes all its bytes, so the same count stands on both sides: 3 bytes give "FT_Write
// 3 out=..." and "written=3".
good_call write_of(const std::string &step, const std::vector<std::uint8_t> &bytes)
{
    const std::string count = std::to_string(bytes.size());
    return {step, "FT_Write " + count + " out=" + test_support::hex(bytes), "written=" + count};
}

// The two read steps are absent because each spans several lines; good_run_trace composes them
// itself.
const std::vector<good_call> &good_calls()
{
    static const std::vector<good_call> calls = {
        {"enumerate", "FT_CreateDeviceInfoList", "count=1"},
        {"listing", "FT_GetDeviceInfoDetail 0", ""},
        {"open", "FT_Open 0", ""},
        {"FT_ResetDevice", "FT_ResetDevice", ""},
        {"FT_SetUSBParameters", "FT_SetUSBParameters 65536 65536", ""},
        {"FT_SetChars", "FT_SetChars 0 0 0 0", ""},
        {"FT_SetTimeouts", "FT_SetTimeouts 3000 3000", ""},
        {"FT_SetLatencyTimer", "FT_SetLatencyTimer 1", ""},
        {"FT_SetFlowControl", "FT_SetFlowControl 0x0100 0 0", ""},
        {"FT_SetBitMode reset", "FT_SetBitMode 0x00 0x00", ""},
        {"FT_SetBitMode MPSSE", "FT_SetBitMode 0x00 0x02", ""},
        {"FT_Purge", "FT_Purge 3", ""},
        write_of("sync write", oracle::sync_command),
        write_of("setup write", oracle::setup_command),
        write_of("reset write", oracle::reset_command),
        write_of("shift-dr write", oracle::shift_dr_command),
        write_of("scan write", oracle::scan_command),
        write_of("rti write", oracle::rti_command),
        {"close", "FT_Close", ""},
    };
    return calls;
}

const good_call &good_call_of(const std::string &step)
{
    for (const good_call &call : good_calls()) {
        if (step == call.step) {
            return call;
        }
    }
    // Static because a reference to it is returned. The placeholder call ends up in the expected
    // trace, where a misspelled step name shows as a mismatch.
    static const good_call unknown = {"", "<unknown step>", ""};
    return unknown;
}

std::string good_line(const std::string &step)
{
    // The listing's results depend on the device's details, so they come from detail_line; the
    // table entry holds only its call part.
    if (step == "listing") {
        return detail_line("0", "0x00000011", oracle::default_serial, oracle::default_description);
    }
    const good_call &call = good_call_of(step);
    return call_line(call.call, "0", call.results);
}

} // namespace

// The chip holds reply bytes until its latency timer (1 ms, as the program
// sets it) has run out since the first of them was produced. The scan's
// first reply byte comes 8 TCK periods (8 us at 1 MHz) after the write, so
// the first 1 ms poll comes just too early and the second finds the reply.
const unsigned scan_reply_idle_polls = 2;

std::string call_line(const std::string &call, const std::string &status, const std::string &results)
{
    return call + " -> " + status + (results.empty() ? "" : " " + results);
}

// The good results are dropped, not kept: a failed "enumerate" with status 4 reads
// "FT_CreateDeviceInfoList -> 4 (fault)", without "count=1".
std::string faulted(const std::string &step, const std::string &status)
{
    return call_line(good_call_of(step).call, status) + " (fault)";
}

// The call part still shows every byte passed, even when fewer were taken: a setup write cut to 5
// keeps its count of 8 and ends in "-> 0 written=5 (fault)".
std::string faulted_write(const std::string &step, const std::string &status, const std::string &written)
{
    return call_line(good_call_of(step).call, status, "written=" + written) + " (fault)";
}

// The texts go in unescaped, control bytes included, because the trace shows what the driver
// handed over, not what the program prints.
std::string detail_line(const std::string &index, const std::string &location, const std::string &serial,
                        const std::string &description)
{
    return call_line("FT_GetDeviceInfoDetail " + index, "0",
                     "flags=0x00000002 type=8 id=0x04036014 location=" + location + " serial=\"" + serial +
                         "\" description=\"" + description + "\"");
}

std::vector<std::string> idle_polls(unsigned count)
{
    std::vector<std::string> lines;
    for (unsigned poll = 0; poll < count; ++poll) {
        lines.push_back("FT_GetQueueStatus -> 0 waiting=0");
        lines.push_back("Sleep 1");
    }
    return lines;
}

// `asked` may be smaller than `waiting`, as when 7 bytes wait and 5 are read. The read is taken to
// return all it asked for, and `bytes` must be the matching hex text.
std::vector<std::string> poll_and_read(unsigned waiting, unsigned asked, const std::string &bytes)
{
    const std::string returned = std::to_string(asked);
    return {"FT_GetQueueStatus -> 0 waiting=" + std::to_string(waiting),
            "FT_Read " + returned + " -> 0 returned=" + returned + " in=" + bytes};
}

std::vector<std::string> joined(const std::vector<std::vector<std::string>> &parts)
{
    std::vector<std::string> lines;
    for (const auto &part : parts) {
        lines.insert(lines.end(), part.begin(), part.end());
    }
    return lines;
}

std::vector<trace_step> good_run_trace()
{
    // The sleeps belong to the step they follow, so replacing a step drops them too. A replacement
    // after which the program carries on must list them again, as "Sleep 20" after a write.
    auto single = [](const std::string &step, std::vector<std::string> sleeps = {}) {
        trace_step result{step, {good_line(step)}};
        result.lines.insert(result.lines.end(), sleeps.begin(), sleeps.end());
        return result;
    };
    return {
        single("enumerate"),
        single("listing"),
        single("open"),
        single("FT_ResetDevice", {"Sleep 50"}),
        single("FT_SetUSBParameters"),
        single("FT_SetChars"),
        single("FT_SetTimeouts"),
        single("FT_SetLatencyTimer"),
        single("FT_SetFlowControl"),
        single("FT_SetBitMode reset", {"Sleep 20"}),
        single("FT_SetBitMode MPSSE", {"Sleep 50"}),
        single("FT_Purge"),
        single("sync write", {"Sleep 20"}),
        // After the 20 ms wait the echo has long been released; the queue is
        // asked once more to show that nothing came with it.
        {"sync read",
         joined({poll_and_read(2, 2, test_support::hex(oracle::sync_echo)), {"FT_GetQueueStatus -> 0 waiting=0"}})},
        single("setup write", {"Sleep 20"}),
        single("reset write"),
        single("shift-dr write"),
        single("scan write"),
        // Bit 31 of the expected IDCODE is 0; the chip's shift buffer starts empty, so
        // the unused low bits of the last two bytes read 0 as well.
        {"scan read", joined({idle_polls(scan_reply_idle_polls),
                              poll_and_read(5, 5, test_support::hex(oracle::expected_scan_reply))})},
        single("rti write"),
        single("close"),
    };
}

std::vector<std::string> planned_trace(const trace_plan &plan)
{
    std::vector<std::string> lines;
    for (const trace_step &step : good_run_trace()) {
        // The close is left to the end of the function, since it also follows a run that stopped
        // early.
        if (step.name == "close") {
            break;
        }
        const auto replacement = plan.replaced.find(step.name);
        const std::vector<std::string> &step_lines =
            replacement != plan.replaced.end() ? replacement->second : step.lines;
        lines.insert(lines.end(), step_lines.begin(), step_lines.end());
        // Tested after the lines are added, so the last step is included. An empty `last` equals
        // no step name and lets the loop run up to the close.
        if (step.name == plan.last) {
            break;
        }
    }
    if (plan.closed) {
        // The close can be replaced as well, for instance when the device is gone and FT_Close
        // returns 4.
        const auto replacement = plan.replaced.find("close");
        if (replacement != plan.replaced.end()) {
            lines.insert(lines.end(), replacement->second.begin(), replacement->second.end());
        } else {
            lines.push_back(good_line("close"));
        }
    }
    return lines;
}

// Works greedily from the front: at each position it takes the block of 1 to 4 lines whose repeats
// cover the most lines. For 5000 idle polls, length 1 finds no repeat, length 2 covers 10000
// lines, and length 4 covers the same 10000 and does not win, giving "[5000 times the next 2
// lines]" and the two lines.
std::vector<std::string> collapse_repeats(const std::vector<std::string> &lines)
{
    const std::size_t longest_block = 4;
    std::vector<std::string> collapsed;
    std::size_t at = 0;
    while (at < lines.size()) {
        std::size_t best_length = 0;
        std::size_t best_count = 0;
        // A length is tried only while two whole copies of the block still fit.
        for (std::size_t length = 1; length <= longest_block && at + 2 * length <= lines.size(); ++length) {
            std::size_t count = 1;
            // The bound is checked first, so std::equal never reads past the end of `lines`.
            while (at + (count + 1) * length <= lines.size() &&
                   std::equal(lines.begin() + at, lines.begin() + at + length, lines.begin() + at + count * length)) {
                ++count;
            }
            // Strictly greater, so on a tie the shorter block, tried earlier, is kept.
            if (count >= 2 && count * length > best_count * best_length) {
                best_length = length;
                best_count = count;
            }
        }
        if (best_count == 0) {
            collapsed.push_back(lines[at]);
            ++at;
            continue;
        }
        collapsed.push_back("[" + std::to_string(best_count) + " times the next " + std::to_string(best_length) +
                            " lines]");
        collapsed.insert(collapsed.end(), lines.begin() + at, lines.begin() + at + best_length);
        // Skips the whole run; a partial copy after it is handled as ordinary lines in the next
        // rounds.
        at += best_count * best_length;
    }
    return collapsed;
}

} // namespace program_test
