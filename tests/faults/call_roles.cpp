/*
 * Assigns a role to each driver call of a traced good run and builds the text such a run prints,
 * so that the two can be set against each other. recognise_good_run walks the trace once in call
 * order, carrying the latest write forward so that later polls and reads can be tied to it, then
 * makes a second pass that gathers the read bytes into replies. The link between the halves is
 * shown_before: a count of output pieces that good_output turns back into text by joining that
 * many results of good_piece.
 */
#include "call_roles.h"

#include <map>

#include "support/program_oracle.h"

namespace faults {
namespace {

// What a user sees of a good run, piece by piece.
std::string good_piece(std::size_t index, bool blank_listing)
{
    // The case order is the order of appearance and must agree with the shown_before counts set in
    // recognise_good_run: a count of 3 means cases 0 to 2, ending with the device_opened line.
    // Index 6 and anything above it give the report.
    switch (index) {
    case 0:
        return oracle::banner;
    case 1:
        // A detail call that stored nothing leaves the cleared fields.
        return blank_listing ? oracle::devices_found("1") + oracle::listing_line("0", "", "", "0x00000000")
                             : oracle::default_listing();
    case 2:
        return oracle::device_opened;
    case 3:
        return oracle::mpsse_synchronized;
    case 4:
        return oracle::ft232h_initialized;
    case 5:
        return oracle::tap_reset;
    default:
        return oracle::expected_idcode_report();
    }
}

} // namespace

const char *role_name(call_role role)
{
    switch (role) {
    case call_role::enumeration:
        return "enumeration";
    case call_role::listing:
        return "listing";
    case call_role::open:
        return "open";
    case call_role::init_call:
        return "init";
    case call_role::sync_write:
        return "sync_write";
    case call_role::setup_write:
        return "setup_write";
    case call_role::jtag_write:
        return "jtag_write";
    case call_role::queue_poll:
        return "poll";
    case call_role::surplus_poll:
        return "surplus_poll";
    case call_role::reply_read:
        return "read";
    case call_role::close:
        return "close";
    }
    // Reached only by a value outside the enumerators, since the switch has no default.
    return "unknown";
}

bool recognise_good_run(const std::vector<traced_call> &calls, const std::vector<checked_call> &source_checks,
                        good_run &run, std::string &error)
{
    // Clears what an earlier use left in run. After a false return, run holds all the calls but
    // facts only for those before the failing one, and no replies.
    run = good_run();
    run.calls = calls;
    std::size_t writes = 0;
    std::map<std::string, unsigned> init_calls_by_name;
    std::size_t current_write = 0; // 1-based, 0 before the first write
    bool tap_reset_seen = false;

    for (std::size_t index = 0; index < calls.size(); ++index) {
        const traced_call &call = calls[index];
        call_facts facts;
        const std::string where = "call " + std::to_string(index + 1) + " (" + call.line + ")";
        if (call.name == "FT_CreateDeviceInfoList") {
            facts.role = call_role::enumeration;
            facts.shown_before = 1;
        } else if (call.name == "FT_GetDeviceInfoDetail") {
            facts.role = call_role::listing;
            facts.shown_before = 1;
        } else if (call.name == "FT_Open") {
            facts.role = call_role::open;
            facts.shown_before = 2;
        } else if (call.name == "FT_Close") {
            facts.role = call_role::close;
            facts.shown_before = good_output_pieces;
        } else if (call.name == "FT_Write") {
            // Writes are told apart by order alone: first sync, second set-up, all later ones
            // JTAG. An extra write early in the trace would shift every role after it.
            ++writes;
            current_write = index + 1;
            facts.transfer = current_write;
            if (writes == 1) {
                if (call.out != std::vector<std::uint8_t>{0xAA}) {
                    error = where + ": the first write is not the sync byte 0xAA";
                    return false;
                }
                facts.role = call_role::sync_write;
                facts.shown_before = 3;
            } else if (writes == 2) {
                facts.role = call_role::setup_write;
                facts.shown_before = 4;
            } else {
                facts.role = call_role::jtag_write;
                facts.in_jtag_procedure = true;
                // The TAP reset's line follows the procedure's first write.
                facts.shown_before = tap_reset_seen ? 6 : 5;
                tap_reset_seen = true;
            }
        } else if (call.name == "FT_GetQueueStatus" || call.name == "FT_Read") {
            if (current_write == 0) {
                error = where + ": a poll before any write";
                return false;
            }
            // Facts gain one entry per accepted call, so the 1-based write number less one is its
            // index here. The reference is not used after the push_back below, which may move the
            // elements.
            const call_facts &write = run.facts[current_write - 1];
            if (write.role == call_role::setup_write) {
                error = where + ": the set-up write asks for no reply";
                return false;
            }
            std::size_t collected = 0;
            // Being 1-based, current_write is also the 0-based index of the call just after the
            // write. With the write at index 4, current_write is 5 and the sum covers calls[5] up
            // to, but not including, this one.
            for (std::size_t earlier = current_write; earlier < index; ++earlier) {
                collected += calls[earlier].name == "FT_Read" ? calls[earlier].in.size() : 0;
            }
            facts.role = call.name == "FT_Read" ? call_role::reply_read : call_role::queue_poll;
            // The role changes once two bytes have been read since the sync write; a poll made
            // with 0 or 1 byte collected remains a queue_poll.
            if (call.name == "FT_GetQueueStatus" && write.role == call_role::sync_write && collected >= 2) {
                facts.role = call_role::surplus_poll;
            }
            facts.transfer = current_write;
            facts.in_jtag_procedure = write.in_jtag_procedure;
            // Set-up writes were rejected above, so the other case is a JTAG write, whose polls
            // and reads come after the TAP reset line even when it was the procedure's first
            // write.
            facts.shown_before = write.role == call_role::sync_write ? 3 : 6;
        } else if (writes == 0) {
            // A configuration call: the next checked call of the source.
            // The n-th traced call of a name is the n-th check of that name
            // in the source: found by name, not by position among all checks.
            const unsigned occurrence = ++init_calls_by_name[call.name];
            const checked_call *checked = nullptr;
            unsigned seen = 0;
            for (const checked_call &candidate : source_checks) {
                // The name test comes first so that seen advances only on matching names. For the
                // second call of a name, occurrence is 2 and the first match is passed over.
                if (candidate.function == call.name && ++seen == occurrence) {
                    checked = &candidate;
                    break;
                }
            }
            if (checked == nullptr) {
                error = where + ": the program's source checks no such call of that name";
                return false;
            }
            facts.role = call_role::init_call;
            facts.checked = *checked;
            facts.shown_before = 3;
        } else {
            error = where + ": no role for this call";
            return false;
        }
        run.facts.push_back(facts);
    }

    // The replies: what the reads after each write collected.
    for (std::size_t index = 0; index < calls.size(); ++index) {
        if (run.facts[index].role != call_role::reply_read) {
            continue;
        }
        const std::size_t write = run.facts[index].transfer;
        // Consecutive reads of one write extend the same reply, so reads of 1 and 3 bytes give one
        // reply of 4. Comparing with the last reply is enough because write numbers never decrease
        // along the trace. A write without reads gets no entry.
        if (run.replies.empty() || run.replies.back().write_call != write) {
            run_reply reply;
            reply.write_call = write;
            reply.is_sync = run.facts[write - 1].role == call_role::sync_write;
            run.replies.push_back(reply);
        }
        run.replies.back().bytes.insert(run.replies.back().bytes.end(), calls[index].in.begin(), calls[index].in.end());
    }
    return true;
}

std::string good_output(std::size_t pieces, bool blank_listing)
{
    std::string text;
    // The second bound stops a larger count from repeating the report, which good_piece returns
    // for any high index. Zero pieces give an empty string.
    for (std::size_t index = 0; index < pieces && index < good_output_pieces; ++index) {
        text += good_piece(index, blank_listing);
    }
    return text;
}

std::string good_report()
{
    return good_piece(good_output_pieces - 1, false);
}

} // namespace faults
