#include "fault_cases.h"

#include <cstdint>

#include "scan_reports.h"
#include "support/program_oracle.h"
#include "support/text.h"

namespace faults {
namespace {

using test_support::format;

// Error statuses every call is made to return: an I/O error, and two with
// the top bit set, which the program must print as negative numbers.
const std::uint32_t error_statuses[] = {4u, 0xFFFFFFFFu, 0x80000004u};

// Fixed facts of the device library the outcomes rest on.
const std::uint32_t invalid_handle = 1;   // a call on a handle nobody opened
const std::uint32_t device_not_found = 2; // an open or a detail call on a device no longer listed
const std::uint32_t gone_status = 4;      // every call on a handle once the device has gone
// A byte the matrix puts after a reply.
const std::uint8_t extra_byte = 0x55;

int as_signed(std::uint32_t status)
{
    return static_cast<int>(static_cast<std::int32_t>(status));
}

std::string status_label(std::uint32_t status)
{
    return status < 256 ? std::to_string(status) : format("0x%08X", static_cast<unsigned>(status));
}

expected_run unchanged_run(bool blank_listing = false)
{
    expected_run expected;
    expected.exit_status = 0;
    expected.stdout_text = good_output(good_output_pieces, blank_listing);
    return expected;
}

// Call `k` (1-based) fails with `status`; a write has taken `written` bytes.
// The role says which layer reports it and what the user has seen by then.
expected_run failed_call(const good_run &run, std::size_t k, std::uint32_t status, std::uint32_t written,
                         bool blank_listing, std::string &problem)
{
    const call_facts &facts = run.facts[k - 1];
    const traced_call &call = run.calls[k - 1];
    expected_run expected;
    expected.exit_status = 1;
    expected.course = call_course::stops_at;
    expected.stop_call = k;
    expected.stdout_text = good_output(facts.shown_before, blank_listing);
    switch (facts.role) {
    case call_role::enumeration:
        expected.opened = false;
        expected.stderr_text = oracle::devices_not_found(as_signed(status));
        break;
    case call_role::open:
        expected.opened = false;
        expected.stderr_text = oracle::open_failed(as_signed(status));
        break;
    case call_role::init_call:
        expected.stderr_text = oracle::ft_error(as_signed(status), facts.checked.line, facts.checked.text);
        break;
    case call_role::sync_write:
    case call_role::setup_write:
    case call_role::jtag_write:
        expected.stderr_text =
            oracle::write_error(as_signed(status), written, static_cast<std::uint32_t>(call.out.size()));
        break;
    case call_role::reply_read:
        expected.stderr_text = oracle::read_error(as_signed(status));
        break;
    default:
        problem = std::string("a ") + role_name(facts.role) + " call does not fail the run";
        break;
    }
    if (facts.in_jtag_procedure) {
        expected.stderr_text += oracle::jtag_error;
    }
    return expected;
}

// The reads of reply `r` end with only `got` bytes: the transport gives up.
expected_run reply_short(const good_run &run, const run_reply &r, std::size_t got)
{
    const call_facts &write = run.facts[r.write_call - 1];
    expected_run expected;
    expected.exit_status = 1;
    expected.course = call_course::polls_then_stops;
    expected.stop_call = r.write_call;
    expected.stdout_text = good_output(r.is_sync ? 3 : 6);
    expected.stderr_text =
        oracle::read_timeout(static_cast<std::uint32_t>(got), static_cast<std::uint32_t>(r.bytes.size()));
    if (write.in_jtag_procedure) {
        expected.stderr_text += oracle::jtag_error;
    }
    return expected;
}

// The reads of reply `r` collect `seen` in full.
expected_run reply_seen(const good_run &run, const run_reply &r, const std::vector<std::uint8_t> &seen,
                        std::string &problem)
{
    if (r.is_sync) {
        if (seen == oracle::sync_echo) {
            return unchanged_run();
        }
        expected_run expected;
        expected.exit_status = 1;
        expected.course = call_course::polls_then_stops;
        expected.stop_call = r.write_call;
        expected.stdout_text = good_output(3);
        expected.stderr_text = oracle::sync_failed(seen.at(0), seen.at(1));
        return expected;
    }
    (void)run;
    const scan_report *report = find_scan_report(seen);
    expected_run expected;
    if (report == nullptr) {
        problem = "scan_reports.cpp has no report for this scan reply";
        return expected;
    }
    expected.exit_status = report->exit_status;
    expected.stdout_text = good_output(good_output_pieces - 1) + report->report;
    return expected;
}

struct case_list {
    const good_run &run;
    std::vector<fault_case> cases;

    fault_case &add(const std::string &name, const std::string &scenario, std::size_t faulted_call,
                    std::size_t same_calls_before)
    {
        fault_case c;
        c.name = name;
        c.scenario = scenario;
        c.faulted_call = faulted_call;
        c.same_calls_before = same_calls_before;
        cases.push_back(c);
        return cases.back();
    }

    void add_call_faults(std::size_t k)
    {
        const call_facts &facts = run.facts[k - 1];
        const traced_call &call = run.calls[k - 1];
        const std::string label =
            format("call%02u_%s_%s", static_cast<unsigned>(k), role_name(facts.role), call.name.c_str());
        const std::string at = format("fault at=%u", static_cast<unsigned>(k));
        const bool status_examined = facts.role != call_role::listing && facts.role != call_role::queue_poll &&
                                     facts.role != call_role::surplus_poll && facts.role != call_role::close;

        // An error status. A call whose status is not examined does nothing
        // and stores nothing: a blank listing line, an empty poll, a close.
        for (std::uint32_t status : error_statuses) {
            fault_case &c = add(label + "_status_" + status_label(status),
                                at + " status=" + format("0x%08X", static_cast<unsigned>(status)), k, k - 1);
            c.expected = status_examined ? failed_call(run, k, status, 0, false, c.problem)
                                         : unchanged_run(facts.role == call_role::listing);
        }

        // A write that takes fewer bytes than it was given, and says so.
        if (call.name == "FT_Write") {
            std::vector<std::size_t> takes = {0};
            if (call.out.size() > 1) {
                takes.push_back(call.out.size() - 1);
            }
            for (std::size_t taken : takes) {
                fault_case &c = add(label + "_short_" + std::to_string(taken),
                                    at + " status=0 short=" + std::to_string(taken), k, k - 1);
                c.expected = failed_call(run, k, 0, static_cast<std::uint32_t>(taken), false, c.problem);
            }
        }

        // Success reported, nothing stored through the out-pointers.
        const std::string nowrite = at + " status=0 nowrite";
        switch (facts.role) {
        case call_role::enumeration: {
            fault_case &c = add(label + "_nowrite", nowrite, k, k - 1);
            c.expected = failed_call(run, k, 0, 0, false, c.problem);
            break;
        }
        case call_role::listing: {
            fault_case &c = add(label + "_nowrite", nowrite, k, k - 1);
            c.expected = unchanged_run(true);
            break;
        }
        case call_role::open: {
            // No handle: the library refuses the first call made on it.
            fault_case &c = add(label + "_nowrite", nowrite, k, k - 1);
            if (k < run.calls.size() && run.facts[k].role == call_role::init_call) {
                c.expected = failed_call(run, k + 1, invalid_handle, 0, false, c.problem);
            } else {
                c.problem = "the open is not followed by a checked call";
            }
            break;
        }
        case call_role::sync_write:
        case call_role::setup_write:
        case call_role::jtag_write: {
            fault_case &c = add(label + "_nowrite", nowrite, k, k - 1);
            c.expected = failed_call(run, k, 0, 0, false, c.problem);
            break;
        }
        case call_role::queue_poll:
        case call_role::surplus_poll:
        case call_role::reply_read: {
            // An empty poll, or a read that brought nothing: the bytes wait for the next poll.
            fault_case &c = add(label + "_nowrite", nowrite, k, k - 1);
            c.expected = unchanged_run();
            break;
        }
        default:
            break;
        }

        add_departure(k, label);
    }

    // The device is unplugged just before call `k`.
    void add_departure(std::size_t k, const std::string &label)
    {
        const call_facts &facts = run.facts[k - 1];
        fault_case &c = add(label + "_gone", format("fault gone=%u", static_cast<unsigned>(k)), 0, k - 1);
        switch (facts.role) {
        case call_role::enumeration:
            // A device that has gone is no longer listed: no device at all.
            c.expected = failed_call(run, k, 0, 0, false, c.problem);
            break;
        case call_role::listing: {
            std::size_t open = k;
            while (open < run.calls.size() && run.facts[open].role != call_role::open) {
                ++open;
            }
            if (open == run.calls.size()) {
                c.problem = "no open after the listing";
                break;
            }
            c.expected = failed_call(run, open + 1, device_not_found, 0, true, c.problem);
            break;
        }
        case call_role::open:
            c.expected = failed_call(run, k, device_not_found, 0, false, c.problem);
            break;
        case call_role::queue_poll: {
            // Every poll from here on finds nothing: the read runs out of polls
            // with what it had collected before.
            std::size_t got = 0;
            for (std::size_t index = facts.transfer; index + 1 < k; ++index) {
                got += run.calls[index].in.size();
            }
            const run_reply *reply = reply_of(facts.transfer);
            if (reply == nullptr) {
                c.problem = "the poll's write has no reply";
                break;
            }
            c.expected = reply_short(run, *reply, got);
            break;
        }
        case call_role::surplus_poll:
            // It finds nothing, so the sync stands; the next call meets the departure.
            c.expected = failed_call(run, k + 1, gone_status, 0, false, c.problem);
            break;
        case call_role::close:
            c.expected = unchanged_run();
            break;
        default:
            c.expected = failed_call(run, k, gone_status, 0, false, c.problem);
            break;
        }
    }

    const run_reply *reply_of(std::size_t write_call) const
    {
        for (const run_reply &reply : run.replies) {
            if (reply.write_call == write_call) {
                return &reply;
            }
        }
        return nullptr;
    }

    reply_effect effect_on(const run_reply &r, reply_effect::kind what) const
    {
        reply_effect effect;
        effect.what = what;
        effect.length = r.bytes.size();
        for (std::size_t index = 0; index < r.write_call; ++index) {
            effect.write_order += run.calls[index].name == "FT_Write" ? 1 : 0;
        }
        return effect;
    }

    // Whether the good run polled while this reply was still on its way:
    // only then can a reply released in pieces be seen in pieces.
    bool polled_in_flight(const run_reply &r) const
    {
        const traced_call &first_poll = run.calls.at(r.write_call);
        return first_poll.name == "FT_GetQueueStatus" && first_poll.results == "waiting=0";
    }

    void add_reply_faults(std::size_t index)
    {
        const run_reply &r = run.replies[index];
        const std::size_t length = r.bytes.size();
        const std::string label = format("reply%u_%s", static_cast<unsigned>(index + 1), r.is_sync ? "sync" : "scan");
        const std::string fault = format("fault reply=%u ", static_cast<unsigned>(index + 1));
        const std::size_t same = r.write_call;

        add(label + "_withhold", fault + "withhold", 0, same).expected = reply_short(run, r, 0);
        for (std::size_t kept = 1; kept < length; ++kept) {
            add(label + "_cut_" + std::to_string(kept), fault + "cut=" + std::to_string(kept), 0, same).expected =
                reply_short(run, r, kept);
        }
        std::vector<std::size_t> pieces = {2};
        if (length > 2) {
            pieces.push_back(length);
        }
        for (std::size_t count : pieces) {
            fault_case &c =
                add(label + "_pieces_" + std::to_string(count), fault + "pieces=" + std::to_string(count), 0, same);
            c.expected = unchanged_run();
            if (polled_in_flight(r)) {
                c.effect = effect_on(r, reply_effect::kind::split_reads);
            }
        }
        // Every byte with all its bits flipped, and with only bit 0 flipped.
        for (std::size_t at = 0; at < length; ++at) {
            for (std::uint8_t mask : {std::uint8_t{0xFF}, std::uint8_t{0x01}}) {
                std::vector<std::uint8_t> seen = r.bytes;
                seen[at] = static_cast<std::uint8_t>(seen[at] ^ mask);
                fault_case &c = add(label + format("_corrupt_%u_to_0x%02X", static_cast<unsigned>(at), seen[at]),
                                    fault + format("corrupt=%u:0x%02X", static_cast<unsigned>(at), seen[at]), 0, same);
                c.expected = reply_seen(run, r, seen, c.problem);
            }
        }
        // An extra byte after the sync echo shows the link out of step, and
        // the synchronisation fails on it. After any other reply it stays in
        // the receive queue and is read as the start of the next reply.
        fault_case &c =
            add(label + format("_extra_0x%02X", extra_byte), fault + format("extra=0x%02X", extra_byte), 0, same);
        if (r.is_sync) {
            c.expected.exit_status = 1;
            c.expected.course = call_course::polls_then_stops;
            c.expected.stop_call = r.write_call;
            c.expected.stdout_text = good_output(3);
            c.expected.stderr_text = oracle::sync_surplus(1);
        } else if (index + 1 < run.replies.size()) {
            const run_reply &next = run.replies[index + 1];
            std::vector<std::uint8_t> seen = {extra_byte};
            for (std::size_t at = 0; seen.size() < next.bytes.size(); ++at) {
                seen.push_back(next.bytes[at]);
            }
            c.expected = reply_seen(run, next, seen, c.problem);
        } else {
            c.expected = unchanged_run();
            c.effect = effect_on(r, reply_effect::kind::surplus_waiting);
        }
    }
};

} // namespace

std::vector<fault_case> make_fault_cases(const good_run &run)
{
    case_list list{run, {}};
    for (std::size_t k = 1; k <= run.calls.size(); ++k) {
        list.add_call_faults(k);
    }
    for (std::size_t index = 0; index < run.replies.size(); ++index) {
        list.add_reply_faults(index);
    }
    return list.cases;
}

} // namespace faults
