// The MPSSE engine: every data-shifting opcode's edges and bit order, the TMS
// commands, command assembly across writes, the pin and clock settings, and
// the opcodes it does not know.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model_test_support.h"
#include "mpsse_engine.h"
#include "support/program_oracle.h"
#include "tap.h"

namespace {

using emu::jtag_chain;
using emu::mpsse_engine;
using emu::tap_config;
using emu::tap_state;
using emu_test::bytes;
using emu_test::hex_name;
using emu_test::reply_collector;
using emu_test::scripted_target;

// Set-up the program itself uses: 60 MHz engine clock, loopback off, TCK
// 1 MHz, low byte TMS high, TCK and TDI low, those three outputs.
const bytes program_setup = oracle::setup_command;

bytes operator+(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An engine wired to a target, with the replies collected.
template <typename Target> struct bench {
    template <typename... Args> explicit bench(Args &&...args) : target(std::forward<Args>(args)...) {}

    void send(const bytes &b) { engine.feed(b.data(), b.size()); }

    Target target;
    reply_collector sink;
    mpsse_engine engine{target, sink};
};

using chain_bench = bench<jtag_chain>;
using scripted_bench = bench<scripted_target>;

// One TAP as the board has it by default: the chip the program expects.
std::vector<tap_config> default_target()
{
    return {tap_config{}};
}

// ---------------------------------------------------------------------------
// Data-shifting opcodes 0x10-0x3F, every combination, against a target that
// moves TDO on both edges so the read edge shows, and that records the TDI it
// sampled so the write edge shows.
// ---------------------------------------------------------------------------

// TDO after 2i edges carries bit i of 0x1D, after 2i+1 edges bit i of 0x6A.
const std::string both_edge_levels = "1001101110010100";
const std::uint8_t written = 0xC6;

struct shifting_opcode {
    std::uint8_t opcode;
};

class mpsse_data_shift : public ::testing::TestWithParam<shifting_opcode> {};

TEST_P(mpsse_data_shift, writes_and_reads_on_the_edges_and_in_the_order_the_opcode_names)
{
    const std::uint8_t op = GetParam().opcode;
    const bool write_falling = op & 0x01, bit_mode = op & 0x02, read_falling = op & 0x04, lsb = op & 0x08,
               write = op & 0x10, read = op & 0x20;

    // What the target samples on TDI, which stood high before the command:
    // [bit mode][lsb first][write on falling].
    const char *const tdi_samples[2][2][2] = {
        {{"11100011", "11000110"}, {"10110001", "01100011"}}, // 8 bits of 0xC6
        {{"11100", "11000"}, {"10110", "01100"}},             // 5 bits of 0xC6
    };
    // The reply byte: [bit mode][lsb first][read on falling].
    const std::uint8_t replies[2][2][2] = {
        {{0xB8, 0x56}, {0x1D, 0x6A}},
        {{0x17, 0x0A}, {0xE8, 0x50}},
    };

    scripted_bench b(both_edge_levels, true);
    b.send({0x8A, 0x86, 0x1D, 0x00, 0x80, 0x0A, 0x0B}); // TDI and TMS high
    bytes command = bit_mode ? bytes{op, 0x04} : bytes{op, 0x00, 0x00};
    if (write) {
        command.push_back(written);
    }
    b.send(command);

    const unsigned bits = bit_mode ? 5 : 8;
    EXPECT_EQ(b.target.sampled_tdi, write ? tdi_samples[bit_mode][lsb][write_falling] : std::string(bits, '1'));
    EXPECT_EQ(b.target.sampled_tms, std::string(bits, '1'));
    EXPECT_EQ(b.sink.replies, read ? bytes{replies[bit_mode][lsb][read_falling]} : bytes{});
    EXPECT_EQ(b.engine.pending_bytes(), 0u);
    EXPECT_EQ(b.engine.tck_pulses(), bits);
    EXPECT_FALSE(b.target.tck()); // back at its idle level
}

std::vector<shifting_opcode> all_shifting_opcodes()
{
    std::vector<shifting_opcode> ops;
    for (unsigned op = 0x10; op <= 0x3F; ++op) {
        ops.push_back({static_cast<std::uint8_t>(op)});
    }
    return ops;
}

INSTANTIATE_TEST_SUITE_P(opcodes, mpsse_data_shift, ::testing::ValuesIn(all_shifting_opcodes()),
                         [](const ::testing::TestParamInfo<shifting_opcode> &info) {
                             return "op_" + hex_name({info.param.opcode});
                         });

TEST(mpsse_data_shift, tdi_keeps_the_last_bit_written)
{
    scripted_bench b;
    b.send(program_setup + bytes{0x19, 0x00, 0x00, 0x80}); // LSB first: bit 7 goes last
    EXPECT_EQ(b.engine.low_value() & 0x02, 0x02);
    EXPECT_TRUE(b.target.tdi());
    b.send({0x13, 0x00, 0x7F}); // one bit, MSB first: bit 7
    EXPECT_EQ(b.engine.low_value() & 0x02, 0x00);
    // A read-only command leaves it there.
    b.send({0x28, 0x00, 0x00});
    EXPECT_EQ(b.target.sampled_tdi, "00000001"
                                    "0"
                                    "00000000");
}

// ---------------------------------------------------------------------------
// Loopback: the engine reads its own TDI
// ---------------------------------------------------------------------------

struct loopback_case {
    bytes command;
    bytes reply;
};

class mpsse_loopback : public ::testing::TestWithParam<loopback_case> {};

TEST_P(mpsse_loopback, reads_back_tdi_as_it_stands_at_the_read_edge)
{
    chain_bench b(default_target());
    b.send({0x8A, 0x86, 0x1D, 0x00, 0x80, 0x0A, 0x0B, 0x84}); // TDI high, loopback on
    ASSERT_TRUE(b.engine.loopback());
    b.send(GetParam().command);
    EXPECT_EQ(b.sink.replies, GetParam().reply);
    // The target is clocked all the same.
    EXPECT_EQ(b.target.rising_edges(), b.engine.tck_pulses());
}

INSTANTIATE_TEST_SUITE_P(
    families, mpsse_loopback,
    ::testing::Values(
        // Written on one edge, read on the other or after it: the data itself.
        loopback_case{{0x39, 0x01, 0x00, 0xC6, 0x3C}, {0xC6, 0x3C}}, loopback_case{{0x3D, 0x00, 0x00, 0xC6}, {0xC6}},
        loopback_case{{0x3C, 0x00, 0x00, 0xC6}, {0xC6}}, loopback_case{{0x31, 0x00, 0x00, 0xC6}, {0xC6}},
        loopback_case{{0x34, 0x00, 0x00, 0xC6}, {0xC6}},
        // Written and read on the rising edge: the read sees the level before
        // the change, the first one the previous TDI (high).
        loopback_case{{0x38, 0x00, 0x00, 0xC6}, {0x8D}}, loopback_case{{0x30, 0x00, 0x00, 0xC6}, {0xE3}},
        // Bit mode, 5 bits: LSB first in the top five, MSB first in the low.
        loopback_case{{0x3B, 0x04, 0xC6}, {0x30}}, loopback_case{{0x3F, 0x04, 0xC6}, {0x30}},
        loopback_case{{0x33, 0x04, 0xC6}, {0x18}},
        // Reads without writes see TDI held high.
        loopback_case{{0x28, 0x00, 0x00}, {0xFF}}, loopback_case{{0x2A, 0x04}, {0xF8}},
        loopback_case{{0x22, 0x04}, {0x1F}}),
    [](const ::testing::TestParamInfo<loopback_case> &info) { return "cmd_" + hex_name(info.param.command); });

TEST(mpsse_loopback, off_again_reads_the_target)
{
    chain_bench b(std::vector<tap_config>{});
    b.send(program_setup + bytes{0x84, 0x39, 0x00, 0x00, 0x00, 0x85, 0x39, 0x00, 0x00, 0x00});
    EXPECT_FALSE(b.engine.loopback());
    EXPECT_EQ(b.sink.replies, (bytes{0x00, 0xFF})); // TDI zeros, then the floating TDO
}

// ---------------------------------------------------------------------------
// Through a TAP whose register contents are known
// ---------------------------------------------------------------------------

// From power-on to Shift-DR with IDCODE selected.
const bytes to_shift_dr = program_setup + bytes{0x4B, 0x05, 0x1F, 0x4B, 0x02, 0x01};

struct tap_read_case {
    const char *name;
    bytes command;
    bytes reply;
};

class mpsse_through_tap : public ::testing::TestWithParam<tap_read_case> {};

TEST_P(mpsse_through_tap, reads_the_idcode_register)
{
    chain_bench b(default_target());
    b.send(to_shift_dr);
    ASSERT_EQ(b.target.at(0).state(), tap_state::shift_dr);
    b.send(GetParam().command);
    EXPECT_EQ(b.sink.replies, GetParam().reply);
    EXPECT_EQ(b.target.at(0).state(), tap_state::shift_dr);
}

INSTANTIATE_TEST_SUITE_P(
    families, mpsse_through_tap,
    ::testing::Values(
        // A TAP moves TDO only on the falling edge, so either read edge sees
        // the same bit.
        tap_read_case{"read_lsb_falling", {0x2C, 0x03, 0x00}, {0x49, 0x50, 0x95, 0x12}},
        tap_read_case{"read_lsb_rising", {0x28, 0x03, 0x00}, {0x49, 0x50, 0x95, 0x12}},
        tap_read_case{"write_falling_read_rising", {0x39, 0x03, 0x00, 0, 0, 0, 0}, {0x49, 0x50, 0x95, 0x12}},
        tap_read_case{"write_falling_read_falling", {0x3D, 0x03, 0x00, 0, 0, 0, 0}, {0x49, 0x50, 0x95, 0x12}},
        // MSB first: each byte's bits reversed.
        tap_read_case{"read_msb_falling", {0x24, 0x03, 0x00}, {0x92, 0x0A, 0xA9, 0x48}},
        tap_read_case{"read_msb_rising", {0x20, 0x03, 0x00}, {0x92, 0x0A, 0xA9, 0x48}},
        tap_read_case{"write_read_msb", {0x35, 0x03, 0x00, 0, 0, 0, 0}, {0x92, 0x0A, 0xA9, 0x48}},
        // Bit mode: 8 bits fill a byte; 5 then 3 bits sit in the top bits.
        tap_read_case{"bits_8_and_8", {0x2E, 0x07, 0x2E, 0x07}, {0x49, 0x50}},
        tap_read_case{"bits_5_and_3", {0x2E, 0x04, 0x2A, 0x02}, {0x48, 0x40}},
        tap_read_case{"bits_5_msb", {0x26, 0x04}, {0x12}},
        // 64 bits: the IDCODE, then the first 32 bits written.
        tap_read_case{"data_follows_idcode",
                      {0x39, 0x07, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
                      {0x49, 0x50, 0x95, 0x12, 0x11, 0x22, 0x33, 0x44}},
        // Written on the rising edge the TAP samples each bit one edge late:
        // TDI's previous level (low) first.
        tap_read_case{"rising_write_lags_one_bit",
                      {0x38, 0x07, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
                      {0x49, 0x50, 0x95, 0x12, 0x22, 0x44, 0x66, 0x88}}),
    [](const ::testing::TestParamInfo<tap_read_case> &info) { return std::string(info.param.name); });

struct ir_write_case {
    std::uint8_t opcode;
    std::uint8_t data; // three bits of it, in the opcode's order
    std::uint32_t instruction;
};

class mpsse_ir_write : public ::testing::TestWithParam<ir_write_case> {};

TEST_P(mpsse_ir_write, loads_the_instruction_the_target_sampled)
{
    chain_bench b(default_target());
    b.send(program_setup + bytes{0x4B, 0x05, 0x1F, 0x4B, 0x03, 0x03}); // Shift-IR, TDI low
    ASSERT_EQ(b.target.at(0).state(), tap_state::shift_ir);
    // Three bits, then the fourth, a 1, with TMS high into Exit1-IR and
    // Update-IR.
    b.send({GetParam().opcode, 0x02, GetParam().data, 0x4B, 0x01, 0x83});
    EXPECT_EQ(b.target.at(0).state(), tap_state::update_ir);
    EXPECT_EQ(b.target.at(0).instruction(), GetParam().instruction);
}

INSTANTIATE_TEST_SUITE_P(edges, mpsse_ir_write,
                         ::testing::Values(ir_write_case{0x1B, 0x07, 0xF},  // falling-edge write: 1 1 1, 1
                                           ir_write_case{0x1A, 0x07, 0xE},  // rising: the old 0, 1 1, then 1
                                           ir_write_case{0x1B, 0xE0, 0x8},  // LSB first takes bits 0-2
                                           ir_write_case{0x13, 0xE0, 0xF},  // MSB first takes bits 7-5
                                           ir_write_case{0x12, 0xE0, 0xE},  // MSB first, rising
                                           ir_write_case{0x13, 0x07, 0x8}), // MSB first, bits 7-5 of 0x07
                         [](const ::testing::TestParamInfo<ir_write_case> &info) {
                             return "cmd_" + hex_name({info.param.opcode, 0x02, info.param.data});
                         });

// ---------------------------------------------------------------------------
// TMS commands
// ---------------------------------------------------------------------------

struct tms_case {
    bytes command;
    std::string tms; // sampled at each rising edge
    std::string tdi;
    bytes reply;
    bool tms_after;
    bool tdi_after;
};

class mpsse_tms : public ::testing::TestWithParam<tms_case> {};

TEST_P(mpsse_tms, clocks_tms_lsb_first_with_bit_7_on_tdi)
{
    const tms_case &c = GetParam();
    scripted_bench b(both_edge_levels, true);
    b.send(program_setup); // TMS high, TDI low
    b.send(c.command);
    EXPECT_EQ(b.target.sampled_tms, c.tms);
    EXPECT_EQ(b.target.sampled_tdi, c.tdi);
    EXPECT_EQ(b.sink.replies, c.reply);
    EXPECT_EQ(b.target.tms(), c.tms_after);
    EXPECT_EQ(b.target.tdi(), c.tdi_after);
    EXPECT_EQ((b.engine.low_value() & 0x08) != 0, c.tms_after);
}

INSTANTIATE_TEST_SUITE_P(opcodes, mpsse_tms,
                         ::testing::Values(tms_case{{0x4B, 0x05, 0x1F}, "111110", "000000", {}, false, false},
                                           tms_case{{0x4B, 0x02, 0x81}, "100", "111", {}, false, true},
                                           // Rising-edge write: each level is sampled one bit late.
                                           tms_case{{0x4A, 0x02, 0x81}, "110", "011", {}, false, true},
                                           tms_case{{0x4A, 0x05, 0x1F}, "111111", "000000", {}, false, false},
                                           // Seven bits at most.
                                           tms_case{{0x4B, 0x06, 0x55}, "1010101", "0000000", {}, true, false},
                                           tms_case{{0x4B, 0x07, 0x55}, "1010101", "0000000", {}, true, false},
                                           // Reads of 5 bits land in the top five.
                                           tms_case{{0x6B, 0x04, 0x0A}, "01010", "00000", {0xE8}, false, false},
                                           tms_case{{0x6F, 0x04, 0x0A}, "01010", "00000", {0x50}, false, false},
                                           tms_case{{0x6A, 0x04, 0x0A}, "10101", "00000", {0xE8}, false, false},
                                           tms_case{{0x6E, 0x04, 0x8A}, "10101", "01111", {0x50}, false, true}),
                         [](const ::testing::TestParamInfo<tms_case> &info) {
                             return "cmd_" + hex_name(info.param.command);
                         });

// ---------------------------------------------------------------------------
// Command assembly
// ---------------------------------------------------------------------------

// Commands of every operand shape, each a separate vector so that the split
// points inside a command are known.
const std::vector<bytes> mixed_commands = {
    {0xAA},
    {0x8A},
    {0x85},
    {0x86, 0x1D, 0x00},
    {0x80, 0x08, 0x0B},
    {0x82, 0x5A, 0xF0},
    {0x4B, 0x05, 0x1F},
    {0x4B, 0x02, 0x01},
    {0x3D, 0x02, 0x00, 0x00, 0x00, 0x00},
    {0x81},
    {0x3B, 0x06, 0x00},
    {0x6B, 0x00, 0x81},
    {0x83},
    {0x87},
    {0x8E, 0x02},       // Exit1-DR to Select-IR-Scan with TMS held high
    {0x4B, 0x01, 0x00}, // Shift-IR
    {0x2C, 0x00, 0x00},
    {0x8F, 0x00, 0x00},
    {0x9E, 0x00, 0x00},
    {0x2A, 0x03},
    {0x6F, 0x02, 0x03}, // to Run-Test/Idle, BYPASS latched
    {0x4B, 0x02, 0x01},
    {0x39, 0x01, 0x00, 0xA5, 0x5A},
};

bytes joined(const std::vector<bytes> &commands)
{
    bytes all;
    for (const bytes &c : commands) {
        all = all + c;
    }
    return all;
}

struct run_result {
    bytes replies;
    std::string events;
    tap_state state;
    std::uint32_t instruction;
    std::uint64_t pulses;
    std::uint8_t low_value;
};

run_result outcome(const chain_bench &b)
{
    return {b.sink.replies,        b.sink.events,       b.target.at(0).state(), b.target.at(0).instruction(),
            b.engine.tck_pulses(), b.engine.low_value()};
}

void expect_same(const run_result &a, const run_result &b)
{
    EXPECT_EQ(a.replies, b.replies);
    EXPECT_EQ(a.events, b.events);
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(a.instruction, b.instruction);
    EXPECT_EQ(a.pulses, b.pulses);
    EXPECT_EQ(a.low_value, b.low_value);
}

TEST(mpsse_assembly, a_command_split_anywhere_across_two_writes_acts_as_in_one)
{
    const bytes all = joined(mixed_commands);
    chain_bench whole(default_target());
    whole.send(all);
    const run_result expected = outcome(whole);
    // Sync echo; IDCODE bits 0-23; the pins with TDO low (bit 24); bits
    // 24-30 and 31; the high byte; the IR capture 0001 then zeros; zeros;
    // Shift-IR low, then the released line twice; 0xA5 0x5A one bit late
    // through BYPASS.
    ASSERT_EQ(expected.replies,
              (bytes{0xFA, 0xAA, 0x49, 0x50, 0x95, 0xF0, 0x24, 0x00, 0x5F, 0x01, 0x00, 0xC0, 0x4A, 0xB5}));
    ASSERT_EQ(expected.events, "bbbbbbbbb!bbbbb");
    ASSERT_EQ(expected.state, tap_state::shift_dr);
    ASSERT_EQ(expected.instruction, 0x0u);

    // Where each command starts, to know how much of one a split leaves held.
    std::vector<std::size_t> starts;
    std::size_t at = 0;
    for (const bytes &c : mixed_commands) {
        starts.push_back(at);
        at += c.size();
    }
    starts.push_back(at);

    for (std::size_t split = 0; split <= all.size(); ++split) {
        SCOPED_TRACE("split at " + std::to_string(split));
        chain_bench b(default_target());
        b.engine.feed(all.data(), split);
        std::size_t start = 0;
        for (std::size_t s : starts) {
            if (s <= split) {
                start = s;
            }
        }
        EXPECT_EQ(b.engine.pending_bytes(), split - start);
        b.engine.feed(all.data() + split, all.size() - split);
        EXPECT_EQ(b.engine.pending_bytes(), 0u);
        expect_same(outcome(b), expected);
    }
}

TEST(mpsse_assembly, one_byte_per_write_acts_as_one_write)
{
    const bytes all = joined(mixed_commands);
    chain_bench whole(default_target());
    whole.send(all);
    chain_bench b(default_target());
    for (std::uint8_t byte : all) {
        b.engine.feed(&byte, 1);
    }
    expect_same(outcome(b), outcome(whole));
}

TEST(mpsse_assembly, a_64_kib_write_read_spans_many_writes)
{
    chain_bench b(std::vector<tap_config>{});
    b.send(program_setup + bytes{0x84});
    bytes data(65536);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    }
    const bytes command = bytes{0x39, 0xFF, 0xFF} + data;
    const std::size_t chunk = 4096;
    for (std::size_t offset = 0; offset < command.size(); offset += chunk) {
        const std::size_t n = std::min(chunk, command.size() - offset);
        b.engine.feed(command.data() + offset, n);
        if (offset + n < command.size()) {
            ASSERT_EQ(b.engine.pending_bytes(), offset + n);
            ASSERT_TRUE(b.sink.replies.empty());
        }
    }
    EXPECT_EQ(b.engine.pending_bytes(), 0u);
    EXPECT_EQ(b.sink.replies, data);
    EXPECT_EQ(b.engine.tck_pulses(), 65536u * 8u);
    b.send({0xAA});
    EXPECT_EQ(bytes(b.sink.replies.end() - 2, b.sink.replies.end()), (bytes{0xFA, 0xAA}));
}

// ---------------------------------------------------------------------------
// Opcodes the engine does not know
// ---------------------------------------------------------------------------

struct bad_opcode_case {
    const char *name;
    bytes sent;
    bytes reply;
};

// The bad-command check fires only for opcodes with bit 7 set (why 0xAA can
// probe for sync); an undefined opcode with bit 7 clear is one byte, dropped
// without a reply, and the commands after it run as usual.
class mpsse_bad_opcode : public ::testing::TestWithParam<bad_opcode_case> {};

TEST_P(mpsse_bad_opcode, is_answered_with_fa_and_itself_only_with_bit_7_set)
{
    chain_bench b(default_target());
    b.send(GetParam().sent);
    EXPECT_EQ(b.sink.replies, GetParam().reply);
    EXPECT_EQ(b.engine.pending_bytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    opcodes, mpsse_bad_opcode,
    ::testing::Values(
        bad_opcode_case{"sync_probe", {0xAA}, {0xFA, 0xAA}},
        bad_opcode_case{"two_probes", {0xAB, 0xAA}, {0xFA, 0xAB, 0xFA, 0xAA}},
        // The 0x00 goes unanswered; the pin read after it is.
        bad_opcode_case{"zero_between_commands", {0x80, 0x08, 0x0B, 0x00, 0x81}, {0xFC}},
        bad_opcode_case{"low_opcodes_alone", {0x0F, 0x40, 0x4C, 0x7F}, {}},
        // Each takes one byte: the probe right behind it is still a command.
        bad_opcode_case{"low_opcodes_between_probes",
                        {0x0F, 0xAA, 0x40, 0xAB, 0x4C, 0xAA, 0x7F, 0xAB},
                        {0xFA, 0xAA, 0xFA, 0xAB, 0xFA, 0xAA, 0xFA, 0xAB}},
        bad_opcode_case{"high_opcodes", {0x90, 0x98, 0x9F, 0xFF}, {0xFA, 0x90, 0xFA, 0x98, 0xFA, 0x9F, 0xFA, 0xFF}},
        // 0x10 is a command: its length and data byte are its own, and the
        // probe after it is answered.
        bad_opcode_case{"data_of_a_write_is_not_a_command", {0x10, 0x00, 0x00, 0xAA, 0xAA}, {0xFA, 0xAA}},
        // Nor are a known opcode's operands taken for a probe.
        bad_opcode_case{"operand_that_looks_like_a_probe", {0x86, 0xAA, 0x00, 0x8E, 0xAA, 0xAA}, {0xFA, 0xAA}}),
    [](const ::testing::TestParamInfo<bad_opcode_case> &info) { return std::string(info.param.name); });

TEST(mpsse_bad_opcode, every_undefined_opcode_with_bit_7_clear_is_dropped_alone)
{
    // Defined with bit 7 clear: the data shifts 0x10-0x3F and the six TMS
    // commands. Every other such opcode, followed by a probe, leaves only
    // the probe's answer, no clocking and the pins as they were.
    const auto defined = [](unsigned op) {
        return (op >= 0x10 && op <= 0x3F) || op == 0x4A || op == 0x4B || op == 0x6A || op == 0x6B || op == 0x6E ||
               op == 0x6F;
    };
    for (unsigned op = 0x00; op < 0x80; ++op) {
        if (defined(op)) {
            continue;
        }
        SCOPED_TRACE("opcode " + hex_name({static_cast<std::uint8_t>(op)}));
        chain_bench b(default_target());
        b.send(program_setup);
        b.send({static_cast<std::uint8_t>(op), 0xAA});
        EXPECT_EQ(b.sink.replies, (bytes{0xFA, 0xAA}));
        EXPECT_EQ(b.engine.pending_bytes(), 0u);
        EXPECT_EQ(b.engine.tck_pulses(), 0u);
        EXPECT_EQ(b.engine.low_value(), 0x08);
        EXPECT_EQ(b.engine.low_direction(), 0x0B);
    }
}

// ---------------------------------------------------------------------------
// Pins
// ---------------------------------------------------------------------------

tap_config without_idcode()
{
    tap_config c;
    c.has_idcode = false;
    return c;
}

struct pin_read_case {
    const char *name;
    tap_config device;
    emu::target_wiring wiring;
    bytes before; // after the program's set-up
    std::uint8_t pins;
};

class mpsse_pin_read : public ::testing::TestWithParam<pin_read_case> {};

TEST_P(mpsse_pin_read, shows_outputs_as_driven_and_tdo_live)
{
    const pin_read_case &c = GetParam();
    chain_bench b(std::vector<tap_config>{c.device}, c.wiring);
    b.send(program_setup + c.before + bytes{0x81});
    EXPECT_EQ(b.sink.replies, bytes{c.pins});
}

INSTANTIATE_TEST_SUITE_P(
    levels, mpsse_pin_read,
    ::testing::Values(
        // Inputs (TDO, GPIOL0-3) read high; TMS high, TCK and TDI low.
        pin_read_case{"after_setup", tap_config{}, emu::target_wiring::chain, {}, 0xFC},
        // Shift-DR of a BYPASS device: TDO driven low; TMS and TDI low.
        pin_read_case{"bypass_in_shift_dr",
                      without_idcode(),
                      emu::target_wiring::chain,
                      {0x4B, 0x05, 0x1F, 0x4B, 0x02, 0x01},
                      0xF0},
        // Shift-DR with IDCODE: bit 0 is 1.
        pin_read_case{
            "idcode_in_shift_dr", tap_config{}, emu::target_wiring::chain, {0x4B, 0x05, 0x1F, 0x4B, 0x02, 0x01}, 0xF4},
        // Out of Shift-DR again the line is released.
        pin_read_case{"bypass_in_exit1_dr",
                      without_idcode(),
                      emu::target_wiring::chain,
                      {0x4B, 0x05, 0x1F, 0x4B, 0x02, 0x01, 0x4B, 0x00, 0x01},
                      0xFC},
        pin_read_case{"tdo_stuck_low", tap_config{}, emu::target_wiring::tdo_stuck_low, {}, 0xF8},
        // TCK, TDI and TMS high, GPIOL1 an output driven low.
        pin_read_case{"outputs_follow_their_value", tap_config{}, emu::target_wiring::chain, {0x80, 0x0B, 0x2B}, 0xDF}),
    [](const ::testing::TestParamInfo<pin_read_case> &info) { return std::string(info.param.name); });

TEST(mpsse_pins, high_byte_reads_outputs_as_driven_and_inputs_high)
{
    chain_bench b(std::vector<tap_config>{});
    b.send({0x82, 0xA5, 0x0F, 0x83});
    EXPECT_EQ(b.engine.high_value(), 0xA5);
    EXPECT_EQ(b.engine.high_direction(), 0x0F);
    EXPECT_EQ(b.sink.replies, bytes{0xF5});
}

TEST(mpsse_pins, inputs_do_not_clock_the_tap)
{
    // Power-on: every pin an input. The engine clocks, the target sees no
    // edge and TDO floats high.
    chain_bench b(default_target());
    b.send({0x4B, 0x05, 0x1F, 0x4B, 0x02, 0x01, 0x3D, 0x02, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(b.engine.tck_pulses(), 33u);
    EXPECT_EQ(b.target.rising_edges(), 0u);
    EXPECT_EQ(b.target.at(0).state(), tap_state::test_logic_reset);
    EXPECT_EQ(b.sink.replies, (bytes{0xFF, 0xFF, 0xFF}));
}

TEST(mpsse_pins, an_input_tms_reads_high_at_the_target)
{
    chain_bench b(default_target());
    b.send({0x80, 0x00, 0x01, 0x4B, 0x05, 0x00}); // only TCK an output
    EXPECT_EQ(b.target.rising_edges(), 6u);
    EXPECT_EQ(b.target.at(0).state(), tap_state::test_logic_reset);
    b.send({0x80, 0x00, 0x09, 0x4B, 0x00, 0x00}); // TMS an output too
    EXPECT_EQ(b.target.at(0).state(), tap_state::run_test_idle);
}

TEST(mpsse_pins, a_changed_tck_output_level_is_an_edge)
{
    chain_bench b(default_target());
    b.send({0x80, 0x00, 0x0B}); // TMS low, TCK low: no edge yet
    EXPECT_EQ(b.target.rising_edges(), 0u);
    b.send({0x80, 0x01, 0x0B});
    EXPECT_EQ(b.target.rising_edges(), 1u);
    EXPECT_EQ(b.target.at(0).state(), tap_state::run_test_idle);
    b.send({0x80, 0x01, 0x0B}); // the same level: nothing
    EXPECT_EQ(b.target.rising_edges(), 1u);
}

TEST(mpsse_pins, tck_idling_high_pulses_low_then_high_with_the_same_edge_meanings)
{
    // With TCK idle high each pulse falls first: the TAP moves TDO on that
    // falling edge, so a rising-edge read sees the current bit, while a
    // falling-edge read sees the level before the TAP moved, one bit late
    // (and the released line's 1 first).
    const bytes to_shift_dr_idle_high = {0x8A, 0x86, 0x1D, 0x00, 0x80, 0x09, 0x0B, 0x4B, 0x05, 0x1F, 0x4B, 0x02, 0x01};
    chain_bench rising(default_target());
    rising.send(to_shift_dr_idle_high);
    ASSERT_EQ(rising.target.at(0).state(), tap_state::shift_dr);
    rising.send({0x28, 0x03, 0x00});
    EXPECT_EQ(rising.sink.replies, (bytes{0x49, 0x50, 0x95, 0x12}));
    EXPECT_EQ(rising.engine.low_value() & 0x01, 0x01);

    chain_bench falling(default_target());
    falling.send(to_shift_dr_idle_high);
    falling.send({0x2C, 0x03, 0x00});
    EXPECT_EQ(falling.sink.replies, (bytes{0x93, 0xA0, 0x2A, 0x25})); // the IDCODE << 1 | 1
}

TEST(mpsse_pins, reset_releases_every_pin_and_restores_power_on_settings)
{
    scripted_bench b;
    b.send({0x8A, 0x84, 0x86, 0x05, 0x01, 0x8C, 0x96, 0x80, 0x00, 0x0B, 0x82, 0x12, 0x34, 0x9E, 0x0F, 0x00});
    ASSERT_FALSE(b.target.tdi());
    ASSERT_FALSE(b.target.tms());
    b.send({0x86, 0x01}); // a partial command, dropped by the reset
    b.engine.reset();
    EXPECT_EQ(b.engine.pending_bytes(), 0u);
    EXPECT_FALSE(b.engine.loopback());
    EXPECT_TRUE(b.engine.divide_by_5());
    EXPECT_FALSE(b.engine.three_phase());
    EXPECT_FALSE(b.engine.adaptive());
    EXPECT_EQ(b.engine.divisor(), 0);
    EXPECT_EQ(b.engine.low_value(), 0);
    EXPECT_EQ(b.engine.low_direction(), 0);
    EXPECT_EQ(b.engine.high_value(), 0);
    EXPECT_EQ(b.engine.high_direction(), 0);
    EXPECT_TRUE(b.target.tdi());
    EXPECT_TRUE(b.target.tms());
    EXPECT_FALSE(b.target.tck());
    b.send({0xAA});
    EXPECT_EQ(b.sink.replies, (bytes{0xFA, 0xAA}));
}

TEST(mpsse_settings, are_kept)
{
    chain_bench b(std::vector<tap_config>{});
    EXPECT_TRUE(b.engine.divide_by_5());
    b.send({0x8A, 0x84, 0x8C, 0x96, 0x86, 0x34, 0x12});
    EXPECT_FALSE(b.engine.divide_by_5());
    EXPECT_TRUE(b.engine.loopback());
    EXPECT_TRUE(b.engine.three_phase());
    EXPECT_TRUE(b.engine.adaptive());
    EXPECT_EQ(b.engine.divisor(), 0x1234);
    b.send({0x8B, 0x85, 0x8D, 0x97});
    EXPECT_TRUE(b.engine.divide_by_5());
    EXPECT_FALSE(b.engine.loopback());
    EXPECT_FALSE(b.engine.three_phase());
    EXPECT_FALSE(b.engine.adaptive());
    EXPECT_TRUE(b.sink.replies.empty());
}

// ---------------------------------------------------------------------------
// Clocking without data, and waits on GPIOL1
// ---------------------------------------------------------------------------

struct clock_case {
    const char *name;
    bytes sent; // after the program's set-up
    bytes reply;
    std::uint64_t pulses;
    std::size_t pending;
};

class mpsse_clocking : public ::testing::TestWithParam<clock_case> {};

TEST_P(mpsse_clocking, clocks_and_waits_as_the_command_says)
{
    const clock_case &c = GetParam();
    chain_bench b(default_target());
    b.send(program_setup);
    b.send(c.sent);
    EXPECT_EQ(b.sink.replies, c.reply);
    EXPECT_EQ(b.engine.tck_pulses(), c.pulses);
    EXPECT_EQ(b.target.rising_edges(), c.pulses);
    EXPECT_EQ(b.engine.pending_bytes(), c.pending);
}

INSTANTIATE_TEST_SUITE_P(
    commands, mpsse_clocking,
    ::testing::Values(clock_case{"bits_1", {0x8E, 0x00, 0xAA}, {0xFA, 0xAA}, 1, 0},
                      clock_case{"bits_8", {0x8E, 0x07, 0xAA}, {0xFA, 0xAA}, 8, 0},
                      clock_case{"bytes_2", {0x8F, 0x01, 0x00, 0xAA}, {0xFA, 0xAA}, 16, 0},
                      clock_case{"bytes_256", {0x8F, 0xFF, 0x00}, {}, 2048, 0},
                      // GPIOL1 is an input and reads high.
                      clock_case{"wait_high_met", {0x88, 0xAA}, {0xFA, 0xAA}, 0, 0},
                      clock_case{"wait_low_stalls", {0x89, 0xAA, 0x8E, 0x00}, {}, 0, 4},
                      clock_case{"wait_low_met_by_an_output", {0x80, 0x08, 0x2B, 0x89, 0xAA}, {0xFA, 0xAA}, 0, 0},
                      clock_case{"clock_until_high_met", {0x94, 0xAA}, {0xFA, 0xAA}, 0, 0},
                      clock_case{"clock_until_low_stalls", {0x95, 0xAA}, {}, 0, 2},
                      clock_case{"clock_bytes_until_high_met", {0x9C, 0x03, 0x00, 0xAA}, {0xFA, 0xAA}, 0, 0},
                      clock_case{"clock_bytes_until_low_runs_out", {0x9D, 0x01, 0x00, 0xAA}, {0xFA, 0xAA}, 16, 0},
                      clock_case{"drive_zero_mask_is_no_command_byte", {0x9E, 0xAA, 0xAA, 0xAA}, {0xFA, 0xAA}, 0, 0}),
    [](const ::testing::TestParamInfo<clock_case> &info) { return std::string(info.param.name); });

TEST(mpsse_clocking, clocking_without_data_holds_tms)
{
    chain_bench b(default_target());
    b.send(to_shift_dr + bytes{0x80, 0x08, 0x0B, 0x8E, 0x04});
    EXPECT_EQ(b.target.at(0).state(), tap_state::test_logic_reset);
}

TEST(mpsse_clocking, a_stall_ends_with_a_dropped_command_or_a_reset)
{
    chain_bench b(default_target());
    b.send({0x89, 0xAA});
    b.send({0xAA});
    EXPECT_TRUE(b.sink.replies.empty());
    EXPECT_EQ(b.engine.pending_bytes(), 3u);
    b.engine.drop_partial_command();
    EXPECT_EQ(b.engine.pending_bytes(), 0u);
    b.send({0xAA});
    EXPECT_EQ(b.sink.replies, (bytes{0xFA, 0xAA}));

    b.send({0x95, 0xAA});
    b.engine.reset();
    b.send({0xAB});
    EXPECT_EQ(b.sink.replies, (bytes{0xFA, 0xAA, 0xFA, 0xAB}));
}

// ---------------------------------------------------------------------------
// Time and the clock divisor
// ---------------------------------------------------------------------------

struct frequency_case {
    bytes sent;
    double hz;
};

class mpsse_tck : public ::testing::TestWithParam<frequency_case> {};

TEST_P(mpsse_tck, follows_divisor_and_divide_by_5)
{
    chain_bench b(std::vector<tap_config>{});
    b.send(GetParam().sent);
    EXPECT_DOUBLE_EQ(b.engine.tck_hz(), GetParam().hz);
}

INSTANTIATE_TEST_SUITE_P(settings, mpsse_tck,
                         ::testing::Values(frequency_case{{}, 6e6}, frequency_case{{0x8A}, 30e6},
                                           frequency_case{{0x8A, 0x86, 0x1D, 0x00}, 1e6},
                                           frequency_case{{0x86, 0x05, 0x00}, 1e6},
                                           frequency_case{{0x8A, 0x86, 0xFF, 0xFF}, 60e6 / 131072},
                                           frequency_case{{0x8B, 0x86, 0xFF, 0xFF}, 12e6 / 131072}),
                         [](const ::testing::TestParamInfo<frequency_case> &info) {
                             return "cmd_" + hex_name(info.param.sent);
                         });

TEST(mpsse_time, replies_carry_the_tck_time_spent_in_the_write)
{
    chain_bench b(default_target());
    b.send(to_shift_dr);
    // 1 MHz: 1000 ns a bit, counted from the start of this write.
    b.send({0x81, 0x3D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x3B, 0x06, 0x00, 0x87, 0x6B, 0x00, 0x81, 0x81});
    EXPECT_EQ(b.sink.times, (std::vector<emu::nanoseconds>{0, 8000, 16000, 24000, 31000, 32000, 32000}));
    EXPECT_EQ(b.sink.events, "bbbbb!bb");

    // 12 MHz base, divisor 0: 6 MHz, 166.67 ns a bit.
    b.sink.times.clear();
    b.send({0x8B, 0x86, 0x00, 0x00, 0x8E, 0x02, 0x81, 0x8F, 0x00, 0x00, 0x81});
    EXPECT_EQ(b.sink.times, (std::vector<emu::nanoseconds>{500, 1833}));
}

} // namespace
