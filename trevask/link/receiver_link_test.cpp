// Waiting on a real line: a step that expects a packet waits for it for its
// own time-out, and a step that clears the line ends once the line is quiet.
#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

#include "trevask/link/receiver_link.h"
#include "trevask/link/testing/link_test_rig.h"

namespace {

struct ReceiverLinkTest : ::testing::Test, ReceiverLinkRig {
    // The point a request would have gone out at.
    PacketMark ask() const { return link.mark(); }
    // Packets of our own written (acknowledgements of the receiver's aside).
    size_t ownPacketsSent() const
    {
        size_t count = 0;
        for (const Bytes& packet : sentPackets())
            count += packet[0] != 0x06 && packet[0] != 0x15 ? 1 : 0;
        return count;
    }
};

TEST(QuietLineGuard, IsTheAllowancePlusTheWireTimeOfAnExchange)
{
    EXPECT_EQ(quietLineGuardMs(9600), 63u);
    EXPECT_EQ(quietLineGuardMs(115200), 52u);
    EXPECT_EQ(quietLineGuardMs(0), 63u) << "no port: taken as 9600";
    EXPECT_GE(quietLineGuardMs(1'000'000), 16u + 20u) << "a latency timer and a receiver's turnaround";
}

// A drain on a line where nothing comes costs the guard time, not its time-out.
TEST_F(ReceiverLinkTest, ADrainEndsOnceTheLineIsQuietForTheGuardTime)
{
    for (const uint32_t speed : {9600u, 115200u}) {
        device.currentSpeed = speed;
        const uint64_t start = clock.nowMs;
        link.drain(3);
        EXPECT_EQ(clock.nowMs - start, quietLineGuardMs(speed)) << speed;
    }
    EXPECT_TRUE(device.writes.empty()) << "nothing sent again";
}

// A packet that starts within the guard time is taken, in bursts of a
// latency timer; the drain then waits for quiet after it.
TEST_F(ReceiverLinkTest, ADrainTakesWhatComesWithinTheGuardTime)
{
    device.pacedAtLineSpeed = true;
    device.latencyTimerMs = 16;
    device.arriveAt(40, deviceFrame(0x6D, Bytes(30, 'x')));
    link.drain(3);
    EXPECT_EQ(device.unread(), 0u);
    ASSERT_EQ(sentPackets().size(), 1u);
    EXPECT_EQ(sentPackets()[0], (Bytes{0x06, 0x02, 0x6D, 0x00}));
    // From 40 ms, 35 bytes at 9600 (37 ms) up to the next 16 ms tick, then the guard.
    EXPECT_EQ(clock.nowMs, 80u + quietLineGuardMs(9600));
}

// Packets that keep coming do not hold a drain past its time-out.
TEST_F(ReceiverLinkTest, ADrainGivesUpAtItsTimeOutWhenPacketsKeepComing)
{
    for (uint64_t at = 30; at < 20000; at += 30)
        device.arriveAt(at, deviceFrame(0x6D, Bytes(8, 'x')));
    link.drain(3);
    EXPECT_GE(clock.nowMs, 3000u);
    EXPECT_LE(clock.nowMs, 3030u);
    EXPECT_GT(device.unread(), 0u);
}

// The awaited packet arrives seconds late and in bursts, after another
// packet: both are taken, and nothing is sent again.
TEST_F(ReceiverLinkTest, AnAwaitTakesALateReplyAndWhatComesBeforeIt)
{
    device.pacedAtLineSpeed = true;
    device.latencyTimerMs = 16;
    const PacketMark asked = ask();
    device.arriveAt(500, deviceFrame(0x6D, Bytes{'h', 'i', 0, 0, 0, 0, 0, 0}));
    device.arriveAt(3500, deviceFrame(0x5F, {7, 0, 16, 0, 0, 0, 0x60, 0}));
    const auto reply = link.awaitReply(asked, packet_id::memoryParameters, 4);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data[0], 7) << "the reply, as data for the request to read";
    EXPECT_EQ(out.str(), "GPS says: hi\n");
    EXPECT_EQ(ownPacketsSent(), 0u) << "nothing asked again";
    EXPECT_LT(clock.nowMs, 3600u);
}

// A packet taken by an earlier receive after the request counts: the await
// does not wait for a second one.
TEST_F(ReceiverLinkTest, AnAwaitCountsAPacketThatCameSinceTheRequest)
{
    const PacketMark asked = ask();
    device.arrive(deviceFrame(0x5F, {7, 0, 16, 0, 0, 0, 0x60, 0}));
    ASSERT_TRUE(link.next(4));
    const uint64_t before = clock.nowMs;
    EXPECT_TRUE(link.awaitReply(asked, packet_id::memoryParameters, 4));
    EXPECT_EQ(clock.nowMs, before);

    const PacketMark later = ask();
    device.arrive(deviceAck(0x0A));
    EXPECT_FALSE(link.awaitReply(later, packet_id::memoryParameters, 1)) << "the one before the request does not";
}

// Other packets that keep coming end the await at its time-out, and so does
// silence; an await never asks again.
TEST_F(ReceiverLinkTest, AnAwaitGivesUpAtItsTimeOut)
{
    const PacketMark asked = ask();
    for (uint64_t at = 400; at < 20000; at += 400)
        device.arriveAt(at, deviceAck(0x0A));
    EXPECT_FALSE(link.awaitReply(asked, packet_id::memoryParameters, 4));
    EXPECT_GE(clock.nowMs, 4000u);
    EXPECT_LE(clock.nowMs, 4400u);
    EXPECT_EQ(ownPacketsSent(), 0u);

    ReceiverLinkRig silent;
    EXPECT_FALSE(silent.link.awaitReply(silent.link.mark(), packet_id::memoryParameters, 4));
    EXPECT_GE(silent.clock.nowMs, 4000u);
    EXPECT_LE(silent.clock.nowMs, 5000u);
    EXPECT_TRUE(silent.device.writes.empty());
}

// A long wait (the erase, the burn) ends the moment the receiver speaks, in
// whichever interval that is, reports each interval begun, and takes nothing
// from the line; silence costs exactly its intervals.
TEST_F(ReceiverLinkTest, ALongWaitEndsWhenBytesArriveAndReportsEachInterval)
{
    const struct {
        const char* what;
        std::optional<uint64_t> arrivalMs;
        bool arrived;
        uint64_t endMs;
        int intervals;
    } cases[] = {
        {"silence", std::nullopt, false, 6 * 500, 6},
        {"bytes already waiting", 0, true, 0, 1},
        {"bytes inside the third interval", 1200, true, 1200, 3},
        {"bytes at the end of the second interval", 1000, true, 1000, 2},
        {"bytes after the last interval", 3001, false, 6 * 500, 6},
    };
    for (const auto& c : cases) {
        ReceiverLinkRig rig;
        if (c.arrivalMs)
            rig.device.arriveAt(*c.arrivalMs, deviceFrame(0x4A, {}));
        std::vector<int> reported;
        EXPECT_EQ(rig.link.awaitBytes(6, 500, [&](int interval) { reported.push_back(interval); }), c.arrived)
            << c.what;
        EXPECT_EQ(rig.clock.nowMs, c.endMs) << c.what;
        std::vector<int> expected;
        for (int i = 1; i <= c.intervals; ++i)
            expected.push_back(i);
        EXPECT_EQ(reported, expected) << c.what;
        EXPECT_TRUE(rig.device.writes.empty()) << c.what;
        EXPECT_EQ(rig.link.next(0).has_value(), c.arrived) << c.what << ": nothing taken";
    }
}

// A link whose port is not open: a long wait lets its time pass and hears nothing.
TEST_F(ReceiverLinkTest, ALongWaitWithoutAPortLetsTheTimePass)
{
    ReceiverLink unopened{opener, console, clock};
    EXPECT_FALSE(unopened.awaitBytes(4, 500));
    EXPECT_EQ(clock.nowMs, 2000u);
}

TEST_F(ReceiverLinkTest, AModeScopeRestoresTheModeHoweverItEnds)
{
    {
        ReceiveModeScope upload(link, ReceiveMode::Upload);
        EXPECT_EQ(link.receiveMode(), ReceiveMode::Upload);
        {
            ReceiveModeScope normal(link, ReceiveMode::Normal);
            EXPECT_EQ(link.receiveMode(), ReceiveMode::Normal);
        }
        EXPECT_EQ(link.receiveMode(), ReceiveMode::Upload);
        upload.end();
        EXPECT_EQ(link.receiveMode(), ReceiveMode::Normal);
    }
    try {
        ReceiveModeScope download(link, ReceiveMode::Download);
        throw std::runtime_error("broken");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(link.receiveMode(), ReceiveMode::Normal);
}

// A packet's verdict is the first reply after it went out. An
// acknowledgement later than the wait is taken off the line while it is
// cleared, before the same packet goes out again; the next packet's verdict
// is then its own, not that late one.
TEST_F(ReceiverLinkTest, AnAcknowledgementLaterThanTheWaitIsNeverTheNextPacketsVerdict)
{
    const Bytes record{0x24, 0x06, 0x00, 0x00, 0x00, 0x00, 0xAB, 0xCD};
    const SendRule rule{3, 4};
    // The first send's acknowledgement comes 4 s late (after a wait of 3 s
    // of silence ran out); the re-send is acknowledged promptly.
    device.arriveAt(4020, deviceAck(0x24));
    std::vector<uint64_t> recordsAt;
    device.onWrite = [&](const Bytes& frame) {
        if (unframe(frame)[0] != 0x24)
            return;
        recordsAt.push_back(clock.nowMs);
        if (recordsAt.size() == 2)
            device.arriveAt(clock.nowMs + 20, deviceAck(0x24));
    };
    EXPECT_EQ(link.deliver(record.data(), record.size(), "map data", rule), Delivery::Accepted);
    EXPECT_EQ(device.unread(), 0u);
    const auto sent = sentPackets();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], record);
    EXPECT_EQ(sent[1], record) << "the same record again, once the line was quiet";
    EXPECT_GE(recordsAt[1], 4020u + quietLineGuardMs(9600)) << "the late acknowledgement was taken first";

    // The next record is refused: its verdict is that refusal.
    const Bytes next{0x24, 0x06, 0xFA, 0x00, 0x00, 0x00, 0x01, 0x02};
    device.arriveAt(clock.nowMs + 20, deviceNak());
    EXPECT_EQ(link.deliver(next.data(), next.size(), "map data", rule), Delivery::Refused);
}

// Nothing is sent again while bytes are still coming: the re-send waits
// for the guard time of quiet after the wait ran out.
TEST_F(ReceiverLinkTest, ARecordGoesOutAgainOnlyOnAQuietLine)
{
    const Bytes record{0x24, 0x06, 0x00, 0x00, 0x00, 0x00, 0xAB, 0xCD};
    std::vector<uint64_t> writtenAt;
    device.onWrite = [&](const Bytes&) { writtenAt.push_back(clock.nowMs); };
    // A text of the receiver's during the wait answers nothing; what comes
    // late after the wait is taken while the line is cleared.
    device.arriveAt(1000, deviceFrame(0x6D, Bytes{'h', 'i', 0, 0, 0, 0, 0, 0}));
    device.arriveAt(5030, deviceFrame(0x6D, Bytes{'l', 'a', 't', 'e', 0, 0, 0, 0}));
    device.arriveAt(5060, deviceAck(0x24));
    EXPECT_EQ(link.deliver(record.data(), record.size(), "map data", SendRule{3, 2}), Delivery::NoAnswer);
    ASSERT_GE(writtenAt.size(), 2u);
    // The first write, the acknowledgement of the text at 1 s; the re-send
    // after more than 3 s without a byte and a quiet guard time.
    EXPECT_GT(writtenAt.back(), 5060u);
    const auto sent = sentPackets();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), record), 2);
}

// An acknowledgement of another packet (a late one for an earlier request)
// is no verdict on this one.
TEST_F(ReceiverLinkTest, AnAcknowledgementOfAnotherPacketIsNoVerdict)
{
    device.arriveAt(20, deviceAck(0x0A));
    device.arriveAt(40, deviceAck(0x30));
    EXPECT_EQ(link.deliver({0x30, 0x04, 0x00, 0xC2, 0x01, 0x00}, "setboud", SendRule{4, 4}), Delivery::Accepted);
    EXPECT_LT(clock.nowMs, 100u) << "taken at the second acknowledgement, without a re-send";
    EXPECT_EQ(sentPackets().size(), 1u);
}

// A garbled acknowledgement is refused once; the re-send after the wait is
// the record, never the host's own NAK.
TEST_F(ReceiverLinkTest, AReSendAfterAGarbledReplyIsTheRecord)
{
    const Bytes record{0x24, 0x06, 0x00, 0x00, 0x00, 0x00, 0xAB, 0xCD};
    Bytes garbled = deviceAck(0x24);
    garbled[garbled.size() - 3] ^= 0x01;
    device.arriveAt(20, garbled);
    device.onWrite = [&](const Bytes& frame) {
        if (unframe(frame) == record && device.writes.size() > 1)
            device.arriveAt(clock.nowMs + 20, deviceAck(0x24));
    };
    EXPECT_EQ(link.deliver(record.data(), record.size(), "map data", SendRule{3, 4}), Delivery::Accepted);
    const auto sent = sentPackets();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1], (Bytes{0x15, 0x02, 0xFF, 0x00}));
    EXPECT_EQ(sent[2], record);
}

// Every packet taken is numbered and kept, the last of each id, as data for
// the request that awaits it; a reply of any kind is one that is neither an
// acknowledgement nor a refusal nor a text.
TEST_F(ReceiverLinkTest, EveryPacketIsKeptByIdAndTheRepliesAreTold)
{
    for (const uint8_t id : std::vector<uint8_t>{0x06, 0x15, 0x0F, 0x31, 0x5F, 0xFC, 0xFD, 0xFF, 0x5A, 0x4A}) {
        const PacketMark before = link.mark();
        device.arrive(deviceFrame(id, {id, 0}));
        const auto taken = link.next(1);
        ASSERT_TRUE(taken) << int(id);
        EXPECT_EQ(link.mark(), before + 1) << int(id);
        const auto kept = link.awaitReply(before, id, 0);
        ASSERT_TRUE(kept) << int(id);
        EXPECT_EQ(kept->size, 2u) << int(id);
        EXPECT_EQ(kept->data[0], id) << int(id);
        EXPECT_EQ(kept->data[2], 0) << "zeros after the data";
        const bool isReply = id != 0x06 && id != 0x15 && id != 0x0F;
        EXPECT_EQ(link.awaitReply(before, std::nullopt, 0).has_value(), isReply) << int(id);
    }
    EXPECT_EQ(link.countOf(0x5F), 1u);
}

// A copy of a reply keeps its bytes when a later packet of the same id comes.
TEST_F(ReceiverLinkTest, AReplyKeepsItsBytesWhenTheNextOfItsIdComes)
{
    device.arrive(deviceFrame(0x5F, {1, 2}));
    const auto first = link.awaitReply(link.mark(), packet_id::memoryParameters, 1);
    device.arrive(deviceFrame(0x5F, {3, 4}));
    const auto second = link.awaitReply(link.mark(), packet_id::memoryParameters, 1);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->data[0], 1);
    EXPECT_EQ(second->data[0], 3);
}

// A text from the receiver is shown, all but six of its counted bytes, in
// Normal mode, behind a prefix and with its controls replaced; during a
// transfer it would cut into the progress line.
TEST_F(ReceiverLinkTest, DeviceTextPrintsAllButSixOfItsCountedBytesOutsideATransfer)
{
    const struct {
        std::string data;
        std::string printed;
    } cases[] = {
        {"Hello GPS\n\n\n\n\n\n", "GPS says: Hello GPS\n"},
        {"\x1b[2J\x07\r\nMaps in the receiver:\x9b\x85......", "GPS says: ?[2J???Maps in the receiver:??\n"},
        {"abcdef", "\n"},
        {"ab", "\n"},
        {"", "\n"},
    };
    for (const auto& c : cases) {
        out.str("");
        device.arrive(deviceFrame(0x6D, Bytes(c.data.begin(), c.data.end())));
        ASSERT_TRUE(link.next(1));
        EXPECT_EQ(out.str(), c.printed) << c.data;
    }
    ReceiveModeScope upload(link, ReceiveMode::Upload);
    out.str("");
    device.arrive(deviceFrame(0x6D, Bytes(10, 'x')));
    ASSERT_TRUE(link.next(1));
    EXPECT_EQ(out.str(), "");
}

}  // namespace
