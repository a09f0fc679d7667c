// The receiver link's transport over USB, against gpsim's receiver model on
// a simulated bus and the virtual clock.
#include <gtest/gtest.h>
#include <sstream>

#include "trevask/core/errors.h"
#include "trevask/link/testing/simulated_usb.h"
#include "trevask/link/usb_link_transport.h"

namespace {

using Bytes = std::vector<uint8_t>;

ReceiverConfig slowEraser()
{
    ReceiverConfig config;
    config.eraseDelayMs = 1500;
    return config;
}

// A request is written (Accepted, no acknowledgement to wait for) and its
// reply received by a deadline; a receiver busy erasing is waited for until
// it speaks, and what it says then is the next packet; a drain ends once the
// line is quiet; waits end at their deadlines in virtual time.
TEST(UsbLinkTransport, SendsReceivesWaitsAndDrains)
{
    VirtualClock clock;
    SimulatedUsb usb(clock, slowEraser());
    std::ostringstream out;
    Console console(out);
    UsbStatus status = UsbStatus::Other;
    std::unique_ptr<UsbLinkTransport> link =
        openUsbReceiver(usb, usb.receivers().front(), console, clock, 5000, status);
    ASSERT_NE(link, nullptr) << usbStatusText(status);
    EXPECT_EQ(link->unitId(), ReceiverConfig{}.unitId);
    EXPECT_EQ(link->speedControl(), nullptr);

    link->setVerbose(true);
    const uint8_t productRequest[] = {0xFE, 0x00};
    EXPECT_EQ(link->send(productRequest, sizeof productRequest, "Product request", {}), Delivery::Accepted);
    EXPECT_EQ(out.str(), "Product request\n");
    std::optional<TransportPacket> reply = link->receive(clock.nowMs + 3000);
    ASSERT_TRUE(reply) << usb.log();
    EXPECT_EQ(reply->id, 0xFF);
    EXPECT_GE(reply->data.size(), TransportPacket::minimumDataBytes);
    EXPECT_EQ(reply->data[0], 0x9B) << "product 411, little-endian";
    // The capabilities follow the product data; a drain takes them.
    link->drain(100, clock.nowMs + 2000);
    const uint64_t quietFrom = clock.nowMs;
    EXPECT_FALSE(link->receive(clock.nowMs + 700));
    EXPECT_EQ(clock.nowMs - quietFrom, 700u);

    const uint8_t erase[] = {0x4B, 0x02, 0x0A, 0x00};
    EXPECT_EQ(link->send(erase, sizeof erase, "Erase", {}), Delivery::Accepted);
    const uint64_t erasedFrom = clock.nowMs;
    EXPECT_FALSE(link->waitForData(clock.nowMs + 1000));
    ASSERT_TRUE(link->waitForData(clock.nowMs + 60000));
    EXPECT_GE(clock.nowMs - erasedFrom, 1500u);
    std::optional<TransportPacket> done = link->receive(clock.nowMs);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->id, 0x4A);
    EXPECT_TRUE(usb.receiver().model().flash().writtenRanges().empty());

    link->close();
    EXPECT_EQ(link->send(productRequest, sizeof productRequest, "Product request", {}), Delivery::NoAnswer);
    EXPECT_EQ(usb.closes(), 1);
}

// Packets that do not belong are dropped and said in -v: an undocumented
// id, and a packet whose header claims more than came, which is never read
// past into the next reply. A packet of whole endpoint packets goes out with
// its zero-length end.
TEST(UsbLinkTransport, PacketsThatDoNotBelongAreDroppedAndSaid)
{
    VirtualClock clock;
    std::ostringstream out;
    Console console(out);
    UsbFaultPlan faults;
    faults.strayBeforeId = 0xFF;
    faults.misframedReply = 2;
    SimulatedUsb usb(clock, {}, {}, faults);
    UsbStatus status = UsbStatus::Other;
    std::unique_ptr<UsbLinkTransport> link =
        openUsbReceiver(usb, usb.receivers().front(), console, clock, 5000, status);
    ASSERT_NE(link, nullptr) << usbStatusText(status);
    link->setVerbose(true);

    const uint8_t productRequest[] = {0xFE, 0x00};
    ASSERT_EQ(link->send(productRequest, sizeof productRequest, "Product request", {}), Delivery::Accepted);
    std::optional<TransportPacket> reply = link->receive(clock.nowMs + 3000);
    ASSERT_TRUE(reply) << usb.log();
    EXPECT_EQ(reply->id, 0xFF);
    EXPECT_EQ(out.str(), "Product request\nUSB packet type 20 id 291 dropped: the protocol has no such packet\n");
    link->drain(100, clock.nowMs + 2000);

    // The second reply's product data claims 40 bytes more than it has: it
    // and the capabilities it swallowed are dropped at the reply's end.
    out.str("");
    ASSERT_EQ(link->send(productRequest, sizeof productRequest, "Product request", {}), Delivery::Accepted);
    EXPECT_FALSE(link->receive(clock.nowMs + 3000)) << usb.log();
    EXPECT_EQ(out.str(), "Product request\nUSB packet type 20 id 255 dropped: its header says 104 data bytes, 100 "
                         "came\n");
    out.str("");
    ASSERT_EQ(link->send(productRequest, sizeof productRequest, "Product request", {}), Delivery::Accepted);
    reply = link->receive(clock.nowMs + 3000);
    ASSERT_TRUE(reply) << usb.log();
    EXPECT_EQ(reply->id, 0xFF);
    EXPECT_EQ(reply->size, 64u);

    // 12 + 52 bytes: one whole endpoint packet, then the zero-length end.
    Bytes whole{0x1C, 52};
    whole.resize(54, 0x33);
    const int before = usb.transfers();
    ASSERT_EQ(link->send(whole.data(), whole.size(), "Whole", {}), Delivery::Accepted);
    EXPECT_EQ(usb.transfers() - before, 2);
    ASSERT_FALSE(usb.receiver().hostPackets().empty());
    EXPECT_EQ(usb.receiver().hostPackets().back(), (std::pair<uint8_t, uint16_t>{20, 0x1C}));
    link->send(productRequest, sizeof productRequest, "Product request", {});
    EXPECT_EQ(usb.receiver().missingZeroLengths(), 0);
}

// An unplugged receiver is raised, for the job to say; a refused open and a
// receiver that never starts its session give their status.
TEST(UsbLinkTransport, AnUnpluggedReceiverIsRaised)
{
    VirtualClock clock;
    std::ostringstream out;
    Console console(out);
    SimulatedUsb usb(clock, {}, {}, {}, UsbFault::Unplug, 5);
    UsbStatus status = UsbStatus::Other;
    std::unique_ptr<UsbLinkTransport> link =
        openUsbReceiver(usb, usb.receivers().front(), console, clock, 5000, status);
    ASSERT_NE(link, nullptr);
    try {
        const uint8_t productRequest[] = {0xFE, 0x00};
        link->send(productRequest, sizeof productRequest, "Product request", {});
        link->receive(clock.nowMs + 3000);
        FAIL() << "the unplugged receiver answered";
    } catch (const ReceiverDisconnectedError& e) {
        EXPECT_STREQ(e.what(), "The receiver was disconnected");
        EXPECT_FALSE(e.shown()) << "said where the job ends, after the line it cut";
    }
    EXPECT_EQ(out.str(), "");

    SimulatedUsb refusing(clock);
    refusing.failOpens(UsbStatus::Access);
    EXPECT_EQ(openUsbReceiver(refusing, {1, 5}, console, clock, 5000, status), nullptr);
    EXPECT_EQ(status, UsbStatus::Access);

    SimulatedUsb silent(clock, {}, {}, UsbFaultPlan{true, false, 0});
    const uint64_t start = clock.nowMs;
    EXPECT_EQ(openUsbReceiver(silent, {1, 5}, console, clock, 5000, status), nullptr);
    EXPECT_EQ(status, UsbStatus::Timeout);
    EXPECT_EQ(clock.nowMs - start, 5000u);
}

// A write the bus times out with nothing moved never reached the receiver:
// the packet goes again, and is answered once.
TEST(UsbLinkTransport, AWriteThatMovedNothingGoesAgain)
{
    VirtualClock probeClock;
    SimulatedUsb probe(probeClock);
    std::ostringstream out;
    Console console(out);
    UsbStatus status = UsbStatus::Other;
    ASSERT_NE(openUsbReceiver(probe, probe.receivers().front(), console, probeClock, 5000, status), nullptr);
    const int requestWrite = probe.transfers() + 1;

    VirtualClock clock;
    SimulatedUsb usb(clock, {}, {}, {}, UsbFault::Drop, requestWrite);
    std::unique_ptr<UsbLinkTransport> link =
        openUsbReceiver(usb, usb.receivers().front(), console, clock, 5000, status);
    ASSERT_NE(link, nullptr);
    link->setVerbose(true);
    const uint8_t productRequest[] = {0xFE, 0x00};
    EXPECT_EQ(link->send(productRequest, sizeof productRequest, "Product request", SendRule{3, 4}),
              Delivery::Accepted);
    EXPECT_TRUE(usb.faultReached());
    EXPECT_EQ(link->lastSends(), 1) << "the write that reached the receiver";
    EXPECT_EQ(out.str(), "Product request\nRe-send\n");
    std::optional<TransportPacket> reply = link->receive(clock.nowMs + 3000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, 0xFF);
    link->drain(100, clock.nowMs + 2000);
    EXPECT_FALSE(link->receive(clock.nowMs + 500)) << "answered once";
}

}  // namespace
