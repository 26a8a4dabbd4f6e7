// The bytes the program sends to read the IDCODE, fed to an engine wired to
// the expected chip, and the same sequence with one thing wrong: a model that
// answers the bytes, not the intent, gives each its own wrong IDCODE.
#include <gtest/gtest.h>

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
using emu_test::reply_collector;

// The program's writes in order, each sent whole.
struct program_writes {
    bytes sync = oracle::sync_command;
    bytes setup = oracle::setup_command;
    bytes reset_to_idle = oracle::reset_command;
    bytes idle_to_shift_dr = oracle::shift_dr_command;
    bytes scan = oracle::scan_command;
    bytes shift_dr_to_idle = oracle::rti_command;
};

// How the program assembles the five reply bytes.
std::uint32_t assemble(const bytes &r)
{
    return static_cast<std::uint32_t>(r[0]) | static_cast<std::uint32_t>(r[1]) << 8 |
           static_cast<std::uint32_t>(r[2]) << 16 | (static_cast<std::uint32_t>(r[3] >> 1) & 0x7Fu) << 24 |
           (static_cast<std::uint32_t>(r[4] >> 7) & 1u) << 31;
}

struct default_board {
    void send(const bytes &b) { engine.feed(b.data(), b.size()); }
    tap_state state() const { return chain.at(0).state(); }

    jtag_chain chain{std::vector<tap_config>{tap_config{}}};
    reply_collector sink;
    mpsse_engine engine{chain, sink};
};

TEST(idcode_scan, the_program_sequence_reads_the_expected_idcode)
{
    const program_writes w;
    default_board board;

    board.send(w.sync);
    EXPECT_EQ(board.sink.replies, (bytes{0xFA, 0xAA}));
    board.send(w.setup);
    EXPECT_EQ(board.engine.tck_hz(), 1e6);
    EXPECT_EQ(board.chain.rising_edges(), 0u);
    board.send(w.reset_to_idle);
    EXPECT_EQ(board.state(), tap_state::run_test_idle);
    board.send(w.idle_to_shift_dr);
    EXPECT_EQ(board.state(), tap_state::shift_dr);

    board.sink.replies.clear();
    board.send(w.scan);
    // Bits 0-23 in three bytes; bits 24-30 in the top seven bits of the
    // fourth (0x12 << 1); bit 31, a 0, in bit 7 of the fifth. The engine's
    // input register starts empty for each bit-mode read and the bits shift
    // in from bit 7 down, so the bits below them read 0.
    EXPECT_EQ(board.sink.replies, oracle::expected_scan_reply);
    EXPECT_EQ(assemble(board.sink.replies), oracle::expected_idcode);
    EXPECT_EQ(board.state(), tap_state::exit1_dr);

    board.send(w.shift_dr_to_idle);
    EXPECT_EQ(board.state(), tap_state::run_test_idle);
    EXPECT_EQ(board.sink.replies.size(), 5u);
    EXPECT_EQ(board.engine.pending_bytes(), 0u);
    EXPECT_EQ(board.chain.rising_edges(), 6u + 3u + 32u + 2u);
}

struct variant {
    const char *name;
    program_writes writes;
    bytes reply;
    std::uint32_t idcode;
    tap_state final_state;
};

program_writes with_idle_to_shift(bytes b)
{
    program_writes w;
    w.idle_to_shift_dr = std::move(b);
    return w;
}

program_writes with_setup(bytes b)
{
    program_writes w;
    w.setup = std::move(b);
    return w;
}

program_writes with_rising_tms_writes()
{
    program_writes w;
    w.reset_to_idle[0] = 0x4A;
    w.idle_to_shift_dr[0] = 0x4A;
    w.shift_dr_to_idle[0] = 0x4A;
    return w;
}

program_writes with_scan(bytes b)
{
    program_writes w;
    w.scan = std::move(b);
    return w;
}

class idcode_scan_variant : public ::testing::TestWithParam<variant> {};

TEST_P(idcode_scan_variant, gives_what_the_bytes_ask_for)
{
    const variant &v = GetParam();
    default_board board;
    board.send(v.writes.sync);
    ASSERT_EQ(board.sink.replies, (bytes{0xFA, 0xAA}));
    board.sink.replies.clear();
    board.send(v.writes.setup);
    board.send(v.writes.reset_to_idle);
    board.send(v.writes.idle_to_shift_dr);
    board.send(v.writes.scan);
    board.send(v.writes.shift_dr_to_idle);
    EXPECT_EQ(board.sink.replies, v.reply);
    ASSERT_EQ(board.sink.replies.size(), 5u);
    EXPECT_EQ(assemble(board.sink.replies), v.idcode);
    EXPECT_EQ(board.state(), v.final_state);
}

INSTANTIATE_TEST_SUITE_P(
    sequences, idcode_scan_variant,
    ::testing::Values(variant{"as_the_program_sends_it", program_writes{}, oracle::expected_scan_reply,
                              oracle::expected_idcode, tap_state::run_test_idle},
                      // TMS 1 1 0 goes to Capture-IR: the scan shifts the IR, whose
                      // capture 0001 comes out a bit late behind the released line's 1,
                      // then TDI's zeros. Update-IR latches 1000 (the last bit was TDI 1):
                      // BYPASS.
                      variant{"wrong_tms_pattern",
                              with_idle_to_shift({0x4B, 0x02, 0x03}),
                              {0x03, 0x00, 0x00, 0x00, 0x00},
                              0x00000003u,
                              tap_state::run_test_idle},
                      // Every pin still an input: TCK makes no edge, TDO floats high.
                      variant{"no_pin_directions",
                              with_setup({0x8A, 0x85, 0x86, 0x1D, 0x00}),
                              {0xFF, 0xFF, 0xFF, 0xFE, 0x80},
                              0xFFFFFFFFu,
                              tap_state::test_logic_reset},
                      // The engine reads its own TDI: zeros, then the 1 of 0x81.
                      variant{"loopback_on",
                              with_setup({0x8A, 0x84, 0x86, 0x1D, 0x00, 0x80, 0x08, 0x0B}),
                              {0x00, 0x00, 0x00, 0x00, 0x80},
                              0x80000000u,
                              tap_state::run_test_idle},
                      // TDO made an output: the engine reads the level it drives there
                      // itself, never the target's IDCODE; the TAP is clocked as usual.
                      variant{"tdo_pin_as_output",
                              with_setup({0x8A, 0x85, 0x86, 0x1D, 0x00, 0x80, 0x08, 0x0F}),
                              {0x00, 0x00, 0x00, 0x00, 0x00},
                              0x00000000u,
                              tap_state::run_test_idle},
                      variant{"tdo_pin_as_output_driven_high",
                              with_setup({0x8A, 0x85, 0x86, 0x1D, 0x00, 0x80, 0x0C, 0x0F}),
                              {0xFF, 0xFF, 0xFF, 0xFE, 0x80},
                              0xFFFFFFFFu,
                              tap_state::run_test_idle},
                      // TMS changing on the rising edge reaches the TAP one bit late: it
                      // stops in Capture-DR, the scan's first clock captures, and the
                      // IDCODE comes out one bit late behind a 1. The way back, late
                      // again, ends in Select-DR-Scan.
                      variant{"tms_on_the_rising_edge",
                              with_rising_tms_writes(),
                              {0x93, 0xA0, 0x2A, 0x4A, 0x00},
                              0x252AA093u,
                              tap_state::select_dr_scan},
                      // Reading on the other edge gives the same bits: a TAP moves TDO
                      // only on the falling edge.
                      variant{"reads_on_the_other_edges",
                              with_scan({0x39, 0x02, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x06, 0x00, 0x6F, 0x00, 0x81}),
                              oracle::expected_scan_reply, oracle::expected_idcode, tap_state::run_test_idle},
                      // MSB-first reads reverse each byte; assembled as LSB first they
                      // make a different number.
                      variant{"msb_first_reads",
                              with_scan({0x35, 0x02, 0x00, 0x00, 0x00, 0x00, 0x33, 0x06, 0x00, 0x6B, 0x00, 0x81}),
                              {0x92, 0x0A, 0xA9, 0x24, 0x00},
                              0x12A90A92u,
                              tap_state::run_test_idle}),
    [](const ::testing::TestParamInfo<variant> &info) { return std::string(info.param.name); });

TEST(idcode_scan, tdo_stuck_low_reads_zero)
{
    const program_writes w;
    jtag_chain chain(std::vector<tap_config>{tap_config{}}, emu::target_wiring::tdo_stuck_low);
    reply_collector sink;
    mpsse_engine engine(chain, sink);
    for (const bytes *b : {&w.sync, &w.setup, &w.reset_to_idle, &w.idle_to_shift_dr, &w.scan}) {
        engine.feed(b->data(), b->size());
    }
    EXPECT_EQ(sink.replies, (bytes{0xFA, 0xAA, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(chain.at(0).state(), tap_state::exit1_dr);
}

TEST(idcode_scan, no_target_reads_all_ones)
{
    const program_writes w;
    jtag_chain chain(std::vector<tap_config>{});
    reply_collector sink;
    mpsse_engine engine(chain, sink);
    for (const bytes *b : {&w.sync, &w.setup, &w.reset_to_idle, &w.idle_to_shift_dr, &w.scan}) {
        engine.feed(b->data(), b->size());
    }
    EXPECT_EQ(sink.replies, (bytes{0xFA, 0xAA, 0xFF, 0xFF, 0xFF, 0xFE, 0x80}));
}

} // namespace
