#include "run_checks.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "support/program_oracle.h"
#include "support/program_source.h"
#include "support/text.h"

namespace fuzz {
namespace {

using test_support::format;

const unsigned idle_poll_budget = 5000;

// One step of the procedure after the open: a checked library call, or one
// command write with the reply it asks for and the progress line its success
// prints.
struct step {
    const char *name;
    const char *arguments;
    const char *checked_text; // the call as the program's source writes it; null for writes
    std::vector<std::uint8_t> bytes;
    std::size_t reply_length;
    bool in_jtag_procedure;
    std::uint32_t wait_after_ms; // the fixed wait that follows the call's success
    const char *line_after;      // printed once the step (and its reply) succeeded
};

const std::vector<step> &procedure()
{
    static const std::vector<step> steps = {
        {"FT_ResetDevice", "", "FT_ResetDevice(g_ftHandle)", {}, 0, false, 50, nullptr},
        {"FT_SetUSBParameters",
         "65536 65536",
         "FT_SetUSBParameters(g_ftHandle, 65536, 65536)",
         {},
         0,
         false,
         0,
         nullptr},
        {"FT_SetChars", "0 0 0 0", "FT_SetChars(g_ftHandle, 0, 0, 0, 0)", {}, 0, false, 0, nullptr},
        {"FT_SetTimeouts", "3000 3000", "FT_SetTimeouts(g_ftHandle, 3000, 3000)", {}, 0, false, 0, nullptr},
        {"FT_SetLatencyTimer", "1", "FT_SetLatencyTimer(g_ftHandle, 1)", {}, 0, false, 0, nullptr},
        {"FT_SetFlowControl",
         "256 0 0",
         "FT_SetFlowControl(g_ftHandle, FT_FLOW_RTS_CTS, 0, 0)",
         {},
         0,
         false,
         0,
         nullptr},
        {"FT_SetBitMode", "0 0", "FT_SetBitMode(g_ftHandle, 0x00, 0x00)", {}, 0, false, 20, nullptr},
        {"FT_SetBitMode", "0 2", "FT_SetBitMode(g_ftHandle, 0x00, 0x02)", {}, 0, false, 50, nullptr},
        {"FT_Purge", "3", "FT_Purge(g_ftHandle, FT_PURGE_RX | FT_PURGE_TX)", {}, 0, false, 0, nullptr},
        {"FT_Write", "1", nullptr, oracle::sync_command, 2, false, 20, oracle::mpsse_synchronized.c_str()},
        {"FT_Write", "8", nullptr, oracle::setup_command, 0, false, 20, oracle::ft232h_initialized.c_str()},
        {"FT_Write", "3", nullptr, oracle::reset_command, 0, true, 0, oracle::tap_reset.c_str()},
        {"FT_Write", "3", nullptr, oracle::shift_dr_command, 0, true, 0, nullptr},
        {"FT_Write", "12", nullptr, oracle::scan_command, 5, true, 0, nullptr},
        {"FT_Write", "3", nullptr, oracle::rti_command, 0, true, 0, nullptr},
    };
    return steps;
}

// The line of the program's source that checks `call_text`; 0 when there is
// not exactly one. Read once a call: the fuzzer checks runs by the million.
int checked_call_line(const std::string &call_text)
{
    static std::map<std::string, int> lines;
    auto known = lines.find(call_text);
    if (known == lines.end()) {
        known = lines.emplace(call_text, test_support::checked_call_line(PROGRAM_SOURCE, call_text)).first;
    }
    return known->second;
}

std::string hex_bytes(const std::vector<std::uint8_t> &bytes)
{
    std::string text;
    for (std::uint8_t byte : bytes) {
        text += format(" %02X", byte);
    }
    return text;
}

class run_checker {
  public:
    run_checker(int exit_status, const std::vector<stream_piece> &output, const device_run &run)
        : exit_status_(exit_status), output_(output), run_(run)
    {
        for (const stream_piece &piece : output) {
            (piece.on_stderr ? err_ : out_) += piece.text;
        }
    }

    void check()
    {
        check_stream_order();
        if (exit_status_ < 0 || exit_status_ > 2) {
            fail(format("exit status %d is none of 0, 1, 2", exit_status_));
        }
        expected_out_ = oracle::banner;

        const driver_call &list = take("FT_CreateDeviceInfoList", "");
        const std::uint32_t count = list.stored ? list.result : 0;
        if (list.status != FT_OK || count == 0) {
            return ends_with_failure(oracle::devices_not_found(static_cast<std::int32_t>(list.status)), false);
        }
        expected_out_ += oracle::devices_found(std::to_string(count));
        for (std::uint32_t index = 0; index < count; ++index) {
            take("FT_GetDeviceInfoDetail", std::to_string(index));
            expected_out_ += listing_line(index);
        }

        const driver_call &open = take("FT_Open", "0");
        if (open.status != FT_OK) {
            return ends_with_failure(oracle::open_failed(static_cast<std::int32_t>(open.status)), false);
        }
        opened_ = true;
        expected_out_ += oracle::device_opened;

        std::vector<std::uint8_t> reply;
        for (const step &s : procedure()) {
            const driver_call &call = take(s.name, s.arguments);
            if (s.checked_text != nullptr) {
                if (call.status != FT_OK) {
                    const int line = checked_call_line(s.checked_text);
                    if (line == 0) {
                        fail(std::string("the program's source has no single check of ") + s.checked_text);
                    }
                    return ends_with_failure(
                        oracle::ft_error(static_cast<std::int32_t>(call.status), line, s.checked_text),
                        s.in_jtag_procedure);
                }
                expected_sleep_ms_ += s.wait_after_ms;
            } else {
                if (call.bytes != s.bytes) {
                    fail("wrote" + hex_bytes(call.bytes) + " instead of" + hex_bytes(s.bytes));
                }
                const std::uint32_t written = call.stored ? call.result : 0;
                if (call.status != FT_OK || written != s.bytes.size()) {
                    return ends_with_failure(oracle::write_error(static_cast<std::int32_t>(call.status), written,
                                                                 static_cast<std::uint32_t>(s.bytes.size())),
                                             s.in_jtag_procedure);
                }
                expected_sleep_ms_ += s.wait_after_ms;
                if (s.reply_length > 0) {
                    std::string failure;
                    if (!collect_reply(s.reply_length, reply, failure)) {
                        return ends_with_failure(failure, s.in_jtag_procedure);
                    }
                    if (s.reply_length == 2 && reply != oracle::sync_echo) {
                        return ends_with_failure(oracle::sync_failed(reply[0], reply[1]), false);
                    }
                    if (s.reply_length == 2) {
                        // Bytes waiting beyond the echo fail the synchronisation.
                        const driver_call &poll = take("FT_GetQueueStatus", "");
                        const std::uint32_t surplus = poll.stored ? poll.result : 0;
                        if (surplus != 0) {
                            return ends_with_failure(oracle::sync_surplus(surplus), false);
                        }
                    }
                }
            }
            if (s.line_after != nullptr) {
                expected_out_ += s.line_after;
            }
        }
        ends_with_report(reply);
    }

  private:
    [[noreturn]] void fail(const std::string &what) const
    {
        std::fprintf(stderr, "run check failed: %s\n", what.c_str());
        std::fprintf(stderr, "exit status %d; driver calls (%zu):\n", exit_status_, run_.calls.size());
        const std::size_t first = run_.calls.size() > 40 ? run_.calls.size() - 40 : 0;
        for (std::size_t index = first; index < run_.calls.size(); ++index) {
            const driver_call &call = run_.calls[index];
            const std::string result = call.stored ? format(" result=%u", static_cast<unsigned>(call.result)) : "";
            std::fprintf(stderr, "  %zu %s %s -> %u%s%s\n", index + 1, call.name, call.arguments.c_str(),
                         static_cast<unsigned>(call.status), result.c_str(), hex_bytes(call.bytes).c_str());
        }
        std::fprintf(stderr, "--- stdout ---\n%s--- stderr ---\n%s--- end ---\n", out_.c_str(), err_.c_str());
        __builtin_trap();
    }

    void check_stream_order() const
    {
        bool seen_stderr = false;
        for (const stream_piece &piece : output_) {
            if (piece.on_stderr) {
                seen_stderr = true;
            } else if (seen_stderr && !piece.text.empty()) {
                fail("standard output written after standard error: \"" + piece.text + "\"");
            }
        }
    }

    const driver_call &take(const char *name, const std::string &arguments)
    {
        if (next_ >= run_.calls.size()) {
            fail(std::string("the run ended before ") + name + " " + arguments);
        }
        const driver_call &call = run_.calls[next_++];
        if (std::strcmp(call.name, name) != 0 || call.arguments != arguments) {
            fail(format("call %zu is %s %s where %s %s was due", next_, call.name, call.arguments.c_str(), name,
                        arguments.c_str()));
        }
        if (call.has_handle && (!opened_ || call.handle != run_.handle)) {
            fail(format("call %zu (%s) uses a handle the open did not give", next_, call.name));
        }
        return call;
    }

    // The listing line for what the index-th detail call wrote; nothing stale
    // where the call wrote nothing.
    std::string listing_line(std::uint32_t index) const
    {
        const listed_device &device = run_.listed.at(index);
        return oracle::listing_line(std::to_string(index),
                                    oracle::shown_field(device.description, sizeof device.description),
                                    oracle::shown_field(device.serial, sizeof device.serial),
                                    format("0x%08X", static_cast<unsigned>(device.id)));
    }

    // Follows the polls of one read of `length` bytes. False, with the
    // transport's message in `failure`, when the read fails.
    bool collect_reply(std::size_t length, std::vector<std::uint8_t> &reply, std::string &failure)
    {
        reply.clear();
        unsigned idle = 0;
        while (reply.size() < length && idle < idle_poll_budget) {
            const driver_call &poll = take("FT_GetQueueStatus", "");
            const std::uint32_t waiting = poll.stored ? poll.result : 0;
            if (waiting == 0) {
                ++idle;
                continue;
            }
            const std::uint32_t remaining = static_cast<std::uint32_t>(length - reply.size());
            const std::uint32_t wanted = waiting < remaining ? waiting : remaining;
            const driver_call &read = take("FT_Read", std::to_string(wanted));
            if (!read.polled || read.asked > read.last_reported) {
                fail("a read asked for more than the last poll reported");
            }
            if (read.asked > read.reply_owed) {
                fail(format("a read asked for %u bytes where the device owed %u", static_cast<unsigned>(read.asked),
                            static_cast<unsigned>(read.reply_owed)));
            }
            if (read.status != FT_OK) {
                idle_polls_ += idle;
                failure = oracle::read_error(static_cast<std::int32_t>(read.status));
                return false;
            }
            if (!read.stored || read.result == 0) {
                ++idle;
                continue;
            }
            reply.insert(reply.end(), read.bytes.begin(), read.bytes.end());
        }
        idle_polls_ += idle;
        if (reply.size() < length) {
            failure =
                oracle::read_timeout(static_cast<std::uint32_t>(reply.size()), static_cast<std::uint32_t>(length));
            return false;
        }
        return true;
    }

    void check_close_and_time()
    {
        if (opened_) {
            take("FT_Close", "");
        }
        if (next_ != run_.calls.size()) {
            fail(format("%zu driver calls after the run's end; the first is %s", run_.calls.size() - next_,
                        run_.calls[next_].name));
        }
        if (run_.one_ms_sleeps != idle_polls_ || run_.slept_ms != expected_sleep_ms_ + idle_polls_) {
            fail(format("slept %llu ms in %llu idle waits; due were %llu ms and %llu idle polls",
                        static_cast<unsigned long long>(run_.slept_ms),
                        static_cast<unsigned long long>(run_.one_ms_sleeps),
                        static_cast<unsigned long long>(expected_sleep_ms_ + idle_polls_),
                        static_cast<unsigned long long>(idle_polls_)));
        }
    }

    void ends_with_failure(const std::string &message, bool in_jtag_procedure)
    {
        check_close_and_time();
        const std::string expected_err = message + (in_jtag_procedure ? oracle::jtag_error : std::string());
        if (exit_status_ != 1) {
            fail(format("exit status %d after a failure", exit_status_));
        }
        if (err_ != expected_err) {
            fail("standard error is not \"" + expected_err + "\"");
        }
        if (out_ != expected_out_) {
            fail("standard output is not \"" + expected_out_ + "\"");
        }
    }

    void ends_with_report(const std::vector<std::uint8_t> &scan)
    {
        check_close_and_time();
        // IEEE 1149.1 bit order over the 24 + 7 + 1 bit reads: the 7 bits sit
        // in the top of the fourth byte, the last bit in the top of the fifth.
        const std::uint32_t idcode = scan[0] | scan[1] << 8 | scan[2] << 16 |
                                     static_cast<std::uint32_t>(scan[3] >> 1) << 24 |
                                     static_cast<std::uint32_t>(scan[4] >> 7) << 31;
        if (!err_.empty()) {
            fail("standard error written in a run that reported");
        }
        const std::string expected = expected_out_ + oracle::report_of(idcode);
        if (out_ != expected) {
            fail("standard output is not \"" + expected + "\"");
        }
        const int expected_exit = oracle::exit_status_of(idcode);
        if (exit_status_ != expected_exit) {
            fail(format("exit status %d after reporting 0x%08X", exit_status_, static_cast<unsigned>(idcode)));
        }
    }

    int exit_status_;
    const std::vector<stream_piece> &output_;
    const device_run &run_;
    std::string out_;
    std::string err_;
    std::string expected_out_;
    std::size_t next_ = 0;
    bool opened_ = false;
    std::uint64_t idle_polls_ = 0;
    std::uint64_t expected_sleep_ms_ = 0;
};

} // namespace

void check_run(int exit_status, const std::vector<stream_piece> &output, const device_run &run)
{
    run_checker(exit_status, output, run).check();
}

} // namespace fuzz
