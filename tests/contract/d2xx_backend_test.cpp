// The rules every backend takes from d2xx_backend.h, at their edges, and the
// handle table's promise that a handle, once closed, names nothing again.
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "d2xx_backend.h"

namespace {

using d2xx_backend::handle_table;

struct record {
    int id;
};

TEST(handle_table, a_removed_handle_names_nothing_even_when_its_record_is_added_again)
{
    handle_table<record> table;
    auto first = std::make_unique<record>(record{1});
    // Taken before the move, because std::move leaves `first` null and the address would be lost
    // to the comparisons below.
    record *address = first.get();
    const FT_HANDLE stale = table.add(std::move(first));
    ASSERT_NE(stale, nullptr);
    EXPECT_EQ(table.find(stale), address);

    // The same record, at the same address, opened again.
    std::unique_ptr<record> back = table.remove(stale);
    // This has to hold for the next step to prove anything. With the record back at the same
    // address, a table that used addresses as handles would issue `stale` a second time.
    ASSERT_EQ(back.get(), address);
    const FT_HANDLE fresh = table.add(std::move(back));
    EXPECT_NE(fresh, stale);
    EXPECT_EQ(table.find(stale), nullptr);
    // Removing by a dead handle must give back an empty pointer and leave the live record in
    // place, which the lookup by `fresh` below confirms.
    EXPECT_EQ(table.remove(stale), nullptr);
    EXPECT_EQ(table.find(fresh), address);
}

TEST(handle_table, clearing_drops_every_record_and_reissues_no_handle)
{
    handle_table<record> table;
    const FT_HANDLE before = table.add(std::make_unique<record>(record{1}));
    // Clearing empties the table but must not restart its numbering. If it did, the next add would
    // hand out `before` again, and an old copy of that handle would name the new record.
    table.clear();
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.find(before), nullptr);
    const FT_HANDLE after = table.add(std::make_unique<record>(record{2}));
    EXPECT_NE(after, before);
    EXPECT_EQ(table.find(after)->id, 2);
}

TEST(handle_table, finds_a_handle_by_its_record_and_nothing_for_a_record_not_there)
{
    handle_table<record> table;
    table.add(std::make_unique<record>(record{1}));
    // The match is the second record added, so a search that returned the first entry without
    // asking the predicate would fail here.
    const FT_HANDLE second = table.add(std::make_unique<record>(record{2}));
    EXPECT_EQ(table.find_handle([](const record &r) { return r.id == 2; }), second);
    EXPECT_EQ(table.find_handle([](const record &r) { return r.id == 3; }), nullptr);
    // The address of a live local is non-null yet was not issued by the table, so the lookup has
    // to go by issued values and not by a null test alone.
    int not_a_handle = 0;
    EXPECT_EQ(table.find(&not_a_handle), nullptr);
    EXPECT_EQ(table.find(nullptr), nullptr);
}

TEST(handle_table, issues_its_last_value_once_and_then_refuses)
{
    // The constructor argument is the next value to issue, which puts the table one add away from
    // its end.
    handle_table<record> table(UINTPTR_MAX);
    ASSERT_TRUE(table.can_issue());
    const FT_HANDLE last = table.add(std::make_unique<record>(record{1}));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(last), UINTPTR_MAX);
    // One past UINTPTR_MAX wraps to 0, the null handle, so the table has to report that it is
    // exhausted. The record already held stays reachable, as the next line checks.
    EXPECT_FALSE(table.can_issue());
    EXPECT_EQ(table.find(last)->id, 1);
}

// `rule` is a plain function pointer, so each lambda in the table captures nothing and carries its
// arguments in its body. `call` is the label printed when a row fails.
struct rule_case {
    const char *call;
    FT_STATUS (*rule)();
    FT_STATUS expected;
};

const FT_STATUS ok = FT_OK;
const FT_STATUS refused = FT_INVALID_PARAMETER;
// `byte` and `count` have static storage, so the lambdas can take their addresses without a
// capture, which would stop them converting to function pointers.
const std::uint8_t byte = 0;
const FT_DWORD count = 0;

// clang-format off
const rule_case rule_cases[] = {
    {"FT_SetUSBParameters(1, 1)", [] { return d2xx_backend::usb_parameters_status(1, 1); }, ok},
    {"FT_SetUSBParameters(65536, 65536)", [] { return d2xx_backend::usb_parameters_status(65536, 65536); }, ok},
    {"FT_SetUSBParameters(0, 4096)", [] { return d2xx_backend::usb_parameters_status(0, 4096); }, refused},
    {"FT_SetUSBParameters(4096, 0)", [] { return d2xx_backend::usb_parameters_status(4096, 0); }, refused},
    {"FT_SetUSBParameters(65537, 4096)", [] { return d2xx_backend::usb_parameters_status(65537, 4096); }, refused},
    {"FT_SetUSBParameters(4096, 65537)", [] { return d2xx_backend::usb_parameters_status(4096, 65537); }, refused},
    {"FT_SetLatencyTimer(0)", [] { return d2xx_backend::latency_timer_status(0); }, refused},
    {"FT_SetLatencyTimer(1)", [] { return d2xx_backend::latency_timer_status(1); }, ok},
    {"FT_SetLatencyTimer(255)", [] { return d2xx_backend::latency_timer_status(255); }, ok},
    {"FT_SetFlowControl(none)", [] { return d2xx_backend::flow_control_status(FT_FLOW_NONE); }, ok},
    {"FT_SetFlowControl(RTS/CTS)", [] { return d2xx_backend::flow_control_status(FT_FLOW_RTS_CTS); }, ok},
    {"FT_SetFlowControl(DTR/DSR)", [] { return d2xx_backend::flow_control_status(FT_FLOW_DTR_DSR); }, ok},
    {"FT_SetFlowControl(XON/XOFF)", [] { return d2xx_backend::flow_control_status(FT_FLOW_XON_XOFF); }, ok},
    {"FT_SetFlowControl(RTS/CTS | DTR/DSR)", [] { return d2xx_backend::flow_control_status(0x0300); }, refused},
    {"FT_SetFlowControl(0x0001)", [] { return d2xx_backend::flow_control_status(0x0001); }, refused},
    {"FT_Purge(0)", [] { return d2xx_backend::purge_mask_status(0); }, ok},
    {"FT_Purge(RX | TX)", [] { return d2xx_backend::purge_mask_status(FT_PURGE_RX | FT_PURGE_TX); }, ok},
    {"FT_Purge(4)", [] { return d2xx_backend::purge_mask_status(4); }, refused},
    {"FT_Purge(RX | 0x80000000)", [] { return d2xx_backend::purge_mask_status(FT_PURGE_RX | 0x80000000u); }, refused},
    {"transfer of 1 byte", [] { FT_DWORD n = 0; return d2xx_backend::transfer_arguments_status(&byte, 1, &n); }, ok},
    {"transfer of nothing from null", [] { FT_DWORD n = 0; return d2xx_backend::transfer_arguments_status(nullptr, 0, &n); }, ok},
    {"transfer of 1 byte from null", [] { FT_DWORD n = 0; return d2xx_backend::transfer_arguments_status(nullptr, 1, &n); }, refused},
    {"transfer with no count", [] { return d2xx_backend::transfer_arguments_status(&byte, 1, nullptr); }, refused},
    {"transfer of nothing with no count", [] { return d2xx_backend::transfer_arguments_status(&count, 0, nullptr); }, refused},
};
// clang-format on

TEST(argument_rules, each_call_takes_its_range_and_refuses_past_it)
{
    // Rows sit on both sides of a bound: 65536 passes and 65537 is refused, latency 1 passes and 0
    // is refused. FT_PURGE_RX | FT_PURGE_TX is 3, so 4 is the first mask with a bit outside it.
    for (const rule_case &c : rule_cases) {
        EXPECT_EQ(c.rule(), c.expected) << c.call;
    }
}

} // namespace
