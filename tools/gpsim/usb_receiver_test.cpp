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

UsbReceiver receiverWith(UsbFaultPlan faults = {})
{
    ReceiverConfig config;
    config.unitId = 0x11223344;
    return UsbReceiver(config, {}, faults, [](const std::string&) {});
}

// The session starts on the interrupt endpoint; a request's reply is
// announced there (Data Available) and read from the bulk endpoint, one
// packet a transfer, with an empty transfer after one that filled the
// host's buffer exactly.
TEST(UsbReceiver, StartsTheSessionAndAnnouncesEachReply)
{
    UsbReceiver r = receiverWith();
    EXPECT_FALSE(r.takeInterrupt(0));
    const Bytes start = hostPacket(0, 5, {});
    r.hostWrote(start.data(), start.size(), 0);
    EXPECT_EQ(r.takeInterrupt(0), (Bytes{0, 0, 0, 0, 6, 0, 0, 0, 4, 0, 0, 0, 0x44, 0x33, 0x22, 0x11}));

    const Bytes product = hostPacket(20, 0xFE, {});
    r.hostWrote(product.data(), product.size(), 1);
    EXPECT_EQ(r.takeInterrupt(1), (Bytes{0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(r.takeInterrupt(1)) << "announced once until the host reads";
    const std::optional<Bytes> data = r.takeBulk(4096, 1);
    ASSERT_TRUE(data);
    EXPECT_EQ((*data)[0], 20);
    EXPECT_EQ((*data)[4], 0xFF);
    EXPECT_EQ(data->size(), 12u + (*data)[8]);

    // The capabilities follow (24 data bytes), announced again; a buffer they
    // fill exactly is followed by the empty transfer that ends them.
    ASSERT_TRUE(r.takeInterrupt(1));
    const std::optional<Bytes> capabilities = r.takeBulk(12 + 24, 1);
    ASSERT_TRUE(capabilities);
    EXPECT_EQ((*capabilities)[4], 0xFD);
    EXPECT_EQ((*capabilities)[8], 24);
    EXPECT_EQ(r.takeBulk(4096, 1), Bytes{});
    EXPECT_FALSE(r.takeBulk(4096, 1));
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
