// The TAP controller against the IEEE 1149.1 state diagram, its instruction
// and data registers, and TAPs wired in a chain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_test_support.h"
#include "support/program_oracle.h"
#include "tap.h"

namespace {

using emu::jtag_chain;
using emu::tap_config;
using emu::tap_state;
using emu_test::lsb_first;

// ---------------------------------------------------------------------------
// The controller
// ---------------------------------------------------------------------------

struct transition {
    tap_state from;
    bool tms;
    tap_state to;
};

// The fixture holds no state: each parameter is one row of the state diagram, checked through the
// pure function tap_next without building a chain.
class tap_transition : public ::testing::TestWithParam<transition> {};

TEST_P(tap_transition, follows_the_state_diagram)
{
    const transition &t = GetParam();
    EXPECT_EQ(emu::tap_next(t.from, t.tms), t.to) << emu::tap_state_name(t.from) << " with TMS " << t.tms << " went to "
                                                  << emu::tap_state_name(emu::tap_next(t.from, t.tms));
}

// The 32 rows are the 16 states times both TMS levels, each pair once. A state added to the
// controller needs two more rows here and an entry in the name table below.
INSTANTIATE_TEST_SUITE_P(all_states, tap_transition,
                         ::testing::Values(transition{tap_state::test_logic_reset, false, tap_state::run_test_idle},
                                           transition{tap_state::test_logic_reset, true, tap_state::test_logic_reset},
                                           transition{tap_state::run_test_idle, false, tap_state::run_test_idle},
                                           transition{tap_state::run_test_idle, true, tap_state::select_dr_scan},
                                           transition{tap_state::select_dr_scan, false, tap_state::capture_dr},
                                           transition{tap_state::select_dr_scan, true, tap_state::select_ir_scan},
                                           transition{tap_state::capture_dr, false, tap_state::shift_dr},
                                           transition{tap_state::capture_dr, true, tap_state::exit1_dr},
                                           transition{tap_state::shift_dr, false, tap_state::shift_dr},
                                           transition{tap_state::shift_dr, true, tap_state::exit1_dr},
                                           transition{tap_state::exit1_dr, false, tap_state::pause_dr},
                                           transition{tap_state::exit1_dr, true, tap_state::update_dr},
                                           transition{tap_state::pause_dr, false, tap_state::pause_dr},
                                           transition{tap_state::pause_dr, true, tap_state::exit2_dr},
                                           transition{tap_state::exit2_dr, false, tap_state::shift_dr},
                                           transition{tap_state::exit2_dr, true, tap_state::update_dr},
                                           transition{tap_state::update_dr, false, tap_state::run_test_idle},
                                           transition{tap_state::update_dr, true, tap_state::select_dr_scan},
                                           transition{tap_state::select_ir_scan, false, tap_state::capture_ir},
                                           transition{tap_state::select_ir_scan, true, tap_state::test_logic_reset},
                                           transition{tap_state::capture_ir, false, tap_state::shift_ir},
                                           transition{tap_state::capture_ir, true, tap_state::exit1_ir},
                                           transition{tap_state::shift_ir, false, tap_state::shift_ir},
                                           transition{tap_state::shift_ir, true, tap_state::exit1_ir},
                                           transition{tap_state::exit1_ir, false, tap_state::pause_ir},
                                           transition{tap_state::exit1_ir, true, tap_state::update_ir},
                                           transition{tap_state::pause_ir, false, tap_state::pause_ir},
                                           transition{tap_state::pause_ir, true, tap_state::exit2_ir},
                                           transition{tap_state::exit2_ir, false, tap_state::shift_ir},
                                           transition{tap_state::exit2_ir, true, tap_state::update_ir},
                                           transition{tap_state::update_ir, false, tap_state::run_test_idle},
                                           transition{tap_state::update_ir, true, tap_state::select_dr_scan}),
                         [](const ::testing::TestParamInfo<transition> &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and the state names contain '-' and '/', so they go through
                             // test_name first. The TMS suffix keeps the two rows of one state
                             // apart, since duplicate names are rejected.
                             return emu_test::test_name(emu::tap_state_name(info.param.from)) +
                                    (info.param.tms ? "_tms_1" : "_tms_0");
                         });

TEST(tap_state_name, uses_the_standard_names)
{
    // The spelling matters beyond this test, because the transition tests build their own names
    // and failure messages from tap_state_name.
    const std::vector<std::pair<tap_state, std::string>> names = {
        {tap_state::test_logic_reset, "Test-Logic-Reset"},
        {tap_state::run_test_idle, "Run-Test/Idle"},
        {tap_state::select_dr_scan, "Select-DR-Scan"},
        {tap_state::capture_dr, "Capture-DR"},
        {tap_state::shift_dr, "Shift-DR"},
        {tap_state::exit1_dr, "Exit1-DR"},
        {tap_state::pause_dr, "Pause-DR"},
        {tap_state::exit2_dr, "Exit2-DR"},
        {tap_state::update_dr, "Update-DR"},
        {tap_state::select_ir_scan, "Select-IR-Scan"},
        {tap_state::capture_ir, "Capture-IR"},
        {tap_state::shift_ir, "Shift-IR"},
        {tap_state::exit1_ir, "Exit1-IR"},
        {tap_state::pause_ir, "Pause-IR"},
        {tap_state::exit2_ir, "Exit2-IR"},
        {tap_state::update_ir, "Update-IR"},
    };
    for (const auto &[state, name] : names) {
        EXPECT_EQ(emu::tap_state_name(state), name);
    }
}

// ---------------------------------------------------------------------------
// Registers, driven through the pins as an adapter would
// ---------------------------------------------------------------------------

// An adapter's view of a chain: levels set while TCK is low, then one rising
// and one falling edge per bit.
class chain_pins {
  public:
    explicit chain_pins(const std::vector<tap_config> &taps, emu::target_wiring wiring = emu::target_wiring::chain)
        : chain(taps, wiring)
    {
    }

    // One TCK pulse; returns TDO as it stood before the rising edge.
    bool pulse(bool tms, bool tdi)
    {
        // TMS and TDI must be set while TCK is still low: the chain samples the levels that stood
        // before the rising edge, so giving them only with the edge would be one clock late.
        chain.drive(false, tdi, tms);
        // Read here, TDO still shows the bit put out by the previous falling edge. The rising edge
        // shifts the register, and the falling edge below puts out the bit that the next pulse
        // will return.
        const bool tdo = chain.tdo();
        chain.drive(true, tdi, tms);
        chain.drive(false, tdi, tms);
        return tdo;
    }

    // TMS levels in clock order, TDI low.
    void walk(const std::string &tms)
    {
        // Any character other than '1' counts as TMS low. TDI is low throughout, so a walk that
        // clocks through a shift state also shifts zeros in.
        for (char level : tms) {
            pulse(level == '1', false);
        }
    }

    // Shifts `tdi` in clock order; TMS goes high on the last bit when
    // `exit_at_end`. Returns the TDO bits in the same order.
    std::string shift(const std::string &tdi, bool exit_at_end = true)
    {
        std::string tdo;
        for (std::size_t i = 0; i < tdi.size(); ++i) {
            // The bit clocked with TMS high is still shifted, so n characters give exactly n
            // shifts and end in Exit1. An empty string gives no clock at all and leaves the TAP
            // where it was.
            const bool last = i + 1 == tdi.size();
            tdo += pulse(exit_at_end && last, tdi[i] == '1') ? '1' : '0';
        }
        return tdo;
    }

    // From Run-Test/Idle, loads `code` (ir_length bits) into the IR of a
    // single TAP and returns to Run-Test/Idle.
    void load_instruction(std::uint32_t code, unsigned ir_length)
    {
        // The path is Select-DR-Scan, Select-IR-Scan, Capture-IR, Shift-IR. The shift then ends in
        // Exit1-IR, and the closing "10" goes through Update-IR, where the code takes effect, to
        // Run-Test/Idle. Started from Test-Logic-Reset, the same levels would lead elsewhere, so
        // callers clock a single 0 first.
        walk("1100");
        shift(lsb_first(code, ir_length));
        walk("10");
    }

    // Index 0 is the TAP nearest TDI; the highest index is the one that feeds TDO.
    tap_state state(std::size_t index = 0) const { return chain.at(index).state(); }

    // Public so that tests can set half clock cycles themselves and look at single TAPs, which
    // pulse() does not allow.
    jtag_chain chain;
};

// The parentheses matter: with braces this would be a string of two characters, not 32 zeros.
const std::string zeros32(32, '0');

TEST(tap_registers, reset_selects_idcode_and_a_dr_scan_shifts_it_out_bit_0_first)
{
    // A new chain starts in Test-Logic-Reset without any clock. The tests rely on the default
    // tap_config having a 4-bit IR, IDCODE opcode 0x2 and the oracle's IDCODE.
    chain_pins pins({tap_config{}});
    EXPECT_EQ(pins.state(), tap_state::test_logic_reset);
    EXPECT_EQ(pins.chain.at(0).instruction(), 0x2u);

    // From Test-Logic-Reset, "0100" passes Run-Test/Idle, Select-DR-Scan and Capture-DR and stops
    // in Shift-DR with the register captured and no bit shifted yet.
    pins.walk("0100");
    ASSERT_EQ(pins.state(), tap_state::shift_dr);
    EXPECT_EQ(pins.shift(zeros32), lsb_first(oracle::expected_idcode, 32));
    EXPECT_EQ(pins.state(), tap_state::exit1_dr);
}

TEST(tap_registers, idcode_register_is_32_bits_long)
{
    // What goes in at TDI comes out 32 bits later.
    chain_pins pins({tap_config{}});
    pins.walk("0100");
    const std::string marker = "1101001110";
    // 42 bits are clocked: the first 32 out are the IDCODE, the last 10 the marker. A register of
    // another length would move the marker within the output.
    EXPECT_EQ(pins.shift(marker + zeros32), lsb_first(oracle::expected_idcode, 32) + marker);
}

TEST(tap_registers, five_tms_ones_reset_from_any_state_back_to_idcode)
{
    chain_pins pins({tap_config{}});
    pins.walk("0");
    pins.load_instruction(0xF, 4); // BYPASS
    ASSERT_EQ(pins.chain.at(0).instruction(), 0xFu);
    pins.walk("1100"); // into Shift-IR, midway through a scan
    ASSERT_EQ(pins.state(), tap_state::shift_ir);
    // From Shift-IR all five ones are needed: Exit1-IR, Update-IR, Select-DR-Scan, Select-IR-Scan,
    // Test-Logic-Reset. Update-IR on the way latches what the interrupted scan left in the shift
    // register, so the 0x2 checked below can only come from the reset.
    pins.walk("11111");
    EXPECT_EQ(pins.state(), tap_state::test_logic_reset);
    EXPECT_EQ(pins.chain.at(0).instruction(), 0x2u);
    pins.walk("0100");
    EXPECT_EQ(pins.shift(zeros32), lsb_first(oracle::expected_idcode, 32));
}

TEST(tap_registers, pause_keeps_the_shift_register_without_recapture)
{
    chain_pins pins({tap_config{}});
    pins.walk("0100");
    const std::string id = lsb_first(oracle::expected_idcode, 32);
    // Bits 0 to 9 come out here and the 22 shifts after the pause must continue at bit 10, 32 in
    // all. A second capture would start again at bit 0.
    EXPECT_EQ(pins.shift(std::string(10, '0')), id.substr(0, 10)); // ends in Exit1-DR
    pins.walk("0");                                                // Pause-DR
    EXPECT_EQ(pins.state(), tap_state::pause_dr);
    pins.walk("10"); // Exit2-DR, Shift-DR
    EXPECT_EQ(pins.state(), tap_state::shift_dr);
    // The 10th shift took place on the edge that left Shift-DR.
    EXPECT_EQ(pins.shift(std::string(22, '0')), id.substr(10));
}

struct ir_capture_case {
    unsigned ir_length;
};

class tap_ir_capture : public ::testing::TestWithParam<ir_capture_case> {};

TEST_P(tap_ir_capture, captures_01_then_passes_tdi_after_ir_length_bits)
{
    const unsigned length = GetParam().ir_length;
    tap_config config;
    config.ir_length = length;
    chain_pins pins({config});
    pins.walk("01100");
    ASSERT_EQ(pins.state(), tap_state::shift_ir);
    // The capture value is binary 01 padded with zeros above, and it leaves bit 0 first, so the 1
    // leads: a 4-bit IR gives "1000".
    const std::string captured = "1" + std::string(length - 1, '0');
    // The ones only push the probe "0110" through. With 4 bits, "01101111" goes in and "10000110"
    // comes out; the ones remain in the register.
    EXPECT_EQ(pins.shift("0110" + std::string(length, '1')), captured + "0110");
}

// Two bits are the fewest that can hold the 01 pattern, and 32 fill the whole std::uint32_t that
// carries an instruction code.
INSTANTIATE_TEST_SUITE_P(lengths, tap_ir_capture,
                         ::testing::Values(ir_capture_case{2}, ir_capture_case{4}, ir_capture_case{5},
                                           ir_capture_case{32}),
                         [](const ::testing::TestParamInfo<ir_capture_case> &info) {
                             return "ir_length_" + std::to_string(info.param.ir_length);
                         });

struct instruction_case {
    const char *name;
    tap_config config;
    std::uint32_t loaded; // shifted into the IR in Shift-IR
    // False means the code must select BYPASS; the test knows no third data register.
    bool selects_idcode;
};

class tap_instruction : public ::testing::TestWithParam<instruction_case> {};

TEST_P(tap_instruction, selects_the_data_register)
{
    const instruction_case &c = GetParam();
    chain_pins pins({c.config});
    pins.walk("0");
    pins.load_instruction(c.loaded, c.config.ir_length);
    EXPECT_EQ(pins.state(), tap_state::run_test_idle);
    // The instruction reads back as it was loaded even when it matches no known opcode. Falling
    // back to BYPASS changes the register selected, not the stored code.
    EXPECT_EQ(pins.chain.at(0).instruction(), c.loaded);

    pins.walk("100");
    // 40 bits are enough to tell the registers apart: behind a 32-bit IDCODE the first 8 input
    // bits reappear, "10110011", while behind BYPASS the whole input comes back one clock late,
    // after a leading 0.
    const std::string in = "1011001110001111" + std::string(24, '0');
    const std::string out = pins.shift(in);
    if (c.selects_idcode) {
        EXPECT_EQ(out, lsb_first(c.config.idcode, 32) + in.substr(0, 8));
    } else {
        // BYPASS: one stage that captured 0.
        EXPECT_EQ(out, "0" + in.substr(0, in.size() - 1));
    }
}

// The IDCODE value is filled in even when has_idcode is false, so that case also shows that the
// value is ignored when the device has no such register.
tap_config device(unsigned ir_length, std::uint32_t idcode_instruction, bool has_idcode = true)
{
    tap_config c;
    c.ir_length = ir_length;
    c.idcode_instruction = idcode_instruction;
    c.has_idcode = has_idcode;
    c.idcode = 0x4BA00477u;
    return c;
}

// The masked case configures opcode 0x21 on a 5-bit IR: 0x21 & 0x1F is 0x01, so loading 0x01
// selects IDCODE. With 3 bits, 0x7 is both the configured opcode and all ones, and BYPASS takes
// precedence. The 32-bit case sets the top and bottom bits, at a length where a mask made with 1u
// << 32 would be undefined.
INSTANTIATE_TEST_SUITE_P(
    codes, tap_instruction,
    ::testing::Values(instruction_case{"idcode", device(4, 0x2), 0x2, true},
                      instruction_case{"all_ones_is_bypass", device(4, 0x2), 0xF, false},
                      instruction_case{"unassigned_code_is_bypass", device(4, 0x2), 0x5, false},
                      instruction_case{"zero_is_bypass", device(4, 0x2), 0x0, false},
                      instruction_case{"idcode_opcode_masked_to_ir_length", device(5, 0x21), 0x01, true},
                      instruction_case{"all_ones_wins_over_an_all_ones_idcode_opcode", device(3, 0x7), 0x7, false},
                      instruction_case{"no_idcode_register", device(4, 0x2, false), 0x2, false},
                      instruction_case{"long_ir", device(32, 0x80000001u), 0x80000001u, true}),
    [](const ::testing::TestParamInfo<instruction_case> &info) { return std::string(info.param.name); });

TEST(tap_registers, instruction_changes_only_in_update_ir)
{
    chain_pins pins({tap_config{}});
    pins.walk("01100");
    // All four new bits are in the shift register by now, yet the active instruction must still be
    // the 0x2 from reset.
    pins.shift("1111"); // ends in Exit1-IR
    EXPECT_EQ(pins.state(), tap_state::exit1_ir);
    EXPECT_EQ(pins.chain.at(0).instruction(), 0x2u);
    // The pulse includes the falling edge, so the check after it does not tell on which edge of
    // Update-IR the instruction changed.
    pins.walk("1");
    EXPECT_EQ(pins.state(), tap_state::update_ir);
    EXPECT_EQ(pins.chain.at(0).instruction(), 0xFu);
}

TEST(tap_registers, a_device_without_idcode_selects_bypass_after_reset)
{
    tap_config config;
    config.has_idcode = false;
    chain_pins pins({config});
    // With no IDCODE register, reset falls back to all ones, which is 0xF for the default 4-bit
    // IR.
    EXPECT_EQ(pins.chain.at(0).instruction(), 0xFu);
    pins.walk("0100");
    // The leading 0 is the captured bit, followed by the first six input bits. The last input bit,
    // a 1, stays in the stage.
    EXPECT_EQ(pins.shift("1100101"), "0110010");
    // Back through Test-Logic-Reset: still BYPASS.
    pins.walk("11111"
              "0100");
    // The leading 0 proves a fresh capture, as the 1 left over from the previous shift would
    // otherwise come out first.
    EXPECT_EQ(pins.shift("111"), "011");
}

TEST(tap_tdo, is_driven_only_in_shift_states)
{
    // A BYPASS device drives TDO low in Shift-DR (it captured 0), so a
    // driven line and the released, pulled-up one differ. The walk visits
    // every state with TDI high.
    tap_config config;
    config.has_idcode = false;
    chain_pins pins({config});
    // Each row gives the TMS level for one clock, then the state and the TDO level once the
    // falling edge has passed.
    struct step {
        bool tms;
        tap_state after;
        bool tdo;
    };
    // The chain starts in Test-Logic-Reset and the rows check the other fifteen states. In the IR
    // part the register captures 0001: the first Shift-IR shows its 1, the second a 0. The edge
    // into Exit1-IR shifts once more, so on return from Pause-IR the next captured 0 is at the
    // output.
    const std::vector<step> steps = {
        {false, tap_state::run_test_idle, true}, {true, tap_state::select_dr_scan, true},
        {false, tap_state::capture_dr, true},    {false, tap_state::shift_dr, false}, // captured 0
        {true, tap_state::exit1_dr, true},       {false, tap_state::pause_dr, true},
        {true, tap_state::exit2_dr, true},       {false, tap_state::shift_dr, true}, // TDI's 1 shifted in
        {true, tap_state::exit1_dr, true},       {true, tap_state::update_dr, true},
        {true, tap_state::select_dr_scan, true}, {true, tap_state::select_ir_scan, true},
        {false, tap_state::capture_ir, true},    {false, tap_state::shift_ir, true}, // captured ..01
        {false, tap_state::shift_ir, false},     {true, tap_state::exit1_ir, true},
        {false, tap_state::pause_ir, true},      {true, tap_state::exit2_ir, true},
        {false, tap_state::shift_ir, false},     {true, tap_state::exit1_ir, true},
        {true, tap_state::update_ir, true},      {false, tap_state::run_test_idle, true},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // These are the levels pulse() would give, but TDO has to be read after the falling edge
        // here, while pulse() returns it from before the rising one.
        pins.chain.drive(false, true, steps[i].tms);
        pins.chain.drive(true, true, steps[i].tms);
        pins.chain.drive(false, true, steps[i].tms);
        // A wrong state ends the test, since every later row assumes that the walk is still in
        // step.
        ASSERT_EQ(pins.state(), steps[i].after) << "step " << i;
        EXPECT_EQ(pins.chain.tdo(), steps[i].tdo) << "step " << i << " in " << emu::tap_state_name(steps[i].after);
        // The TDO level alone cannot tell a driven 1 from the pulled-up line, as in the second
        // Shift-DR row, so the driver is checked separately.
        EXPECT_EQ(pins.chain.at(0).tdo_driven(),
                  steps[i].after == tap_state::shift_dr || steps[i].after == tap_state::shift_ir)
            << "step " << i;
    }
}

TEST(tap_tdo, moves_on_the_falling_edge_only)
{
    chain_pins pins({tap_config{}});
    pins.walk("010"); // Capture-DR
    // TCK is already low after the walk, so this only sets the levels and makes no edge.
    pins.chain.drive(false, false, false);
    pins.chain.drive(true, false, false); // captured, now in Shift-DR
    EXPECT_EQ(pins.state(), tap_state::shift_dr);
    // High here is the pull-up: the state has changed with the rising edge, but the output stays
    // released until TCK falls.
    EXPECT_TRUE(pins.chain.tdo());
    EXPECT_FALSE(pins.chain.at(0).tdo_driven());
    pins.chain.drive(false, false, false);
    EXPECT_TRUE(pins.chain.at(0).tdo_driven());
    EXPECT_TRUE(pins.chain.tdo()); // bit 0 of the IDCODE
    pins.chain.drive(true, false, false);
    EXPECT_TRUE(pins.chain.tdo()); // shifted, but still showing bit 0
    pins.chain.drive(false, false, false);
    // This step shows a change only because the default IDCODE ends in binary 01. With equal bits
    // 0 and 1, a TDO that moved on the wrong edge would go unnoticed.
    EXPECT_FALSE(pins.chain.tdo()); // bit 1
}

TEST(tap_chain, samples_tdi_and_tms_as_they_stood_before_the_rising_edge)
{
    // Levels given with the rising edge itself arrive too late for it.
    chain_pins pins({tap_config{}});
    pins.chain.drive(false, false, false);
    // Had the TAP taken the new TMS of 1, it would have stayed in Test-Logic-Reset. In the second
    // half, taking the new 0 would have kept it in Run-Test/Idle, so each check fails if the late
    // level is used.
    pins.chain.drive(true, true, true); // TMS 1 comes with the edge: the TAP sees 0
    EXPECT_EQ(pins.state(), tap_state::run_test_idle);
    pins.chain.drive(false, true, true);
    pins.chain.drive(true, false, false); // the TAP sees TMS 1
    EXPECT_EQ(pins.state(), tap_state::select_dr_scan);
    // Five drive calls so far, but only the two low-to-high changes of TCK count.
    EXPECT_EQ(pins.chain.rising_edges(), 2u);
}

TEST(tap_chain, two_taps_give_a_64_bit_idcode_scan_nearest_tdo_first)
{
    tap_config first; // TDI side
    first.idcode = 0x4BA00477u;
    tap_config second; // TDO side
    chain_pins pins({first, second});
    pins.walk("0100");
    const std::string marker = "10011";
    // 69 bits are clocked: 32 from the TAP next to TDO, 32 from the one next to TDI, then the
    // 5-bit marker that had to cross both registers.
    EXPECT_EQ(pins.shift(marker + std::string(64, '0')),
              lsb_first(oracle::expected_idcode, 32) + lsb_first(0x4BA00477u, 32) + marker);
    // TMS is common to all TAPs, so both must leave Shift-DR on the same clock.
    EXPECT_EQ(pins.state(0), tap_state::exit1_dr);
    EXPECT_EQ(pins.state(1), tap_state::exit1_dr);
}

TEST(tap_chain, ir_lengths_add_up_along_the_chain)
{
    tap_config first;
    first.ir_length = 4;
    tap_config second;
    second.ir_length = 7;
    chain_pins pins({first, second});
    pins.walk("01100");
    // 15 ones go in and push out 7 captured bits from the second TAP, then 4 from the first, then
    // the first 4 ones. Both IRs are left holding ones only.
    EXPECT_EQ(pins.shift(std::string(11 + 4, '1')), "1000000"
                                                    "1000"
                                                    "1111");
    pins.walk("1"); // Update-IR: both hold all ones
    EXPECT_EQ(pins.chain.at(0).instruction(), 0xFu);
    EXPECT_EQ(pins.chain.at(1).instruction(), 0x7Fu);
    // Two BYPASS stages now.
    pins.walk("100");
    // Each BYPASS stage captured a 0, so two zeros come first and the input follows two clocks
    // late: "10110" gives "00" and then "101". The walk before it went straight from Update-IR to
    // Select-DR-Scan, without Run-Test/Idle.
    EXPECT_EQ(pins.shift("10110"), "00101");
}

TEST(tap_chain, empty_chain_floats_high)
{
    chain_pins pins({});
    EXPECT_EQ(pins.chain.size(), 0u);
    // TDI is low for all eight clocks, so the ones show that an empty chain does not pass TDI
    // through to TDO. state() is not used here, as there is no TAP at index 0.
    EXPECT_EQ(pins.shift("00000000"), "11111111");
    EXPECT_EQ(pins.chain.rising_edges(), 8u);
}

TEST(tap_chain, tdo_stuck_low_reads_low_while_the_taps_still_move)
{
    chain_pins pins({tap_config{}}, emu::target_wiring::tdo_stuck_low);
    // Before any clock the TAP drives nothing, and with the normal wiring the released line would
    // read high. A low level here comes from the wiring alone.
    EXPECT_FALSE(pins.chain.tdo());
    pins.walk("0100");
    EXPECT_EQ(pins.state(), tap_state::shift_dr);
    // The IDCODE has a 1 in bit 0, so 32 zeros cannot be its real contents. The state checks
    // around this show that TMS and TCK still reach the TAP.
    EXPECT_EQ(pins.shift(zeros32), zeros32);
    EXPECT_EQ(pins.state(), tap_state::exit1_dr);
    EXPECT_FALSE(pins.chain.tdo());
}

} // namespace
