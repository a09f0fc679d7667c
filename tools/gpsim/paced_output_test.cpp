#include <gtest/gtest.h>

#include "tools/gpsim/paced_output.h"

namespace {

using namespace std::chrono_literals;
using TimePoint = PacedOutput::TimePoint;

// What reached the host, and when, polled at every delivery time.
struct Arrival {
    std::chrono::microseconds at;  // from the start
    size_t bytes;
};

std::vector<Arrival> arrivals(PacedOutput& output, TimePoint start)
{
    std::vector<Arrival> seen;
    while (const std::optional<TimePoint> next = output.nextDelivery()) {
        EXPECT_TRUE(output.takeDelivered(*next - 1us).empty()) << "nothing before its time";
        const std::vector<uint8_t> got = output.takeDelivered(*next);
        EXPECT_FALSE(got.empty());
        seen.push_back({std::chrono::duration_cast<std::chrono::microseconds>(*next - start), got.size()});
    }
    return seen;
}

size_t total(const std::vector<Arrival>& seen)
{
    size_t n = 0;
    for (const Arrival& a : seen)
        n += a.bytes;
    return n;
}

const TimePoint start{1h};
// One byte at 115200: ten bits.
constexpr auto byteAt115200 = 86'805ns;

// A plain serial line: the bytes come in pieces of about a millisecond, each
// once its last byte has crossed, and a second reply queues behind the first.
TEST(PacedOutput, StreamsRepliesInSmallPiecesAtTheLineSpeed)
{
    PacedOutput output;
    output.send(std::vector<uint8_t>(100, 0x55), 115200, start + 20ms);
    output.send(std::vector<uint8_t>(8, 0x06), 115200, start);
    const std::vector<Arrival> seen = arrivals(output, start);
    ASSERT_EQ(total(seen), 108u);
    ASSERT_GE(seen.size(), 10u);
    for (const Arrival& a : seen)
        EXPECT_LE(a.bytes, 11u) << "bytes that cross in a millisecond at most";
    EXPECT_EQ(seen.front().at, std::chrono::duration_cast<std::chrono::microseconds>(20ms + 11 * byteAt115200));
    EXPECT_EQ(seen.back().at, std::chrono::duration_cast<std::chrono::microseconds>(20ms + 108 * byteAt115200))
        << "the second reply follows the first on the wire";
    EXPECT_EQ(output.lineFreeAt(), start + 20ms + 108 * byteAt115200);
}

// Behind an adapter with a 16 ms latency timer: a short reply waits for the
// timer, a long one goes in full buffers as they fill, its tail on the timer,
// and bytes that come while the timer runs join the burst.
TEST(PacedOutput, AnAdaptersLatencyTimerDeliversBytesInBursts)
{
    using us = std::chrono::microseconds;
    const auto at = [](auto d) { return std::chrono::duration_cast<us>(d); };
    {
        PacedOutput output(16ms);
        output.send(std::vector<uint8_t>(8, 0x06), 115200, start);
        output.send(std::vector<uint8_t>(20, 0x5B), 115200, start + 5ms);
        const std::vector<Arrival> seen = arrivals(output, start);
        ASSERT_EQ(seen.size(), 1u) << "one burst";
        EXPECT_EQ(seen[0].bytes, 28u);
        EXPECT_EQ(seen[0].at, at(byteAt115200 + 16ms)) << "the timer runs from the first byte held";
    }
    {
        PacedOutput output(16ms);
        output.send(std::vector<uint8_t>(130, 0x5A), 115200, start);
        const std::vector<Arrival> seen = arrivals(output, start);
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[0].bytes, PacedOutput::adapterBufferBytes);
        EXPECT_EQ(seen[0].at, at(62 * byteAt115200)) << "a full buffer goes at once";
        EXPECT_EQ(seen[1].bytes, PacedOutput::adapterBufferBytes);
        EXPECT_EQ(seen[1].at, at(124 * byteAt115200));
        EXPECT_EQ(seen[2].bytes, 6u);
        EXPECT_EQ(seen[2].at, at(125 * byteAt115200 + 16ms));
    }
    {
        // A byte that crosses after the timer ran out starts a burst of its own.
        PacedOutput output(16ms);
        output.send({0x01}, 9600, start);
        output.send({0x02}, 9600, start + 30ms);
        const std::vector<Arrival> seen = arrivals(output, start);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].at, at(1041us + 16ms));
        EXPECT_EQ(seen[1].at, at(30ms + 1041us + 16ms));
    }
}

TEST(PacedOutput, WithoutPacingBytesGoAtOnceAndClearForgetsThem)
{
    PacedOutput output;
    output.send({1, 2, 3}, 0, start + 100ms);
    EXPECT_EQ(output.nextDelivery(), start + 100ms);
    EXPECT_EQ(output.takeDelivered(start + 100ms), (std::vector<uint8_t>{1, 2, 3}));

    PacedOutput held(16ms);
    held.send({4, 5}, 115200, start);
    held.clear();
    EXPECT_FALSE(held.nextDelivery());
    EXPECT_TRUE(held.takeDelivered(start + 1h).empty());
}

TEST(ReplyDelay, SpreadsEachReplyEvenlyAboveTheFixedPart)
{
    ReplyDelay fixed(20ms, 0ms);
    EXPECT_EQ(fixed.next(), 20ms);
    ReplyDelay spread(20ms, 10ms);
    std::chrono::microseconds low = 1h;
    std::chrono::microseconds high{};
    for (int i = 0; i < 1000; ++i) {
        const auto d = spread.next();
        low = std::min(low, d);
        high = std::max(high, d);
    }
    EXPECT_GE(low, 20ms);
    EXPECT_LT(low, 21ms);
    EXPECT_LE(high, 30ms);
    EXPECT_GT(high, 29ms);
}

}  // namespace
