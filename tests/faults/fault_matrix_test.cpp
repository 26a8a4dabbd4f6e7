// The fault matrix, generated from the run itself: the emulated program runs
// once on a healthy board with a trace, and every fault each of its driver
// calls and replies can suffer becomes a test of its own (see
// fault_cases.h). A call added to the program is covered by the next run
// without a change here.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "call_roles.h"
#include "driver_trace.h"
#include "fault_cases.h"
#include "program_runner.h"
#include "scan_reports.h"

namespace faults {
namespace {

struct matrix {
    program_output good_output;
    good_run good;
    std::vector<fault_case> cases;
    std::string problem; // why no matrix could be made
};

matrix make_matrix()
{
    matrix m;
    m.good_output = run_emulated_program("");
    if (!m.good_output.started || m.good_output.exit_status != 0) {
        m.problem = "the good run did not end with status 0: " + test_support::how_it_ended(m.good_output) + "\n" +
                    m.good_output.stderr_text;
        return m;
    }
    std::vector<traced_call> calls;
    if (!parse_driver_trace(m.good_output.trace_text, calls, m.problem) ||
        !recognise_good_run(calls, test_support::checked_calls(PROGRAM_SOURCE), m.good, m.problem)) {
        return m;
    }
    m.cases = make_fault_cases(m.good);
    return m;
}

std::vector<std::string> requests(const std::vector<traced_call> &calls, bool with_polls)
{
    std::vector<std::string> list;
    for (const traced_call &call : calls) {
        if (with_polls || (call.name != "FT_GetQueueStatus" && call.name != "FT_Read")) {
            list.push_back(call_request(call));
        }
    }
    return list;
}

std::string trace_listing(const std::vector<traced_call> &calls)
{
    std::string text;
    for (std::size_t index = 0; index < calls.size() && index < 60; ++index) {
        text += std::to_string(index + 1) + ": " + calls[index].line + "\n";
    }
    if (calls.size() > 60) {
        text += "... " + std::to_string(calls.size() - 60) + " more\n";
    }
    return text;
}

// The value of `key=N` among a call's results; false without one.
bool result_value(const traced_call &call, const std::string &key, std::uint32_t &value)
{
    const std::string wanted = key + "=";
    const std::size_t at = call.results.find(wanted);
    if (at == std::string::npos) {
        return false;
    }
    value = static_cast<std::uint32_t>(std::stoul(call.results.substr(at + wanted.size())));
    return true;
}

// Every read asks for what the poll just before it reported waiting, up to
// what the reply still owes: the n-th write owes what the good run's n-th
// write was answered with.
void check_reads(const std::vector<traced_call> &calls, const good_run &good)
{
    std::vector<std::size_t> reply_lengths;
    for (std::size_t index = 0; index < good.calls.size(); ++index) {
        if (good.calls[index].name == "FT_Write") {
            std::size_t length = 0;
            for (const run_reply &reply : good.replies) {
                length = reply.write_call == index + 1 ? reply.bytes.size() : length;
            }
            reply_lengths.push_back(length);
        }
    }
    std::size_t writes = 0;
    std::size_t owed = 0;
    for (std::size_t index = 0; index < calls.size(); ++index) {
        const traced_call &call = calls[index];
        if (call.name == "FT_Write") {
            owed = writes < reply_lengths.size() ? reply_lengths[writes] : 0;
            ++writes;
        }
        if (call.name != "FT_Read") {
            continue;
        }
        std::uint32_t waiting = 0;
        ASSERT_TRUE(index > 0 && calls[index - 1].name == "FT_GetQueueStatus" &&
                    result_value(calls[index - 1], "waiting", waiting) && waiting > 0)
            << "call " << index + 1 << " reads without a poll that found bytes";
        const std::size_t asked = std::stoul(call.arguments);
        EXPECT_EQ(asked, std::min<std::size_t>(waiting, owed)) << "call " << index + 1 << ": " << call.line;
        std::uint32_t returned = 0;
        if (result_value(call, "returned", returned)) {
            owed -= std::min<std::size_t>(owed, returned);
        }
    }
}

// The polls and reads that follow the n-th write, up to the next write.
void check_effect(const std::vector<traced_call> &calls, const reply_effect &effect)
{
    if (effect.what == reply_effect::kind::none) {
        return;
    }
    std::size_t writes = 0;
    std::size_t reads = 0;
    std::uint32_t most_waiting = 0;
    for (const traced_call &call : calls) {
        if (call.name == "FT_Write") {
            ++writes;
            continue;
        }
        if (writes != effect.write_order) {
            continue;
        }
        std::uint32_t waiting = 0;
        if (call.name == "FT_GetQueueStatus" && result_value(call, "waiting", waiting)) {
            most_waiting = std::max(most_waiting, waiting);
        }
        reads += call.name == "FT_Read" ? 1 : 0;
    }
    if (effect.what == reply_effect::kind::split_reads) {
        EXPECT_GE(reads, 2u) << "the reply to write " << effect.write_order << " did not arrive in pieces";
    } else {
        EXPECT_GT(most_waiting, effect.length) << "no extra byte reached the host after write " << effect.write_order;
    }
}

void check_case(const fault_case &c, const good_run &good)
{
    ASSERT_TRUE(c.problem.empty()) << c.problem << " (scenario: " << c.scenario << ")";
    const expected_run &expected = c.expected;
    const program_output run = run_emulated_program(c.scenario);
    ASSERT_TRUE(run.started) << run.failure;
    ASSERT_NE(run.exit_status, -1) << "the program did not exit by itself: " << test_support::how_it_ended(run);

    SCOPED_TRACE("scenario: " + c.scenario);
    EXPECT_EQ(run.exit_status, expected.exit_status);
    EXPECT_EQ(run.stdout_text, expected.stdout_text);
    EXPECT_EQ(run.stderr_text, expected.stderr_text);

    std::vector<traced_call> calls;
    std::string error;
    ASSERT_TRUE(parse_driver_trace(run.trace_text, calls, error)) << error;
    SCOPED_TRACE("driver calls:\n" + trace_listing(calls));

    // Up to the fault, the run is the good run.
    const std::vector<std::string> made = requests(calls, true);
    const std::vector<std::string> good_made = requests(good.calls, true);
    ASSERT_GE(made.size(), c.same_calls_before);
    for (std::size_t index = 0; index < c.same_calls_before; ++index) {
        ASSERT_EQ(made[index], good_made[index]) << "call " << index + 1;
    }
    if (c.faulted_call != 0) {
        ASSERT_GE(calls.size(), c.faulted_call);
        EXPECT_TRUE(calls[c.faulted_call - 1].injected) << "the fault missed call " << c.faulted_call;
    }

    check_reads(calls, good);
    check_effect(calls, c.effect);

    // Closed exactly once, last, after a good open; never without one.
    std::size_t closes = 0;
    for (const traced_call &call : calls) {
        closes += call.name == "FT_Close" ? 1 : 0;
    }
    EXPECT_EQ(closes, expected.opened ? 1u : 0u);
    if (expected.opened) {
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().name, "FT_Close");
    }

    // Nothing after the failure but the close.
    const std::size_t close_calls = expected.opened ? 1 : 0;
    switch (expected.course) {
    case call_course::as_good_run:
        EXPECT_EQ(requests(calls, false), requests(good.calls, false));
        break;
    case call_course::stops_at:
        ASSERT_LE(expected.stop_call, good_made.size());
        EXPECT_EQ(calls.size(), expected.stop_call + close_calls);
        for (std::size_t index = 0; index < expected.stop_call && index < made.size(); ++index) {
            EXPECT_EQ(made[index], good_made[index]) << "call " << index + 1;
        }
        break;
    case call_course::polls_then_stops:
        ASSERT_GE(calls.size(), expected.stop_call + close_calls);
        for (std::size_t index = expected.stop_call; index + close_calls < calls.size(); ++index) {
            EXPECT_TRUE(calls[index].name == "FT_GetQueueStatus" || calls[index].name == "FT_Read")
                << "call " << index + 1 << " after the failed read: " << calls[index].line;
        }
        break;
    }
}

class matrix_case : public testing::Test {
  public:
    matrix_case(const fault_case &c, const good_run &good) : case_(c), good_(good) {}
    void TestBody() override { check_case(case_, good_); }

  private:
    const fault_case &case_;
    const good_run &good_;
};

class matrix_problem : public testing::Test {
  public:
    explicit matrix_problem(std::string problem) : problem_(std::move(problem)) {}
    void TestBody() override { FAIL() << problem_; }

  private:
    std::string problem_;
};

// The run every case is measured against, checked whole first.
class good_run_check : public testing::Test {
  public:
    explicit good_run_check(const matrix &m) : m_(m) {}
    void TestBody() override
    {
        ASSERT_TRUE(m_.problem.empty()) << m_.problem;
        EXPECT_EQ(m_.good_output.exit_status, 0);
        EXPECT_EQ(m_.good_output.stdout_text, good_output(good_output_pieces));
        EXPECT_EQ(m_.good_output.stderr_text, "");
        const std::vector<traced_call> &calls = m_.good.calls;
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front().name, "FT_CreateDeviceInfoList");
        EXPECT_EQ(calls.back().name, "FT_Close");
        // The replies the matrix corrupts are the ones its tables know.
        ASSERT_EQ(m_.good.replies.size(), 2u);
        EXPECT_TRUE(m_.good.replies[0].is_sync);
        EXPECT_EQ(m_.good.replies[0].bytes, (std::vector<std::uint8_t>{0xFA, 0xAA}));
        const scan_report *report = find_scan_report(m_.good.replies[1].bytes);
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(report->exit_status, 0);
    }

  private:
    const matrix &m_;
};

} // namespace
} // namespace faults

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    static const faults::matrix m = faults::make_matrix();

    testing::RegisterTest("FaultMatrix", "good_run", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> testing::Test * { return new faults::good_run_check(m); });
    if (!m.problem.empty()) {
        testing::RegisterTest("FaultMatrix", "matrix_made", nullptr, nullptr, __FILE__, __LINE__,
                              []() -> testing::Test * { return new faults::matrix_problem(m.problem); });
    }
    for (const faults::fault_case &c : m.cases) {
        testing::RegisterTest("FaultMatrix", c.name.c_str(), nullptr, c.scenario.c_str(), __FILE__, __LINE__,
                              [&c]() -> testing::Test * { return new faults::matrix_case(c, m.good); });
    }
    return RUN_ALL_TESTS();
}
