// The FT232H chip model: when replies become visible to the host (latency
// timer, send-immediate, full packets), what the bit mode lets through, the
// purges and the reset, commands split over writes, and the reply faults,
// all on a virtual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ftdi_chip.h"
#include "support/text.h"
#include "tap.h"

namespace emu {
namespace {

using bytes = std::vector<std::uint8_t>;
using test_support::hex;

// A chip wired to one default TAP (the expected chip), on a clock the test moves.
struct chip_bench {
    // With no arguments this gives interface 0 of an FT232H with one TAP and no faults, still in
    // its power-on serial mode, so a test that expects replies must call mpsse() or set_bit_mode()
    // first. An empty `taps` stands for a board with no target on the pins.
    explicit chip_bench(std::vector<reply_fault> faults = {}, target_wiring wiring = target_wiring::chain,
                        const std::vector<tap_config> &taps = {tap_config{}})
        : chip(factory_identity(chip_kind::ft232h), 0, std::make_unique<jtag_chain>(taps, wiring), time,
               std::move(faults))
    {
    }
    // For tests that vary the chip kind, the USB speed or the interface. The chain is one default
    // TAP and no reply faults are passed.
    explicit chip_bench(const ftdi_identity &identity, std::size_t interface = 0)
        : chip(identity, interface, std::make_unique<jtag_chain>(std::vector<tap_config>{tap_config{}}), time)
    {
    }

    // Turns on command handling, without which written bytes get no answer, and sets how long a
    // reply may be held. The mask is 0x00 because these tests set pin directions with command 0x80
    // instead.
    void mpsse(std::uint8_t latency_ms)
    {
        chip.set_bit_mode(0x00, 0x02);
        chip.set_latency_timer(latency_ms);
    }
    void write(const bytes &data) { chip.write(data.data(), data.size()); }
    // The target is an absolute time on the bench's clock, not a delay. Moving to the present
    // moment is allowed, which lets several timeline steps share one `at_us`.
    void advance_to_us(std::uint64_t us)
    {
        // A fatal assertion leaves this helper but not the calling test. It returns before the
        // subtraction below could produce a negative or wrapped duration, so the clock stays where
        // it was.
        ASSERT_GE(microseconds(us), time.now()) << "a step goes back in time";
        time.sleep_for(microseconds(us) - time.now());
    }
    // Drains what is visible at this moment and returns an empty vector when nothing is. Bytes the
    // chip still holds for the latency timer stay there for a later call.
    bytes take()
    {
        // The buffer is sized from available(), so the read must return exactly that count; a
        // shorter read would mean the two calls disagree about what is visible.
        bytes out(chip.available());
        EXPECT_EQ(chip.read(out.data(), out.size()), out.size());
        return out;
    }

    // Must stay declared before `chip`: members are built in declaration order and destroyed in
    // reverse, and the chip refers to this clock throughout its life.
    virtual_clock time;
    ftdi_chip chip;
};

// One moment of a timeline: at `at_us` the host takes every byte it can
// (which must be `taken`), then writes `write`.
struct step {
    // Absolute microseconds. Values may repeat from one step to the next but must not decrease.
    std::uint64_t at_us;
    // Compared as the complete visible content, so an empty list claims that nothing has been
    // released yet.
    bytes taken;
    bytes write;
};

// Each step takes before it writes, so what a write releases at once is seen by the following
// step, often at the same time. In {0, {}, {0xAA, 0x87}}, {0, sync_echo, {}} the second step
// collects the echo with no time passed. A write in the last step has its reply left unchecked.
void run_timeline(chip_bench &bench, const std::vector<step> &steps)
{
    for (const step &s : steps) {
        bench.advance_to_us(s.at_us);
        // Comparing hex text makes a failure print readable bytes. The check is not fatal, so
        // later steps still run and show whether a reply was late or lost.
        EXPECT_EQ(hex(bench.take()), hex(s.taken)) << "at " << s.at_us << " us";
        bench.write(s.write);
    }
}

// Used with 0xAA, a bad opcode that costs one byte to send and yields a two-byte echo, so `count`
// bytes written give twice as many back.
bytes repeated(std::uint8_t byte, std::size_t count)
{
    return bytes(count, byte);
}

// The replies to `count` bad opcodes 0xAA. 255 of them make 510 bytes, the data part of a 512-byte
// high-speed packet after its two status bytes.
bytes echoes(std::size_t count)
{
    bytes out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(0xFA);
        out.push_back(0xAA);
    }
    return out;
}

// ---------------------------------------------------------------------------
// When replies become visible
// ---------------------------------------------------------------------------

struct release_case {
    const char *name;
    std::uint8_t latency_ms;
    std::vector<step> steps;
};

void PrintTo(const release_case &c, std::ostream *out)
{
    *out << c.name;
}

// The reply to bad opcode 0xAA: the marker 0xFA, then the opcode itself. Having a distinct opcode
// in each echo lets tests tell 0xAA, 0xAB and 0xAC replies apart.
const bytes sync_echo = {0xFA, 0xAA};
// 1 MHz TCK (60 MHz / 60), then one byte read from TDO: 8 TCK periods, 8 us.
const bytes one_mhz = {0x8A, 0x86, 0x1D, 0x00};
// The two bytes after the opcode are the length minus one, low byte first, so 0x00 0x00 asks for
// one byte.
const bytes read_one_byte = {0x20, 0x00, 0x00};

// Most deadlines are pinned from both sides: a step one microsecond early must find nothing, and
// the step on the deadline must find the bytes. With 256 echoes, 512 bytes are produced, 510 leave
// as a full packet at time 0, and the last two wait until 16000 us.
std::vector<release_case> release_cases()
{
    return {
        {"default_latency_16_ms", 16, {{0, {}, {0xAA}}, {15999, {}, {}}, {16000, sync_echo, {}}}},
        {"latency_1_ms", 1, {{0, {}, {0xAA}}, {999, {}, {}}, {1000, sync_echo, {}}}},
        {"latency_255_ms", 255, {{0, {}, {0xAA}}, {254999, {}, {}}, {255000, sync_echo, {}}}},
        {"latency_0_behaves_as_1_ms", 0, {{0, {}, {0xAA}}, {999, {}, {}}, {1000, sync_echo, {}}}},
        {"send_immediate_releases_at_once", 16, {{0, {}, {0xAA, 0x87}}, {0, sync_echo, {}}}},
        {"send_immediate_releases_earlier_writes", 16, {{0, {}, {0xAA}}, {5000, {}, {0x87}}, {5000, sync_echo, {}}}},
        {"send_immediate_before_the_reply_does_not_hurry_it",
         16,
         {{0, {}, {0x87, 0xAA}}, {15999, {}, {}}, {16000, sync_echo, {}}}},
        {"full_packet_released_at_once", 16, {{0, {}, repeated(0xAA, 255)}, {0, echoes(255), {}}}},
        {"bytes_past_a_full_packet_wait_for_the_timer",
         16,
         {{0, {}, repeated(0xAA, 256)}, {0, echoes(255), {}}, {15999, {}, {}}, {16000, sync_echo, {}}}},
        // The timer runs from the oldest byte held: a later reply produced
        // before it runs out leaves with it.
        {"later_reply_leaves_with_the_oldest",
         1,
         {{0, {}, {0xAA}}, {500, {}, {0xAB}}, {999, {}, {}}, {1000, {0xFA, 0xAA, 0xFA, 0xAB}, {}}}},
        {"reply_after_the_timer_ran_out_starts_it_again",
         1,
         {{0, {}, {0xAA}}, {1500, sync_echo, {0xAB}}, {2499, {}, {}}, {2500, {0xFA, 0xAB}, {}}}},
        // Production time counts from the write plus the TCK time before the
        // byte: 8 us at 1 MHz.
        {"reply_produced_after_its_tck_time",
         1,
         {{0, {}, one_mhz}, {0, {}, read_one_byte}, {1007, {}, {}}, {1008, {0xFF}, {}}}},
    };
}

class chip_release : public ::testing::TestWithParam<release_case> {};

// The bench is built inside the test, so every case starts with a fresh chip and its own clock,
// and no held bytes can leak from one case to the next.
TEST_P(chip_release, reply_visible_exactly_when_due)
{
    chip_bench bench;
    bench.mpsse(GetParam().latency_ms);
    run_timeline(bench, GetParam().steps);
}

// The lambda turns each case's name into part of the test's name, so names must be unique within
// the table and use letters, digits and underscores alone.
INSTANTIATE_TEST_SUITE_P(timeline, chip_release, ::testing::ValuesIn(release_cases()),
                         [](const ::testing::TestParamInfo<release_case> &info) { return info.param.name; });

// At full speed a packet holds 62 data bytes: that many go at once, the
// 63rd and 64th wait for the timer.
TEST(chip_release_full_speed, a_packet_of_62_bytes_goes_at_once)
{
    // Starting from the factory identity and changing the speed alone ties any difference in
    // packet size to the speed.
    ftdi_identity identity = factory_identity(chip_kind::ft232h);
    identity.speed = usb_speed::full;
    chip_bench bench(identity);
    bench.mpsse(16);
    EXPECT_EQ(bench.chip.packet_payload(), 62u);
    // 32 echoes are 64 bytes: 31 echoes fill the 62-byte payload and leave at time 0, and the
    // remaining echo leaves when the 16 ms timer runs out.
    run_timeline(bench, {{0, {}, repeated(0xAA, 32)}, {0, echoes(31), {}}, {15999, {}, {}}, {16000, sync_echo, {}}});
}

// Which interfaces have an MPSSE is the kind's: the FT232R has none, the
// FT4232H one on A and B only. Without one, bit mode 0x02 is stored as any
// mode the interface lacks, and commands written after it are serial data
// nothing answers; with one, the bad-command echo comes back.
struct mpsse_case {
    const char *name;
    chip_kind kind;
    // Counted from zero, so 0 is interface A and 3 is interface D.
    std::size_t interface;
    bool mpsse;
};

class chip_interface_mpsse : public ::testing::TestWithParam<mpsse_case> {};

// The model's has_mpsse() answer and its behaviour are checked separately, so a kind cannot report
// an engine it does not use, or the reverse.
TEST_P(chip_interface_mpsse, answers_commands_only_where_the_kind_has_an_mpsse)
{
    const mpsse_case &c = GetParam();
    chip_bench bench(factory_identity(c.kind), c.interface);
    EXPECT_EQ(bench.chip.has_mpsse(), c.mpsse);
    EXPECT_EQ(bench.chip.interface_index(), c.interface);
    // Mode and mask must read back even where the interface has no MPSSE, so storing them is no
    // sign that commands will be handled.
    bench.chip.set_bit_mode(0x0B, 0x02);
    EXPECT_EQ(bench.chip.bit_mode(), 0x02);
    EXPECT_EQ(bench.chip.bit_mask(), 0x0B);
    bench.write({0xAA, 0x87});
    // A full second is far beyond the default 16 ms latency, so an empty result means no reply was
    // made rather than one still waiting.
    bench.advance_to_us(1000000);
    EXPECT_EQ(hex(bench.take()), c.mpsse ? hex(sync_echo) : "");
}

INSTANTIATE_TEST_SUITE_P(kinds, chip_interface_mpsse,
                         ::testing::Values(mpsse_case{"ft232r", chip_kind::ft232r, 0, false},
                                           mpsse_case{"ft2232h_b", chip_kind::ft2232h, 1, true},
                                           mpsse_case{"ft4232h_a", chip_kind::ft4232h, 0, true},
                                           mpsse_case{"ft4232h_b", chip_kind::ft4232h, 1, true},
                                           mpsse_case{"ft4232h_c", chip_kind::ft4232h, 2, false},
                                           mpsse_case{"ft4232h_d", chip_kind::ft4232h, 3, false}),
                         [](const ::testing::TestParamInfo<mpsse_case> &info) { return info.param.name; });

TEST(chip_release_time, next_release_names_the_deadline_of_the_oldest_held_byte)
{
    chip_bench bench;
    bench.mpsse(3);
    nanoseconds when = 0;
    // With nothing held there is no deadline, and the false result says so; `when` carries no
    // meaning then.
    EXPECT_FALSE(bench.chip.next_release(when));
    bench.advance_to_us(250);
    bench.write({0xAA});
    ASSERT_TRUE(bench.chip.next_release(when));
    // Written at 250 us with a 3 ms latency, so the deadline is 250 + 3000 = 3250 us.
    EXPECT_EQ(when, microseconds(3250));
    bench.advance_to_us(3250);
    EXPECT_EQ(bench.chip.available(), 2u);
    // Bytes already visible no longer count as held, even though the host has not read them yet.
    EXPECT_FALSE(bench.chip.next_release(when));
}

TEST(chip_release_time, latency_setting_reads_back_with_zero_as_one)
{
    chip_bench bench;
    // Read before any setting, this is the chip's power-on latency in milliseconds.
    EXPECT_EQ(bench.chip.latency_timer(), 16);
    bench.chip.set_latency_timer(0);
    EXPECT_EQ(bench.chip.latency_timer(), 1);
    bench.chip.set_latency_timer(200);
    EXPECT_EQ(bench.chip.latency_timer(), 200);
}

TEST(chip_read, takes_at_most_what_is_asked_and_leaves_the_rest_in_order)
{
    chip_bench bench;
    bench.mpsse(1);
    // Two echoes make four bytes, and the trailing 0x87 releases them at once. Asking for three
    // then splits the second echo, which shows that reads need not follow reply boundaries.
    bench.write({0xAA, 0xAB, 0x87});
    std::uint8_t first[3] = {0, 0, 0};
    ASSERT_EQ(bench.chip.read(first, 3), 3u);
    EXPECT_EQ(hex(bytes(first, first + 3)), "FA AA FA");
    EXPECT_EQ(bench.chip.available(), 1u);
    EXPECT_EQ(hex(bench.take()), "AB");
}

// ---------------------------------------------------------------------------
// Bit modes
// ---------------------------------------------------------------------------

struct mode_case {
    const char *name;
    // False leaves the chip in its power-on mode and `mode` unused, so power-on and an explicit
    // mode 0x00 are tested as separate cases.
    bool set_mode;
    std::uint8_t mode;
    bytes expected;
};

void PrintTo(const mode_case &c, std::ostream *out)
{
    *out << c.name;
}

class chip_bit_mode : public ::testing::TestWithParam<mode_case> {};

TEST_P(chip_bit_mode, only_mpsse_mode_answers_commands)
{
    const mode_case &c = GetParam();
    chip_bench bench;
    if (c.set_mode) {
        bench.chip.set_bit_mode(0x00, c.mode);
    }
    // The send-immediate sits between the two bad opcodes: it releases the first echo, while the
    // second waits for the default latency. The long advance that follows collects both.
    bench.write({0xAA, 0x87, 0xAB});
    bench.advance_to_us(1000000);
    EXPECT_EQ(hex(bench.take()), hex(c.expected));
    nanoseconds when = 0;
    EXPECT_FALSE(bench.chip.next_release(when));
    // In the modes without replies this shows the bytes were not stored as a partial command,
    // which could otherwise surface after a later switch to MPSSE mode.
    EXPECT_EQ(bench.chip.engine().pending_bytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(modes, chip_bit_mode,
                         ::testing::Values(mode_case{"power_on_serial", false, 0, {}},
                                           mode_case{"reset_serial", true, 0x00, {}},
                                           mode_case{"async_bit_bang", true, 0x01, {}},
                                           mode_case{"sync_bit_bang", true, 0x04, {}},
                                           mode_case{"mcu_host_bus", true, 0x08, {}},
                                           mode_case{"mpsse", true, 0x02, {0xFA, 0xAA, 0xFA, 0xAB}}),
                         [](const ::testing::TestParamInfo<mode_case> &info) { return info.param.name; });

TEST(chip_bit_mode_change, mode_and_mask_stored_and_engine_back_to_power_on)
{
    chip_bench bench;
    bench.chip.set_bit_mode(0x0B, 0x02);
    EXPECT_EQ(bench.chip.bit_mode(), 0x02);
    EXPECT_EQ(bench.chip.bit_mask(), 0x0B);
    // Turns off the divide-by-5, sets divisor 0x001D (29), drives the low pins with direction
    // 0x0B, and ends with a lone 0x86 still waiting for its two divisor bytes. Every piece of
    // engine state checked below is now away from its power-on value.
    bench.write({0x8A, 0x86, 0x1D, 0x00, 0x80, 0x08, 0x0B, 0x86});
    // These are fatal because the checks after the mode change would prove nothing if the state
    // had never been altered.
    ASSERT_FALSE(bench.chip.engine().divide_by_5());
    ASSERT_EQ(bench.chip.engine().divisor(), 29);
    ASSERT_EQ(bench.chip.engine().pending_bytes(), 1u);

    bench.chip.set_bit_mode(0x00, 0x00);
    EXPECT_EQ(bench.chip.bit_mode(), 0x00);
    EXPECT_EQ(bench.chip.bit_mask(), 0x00);
    EXPECT_TRUE(bench.chip.engine().divide_by_5());
    EXPECT_EQ(bench.chip.engine().divisor(), 0);
    EXPECT_EQ(bench.chip.engine().low_direction(), 0);
    EXPECT_EQ(bench.chip.engine().pending_bytes(), 0u);

    // Back in MPSSE mode the half-sent divisor command is gone: 0xAA is a command.
    bench.mpsse(1);
    // Had the 0x86 survived, 0xAA and 0x87 would be taken as its divisor bytes and no echo would
    // come.
    bench.write({0xAA, 0x87});
    EXPECT_EQ(hex(bench.take()), "FA AA");
}

// ---------------------------------------------------------------------------
// Purges, reset and commands split over writes
// ---------------------------------------------------------------------------

TEST(chip_purge, to_host_empties_released_and_held_bytes)
{
    chip_bench bench;
    bench.mpsse(1);
    bench.write({0xAA});
    bench.advance_to_us(1000);
    ASSERT_EQ(bench.chip.available(), 2u);
    // Now both places hold data: the 0xAA echo is visible and unread, and the 0xAB echo is held
    // until 2000 us.
    bench.write({0xAB});
    bench.chip.purge_to_host();
    EXPECT_EQ(bench.chip.available(), 0u);
    nanoseconds when = 0;
    EXPECT_FALSE(bench.chip.next_release(when));
    // Well past the 2000 us deadline the held echo would have had, so this shows it was discarded
    // and not merely hidden.
    bench.advance_to_us(10000);
    EXPECT_EQ(bench.chip.available(), 0u);
    // The chip still answers afterwards.
    bench.write({0xAC, 0x87});
    EXPECT_EQ(hex(bench.take()), "FA AC");
}

TEST(chip_purge, from_host_drops_a_partial_command_only)
{
    // 0x80 0x08 then 0xAA would set the low byte (value 0x08, direction
    // 0xAA); with the partial command purged, 0xAA is an opcode again.
    chip_bench without_purge;
    // A control bench: it shows what the same bytes do without the purge, so the second half
    // cannot pass by accident.
    without_purge.mpsse(1);
    without_purge.write({0x80, 0x08});
    without_purge.write({0xAA, 0x87});
    // 0xAA was consumed as the direction byte, so there is no echo for 0x87 to release.
    EXPECT_EQ(hex(without_purge.take()), "");
    EXPECT_EQ(without_purge.chip.engine().low_direction(), 0xAA);

    chip_bench bench;
    bench.mpsse(1);
    // This echo stays held, with no time passing, so the purge happens while a reply is waiting in
    // the other direction.
    bench.write({0xAB});
    bench.write({0x80, 0x08});
    bench.chip.purge_from_host();
    EXPECT_EQ(bench.chip.engine().pending_bytes(), 0u);
    bench.write({0xAA, 0x87});
    // The reply to 0xAB, already in the chip, is not touched.
    EXPECT_EQ(hex(bench.take()), "FA AB FA AA");
}

TEST(chip_reset, empties_both_queues_and_keeps_the_bit_mode)
{
    chip_bench bench;
    bench.mpsse(1);
    bench.write({0xAA});
    bench.advance_to_us(1000);
    // Sets up three things for the reset to clear: the visible 0xAA echo, the held 0xAB echo, and
    // a lone 0x80 still short of its two operands.
    bench.write({0xAB, 0x80});
    bench.chip.reset(chip_reset::reset_request);
    EXPECT_EQ(bench.chip.available(), 0u);
    EXPECT_EQ(bench.chip.engine().pending_bytes(), 0u);
    EXPECT_EQ(bench.chip.bit_mode(), 0x02);
    bench.advance_to_us(5000);
    EXPECT_EQ(bench.chip.available(), 0u);
    // No new set_bit_mode() call comes first, so the answer proves the MPSSE mode is still in
    // force. It also proves the 0x80 is gone, since that command would have swallowed both bytes.
    bench.write({0xAC, 0x87});
    EXPECT_EQ(hex(bench.take()), "FA AC");
}

// A chip kind's power-on state is data the chip is given: it starts from it
// and a USB bus reset brings it back; the reset request keeps what was set.
TEST(chip_reset, power_on_state_comes_from_the_chip_kind)
{
    virtual_clock time;
    // The bench takes no power-on registers, so this test builds its chip directly. The two values
    // set below differ from what it later writes (5 against 9, 115200 against 9600), so kept and
    // restored state can be told apart.
    ftdi_registers power_on;
    power_on.latency_ms = 5;
    power_on.settings.baud_rate = 115200;
    ftdi_chip chip(factory_identity(chip_kind::ft232h), 0,
                   std::make_unique<jtag_chain>(std::vector<tap_config>{tap_config{}}, target_wiring::chain), time, {},
                   power_on);
    EXPECT_EQ(chip.latency_timer(), 5);
    EXPECT_EQ(chip.settings().baud_rate, 115200u);
    chip.set_bit_mode(0x0B, 0x02);
    chip.set_latency_timer(9);
    // settings() gives access to the chip's own registers, so this assignment changes the chip and
    // not a copy.
    chip.settings().baud_rate = 9600;
    chip.reset(chip_reset::reset_request);
    EXPECT_EQ(chip.latency_timer(), 9);
    EXPECT_EQ(chip.bit_mode(), 0x02);
    EXPECT_EQ(chip.settings().baud_rate, 9600u);
    // Unlike the reset request above, this also drops the bit mode and mask, so a host must set
    // MPSSE mode again afterwards.
    chip.reset(chip_reset::usb_bus_reset);
    EXPECT_EQ(chip.latency_timer(), 5);
    EXPECT_EQ(chip.bit_mode(), 0x00);
    EXPECT_EQ(chip.bit_mask(), 0x00);
    EXPECT_EQ(chip.settings().baud_rate, 115200u);
}

TEST(chip_split_command, completed_by_the_next_write_and_answered_then)
{
    chip_bench bench;
    bench.mpsse(16);
    // The opcode and the low length byte alone. The command needs one more byte, so nothing is
    // clocked and no reply deadline exists yet.
    bench.write({0x20, 0x01});
    EXPECT_EQ(bench.chip.engine().pending_bytes(), 2u);
    nanoseconds when = 0;
    EXPECT_FALSE(bench.chip.next_release(when));
    bench.advance_to_us(3000);
    // Two bytes read from TDO, which floats high with the TAP in
    // Test-Logic-Reset; the send-immediate lets them go once their 16 TCK
    // periods (at 6 MHz) have passed.
    bench.write({0x00, 0x87});
    EXPECT_EQ(bench.chip.engine().pending_bytes(), 0u);
    ASSERT_TRUE(bench.chip.next_release(when));
    // The length 0x0001 means two bytes, so 16 periods at 6 MHz take about 2.7 us and the reply is
    // due near 3002.7 us. Without the send-immediate it would be held for a further 16 ms.
    EXPECT_LT(when, microseconds(3010));
    bench.advance_to_us(3010);
    EXPECT_EQ(hex(bench.take()), "FF FF");
}

// ---------------------------------------------------------------------------
// Pins
// ---------------------------------------------------------------------------

struct pins_case {
    const char *name;
    target_wiring wiring;
    std::vector<tap_config> taps;
    // Sent in a single write; an empty list leaves the pins in their power-on state, all inputs.
    bytes commands;
    // The whole low byte as read back, bit 0 being the lowest pin. Bit 2 is TDO and bit 3 is TMS.
    std::uint8_t pins;
};

void PrintTo(const pins_case &c, std::ostream *out)
{
    *out << c.name;
}

class chip_pins : public ::testing::TestWithParam<pins_case> {};

// Each bit comes from the driven value where the direction bit is 1 and from the outside where it
// is 0. For value 0x08 and direction 0x0B the outputs give 0x08 and the inputs, all high, give
// 0xF4, together 0xFC.
TEST_P(chip_pins, outputs_as_driven_tdo_from_the_target_other_inputs_high)
{
    const pins_case &c = GetParam();
    chip_bench bench({}, c.wiring, c.taps);
    bench.mpsse(1);
    bench.write(c.commands);
    EXPECT_EQ(bench.chip.read_pins(), c.pins);
}

// A stuck-low TDO clears bit 2, turning 0xFC into 0xF8, while a missing target leaves it high. For
// "upper_outputs", value 0x5A with direction 0xF0 drives the upper half to 0x5 and the lower
// inputs read 0xF, giving 0x5F.
INSTANTIATE_TEST_SUITE_P(
    wiring, chip_pins,
    ::testing::Values(
        pins_case{"all_inputs", target_wiring::chain, {tap_config{}}, {}, 0xFF},
        pins_case{"jtag_setup", target_wiring::chain, {tap_config{}}, {0x80, 0x08, 0x0B}, 0xFC},
        pins_case{"jtag_setup_tms_low", target_wiring::chain, {tap_config{}}, {0x80, 0x00, 0x0B}, 0xF4},
        pins_case{"jtag_setup_tdo_stuck_low", target_wiring::tdo_stuck_low, {tap_config{}}, {0x80, 0x08, 0x0B}, 0xF8},
        pins_case{"jtag_setup_no_target", target_wiring::chain, {}, {0x80, 0x08, 0x0B}, 0xFC},
        pins_case{"tdo_pin_driven_low", target_wiring::chain, {tap_config{}}, {0x80, 0x00, 0x0F}, 0xF0},
        pins_case{"upper_outputs", target_wiring::chain, {tap_config{}}, {0x80, 0x5A, 0xF0}, 0x5F}),
    [](const ::testing::TestParamInfo<pins_case> &info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Reply faults
// ---------------------------------------------------------------------------

reply_fault fault_of(unsigned reply, reply_fault::kind what, unsigned count = 0, unsigned index = 0,
                     std::uint8_t value = 0, bytes extra = {})
{
    reply_fault fault;
    // Counted from 1. One reply is everything a single write produces, so {0xAA, 0xAB} gives one
    // reply of four bytes; writes that produce nothing do not advance the count.
    fault.reply = reply;
    fault.what = what;
    // The number of bytes to keep for a cut, or the number of parts for pieces; the other kinds
    // leave it 0.
    fault.count = count;
    // Counted from zero within the reply and used by corrupt together with `value`, so in a
    // two-byte echo index 1 is the last byte and index 2 is past the end.
    fault.index = index;
    fault.value = value;
    fault.bytes = std::move(extra);
    return fault;
}

struct fault_case {
    const char *name;
    std::vector<reply_fault> faults;
    std::vector<step> steps;
    bool took_effect = true; // false: the reply stays as it was, and the fault says so at exit
};

void PrintTo(const fault_case &c, std::ostream *out)
{
    *out << c.name;
}

using kind = reply_fault::kind;
// Low byte set-up: no reply, so not counted as a reply.
const bytes pin_setup = {0x80, 0x08, 0x0B};

// Pieces are as even as possible with the longer ones first: four bytes in three pieces go as 2, 1
// and 1, each one latency after the last. Faults on one reply apply in list order: FA AA is
// corrupted to 00 AA, extended to 00 AA 33, then cut to two bytes, 00 AA.
std::vector<fault_case> fault_cases()
{
    return {
        {"withhold_first_reply_only",
         {fault_of(1, kind::withhold)},
         {{0, {}, {0xAA}}, {1000, {}, {0xAB}}, {5000, {0xFA, 0xAB}, {}}}},
        {"withheld_reply_does_not_block_a_send_immediate",
         {fault_of(1, kind::withhold)},
         {{0, {}, {0xAA, 0x87}}, {0, {}, {0xAB, 0x87}}, {0, {0xFA, 0xAB}, {}}}},
        {"cut_to_one_byte", {fault_of(1, kind::cut, 1)}, {{0, {}, {0xAA}}, {1000, {0xFA}, {}}, {9000, {}, {}}}},
        {"cut_to_nothing", {fault_of(1, kind::cut, 0)}, {{0, {}, {0xAA}}, {9000, {}, {}}}},
        {"cut_longer_than_the_reply", {fault_of(1, kind::cut, 9)}, {{0, {}, {0xAA}}, {1000, sync_echo, {}}}, false},
        {"cut_to_the_whole_reply", {fault_of(1, kind::cut, 2)}, {{0, {}, {0xAA}}, {1000, sync_echo, {}}}, false},
        {"two_pieces_one_latency_apart",
         {fault_of(1, kind::pieces, 2)},
         {{0, {}, {0xAA, 0xAB}}, {999, {}, {}}, {1000, {0xFA, 0xAA}, {}}, {1999, {}, {}}, {2000, {0xFA, 0xAB}, {}}}},
        {"three_pieces_of_four_bytes",
         {fault_of(1, kind::pieces, 3)},
         {{0, {}, {0xAA, 0xAB}},
          {1000, {0xFA, 0xAA}, {}},
          {1999, {}, {}},
          {2000, {0xFA}, {}},
          {2999, {}, {}},
          {3000, {0xAB}, {}}}},
        {"more_pieces_than_bytes_leave_the_reply_whole",
         {fault_of(1, kind::pieces, 3)},
         {{0, {}, {0xAA}}, {1000, sync_echo, {}}, {9000, {}, {}}},
         false},
        {"pieces_after_a_send_immediate",
         {fault_of(1, kind::pieces, 2)},
         {{0, {}, {0xAA, 0xAB, 0x87}}, {0, {0xFA, 0xAA}, {}}, {999, {}, {}}, {1000, {0xFA, 0xAB}, {}}}},
        {"send_immediate_does_not_hurry_a_later_piece",
         {fault_of(1, kind::pieces, 2)},
         {{0, {}, {0xAA, 0xAB}}, {1000, {0xFA, 0xAA}, {0x87}}, {1999, {}, {}}, {2000, {0xFA, 0xAB}, {}}}},
        {"corrupt_second_byte", {fault_of(1, kind::corrupt, 0, 1, 0x55)}, {{0, {}, {0xAA}}, {1000, {0xFA, 0x55}, {}}}},
        {"corrupt_past_the_end_changes_nothing",
         {fault_of(1, kind::corrupt, 0, 2, 0x55)},
         {{0, {}, {0xAA}}, {1000, sync_echo, {}}},
         false},
        {"extra_bytes_follow",
         {fault_of(1, kind::extra, 0, 0, 0, {0x11, 0x22})},
         {{0, {}, {0xAA}}, {999, {}, {}}, {1000, {0xFA, 0xAA, 0x11, 0x22}, {}}}},
        {"extra_bytes_go_with_a_trailing_send_immediate",
         {fault_of(1, kind::extra, 0, 0, 0, {0x11})},
         {{0, {}, {0xAA, 0x87}}, {0, {0xFA, 0xAA, 0x11}, {}}}},
        {"writes_without_reply_are_not_counted",
         {fault_of(2, kind::corrupt, 0, 0, 0x00)},
         {{0, {}, pin_setup},
          {0, {}, {0xAA, 0x87}},
          {0, sync_echo, pin_setup},
          {0, {}, {0xAB, 0x87}},
          {0, {0x00, 0xAB}, {}}}},
        {"several_faults_on_one_reply_in_order",
         {fault_of(1, kind::corrupt, 0, 0, 0x00), fault_of(1, kind::extra, 0, 0, 0, {0x33}), fault_of(1, kind::cut, 2)},
         {{0, {}, {0xAA}}, {1000, {0x00, 0xAA}, {}}}},
    };
}

class chip_reply_fault : public ::testing::TestWithParam<fault_case> {};

TEST_P(chip_reply_fault, host_sees_exactly_the_faulted_bytes)
{
    chip_bench bench(GetParam().faults);
    bench.mpsse(1);
    run_timeline(bench, GetParam().steps);
    // Asked after the timeline, once the replies have been produced. A cut to the reply's full
    // length counts as having no effect, because the host sees the same bytes as without it.
    EXPECT_EQ(bench.chip.faults_without_effect().empty(), GetParam().took_effect);
}

INSTANTIATE_TEST_SUITE_P(faults, chip_reply_fault, ::testing::ValuesIn(fault_cases()),
                         [](const ::testing::TestParamInfo<fault_case> &info) { return info.param.name; });

TEST(chip_identity, kept_as_given)
{
    virtual_clock time;
    ftdi_identity identity = factory_identity(chip_kind::ft232h);
    identity.description = "Board B";
    identity.serial = "SER2";
    identity.location = 0x2211;
    // The identity does not depend on a target, so the chain is left empty.
    ftdi_chip chip(identity, 0, std::make_unique<jtag_chain>(std::vector<tap_config>{}), time);
    EXPECT_EQ(chip.identity().description, "Board B");
    EXPECT_EQ(chip.identity().serial, "SER2");
    EXPECT_EQ(chip.identity().location, 0x2211u);
    // Fields the test did not touch must keep their factory values beside the changed ones.
    EXPECT_EQ(chip.identity().vendor_id, 0x0403);
    EXPECT_EQ(chip.identity().product_id, 0x6014);
    // Comparing addresses shows the chip uses the caller's clock and not a copy, so that clock
    // must outlive the chip.
    EXPECT_EQ(&chip.time(), &time);
}

} // namespace
} // namespace emu
