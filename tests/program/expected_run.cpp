#include "expected_run.h"

#include <algorithm>

#include "support/program_source.h"

namespace program_test {

// ---------------------------------------------------------------------------
// Standard output and standard error
// ---------------------------------------------------------------------------

const std::string banner = "JTAG IDCODE Reader - IBM STB02500 PowerPC405 via FT232H\n"
                           "=========================================================\n"
                           "\n";
const std::string device_opened = "\nDevice opened.\n";
const std::string mpsse_synchronized = "MPSSE Synchronized.\n";
const std::string ft232h_initialized = "FT232H initialized, TCK ~1 MHz.\n";
const std::string tap_reset = "TAP -> Test-Logic-Reset -> Run-Test/Idle\n";
const std::string jtag_error = "JTAG Operation Error.\n";

std::string devices_found(const std::string &count)
{
    return "FTDI devices found: " + count + "\n";
}

std::string listing_line(const std::string &index, const std::string &description, const std::string &serial,
                         const std::string &id)
{
    return "  [" + index + "] " + description + " - " + serial + " (ID=" + id + ")\n";
}

std::string default_listing()
{
    return devices_found("1") + listing_line("0", "Single RS232-HS", "FT5JTAG1", "0x04036014");
}

std::string output_through_open(const std::string &listing)
{
    return banner + listing + device_opened;
}

std::string output_through_sync()
{
    return output_through_open() + mpsse_synchronized;
}

std::string output_through_init()
{
    return output_through_sync() + ft232h_initialized;
}

std::string output_through_tap_reset()
{
    return output_through_init() + tap_reset;
}

std::string decoded_report(const std::string &raw, const std::string &manufacturer, const std::string &part,
                           const std::string &version, const std::string &verdict)
{
    return "\n=== Decoding IDCODE ===\n"
           "Raw IDCODE      : " +
           raw +
           "\n"
           "Manufacturer ID : " +
           manufacturer +
           "\n"
           "Part number     : " +
           part +
           "\n"
           "Version         : " +
           version + "\n" + verdict;
}

std::string even_report(const std::string &raw)
{
    return "\n=== Decoding IDCODE ===\n"
           "Raw IDCODE      : " +
           raw +
           "\n"
           "WARNING: bit[0] = 0; the device may not support this. IDCODE\n"
           "(Meaning 0xFFFFFFFF or 0x00000000 means BYPASS or absence of the device)\n";
}

std::string match_verdict()
{
    return "\n[OK] IDCODE Matches expectations 0x12955049 (IBM STB02500 PowerPC405)\n";
}

std::string mismatch_verdict(const std::string &raw)
{
    return "\n[!!] IDCODE " + raw + " Does NOT match expectations 0x12955049\n";
}

std::string expected_idcode_report()
{
    return decoded_report("0x12955049", "0x024 (IBM)", "0x2955 (PowerPC405 / STB02500)", "0x1", match_verdict());
}

std::string ft_error(const std::string &status, const std::string &call_text)
{
    const int line = test_support::checked_call_line(PROGRAM_SOURCE, call_text);
    const std::string where = line > 0 ? std::to_string(line) : "<no single check of this call in the source>";
    return "FT error " + status + " at line " + where + ": " + call_text + "\n";
}

// ---------------------------------------------------------------------------
// The traced driver calls
// ---------------------------------------------------------------------------

namespace {

// The call part (name, arguments, bytes written) of each single-call step of
// the good run, and what the good call gives back.
struct good_call {
    const char *step;
    const char *call;
    const char *results;
};

const good_call good_calls[] = {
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
    {"sync write", "FT_Write 1 out=AA", "written=1"},
    {"setup write", "FT_Write 8 out=8A 85 86 1D 00 80 08 0B", "written=8"},
    {"reset write", "FT_Write 3 out=4B 05 1F", "written=3"},
    {"shift-dr write", "FT_Write 3 out=4B 02 01", "written=3"},
    {"scan write", "FT_Write 12 out=3D 02 00 00 00 00 3B 06 00 6B 00 81", "written=12"},
    {"rti write", "FT_Write 3 out=4B 01 01", "written=3"},
    {"close", "FT_Close", ""},
};

const good_call &good_call_of(const std::string &step)
{
    for (const good_call &call : good_calls) {
        if (step == call.step) {
            return call;
        }
    }
    static const good_call unknown = {"", "<unknown step>", ""};
    return unknown;
}

std::string good_line(const std::string &step)
{
    if (step == "listing") {
        return detail_line("0", "0x00000011", "FT5JTAG1", "Single RS232-HS");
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

std::string faulted(const std::string &step, const std::string &status)
{
    return call_line(good_call_of(step).call, status) + " (fault)";
}

std::string faulted_write(const std::string &step, const std::string &status, const std::string &written)
{
    return call_line(good_call_of(step).call, status, "written=" + written) + " (fault)";
}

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

std::vector<std::string> poll_and_read(unsigned waiting, unsigned asked, const std::string &bytes)
{
    const std::string returned = std::to_string(asked);
    return {"FT_GetQueueStatus -> 0 waiting=" + std::to_string(waiting),
            "FT_Read " + returned + " -> 0 returned=" + returned + " in=" + bytes};
}

std::vector<std::string> joined(std::vector<std::vector<std::string>> parts)
{
    std::vector<std::string> lines;
    for (const auto &part : parts) {
        lines.insert(lines.end(), part.begin(), part.end());
    }
    return lines;
}

std::vector<trace_step> good_run_trace()
{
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
        {"sync read", joined({poll_and_read(2, 2, "FA AA"), {"FT_GetQueueStatus -> 0 waiting=0"}})},
        single("setup write", {"Sleep 20"}),
        single("reset write"),
        single("shift-dr write"),
        single("scan write"),
        // Bit 31 of 0x12955049 is 0; the chip's shift buffer starts empty, so
        // the unused low bits of the last two bytes read 0 as well.
        {"scan read", joined({idle_polls(scan_reply_idle_polls), poll_and_read(5, 5, "49 50 95 24 00")})},
        single("rti write"),
        single("close"),
    };
}

std::vector<std::string> planned_trace(const trace_plan &plan)
{
    std::vector<std::string> lines;
    for (const trace_step &step : good_run_trace()) {
        if (step.name == "close") {
            break;
        }
        const auto replacement = plan.replaced.find(step.name);
        const std::vector<std::string> &step_lines =
            replacement != plan.replaced.end() ? replacement->second : step.lines;
        lines.insert(lines.end(), step_lines.begin(), step_lines.end());
        if (step.name == plan.last) {
            break;
        }
    }
    if (plan.closed) {
        const auto replacement = plan.replaced.find("close");
        if (replacement != plan.replaced.end()) {
            lines.insert(lines.end(), replacement->second.begin(), replacement->second.end());
        } else {
            lines.push_back(good_line("close"));
        }
    }
    return lines;
}

std::vector<std::string> collapse_repeats(const std::vector<std::string> &lines)
{
    const std::size_t longest_block = 4;
    std::vector<std::string> collapsed;
    std::size_t at = 0;
    while (at < lines.size()) {
        std::size_t best_length = 0;
        std::size_t best_count = 0;
        for (std::size_t length = 1; length <= longest_block && at + 2 * length <= lines.size(); ++length) {
            std::size_t count = 1;
            while (at + (count + 1) * length <= lines.size() &&
                   std::equal(lines.begin() + at, lines.begin() + at + length, lines.begin() + at + count * length)) {
                ++count;
            }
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
        at += best_count * best_length;
    }
    return collapsed;
}

} // namespace program_test
