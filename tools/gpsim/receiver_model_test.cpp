#include "receiver_model.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Drives the model as a host would and decodes what it sends back.
struct ModelRig {
    explicit ModelRig(ReceiverConfig config = {}, FaultPlan faults = {})
        : model(std::move(config), faults, [this](const std::string& line) { log.push_back(line); })
    {
    }

    std::vector<wire::Frame> exchange(const wire::Packet& packet, uint32_t hostSpeed = 9600)
    {
        return exchangeRaw(wire::encode(packet), hostSpeed);
    }
    std::vector<wire::Frame> exchangeRaw(const Bytes& bytes, uint32_t hostSpeed = 9600)
    {
        model.receive(bytes.data(), bytes.size(), hostSpeed, now);
        std::vector<wire::Frame> frames;
        for (const Transmission& t : model.takeDue(now)) {
            speeds.push_back(t.lineSpeed);
            raw.insert(raw.end(), t.bytes.begin(), t.bytes.end());
            for (uint8_t b : t.bytes)
                if (auto f = hostDecoder.feed(b))
                    frames.push_back(*f);
        }
        return frames;
    }
    static std::vector<uint8_t> ids(const std::vector<wire::Frame>& frames)
    {
        std::vector<uint8_t> result;
        for (const auto& f : frames)
            result.push_back(f.packet.id);
        return result;
    }
    bool logged(const std::string& text) const
    {
        for (const auto& line : log)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    uint64_t now = 1000;
    std::vector<std::string> log;
    SimulatedReceiver model;
    wire::Decoder hostDecoder;
    std::vector<uint32_t> speeds;
    Bytes raw;
};

const wire::Packet productRequest{0xFE, {0x00}};
wire::Packet command(uint8_t number)
{
    return {0x0A, {number, 0x00}};
}

TEST(SimulatedReceiver, AnswersTheProductRequestWithDataAndCapabilities)
{
    for (bool mapSupport : {true, false}) {
        ReceiverConfig config;
        config.description = "Test Receiver";
        config.mapSupport = mapSupport;
        ModelRig rig(config);
        const auto frames = rig.exchange(productRequest);
        ASSERT_EQ(ModelRig::ids(frames), (Bytes{0x06, 0xFF, 0xFD}));
        EXPECT_EQ(frames[0].packet.data, (Bytes{0xFE, 0x00}));
        const Bytes& product = frames[1].packet.data;
        EXPECT_EQ(std::string(product.begin() + 4, product.begin() + 17), "Test Receiver");
        EXPECT_EQ(product[17], 0);
        const Bytes& caps = frames[2].packet.data;
        ASSERT_EQ(caps.size() % 3, 0u);
        bool a900 = false;
        for (size_t i = 0; i < caps.size(); i += 3)
            a900 |= caps[i] == 'A' && caps[i + 1] == 0x84 && caps[i + 2] == 0x03;
        EXPECT_EQ(a900, mapSupport);
    }
}

TEST(SimulatedReceiver, OptionalRepliesCanBeLeftOut)
{
    ReceiverConfig config;
    config.sendCapabilities = false;
    config.answerSpeedQuery = false;
    config.deviceText = "Hello";
    ModelRig rig(config);
    const auto identify = rig.exchange(productRequest);
    ASSERT_EQ(ModelRig::ids(identify), (Bytes{0x06, 0xFF, 0x6D}));
    EXPECT_EQ(identify[2].packet.data, (Bytes{'H', 'e', 'l', 'l', 'o', 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ModelRig::ids(rig.exchange(command(0x39))), (Bytes{0x06}));
}

TEST(SimulatedReceiver, CommandReplies)
{
    ReceiverConfig config;
    config.memoryRegion = 7;
    config.maxMaps = 16;
    config.availableMemory = 0x00600000;
    config.offeredSpeeds = {57600, 9600};
    ModelRig rig(config);
    const auto memory = rig.exchange(command(0x3F));
    ASSERT_EQ(ModelRig::ids(memory), (Bytes{0x06, 0x5F}));
    EXPECT_EQ(memory[1].packet.data, (Bytes{7, 0, 16, 0, 0x00, 0x00, 0x60, 0x00}));
    const auto speeds = rig.exchange(command(0x39));
    ASSERT_EQ(ModelRig::ids(speeds), (Bytes{0x06, 0xFC}));
    EXPECT_EQ(speeds[1].packet.data, (Bytes{0x00, 0xE1, 0x00, 0x00, 0x80, 0x25, 0x00, 0x00}));
    EXPECT_EQ(ModelRig::ids(rig.exchange(command(0x05))), (Bytes{0x06, 0x0E}));
    const auto unit = rig.exchange(command(0x0E));
    ASSERT_EQ(ModelRig::ids(unit), (Bytes{0x06, 0x26}));
    EXPECT_EQ(unit[1].packet.data, (Bytes{0x14, 0x6A, 0x0A, 0xCE}));
    EXPECT_EQ(ModelRig::ids(rig.exchange(command(0x00))), (Bytes{0x06}));
    const auto waypoints = rig.exchange(command(0x07));
    ASSERT_EQ(ModelRig::ids(waypoints), (Bytes{0x06, 0x1B, 0x0C}));
    EXPECT_EQ(waypoints[1].packet.data, (Bytes{0, 0}));
    EXPECT_EQ(ModelRig::ids(rig.exchange({0x77, {1, 2}})), (Bytes{0x06})) << "unknown packets are acknowledged";
}

TEST(SimulatedReceiver, SpeedSwitchNeedsThePollAtTheNewSpeed)
{
    ModelRig rig;
    const auto reply = rig.exchange({0x30, {0x00, 0xC2, 0x01, 0x00}});
    ASSERT_EQ(ModelRig::ids(reply), (Bytes{0x06, 0x31}));
    EXPECT_EQ(reply[1].packet.data, (Bytes{0x00, 0xC2, 0x01, 0x00}));
    EXPECT_EQ(rig.speeds, (std::vector<uint32_t>{9600, 9600})) << "the reply still goes out at the old speed";
    EXPECT_EQ(rig.model.lineSpeed(), 115200u);

    EXPECT_TRUE(rig.exchange(command(0x3A), 9600).empty()) << "a host still at 9600 is not understood";
    EXPECT_TRUE(rig.logged("garbled"));
    EXPECT_EQ(ModelRig::ids(rig.exchange(command(0x3A), 115200)), (Bytes{0x06}));
    rig.model.tick(rig.now + 5000);
    EXPECT_EQ(rig.model.lineSpeed(), 115200u) << "confirmed by the poll";
}

TEST(SimulatedReceiver, ARefusalAfterASwitchRepeatsTheLastFrameNotTheSpeedReply)
{
    ModelRig rig;
    rig.exchange({0x30, {0x00, 0xE1, 0x00, 0x00}});
    rig.exchange({0x06, {0x31, 0x00}}, 9600);  // the host's acknowledgement, still at the old speed
    EXPECT_EQ(ModelRig::ids(rig.exchange(command(0x3A), 57600)), (Bytes{0x06}));
    const auto again = rig.exchange({0x15, {0xFF, 0x00}}, 57600);
    ASSERT_EQ(ModelRig::ids(again), (Bytes{0x06}));
    EXPECT_EQ(again[0].packet.data, (Bytes{0x0A, 0x00}));
}

TEST(SimulatedReceiver, AnUnconfirmedSwitchFallsBackAfterTwoSeconds)
{
    ModelRig rig;
    rig.exchange({0x30, {0x00, 0xE1, 0x00, 0x00}});
    EXPECT_EQ(rig.model.lineSpeed(), 57600u);
    rig.model.tick(rig.now + 1999);
    EXPECT_EQ(rig.model.lineSpeed(), 57600u);
    rig.model.tick(rig.now + 2000);
    EXPECT_EQ(rig.model.lineSpeed(), 9600u);
}

TEST(SimulatedReceiver, ANonStandardSpeedIsAnsweredWithTheCurrentOne)
{
    ModelRig rig;
    const auto reply = rig.exchange({0x30, {0xA0, 0x86, 0x01, 0x00}});  // 100000
    ASSERT_EQ(ModelRig::ids(reply), (Bytes{0x06, 0x31}));
    EXPECT_EQ(reply[1].packet.data, (Bytes{0x80, 0x25, 0x00, 0x00}));
    EXPECT_EQ(rig.model.lineSpeed(), 9600u);
}

TEST(SimulatedReceiver, BadFramesAreRefusedAndRefusalsResendTheOldestPacket)
{
    ModelRig rig;
    EXPECT_EQ(ModelRig::ids(rig.exchangeRaw(wire::encode(command(0x3F), 1))), (Bytes{0x15}));
    rig.exchange(productRequest);  // ACK, FF, FD
    EXPECT_EQ(ModelRig::ids(rig.exchange({0x15, {0xFF, 0x00}})), (Bytes{0xFF}));
    EXPECT_EQ(ModelRig::ids(rig.exchange({0x15, {0xFF, 0x00}})), (Bytes{0xFD}));
    rig.exchange({0x06, {0xFD, 0x00}});
    EXPECT_EQ(ModelRig::ids(rig.exchange({0x15, {0xFF, 0x00}})), (Bytes{0xFF})) << "FD was acknowledged";
    rig.exchange({0x06, {0xFF, 0x00}});
    EXPECT_EQ(ModelRig::ids(rig.exchange({0x15, {0xFF, 0x00}})), (Bytes{0xFF})) << "the last frame sent";
    rig.exchange({0x06, {0xFF, 0x00}});
    EXPECT_EQ(ModelRig::ids(rig.exchange(command(0x00))), (Bytes{0x06}));
    const auto again = rig.exchange({0x15, {0xFF, 0x00}});
    ASSERT_EQ(ModelRig::ids(again), (Bytes{0x06})) << "a refused acknowledgement goes out again";
    EXPECT_EQ(again[0].packet.data, (Bytes{0x0A, 0x00}));
}

TEST(SimulatedReceiver, ARefusalBeforeAnythingWasSentIsIgnored)
{
    ModelRig rig;
    EXPECT_TRUE(rig.exchange({0x15, {0xFF, 0x00}}).empty());
}

TEST(SimulatedReceiver, SizeByteMismatchesAreRefusedOnlyWhenStrict)
{
    const Bytes request{0x10, 0xFE, 0x00, 0x00, 0x02, 0x10, 0x03};  // size 0, one data byte
    ModelRig lenient;
    EXPECT_EQ(ModelRig::ids(lenient.exchangeRaw(request)), (Bytes{0x06, 0xFF, 0xFD}));
    ReceiverConfig config;
    config.strictSize = true;
    ModelRig strict(config);
    EXPECT_EQ(ModelRig::ids(strict.exchangeRaw(request)), (Bytes{0x15}));
}

TEST(SimulatedReceiver, InjectedFaults)
{
    {
        FaultPlan f;
        f.nakPacket = 2;
        ModelRig rig({}, f);
        EXPECT_EQ(ModelRig::ids(rig.exchange(command(0x00))), (Bytes{0x06}));
        EXPECT_EQ(ModelRig::ids(rig.exchange(productRequest)), (Bytes{0x15}));
        EXPECT_EQ(ModelRig::ids(rig.exchange(productRequest)), (Bytes{0x06, 0xFF, 0xFD}));
    }
    {
        FaultPlan f;
        f.corruptFrame = 2;
        ModelRig rig({}, f);
        const auto frames = rig.exchange(productRequest);
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_TRUE(frames[0].good);
        EXPECT_FALSE(frames[1].good);
        EXPECT_TRUE(frames[2].good);
    }
    {
        FaultPlan f;
        f.noiseBeforeFrame = 1;
        f.noiseBytes = 7;
        ModelRig rig({}, f);
        rig.exchange(command(0x00));
        EXPECT_EQ(rig.raw.size(), 7u + 8u);
        EXPECT_EQ(rig.raw[0], 0x55);
    }
    {
        FaultPlan f;
        f.overlongBeforeFrame = 1;
        ModelRig rig({}, f);
        const auto frames = rig.exchange(command(0x00));
        EXPECT_GT(rig.raw.size(), 600u);
        EXPECT_EQ(ModelRig::ids(frames), (Bytes{0x06})) << "the real frame still follows";
    }
    {
        FaultPlan f;
        f.silent = true;
        ModelRig rig({}, f);
        EXPECT_TRUE(rig.exchange(command(0x00)).empty());
        EXPECT_TRUE(rig.exchangeRaw(wire::encode(command(0x00), 1)).empty());
        EXPECT_TRUE(rig.logged("rx 0A 02 00 00"));
    }
    {
        FaultPlan f;
        f.silentAfter = 1;
        ModelRig rig({}, f);
        EXPECT_EQ(ModelRig::ids(rig.exchange(command(0x00))), (Bytes{0x06}));
        EXPECT_TRUE(rig.exchange(productRequest).empty());
    }
}

TEST(SimulatedReceiver, TheLogRecordsBothDirections)
{
    ModelRig rig;
    rig.exchange(command(0x00));
    ASSERT_EQ(rig.log.size(), 2u);
    EXPECT_EQ(rig.log[0], "rx 0A 02 00 00");
    EXPECT_EQ(rig.log[1], "tx 06 02 0A 00");
}

TEST(SimulatedReceiver, ANewHostStartsAt9600)
{
    ModelRig rig;
    rig.exchange({0x30, {0x00, 0xC2, 0x01, 0x00}});
    rig.exchange(command(0x3A), 115200);
    rig.model.hostGone();
    EXPECT_EQ(rig.model.lineSpeed(), 9600u);
}

}  // namespace
