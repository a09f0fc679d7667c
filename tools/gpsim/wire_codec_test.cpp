/*
 * Checks the wire codec against fixed frames and through its decoder. encode must give exactly the
 * listed bytes for each packet. A Decoder fed one byte at a time must give back every packet, skip
 * bytes that lie outside frames, flag a frame whose checksum or size byte disagrees, and recover
 * after an overlong frame. decodeAll is the shared driver that turns a byte stream into the frames
 * the decoder completes.
 */
#include <gtest/gtest.h>

#include "tools/gpsim/wire_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(WireEncode, FramesFromTheWireTables)
{
    // Each case pairs a packet with the exact bytes encode must produce; a failure names the
    // packet by its id.
    const struct {
        wire::Packet packet;
        Bytes frame;
    } cases[] = {
        {{0x06, {0xFF, 0x00}}, {0x10, 0x06, 0x02, 0xFF, 0x00, 0xF9, 0x10, 0x03}},
        {{0x0A, {0x00, 0x00}}, {0x10, 0x0A, 0x02, 0x00, 0x00, 0xF4, 0x10, 0x03}},
        {{0x30, {0x10, 0x10, 0x00, 0x00}}, {0x10, 0x30, 0x04, 0x10, 0x10, 0x10, 0x10, 0x00, 0x00, 0xAC, 0x10, 0x03}},
        {{0x10, {}}, {0x10, 0x10, 0x10, 0x00, 0xF0, 0x10, 0x03}},
        {{0xF0, {}}, {0x10, 0xF0, 0x00, 0x10, 0x10, 0x10, 0x03}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wire::encode(c.packet), c.frame) << int(c.packet.id);
}

// Feeds the bytes one at a time and keeps each frame the decoder reports as complete. Bytes that
// complete no frame give nothing, so a stream with noise or a cut-off frame yields only its whole
// frames.
std::vector<wire::Frame> decodeAll(wire::Decoder& decoder, const Bytes& bytes)
{
    std::vector<wire::Frame> frames;
    for (uint8_t b : bytes)
        if (auto f = decoder.feed(b))
            frames.push_back(*f);
    return frames;
}

TEST(WireDecoder, RoundTripsEveryByteValue)
{
    // One decoder serves all 256 packets, so after each frame it must be ready for the next one
    // with no state left over.
    wire::Decoder decoder;
    for (int id = 0; id < 256; ++id) {
        wire::Packet p{static_cast<uint8_t>(id), {}};
        // Each packet gets 255 data bytes from (i * 31 + id) & 0xFF. Because 31 is odd, the 255
        // values within one packet are all distinct, and the outer loop puts every value in the id
        // byte.
        for (int i = 0; i < 255; ++i)
            p.data.push_back(static_cast<uint8_t>((i * 31 + id) & 0xFF));
        const auto frames = decodeAll(decoder, wire::encode(p));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_TRUE(frames[0].good);
        EXPECT_EQ(frames[0].packet.id, p.id);
        EXPECT_EQ(frames[0].packet.data, p.data);
    }
}

TEST(WireDecoder, SkipsNoiseAndResynchronises)
{
    wire::Decoder decoder;
    // Three bytes of noise, then a frame cut off before its end, then a whole frame: only the last
    // one may come out.
    Bytes stream{0x55, 0xAA, 0x03};
    const Bytes broken{0x10, 0x0A, 0x02, 0x00};  // cut off before its end
    stream.insert(stream.end(), broken.begin(), broken.end());
    const Bytes good = wire::encode({0x0A, {0x3A, 0x00}});
    stream.insert(stream.end(), good.begin(), good.end());
    const auto frames = decodeAll(decoder, stream);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].good);
    EXPECT_EQ(frames[0].packet.data, (Bytes{0x3A, 0x00}));
    // More than the three noise bytes must be counted, so at least one byte of the cut-off frame
    // is counted as discarded too.
    EXPECT_GT(decoder.discarded(), 3u);
}

TEST(WireDecoder, TellsBadChecksumsFromSizeMismatches)
{
    wire::Decoder decoder;
    // The second argument to encode gives a frame that the decoder still delimits but reports as
    // not good.
    const auto corrupt = decodeAll(decoder, wire::encode({0x0A, {0x00, 0x00}}, 1));
    ASSERT_EQ(corrupt.size(), 1u);
    EXPECT_FALSE(corrupt[0].good);

    // Size byte says 3, two data bytes follow; checksum matches the bytes.
    const Bytes lying{0x10, 0x0A, 0x03, 0x00, 0x00, 0xF3, 0x10, 0x03};
    // This is the same decoder as above, so the bad frame must not leave it stuck.
    const auto frames = decodeAll(decoder, lying);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].good);
    EXPECT_FALSE(frames[0].sizeMatches);
}

TEST(WireDecoder, DropsFramesLongerThanTheProtocolAllows)
{
    wire::Decoder decoder;
    // A frame start, 600 filler bytes and a frame end, then a whole frame. Whatever the decoder
    // makes of the long one, the last frame out must be the good packet.
    Bytes stream{0x10};
    stream.insert(stream.end(), 600, 0x55);
    stream.push_back(0x10);
    stream.push_back(0x03);
    const Bytes good = wire::encode({0x06, {0x0A, 0x00}});
    stream.insert(stream.end(), good.begin(), good.end());
    const auto frames = decodeAll(decoder, stream);
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(frames.back().good);
    EXPECT_EQ(frames.back().packet.id, 0x06);
}

}  // namespace
