// What the program must print and which driver calls it must make, built
// from small shared pieces so that a case states only what differs from the
// good run.
#ifndef EXPECTED_RUN_H
#define EXPECTED_RUN_H

#include <map>
#include <string>
#include <vector>

#include "support/program_oracle.h"

namespace program_test {

// ---------------------------------------------------------------------------
// Standard output and standard error: the shared oracle's texts
// ---------------------------------------------------------------------------

using oracle::banner;
using oracle::decoded_report;
using oracle::default_listing;
using oracle::device_opened;
using oracle::devices_found;
using oracle::even_report;
using oracle::expected_idcode_report;
using oracle::ft232h_initialized;
using oracle::jtag_error;
using oracle::listing_line;
using oracle::match_verdict;
using oracle::mismatch_verdict;
using oracle::mpsse_synchronized;
using oracle::output_through_init;
using oracle::output_through_open;
using oracle::output_through_sync;
using oracle::output_through_tap_reset;
using oracle::tap_reset;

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
std::vector<std::string> joined(const std::vector<std::vector<std::string>> &parts);

// The empty polls before the scan's reply reaches the host in the good run.
extern const unsigned scan_reply_idle_polls;

// Runs of a repeated block of lines written once with their count, so that
// a 5000-poll timeout compares and prints as a few lines. The form is
// reversible: two traces are equal exactly when their collapsed forms are.
std::vector<std::string> collapse_repeats(const std::vector<std::string> &lines);

} // namespace program_test

#endif
