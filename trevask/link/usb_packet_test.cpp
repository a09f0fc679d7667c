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

// However the transfers cut the stream, the same packets come out; a header
// that claims more than any packet holds makes the reader give up, not wait.
TEST(UsbPacketReader, CutsTheStreamIntoPacketsWhateverTheTransfers)
{
    const UsbPacket first{20, 0xFF, Bytes(300, 7)};
    const UsbPacket second{0, 6, {1, 2, 3, 4}};
    Bytes stream = encodeUsbPacket(first);
    const Bytes tail = encodeUsbPacket(second);
    stream.insert(stream.end(), tail.begin(), tail.end());

    for (const size_t piece : {size_t{1}, size_t{11}, size_t{12}, size_t{64}, stream.size()}) {
        UsbPacketReader reader;
        std::vector<UsbPacket> got;
        for (size_t at = 0; at < stream.size(); at += piece) {
            reader.append(stream.data() + at, std::min(piece, stream.size() - at));
            while (std::optional<UsbPacket> p = reader.next())
                got.push_back(*p);
        }
        ASSERT_EQ(got.size(), 2u) << piece;
        EXPECT_EQ(got[0].type, 20);
        EXPECT_EQ(got[0].id, 0xFF);
        EXPECT_EQ(got[0].data, first.data);
        EXPECT_EQ(got[1].type, 0);
        EXPECT_EQ(got[1].id, 6);
        EXPECT_EQ(got[1].data, second.data);
        EXPECT_EQ(reader.pendingBytes(), 0u);
    }

    UsbPacketReader reader;
    const Bytes garbage{20, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
    reader.append(garbage.data(), garbage.size());
    EXPECT_FALSE(reader.next());
    EXPECT_TRUE(reader.malformed());
    reader.reset();
    const Bytes good = encodeUsbPacket(second);
    reader.append(good.data(), good.size());
    EXPECT_TRUE(reader.next());
}

}  // namespace
