// The serial link as a transport: a packet handed out as data before its
// deadline, acknowledged; a wait for data that ends the moment bytes come.
// Its sends are shown through ReceiverLink (receiver_link_test.cpp).
#include <gtest/gtest.h>

#include "trevask/link/serial_transport.h"
#include "trevask/link/testing/link_test_rig.h"

namespace {

TEST(SerialTransport, HandsOutAPacketAsDataBeforeItsDeadline)
{
    FakeLine line;
    SerialTransport transport(line.opener, line.console, line.clock);
    ASSERT_TRUE(transport.open("COM1"));
    line.device.arriveAt(1500, deviceFrame(0x5F, {7, 0, 16, 0}));

    EXPECT_FALSE(transport.receive(1000));
    EXPECT_EQ(line.clock.nowMs, 1000u) << "nothing before the deadline";
    EXPECT_TRUE(transport.waitForData(5000));
    EXPECT_EQ(line.clock.nowMs, 1500u) << "the wait ends the moment bytes come";
    EXPECT_TRUE(line.device.writes.empty()) << "waiting takes nothing";

    const auto packet = transport.receive(5000);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->id, 0x5F);
    EXPECT_EQ(packet->size, 4u);
    ASSERT_GE(packet->data.size(), TransportPacket::minimumDataBytes);
    EXPECT_EQ(Bytes(packet->data.begin(), packet->data.begin() + 6), (Bytes{7, 0, 16, 0, 0, 0}))
        << "its data, then zeros";
    EXPECT_EQ(line.sentPackets(), (std::vector<Bytes>{{0x06, 0x02, 0x5F, 0x00}})) << "acknowledged";
    ASSERT_NE(transport.speedControl(), nullptr);
    EXPECT_EQ(transport.speedControl()->speed(), 9600u);
}

// A drain takes what comes until the line has been quiet for the time asked.
TEST(SerialTransport, ADrainEndsOnAQuietLine)
{
    FakeLine line;
    SerialTransport transport(line.opener, line.console, line.clock);
    ASSERT_TRUE(transport.open("COM1"));
    line.device.arriveAt(30, deviceFrame(0x22, {1}));
    line.device.arriveAt(90, deviceFrame(0x23, {2}));
    transport.drain(100, 10000);
    EXPECT_EQ(line.device.unread(), 0u);
    EXPECT_EQ(line.clock.nowMs, 190u);
    EXPECT_EQ(line.sentPackets().size(), 2u) << "both acknowledged";
}

}  // namespace
