/*
 * Tests PacketLink against the rig's simulated device, port, clock and console output, covering
 * exact frame bytes, the verbose trace, panic and short-write errors, acknowledgements, NAK
 * counting, time-outs and re-sends, and over-long frames. Time passes only on the rig's clock, so
 * time-outs are checked in simulated milliseconds. device.writes holds the raw frames written,
 * while sentPackets and lastSent are compared with unframed packets.
 */
#include <gtest/gtest.h>

#include "trevask/core/errors.h"
#include "trevask/link/packet_link.h"
#include "trevask/link/testing/link_test_rig.h"

namespace {

struct PacketLinkTest : ::testing::Test, LinkRig {
    // Sends the packet under the label "test" unless the caller gives another.
    void send(const Bytes& packet, const char* label = "test") { link.sendPacket(packet.data(), packet.size(), label); }
};

// Worked checksums: 0x30+0x04+0x10+0x10 = 0x54 gives 0xAC, and 0x0A+0x09+0x01 = 0x14 gives 0xEC;
// 0xF0 gives 0x10, which is doubled.
TEST_F(PacketLinkTest, FramesGoOutStuffedWithTheirChecksum)
{
    const struct {
        Bytes packet;
        const char* label;
        Bytes frame;
    } cases[] = {
        {{0x0A, 0x02, 0x00, 0x00}, "Abort", {0x10, 0x0A, 0x02, 0x00, 0x00, 0xF4, 0x10, 0x03}},
        {{0x06, 0x02, 0xFF, 0x00}, "ACK", {0x10, 0x06, 0x02, 0xFF, 0x00, 0xF9, 0x10, 0x03}},
        {{0x30, 0x04, 0x10, 0x10, 0x00, 0x00},
         "setboud",
         {0x10, 0x30, 0x04, 0x10, 0x10, 0x10, 0x10, 0x00, 0x00, 0xAC, 0x10, 0x03}},
        {{0x30, 0x04, 0x00, 0xC2, 0x01, 0x00}, "setboud", {0x10, 0x30, 0x04, 0x00, 0xC2, 0x01, 0x00, 0x09, 0x10, 0x03}},
        {{0xFE, 0x00, 0x00}, "Send ID", {0x10, 0xFE, 0x00, 0x00, 0x02, 0x10, 0x03}},
        {{0xFE, 0x01, 0x20}, "Send ID", {0x10, 0xFE, 0x01, 0x20, 0xE1, 0x10, 0x03}},
        // A checksum of 0x10 is doubled as well.
        {{0xF0, 0x00}, "x", {0x10, 0xF0, 0x00, 0x10, 0x10, 0x10, 0x03}},
        // The size byte goes out as the caller wrote it.
        {{0x0A, 0x09, 0x01}, "x", {0x10, 0x0A, 0x09, 0x01, 0xEC, 0x10, 0x03}},
    };
    for (const auto& c : cases) {
        // Cleared so that each case checks one write of its own.
        device.writes.clear();
        send(c.packet, c.label);
        ASSERT_EQ(device.writes.size(), 1u);
        EXPECT_EQ(device.writes[0], c.frame) << c.label;
    }
}

TEST_F(PacketLinkTest, VerboseTraceNamesEachPacketBeforeItIsWritten)
{
    link.setVerbose(true);
    std::string printedBeforeWrite;
    // Captures the console output at the moment of the write, showing the label was printed before
    // it.
    device.onWrite = [&](const Bytes&) { printedBeforeWrite = out.str(); };
    send({0x0A, 0x02, 0x00, 0x00}, "Abort");
    EXPECT_EQ(printedBeforeWrite, "Abort\n");
    link.setVerbose(false);
    // With verbose off the second send adds nothing to the output.
    send({0x0A, 0x02, 0x00, 0x00}, "Abort");
    EXPECT_EQ(out.str(), "Abort\n");
}

TEST_F(PacketLinkTest, PanicIdIsNeverWritten)
{
    try {
        send({0x2B, 0x00});
        FAIL() << "no error raised";
    } catch (const TrevaskError& e) {
        EXPECT_STREQ(e.what(), "Panic exit");
    }
    EXPECT_TRUE(device.writes.empty());
}

TEST_F(PacketLinkTest, AShortWriteEndsTheRun)
{
    // Five bytes accepted out of an eight-byte frame.
    device.acceptLimit = 5;
    EXPECT_THROW(send({0x0A, 0x02, 0x00, 0x00}), ShortWriteError);
    EXPECT_EQ(out.str(), "Wrong number of bytes written!\n");
}

TEST_F(PacketLinkTest, WithoutAPortEveryWriteIsShort)
{
    port.close();
    EXPECT_THROW(send({0x0A, 0x02, 0x00, 0x00}), ShortWriteError);
}

TEST_F(PacketLinkTest, AGoodFrameIsAcknowledgedAndKeptUnstuffed)
{
    // A stuffed 0x10 right before 0x03 in the data is data, not the end.
    device.arrive(deviceFrame(0x33, {0x10, 0x03, 0x10}));
    // The stored frame is 9 bytes unstuffed: 0x33+0x03+0x10+0x03+0x10 = 0x59, whose negation gives
    // the checksum 0xA7.
    ASSERT_TRUE(link.receivePacket(false, 4));
    EXPECT_EQ(link.receivedLength(), 9u);
    const Bytes expected = {0x10, 0x33, 0x03, 0x10, 0x03, 0x10, 0xA7, 0x10, 0x03};
    EXPECT_EQ(Bytes(link.receiveBuffer().begin(), link.receiveBuffer().begin() + 9), expected);
    EXPECT_EQ(link.lastPacketId(), 0x33);
    ASSERT_EQ(device.writes.size(), 1u);
    EXPECT_EQ(device.writes[0], deviceAck(0x33));
}

TEST_F(PacketLinkTest, AnIncomingNakIsAcknowledged)
{
    // A NAK from the device is an ordinary frame, so it is acknowledged with 0x15 as the data
    // byte.
    device.arrive(deviceNak());
    ASSERT_TRUE(link.receivePacket(false, 4));
    EXPECT_EQ(lastSent(), (Bytes{0x06, 0x02, 0x15, 0x00}));
}

TEST_F(PacketLinkTest, AnIncomingAckIsNotAcknowledgedAndIsTraced)
{
    link.setVerbose(true);
    device.arrive(deviceAck(0x4B));
    ASSERT_TRUE(link.receivePacket(false, 4));
    EXPECT_TRUE(device.writes.empty());
    EXPECT_EQ(out.str(), "got ACK for 0x4b\n");

    out.str("");
    device.arrive(deviceAck(0x0A));
    ASSERT_TRUE(link.receivePacket(false, 4));
    EXPECT_EQ(out.str(), "got ACK for 0xa\n") << "lower case, no leading zero";
}

Bytes withBadChecksum(Bytes frame)
{
    // Flips the lowest bit of the checksum, the third byte from the end.
    frame[frame.size() - 3] ^= 0x01;
    return frame;
}

TEST_F(PacketLinkTest, SixBadFramesThenAGoodOneIsAccepted)
{
    // Six refusals stay under maxNaks, which is 7.
    for (int i = 0; i < 6; ++i)
        device.arrive(withBadChecksum(deviceFrame(0x5F, {1, 2, 3, 4})));
    device.arrive(deviceFrame(0x22, {9}));
    ASSERT_TRUE(link.receivePacket(false, 4));
    EXPECT_EQ(link.lastPacketId(), 0x22);
    const auto sent = sentPackets();
    ASSERT_EQ(sent.size(), 7u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(sent[i], (Bytes{0x15, 0x02, 0xFF, 0x00}));
    EXPECT_EQ(sent[6], (Bytes{0x06, 0x02, 0x22, 0x00}));
}

TEST_F(PacketLinkTest, TheSeventhBadFrameRaises)
{
    for (int i = 0; i < 7; ++i)
        device.arrive(withBadChecksum(deviceFrame(0x5F, {1, 2, 3, 4})));
    // Never reached: the seventh bad frame raises first.
    device.arrive(deviceFrame(0x22, {9}));
    try {
        link.receivePacket(false, 4);
        FAIL() << "no error raised";
    } catch (const TrevaskError& e) {
        EXPECT_STREQ(e.what(), "Too Many NAKS in reading from GPS, aborting");
    }
    EXPECT_EQ(out.str(), "Too Many NAKS in reading from GPS, aborting\n");
    EXPECT_EQ(sentPackets().size(), 7u);
}

TEST_F(PacketLinkTest, BadFramesCountPerCall)
{
    // Six bad frames in each of three calls, 18 in all, never raise, because the count restarts
    // with each call.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 6; ++i)
            device.arrive(withBadChecksum(deviceFrame(0x5F, {1})));
        device.arrive(deviceFrame(0x22, {9}));
        ASSERT_TRUE(link.receivePacket(false, 4)) << round;
    }
}

TEST_F(PacketLinkTest, FramesThatDoNotStartCleanlyFailTheCheck)
{
    // The first fails because the sum starts at index 1, the DLE; the other two store fewer than
    // four bytes.
    const Bytes noisy[] = {
        {0x55, 0x10, 0x22, 0x01, 0x09, 0xD5, 0x10, 0x03},  // noise before the DLE
        {0x10, 0x03},                                      // nothing but an end
        {0x00, 0x10, 0x03},                                // too short to hold a checksum
    };
    for (const Bytes& frame : noisy) {
        device.writes.clear();
        device.arrive(frame);
        device.arrive(deviceFrame(0x22, {9}));
        ASSERT_TRUE(link.receivePacket(false, 4));
        const auto sent = sentPackets();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0], (Bytes{0x15, 0x02, 0xFF, 0x00}));
        EXPECT_EQ(sent[1], (Bytes{0x06, 0x02, 0x22, 0x00}));
    }
}

TEST_F(PacketLinkTest, SilenceWithoutResendGivesUpAfterTheTimeoutAndSendsNothing)
{
    // Start points spread over one second show that the whole-second clock keeps the wait above
    // the time-out and under roughly one more second.
    for (uint64_t startMs : {0u, 500u, 999u}) {
        clock.nowMs = startMs;
        ASSERT_FALSE(link.receivePacket(false, 4));
        const uint64_t waited = clock.nowMs - startMs;
        EXPECT_GT(waited, 4000u) << startMs;
        EXPECT_LE(waited, 5010u) << startMs;
        EXPECT_TRUE(device.writes.empty());
    }
}

TEST_F(PacketLinkTest, SilenceWithResendRepeatsTheLastPacketThreeTimes)
{
    send({0x0A, 0x02, 0x3F, 0x00}, "Get Map flash");
    link.setVerbose(true);
    // Three re-sends at two to three seconds apart, then false at the fourth time-out, so the
    // clock ends between 8000 and 12010 ms.
    ASSERT_FALSE(link.receivePacket(true, 2));
    const auto sent = sentPackets();
    ASSERT_EQ(sent.size(), 4u);
    for (const auto& packet : sent)
        EXPECT_EQ(packet, (Bytes{0x0A, 0x02, 0x3F, 0x00}));
    EXPECT_EQ(out.str(), "Re-send\nRe-send\nRe-send\n");
    EXPECT_GT(clock.nowMs, 4u * 2000u);
    EXPECT_LE(clock.nowMs, 4u * 3000u + 10u);
}

TEST_F(PacketLinkTest, AReplyAfterAResendIsTaken)
{
    send({0x0A, 0x02, 0x3F, 0x00});
    // Arrives at 7000 ms, after the first re-send and before a second time-out ends.
    device.arriveAt(7000, deviceFrame(0x5F, {1, 0, 2, 0, 3, 0, 0, 0}));
    ASSERT_TRUE(link.receivePacket(true, 3));
    EXPECT_EQ(link.lastPacketId(), 0x5F);
    EXPECT_EQ(sentPackets().size(), 3u) << "packet, one re-send, acknowledgement";
}

// A garbled reply is refused once; the re-sends after it repeat the packet
// waiting for its answer, never the refusal, which would only refuse the
// receiver's next frame in turn.
TEST_F(PacketLinkTest, TheResendAfterABadFrameRepeatsThePacketNotTheNak)
{
    send({0x0A, 0x02, 0x3F, 0x00});
    device.arrive(withBadChecksum(deviceFrame(0x5F, {1})));
    // The NAK starts a new frame, so three re-sends follow it: the packet, the NAK and three
    // repeats make five.
    ASSERT_FALSE(link.receivePacket(true, 1));
    const auto sent = sentPackets();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[1], (Bytes{0x15, 0x02, 0xFF, 0x00}));
    for (size_t i = 2; i < sent.size(); ++i)
        EXPECT_EQ(sent[i], (Bytes{0x0A, 0x02, 0x3F, 0x00})) << i;
}

TEST_F(PacketLinkTest, AcknowledgementsAreNeverResent)
{
    send({0x0A, 0x02, 0x3F, 0x00});
    device.arrive(deviceFrame(0x22, {}));
    // The first call re-sends nothing because the frame is already waiting; the second call's
    // three re-sends repeat the packet, not the ACK.
    ASSERT_TRUE(link.receivePacket(true, 1));
    ASSERT_FALSE(link.receivePacket(true, 1));
    const auto sent = sentPackets();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[1], (Bytes{0x06, 0x02, 0x22, 0x00}));
    for (size_t i = 2; i < sent.size(); ++i)
        EXPECT_EQ(sent[i], (Bytes{0x0A, 0x02, 0x3F, 0x00})) << i;
}

TEST_F(PacketLinkTest, EveryArrivingByteRestartsTheTimeout)
{
    const Bytes frame = deviceFrame(0x22, {1, 2, 3});
    for (size_t i = 0; i < frame.size(); ++i)
        device.arriveAt(3000 * (i + 1), {frame[i]});
    ASSERT_TRUE(link.receivePacket(false, 4));
    EXPECT_GE(clock.nowMs, 3000u * frame.size());
}

TEST_F(PacketLinkTest, AnOverlongFrameIsGivenUpAndItsRestReadAsTheNextFrame)
{
    Bytes longFrame{0x10, 0x22, 0xFF};
    // 532 bytes with no DLE before the end: 521 are stored and the last 11 (nine 0x55, DLE, ETX)
    // stay on the port.
    longFrame.resize(530, 0x55);
    longFrame.push_back(0x10);
    longFrame.push_back(0x03);
    device.arrive(longFrame);
    EXPECT_FALSE(link.receivePacket(false, 4));
    EXPECT_EQ(out.str(), "GPS communication protocol error length:521\n");
    EXPECT_TRUE(device.writes.empty());

    device.arrive(deviceFrame(0x22, {9}));
    ASSERT_TRUE(link.receivePacket(false, 4)) << "the rest fails its check, then the good frame";
    EXPECT_EQ(sentPackets().front(), (Bytes{0x15, 0x02, 0xFF, 0x00}));
}

}  // namespace
