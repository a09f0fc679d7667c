#include <gtest/gtest.h>

#include "trevask/link/usb_packet.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The header's layout: type, 3 reserved, id (16 bits), 2 reserved, size (32
// bits), little-endian, then the data.
TEST(UsbPacket, EncodesTheTwelveByteHeader)
{
    EXPECT_EQ(encodeUsbPacket({0, 5, {}}), (Bytes{0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(encodeUsbPacket({20, 0x1234, {0xAA, 0x10, 0x03}}),
              (Bytes{20, 0, 0, 0, 0x34, 0x12, 0, 0, 3, 0, 0, 0, 0xAA, 0x10, 0x03}));
}

struct Cut {
    const char* what;
    std::vector<Bytes> transfers;  // as they came, an empty one ending the reply
    std::vector<uint16_t> ids;     // the packets taken, in order
    size_t problems;               // the packets dropped
};

Bytes packetOf(uint16_t id, size_t dataBytes)
{
    return encodeUsbPacket({20, id, Bytes(dataBytes, static_cast<uint8_t>(id))});
}

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes part(const Bytes& bytes, size_t from, size_t to)
{
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// A bulk reply's transfers cut into packets: one a transfer; long ones put
// together from their headers; packets of whole endpoint packets run on in
// one transfer when their zero-length end did not come; a packet whose size
// disagrees with where its transfer ended is dropped with the rest of that
// transfer, and one still short of its bytes when the reply ends is dropped.
TEST(UsbTransferReader, CutsTransfersAsTheBusDeliversThem)
{
    const Bytes small = packetOf(0x10, 8);     // 20 bytes
    const Bytes exact = packetOf(0x20, 52);    // 64 bytes
    const Bytes exact4 = packetOf(0x30, 244);  // 256 bytes
    const Bytes large = packetOf(0x40, 255);   // 267 bytes
    Bytes overclaiming = packetOf(0x50, 8);
    overclaiming[8] = 48;  // claims 48 data bytes, carries 8
    Bytes underclaiming = packetOf(0x60, 30);
    underclaiming[8] = 20;  // claims 20 data bytes, carries 30
    const Bytes garbage{20, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
    const std::vector<Cut> cuts = {
        {"one a transfer", {small, large, exact, {}}, {0x10, 0x40, 0x20}, 0},
        {"split in two transfers",
         {part(large, 0, 63), part(large, 63, 267), part(small, 0, 5), part(small, 5, 20), {}},
         {0x40, 0x10},
         0},
        {"no zero-length end: run on", {joined({exact4, exact, exact4, small}), {}}, {0x30, 0x20, 0x30, 0x10}, 0},
        {"header claims more: dropped at the reply's end", {small, overclaiming, {}}, {0x10}, 1},
        {"header claims more: not read past into the next transfer", {overclaiming, large, small, {}}, {0x10}, 1},
        {"header claims less", {underclaiming, small, {}}, {0x10}, 1},
        {"header claims more than any packet", {garbage, small, {}}, {0x10}, 1},
    };
    for (const Cut& cut : cuts) {
        UsbTransferReader reader(64, true);
        std::vector<UsbPacket> packets;
        std::vector<std::string> problems;
        for (const Bytes& t : cut.transfers) {
            if (t.empty())
                reader.end(problems);
            else
                reader.transfer(t.data(), t.size(), 4096, packets, problems);
        }
        std::vector<uint16_t> ids;
        for (const UsbPacket& p : packets) {
            ids.push_back(p.id);
            EXPECT_EQ(p.data, Bytes(p.data.size(), static_cast<uint8_t>(p.id))) << cut.what;
        }
        EXPECT_EQ(ids, cut.ids) << cut.what;
        EXPECT_EQ(problems.size(), cut.problems) << cut.what;
        EXPECT_EQ(reader.pendingBytes(), 0u) << cut.what;
    }

    // The interrupt pipe has no reply end: a packet must end with its short transfer.
    UsbTransferReader interrupt(64, false);
    std::vector<UsbPacket> packets;
    std::vector<std::string> problems;
    interrupt.transfer(overclaiming.data(), overclaiming.size(), 4096, packets, problems);
    interrupt.transfer(small.data(), small.size(), 4096, packets, problems);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].id, 0x10);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "USB packet type 20 id 80 dropped: its header says 48 data bytes, 8 came");
}

// Only the packets the protocol has are taken.
TEST(UsbPacket, UndocumentedPacketsAreKnownAsSuch)
{
    EXPECT_TRUE(isDocumentedUsbPacket({0, 2, {}}));
    EXPECT_TRUE(isDocumentedUsbPacket({0, 6, {}}));
    EXPECT_TRUE(isDocumentedUsbPacket({20, 0x5F, {}}));
    EXPECT_FALSE(isDocumentedUsbPacket({0, 7, {}}));
    EXPECT_FALSE(isDocumentedUsbPacket({20, 0x0123, {}}));
    EXPECT_FALSE(isDocumentedUsbPacket({21, 0x10, {}}));
}

}  // namespace
