// What each driver call of a good run is for, recognised from its name, its
// position and its bytes: the facts a failure of that call turns into the
// program's messages. Also what a user sees of a good run, piece by piece,
// and the checked calls as the program's source writes them.
#ifndef FAULTS_CALL_ROLES_H
#define FAULTS_CALL_ROLES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver_trace.h"
#include "support/program_source.h"

namespace faults {

enum class call_role {
    enumeration,  // FT_CreateDeviceInfoList
    listing,      // FT_GetDeviceInfoDetail, status not examined
    open,         // FT_Open
    init_call,    // a configuration call the initialisation checks
    sync_write,   // the single byte 0xAA
    setup_write,  // clock and pin set-up, right after the sync reply
    jtag_write,   // every write of the JTAG procedure
    queue_poll,   // FT_GetQueueStatus, status not examined
    surplus_poll, // FT_GetQueueStatus once the sync echo is in: anything waiting fails the sync
    reply_read,   // FT_Read of a reply
    close,        // FT_Close, status not examined
};

const char *role_name(call_role role);

using test_support::checked_call;

struct call_facts {
    call_role role = call_role::enumeration;
    checked_call checked;     // init_call: its source text and line
    std::size_t transfer = 0; // writes: their own index; polls and reads: their write's (1-based)
    bool in_jtag_procedure = false;
    std::size_t shown_before = 0; // pieces of the good run's stdout a user has seen before the call
};

// One reply of the good run: the bytes the reads of one write collected.
struct run_reply {
    std::size_t write_call = 0; // 1-based index of the write that asked for it
    std::vector<std::uint8_t> bytes;
    bool is_sync = false; // the reply to the sync byte, else the IDCODE scan's
};

struct good_run {
    std::vector<traced_call> calls;
    std::vector<call_facts> facts;  // one per call
    std::vector<run_reply> replies; // by reply index - 1
};

// False, with the reason in `error`, when a call has no role here.
bool recognise_good_run(const std::vector<traced_call> &calls, const std::vector<checked_call> &source_checks,
                        good_run &run, std::string &error);

// What a user sees of a good run with one FT232H, in the order it appears:
// banner, listing, open, sync, set-up, TAP reset, report.
constexpr std::size_t good_output_pieces = 7;
// The first `pieces` of it; `blank_listing` when the detail call wrote nothing.
std::string good_output(std::size_t pieces, bool blank_listing = false);
// The good run's report, on its own.
std::string good_report();

} // namespace faults

#endif
