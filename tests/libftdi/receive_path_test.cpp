// The D2XX layer's receive path with the real libftdi1 over the stand-in
// libusb, in-process, with the bus model on (125 us per transfer, an empty
// bulk IN held for the chip's latency timer) and the real clock: replies
// arriving in several transfers, several packets in one transfer, a purge and
// a close with transfers in flight, an unplug in the middle of a read, and the
// read time-out. Every test also checks the bus afterwards: no queue query
// made a synchronous bulk IN, and every transfer put on the bus came back
// through its callback before its handle closed.
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "d2xx.h"
#include "emulated_bus.h"
#include "scenario.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using steady = std::chrono::steady_clock;

// 0xAA and 0xAB are no MPSSE opcodes: the engine answers each with 0xFA and
// the opcode. 0x87 sends the reply at once instead of at the latency timer.
const bytes ASK_AA = {0xAA, 0x87};
const bytes ASK_AB = {0xAB, 0x87};
const bytes ANSWER_AA = {0xFA, 0xAA};
const bytes ANSWER_AB = {0xFA, 0xAB};

// Generous: only a hang is caught by it.
const auto HANG_GUARD = std::chrono::seconds(5);

class receive_path : public ::testing::Test {
  protected:
    void SetUp() override { open_on("bus transfer_us=125"); }

    void open_on(const std::string &scenario)
    {
        emu::scenario s;
        std::string error;
        ASSERT_TRUE(emu::parse_scenario(scenario, s, error)) << error;
        bus().attach(s);
        FT_DWORD count = 0;
        ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
        ASSERT_EQ(count, 1u);
        ASSERT_EQ(FT_Open(0, &handle_), FT_OK);
        ASSERT_EQ(FT_SetLatencyTimer(handle_, 1), FT_OK);
        ASSERT_EQ(FT_SetTimeouts(handle_, 3000, 3000), FT_OK);
        ASSERT_EQ(FT_SetBitMode(handle_, 0x00, FT_BITMODE_MPSSE), FT_OK);
    }

    void TearDown() override
    {
        if (handle_ != nullptr) {
            EXPECT_EQ(FT_Close(handle_), FT_OK);
        }
        const emu::transfer_counts counts = bus_counts();
        EXPECT_EQ(counts.bulk_in_sync, 0u) << "a synchronous bulk IN";
        EXPECT_GT(counts.bulk_in_async, 0u) << "nothing was ever received";
        EXPECT_EQ(counts.pending, 0u) << "transfers left on the bus";
        EXPECT_EQ(counts.dropped, 0u) << "transfers not reaped before their handle closed";
    }

    static emu::emulated_bus &bus() { return emu::emulated_bus::instance(); }

    static emu::transfer_counts bus_counts()
    {
        std::lock_guard<std::mutex> held(bus().lock());
        return bus().counts();
    }

    void write(const bytes &data)
    {
        FT_DWORD written = 0;
        ASSERT_EQ(
            FT_Write(handle_, const_cast<std::uint8_t *>(data.data()), static_cast<FT_DWORD>(data.size()), &written),
            FT_OK);
        ASSERT_EQ(written, data.size());
    }

    FT_DWORD waiting()
    {
        FT_DWORD count = 0xDEADBEEF;
        EXPECT_EQ(FT_GetQueueStatus(handle_, &count), FT_OK);
        return count;
    }

    // Asks the queue as the program does, 1 ms apart, until `count` bytes wait.
    FT_DWORD wait_for(FT_DWORD count)
    {
        const steady::time_point give_up = steady::now() + HANG_GUARD;
        FT_DWORD now = waiting();
        while (now < count && steady::now() < give_up) {
            Sleep(1);
            now = waiting();
        }
        return now;
    }

    bytes read(FT_DWORD count, FT_STATUS expected = FT_OK)
    {
        bytes data(count);
        FT_DWORD returned = 0xDEADBEEF;
        EXPECT_EQ(FT_Read(handle_, data.data(), count, &returned), expected);
        data.resize(returned <= count ? returned : 0);
        return data;
    }

    FT_HANDLE handle_ = nullptr;
};

bytes operator+(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Loopback on, then `data` clocked out on TDI and read back from TDO: a reply
// as long as the data, sent at once.
bytes loopback(const bytes &data)
{
    const std::size_t length = data.size() - 1;
    bytes command = {0x84, 0x39, static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8)};
    return command + data + bytes{0x87};
}

// Bytes that never form the modem status 0x32 0x60, so a status left in the
// data cannot pass for data.
bytes pattern(std::size_t length)
{
    bytes data(length);
    for (std::size_t i = 0; i < length; ++i) {
        data[i] = static_cast<std::uint8_t>(0x80 | (i * 7 % 128));
    }
    return data;
}

TEST_F(receive_path, replies_in_several_transfers_queue_in_order)
{
    write(ASK_AA);
    ASSERT_EQ(wait_for(2), 2u);
    // The first reply is in the queue before the second is asked for, so
    // another transfer brings it.
    write(ASK_AB);
    ASSERT_EQ(wait_for(4), 4u);
    EXPECT_EQ(read(4), ANSWER_AA + ANSWER_AB);
    EXPECT_EQ(waiting(), 0u);
}

// 1500 bytes at once, in one transfer that ends only with a short packet:
// at high speed two 512-byte packets and part of a third, behind a USB 1.1
// hub 25 packets of 64 bytes; each packet is headed by its own two status
// bytes, none of which may reach the data.
struct packet_size_case {
    const char *name;
    const char *scenario;
};

void PrintTo(const packet_size_case &c, std::ostream *out)
{
    *out << c.name;
}

class packets_in_one_transfer : public receive_path, public ::testing::WithParamInterface<packet_size_case> {
  protected:
    void SetUp() override { open_on(GetParam().scenario); }
};

TEST_P(packets_in_one_transfer, lose_each_ones_status_bytes)
{
    ASSERT_EQ(FT_SetUSBParameters(handle_, 4096, 4096), FT_OK);
    const bytes data = pattern(1500);
    write(loopback(data));
    ASSERT_EQ(wait_for(1500), 1500u);
    EXPECT_EQ(read(1500), data);
    EXPECT_EQ(waiting(), 0u);
}

INSTANTIATE_TEST_SUITE_P(speeds, packets_in_one_transfer,
                         ::testing::Values(packet_size_case{"high_speed_512_bytes", "bus transfer_us=125"},
                                           packet_size_case{"full_speed_64_bytes",
                                                            "device speed=full; bus transfer_us=125"}),
                         [](const ::testing::TestParamInfo<packet_size_case> &info) { return info.param.name; });

// A read waits on completions for the bytes still missing.
TEST_F(receive_path, a_read_waits_for_what_has_not_arrived)
{
    const bytes data = pattern(700);
    write(loopback(data));
    EXPECT_EQ(read(700), data);
}

struct purge_case {
    const char *name;
    unsigned queries_before; // queue queries between the reply and the purge
};

void PrintTo(const purge_case &c, std::ostream *out)
{
    *out << c.name;
}

class purge_in_flight : public receive_path, public ::testing::WithParamInterface<purge_case> {};

// Whatever the chip had sent before the purge, in its FIFO, in a transfer on
// the bus or in the queue, is gone; what it sends after is all there is. The
// reply is clocked slowly (TCK about 190 kHz: 1200 bytes in about 50 ms) on a
// long latency timer, so that queries made meanwhile find full packets in a
// transfer still on the bus, which only the reply's last, short packet would
// end.
TEST_P(purge_in_flight, leaves_only_what_follows_it)
{
    ASSERT_EQ(FT_SetLatencyTimer(handle_, 255), FT_OK);
    write(bytes{0x8B, 0x86, 30, 0} + loopback(pattern(1200)));
    for (unsigned i = 0; i < GetParam().queries_before; ++i) {
        (void)waiting();
        Sleep(1);
    }
    ASSERT_EQ(FT_Purge(handle_, FT_PURGE_RX), FT_OK);
    write(ASK_AB);
    ASSERT_EQ(wait_for(2), 2u);
    Sleep(5);
    EXPECT_EQ(waiting(), 2u);
    EXPECT_EQ(read(2), ANSWER_AB);
}

INSTANTIATE_TEST_SUITE_P(moments, purge_in_flight,
                         ::testing::Values(purge_case{"before_any_query", 0}, purge_case{"after_one_query", 1},
                                           purge_case{"with_packets_on_the_bus", 30}),
                         [](const ::testing::TestParamInfo<purge_case> &info) { return std::string(info.param.name); });

// The close cancels and reaps what is on the bus (TearDown checks the bus),
// and the device opens again with an empty queue.
TEST_F(receive_path, close_with_transfers_in_flight_reaps_them)
{
    write(loopback(pattern(1200)));
    ASSERT_EQ(FT_Close(handle_), FT_OK);
    handle_ = nullptr;
    {
        const emu::transfer_counts counts = bus_counts();
        EXPECT_EQ(counts.pending, 0u);
        EXPECT_EQ(counts.dropped, 0u);
    }
    ASSERT_EQ(FT_Open(0, &handle_), FT_OK);
    ASSERT_EQ(FT_SetLatencyTimer(handle_, 1), FT_OK);
    ASSERT_EQ(FT_Purge(handle_, FT_PURGE_RX), FT_OK);
    write(ASK_AA);
    ASSERT_EQ(wait_for(2), 2u);
    EXPECT_EQ(read(2), ANSWER_AA);
}

// The completion that sees the device gone ends the read waiting on it, and
// every call after it fails alike; the close still frees everything.
TEST_F(receive_path, an_unplug_in_the_middle_of_a_read_is_its_status)
{
    std::thread puller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        bus().unplug(0);
    });
    const steady::time_point started = steady::now();
    EXPECT_EQ(read(2, FT_IO_ERROR), bytes{});
    puller.join();
    EXPECT_LT(steady::now() - started, std::chrono::milliseconds(3000)) << "the read ran into its time-out";

    FT_DWORD count = 0;
    EXPECT_EQ(FT_GetQueueStatus(handle_, &count), static_cast<FT_STATUS>(FT_IO_ERROR));
    // Releasing the interface of a device that is gone fails.
    EXPECT_EQ(FT_Close(handle_), static_cast<FT_STATUS>(FT_IO_ERROR));
    handle_ = nullptr;
}

// An idle chip ends each transfer on the bus with its status within a
// latency period. The program sleeps between its calls: were nothing reaped
// meanwhile, a reply coming during the sleep would find no transfer on the
// bus and the first query after it nothing in the queue.
TEST_F(receive_path, a_reply_that_comes_during_a_sleep_waits_at_the_first_query)
{
    (void)waiting();
    Sleep(10);
    write(ASK_AA);
    // Long enough for the chip's answer on a loaded machine: what is tried
    // is that the first query after the sleep finds it.
    Sleep(200);
    EXPECT_EQ(waiting(), 2u);
    EXPECT_EQ(read(2), ANSWER_AA);
}

// A long sleep on an idle chip leaves the transfers that its status packets
// ended to wait, and puts them back on the bus once, shortly before its end:
// at most the two in flight are submitted again, where putting each back as
// it completes would make one for every latency period of the sleep.
TEST_F(receive_path, a_long_sleep_puts_the_ended_transfers_back_once)
{
    (void)waiting();
    const unsigned long long before = bus_counts().bulk_in_async;
    Sleep(50);
    EXPECT_LE(bus_counts().bulk_in_async - before, 2u);
    EXPECT_EQ(waiting(), 0u);
}

TEST_F(receive_path, a_read_ends_at_its_time_out_with_what_arrived)
{
    // Long enough for the reply to arrive even under memcheck on a busy machine.
    ASSERT_EQ(FT_SetTimeouts(handle_, 250, 250), FT_OK);
    write(ASK_AA);
    const steady::time_point started = steady::now();
    EXPECT_EQ(read(4), ANSWER_AA);
    EXPECT_GE(steady::now() - started, std::chrono::milliseconds(250)) << "given up before the time-out";

    // Nothing at all: no bytes, and still no failure.
    EXPECT_EQ(read(1), bytes{});
}

// A silent chip answers each IN with its status alone when the latency timer
// runs out; the query never waits for that.
TEST_F(receive_path, queue_queries_on_a_silent_chip_find_nothing)
{
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(waiting(), 0u);
        Sleep(1);
    }
}

} // namespace
