// What the program must print and which driver calls it must make, built
// from small shared pieces so that a case states only what differs from the
// good run.
#ifndef EXPECTED_RUN_H
#define EXPECTED_RUN_H

#include <map>
#include <string>
#include <vector>

namespace program_test {

// ---------------------------------------------------------------------------
// Standard output and standard error
// ---------------------------------------------------------------------------

extern const std::string banner;             // title, rule, blank line
extern const std::string device_opened;      // "\nDevice opened.\n"
extern const std::string mpsse_synchronized; // "MPSSE Synchronized.\n"
extern const std::string ft232h_initialized; // "FT232H initialized, TCK ~1 MHz.\n"
extern const std::string tap_reset;          // "TAP -> Test-Logic-Reset -> Run-Test/Idle\n"
extern const std::string jtag_error;         // "JTAG Operation Error.\n"

std::string devices_found(const std::string &count);
// One listing line; every field is given as it must appear.
std::string listing_line(const std::string &index, const std::string &description, const std::string &serial,
                         const std::string &id);
// The listing of the one default emulated device.
std::string default_listing();

// Standard output of a run that got as far as the given point, with the
// default device listed.
std::string output_through_open(const std::string &listing = default_listing());
std::string output_through_sync();
std::string output_through_init();
std::string output_through_tap_reset();

// The report of an odd IDCODE, each field as it must be printed
// (e.g. "0x024 (IBM)"), and its verdict line.
std::string decoded_report(const std::string &raw, const std::string &manufacturer, const std::string &part,
                           const std::string &version, const std::string &verdict);
// The report of an even IDCODE: title, raw line and the two warning lines.
std::string even_report(const std::string &raw);
std::string match_verdict();
std::string mismatch_verdict(const std::string &raw);
// The report of 0x12955049.
std::string expected_idcode_report();

// "FT error S at line N: CALL\n", N being the line of the program source
// that checks CALL.
std::string ft_error(const std::string &status, const std::string &call_text);

// ---------------------------------------------------------------------------
// The traced driver calls
// ---------------------------------------------------------------------------

// One traced step of the good run: a driver call and the sleeps the program
// makes right after it succeeded, or a whole read of a reply.
struct trace_step {
    std::string name;
    std::vector<std::string> lines;
};

// Every driver call and sleep of the good run with the default scenario, in
// order. Step names: "enumerate", "listing", "open", "FT_ResetDevice",
// "FT_SetUSBParameters", "FT_SetChars", "FT_SetTimeouts",
// "FT_SetLatencyTimer", "FT_SetFlowControl", "FT_SetBitMode reset",
// "FT_SetBitMode MPSSE", "FT_Purge", "sync write", "sync read",
// "setup write", "reset write", "shift-dr write", "scan write", "scan read",
// "rti write", "close".
std::vector<trace_step> good_run_trace();

// How a case's trace differs from the good run: the steps up to and
// including `last` (all when empty), some of them replaced, then the close
// when the device was opened.
struct trace_plan {
    std::string last;
    std::map<std::string, std::vector<std::string>> replaced;
    bool closed = true;
};

std::vector<std::string> planned_trace(const trace_plan &plan);

// A traced line: "CALL[ ARGUMENTS] -> STATUS[ RESULTS]".
std::string call_line(const std::string &call, const std::string &status, const std::string &results = "");
// The good run's line of a single-call step, with its status replaced by an
// injected one and nothing written back.
std::string faulted(const std::string &step, const std::string &status);
// A write the scenario made fail: the bytes passed, the status, the count
// reported taken.
std::string faulted_write(const std::string &step, const std::string &status, const std::string &written);

// The detail line of one listed FT232H that is not open.
std::string detail_line(const std::string &index, const std::string &location, const std::string &serial,
                        const std::string &description);

// `count` empty polls of the receive queue, each followed by a 1 ms sleep.
std::vector<std::string> idle_polls(unsigned count);
// A poll that finds `waiting` bytes, then the read of `asked` of them.
std::vector<std::string> poll_and_read(unsigned waiting, unsigned asked, const std::string &bytes);
std::vector<std::string> joined(std::vector<std::vector<std::string>> parts);

// The empty polls before the scan's reply reaches the host in the good run.
extern const unsigned scan_reply_idle_polls;

// Runs of a repeated block of lines written once with their count, so that
// a 5000-poll timeout compares and prints as a few lines. The form is
// reversible: two traces are equal exactly when their collapsed forms are.
std::vector<std::string> collapse_repeats(const std::vector<std::string> &lines);

} // namespace program_test

#endif
