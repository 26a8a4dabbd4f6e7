// The fault matrix: every fault each call and each reply of a good run can
// suffer, as a scenario for the emulator, with what the program must then do.
// The outcomes come from the role of the faulted call (call_roles.h) and a
// few fixed facts about the device library, never from the program's code.
#ifndef FAULTS_FAULT_CASES_H
#define FAULTS_FAULT_CASES_H

#include <cstddef>
#include <string>
#include <vector>

#include "call_roles.h"

namespace faults {

// How the driver calls go on after the fault.
enum class call_course {
    as_good_run,      // the same calls as the good run, the polls aside
    stops_at,         // nothing after call `stop_call` but the close
    polls_then_stops, // after write `stop_call` only polls and reads, then the close
};

struct expected_run {
    int exit_status = 0;
    std::string stdout_text;
    std::string stderr_text;
    bool opened = true; // the open succeeds: exactly one close, as the last call
    call_course course = call_course::as_good_run;
    std::size_t stop_call = 0;
};

// What a reply fault must visibly do to the faulted run's polls, where its
// outcome alone would not show that it took effect.
struct reply_effect {
    enum class kind {
        none,
        split_reads,     // the reply arrives over two or more reads
        surplus_waiting, // a poll reports more bytes waiting than the reply has
    };
    kind what = kind::none;
    std::size_t write_order = 0; // the reply's write, counted among all writes from 1
    std::size_t length = 0;      // the reply's length in the good run
};

struct fault_case {
    std::string name;                  // a test name: letters, digits and '_'
    std::string scenario;              // the emulator's text form
    std::size_t faulted_call = 0;      // 1-based call a call fault hits; 0 for reply faults and departures
    std::size_t same_calls_before = 0; // calls before this point must repeat the good run
    expected_run expected;
    reply_effect effect;
    std::string problem; // set when no outcome could be given; the case then fails with it
};

std::vector<fault_case> make_fault_cases(const good_run &run);

} // namespace faults

#endif
