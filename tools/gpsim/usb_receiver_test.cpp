#include <gtest/gtest.h>

#include "tools/gpsim/usb_receiver.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A packet as the host writes it: type, 3 reserved, id (16 bits), 2
// reserved, size (32 bits), data; written out byte by byte here.
Bytes hostPacket(uint8_t type, uint8_t id, const Bytes& data)
{
    Bytes bytes{type, 0, 0, 0, id, 0, 0, 0, static_cast<uint8_t>(data.size()), 0, 0, 0};
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

UsbReceiver receiverWith(UsbFaultPlan faults = {}, UsbSending way = UsbSending::Announced)
{
    ReceiverConfig config;
    config.unitId = 0x11223344;
    return UsbReceiver(
        config, {}, faults, [](const std::string&) {}, way);
}

const Bytes announcement{0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};

// What a pipe gives, transfer by transfer, until it has nothing: the packet
// id of each transfer that starts with a header, its length, or "end" for an
// empty one.
std::vector<std::string> drainPipe(UsbReceiver& r, bool interrupt, uint64_t nowMs)
{
    std::vector<std::string> got;
    for (;;) {
        std::optional<Bytes> t = interrupt ? r.takeInterrupt(nowMs) : r.takeBulk(4096, nowMs);
        if (!t)
            return got;
        if (t->empty())
            got.push_back("end");
        else if (*t == announcement)
            got.push_back("announce");
        else
            got.push_back(std::to_string(t->size()));
    }
}

// The session starts on the interrupt pipe; a product request's reply (the
// product data, then the capabilities) goes out in each way of sending.
TEST(UsbReceiver, SendsRepliesInEachWay)
{
    struct Case {
        UsbSending way;
        std::vector<std::string> interrupt;
        std::vector<std::string> bulk;  // read after the interrupt pipe
    };
    // Product data: 76 bytes (one endpoint packet and a short one);
    // capabilities: 12 + 24 = 36 bytes.
    const std::vector<Case> cases = {
        {UsbSending::Announced, {"announce"}, {"76", "36", "end"}},
        {UsbSending::AnnouncedEach, {"announce", "announce"}, {"76", "end", "36", "end"}},
        {UsbSending::InterruptOnly, {"76", "36"}, {}},
        {UsbSending::Split, {"announce"}, {"38", "38", "18", "18", "end"}},
    };
    for (const Case& c : cases) {
        UsbReceiver r = receiverWith({}, c.way);
        EXPECT_FALSE(r.takeInterrupt(0));
        const Bytes start = hostPacket(0, 5, {});
        r.hostWrote(start.data(), start.size(), 0);
        EXPECT_EQ(r.takeInterrupt(0), (Bytes{0, 0, 0, 0, 6, 0, 0, 0, 4, 0, 0, 0, 0x44, 0x33, 0x22, 0x11}));

        const Bytes product = hostPacket(20, 0xFE, {});
        r.hostWrote(product.data(), product.size(), 1);
        EXPECT_EQ(drainPipe(r, true, 1), c.interrupt) << usbSendingName(c.way);
        EXPECT_EQ(drainPipe(r, false, 1), c.bulk) << usbSendingName(c.way);
    }
}

// A transfer takes bus packets until a short one or a full buffer; a packet
// of whole endpoint packets has its zero-length end, both ways.
TEST(UsbReceiver, TransfersEndAsOnTheBus)
{
    UsbReceiver r = receiverWith();
    const Bytes product = hostPacket(20, 0xFE, {});
    r.hostWrote(product.data(), product.size(), 0);
    ASSERT_TRUE(r.takeInterrupt(0));
    EXPECT_EQ(r.takeBulk(64, 0)->size(), 64u) << "a full buffer ends the transfer";
    EXPECT_EQ(r.takeBulk(4096, 0)->size(), 12u);

    // From the host: a packet of 64 bytes without its zero-length end is seen.
    const Bytes whole = hostPacket(20, 0x0A, Bytes(52, 0));
    r.hostWrote(whole.data(), whole.size(), 0);
    r.hostWrote(whole.data(), 0, 0);
    EXPECT_EQ(r.missingZeroLengths(), 0);
    r.hostWrote(whole.data(), whole.size(), 0);
    r.hostWrote(product.data(), product.size(), 0);
    EXPECT_EQ(r.missingZeroLengths(), 1);
}

// Faults: a session never started, a silent interrupt endpoint, replies late
// by a set time, and a receiver that stops for a while.
TEST(UsbReceiver, FaultsHoldBackWhatTheHostWaitsFor)
{
    const Bytes start = hostPacket(0, 5, {});
    const Bytes product = hostPacket(20, 0xFE, {});
    {
        UsbReceiver r = receiverWith({true, false, 0});
        r.hostWrote(start.data(), start.size(), 0);
        EXPECT_FALSE(r.takeInterrupt(10000));
    }
    {
        UsbReceiver r = receiverWith({false, true, 0});
        r.hostWrote(start.data(), start.size(), 0);
        r.hostWrote(product.data(), product.size(), 0);
        EXPECT_FALSE(r.takeInterrupt(10000));
        EXPECT_TRUE(r.takeBulk(4096, 10000)) << "the bulk endpoint still has the reply";
    }
    {
        UsbReceiver r = receiverWith({false, false, 500});
        r.hostWrote(product.data(), product.size(), 100);
        EXPECT_FALSE(r.takeInterrupt(599));
        EXPECT_EQ(r.nextEventMs(), 600u);
        EXPECT_TRUE(r.takeInterrupt(600));
    }
    {
        UsbReceiver r = receiverWith();
        r.hostWrote(product.data(), product.size(), 0);
        r.delayEverything(3000, 0);
        EXPECT_FALSE(r.takeInterrupt(2999));
        EXPECT_TRUE(r.takeInterrupt(3000));
        r.hostGone();
        EXPECT_FALSE(r.takeBulk(4096, 3000)) << "nothing is left for the next host";
    }
}

}  // namespace
