#include "options.h"

#include <gtest/gtest.h>

namespace {

TEST(GpsimOptions, ReadsReceiverAndFaultSettings)
{
    GpsimOptions o;
    std::string error;
    ASSERT_TRUE(parseOptions({"--description", "eTrex Vista", "--no-map-support", "--region", "7", "--speeds",
                              "57600,9600", "--nak", "2", "--noise", "3:9", "--silent-after", "4", "--log", "x.log",
                              "--no-pacing"},
                             o, error))
        << error;
    EXPECT_EQ(o.receiver.description, "eTrex Vista");
    EXPECT_FALSE(o.receiver.mapSupport);
    EXPECT_EQ(o.receiver.memoryRegion, 7);
    EXPECT_EQ(o.receiver.offeredSpeeds, (std::vector<uint32_t>{57600, 9600}));
    EXPECT_EQ(o.faults.nakPacket, 2);
    EXPECT_EQ(o.faults.noiseBeforeFrame, 3);
    EXPECT_EQ(o.faults.noiseBytes, 9u);
    EXPECT_EQ(o.faults.silentAfter, 4);
    EXPECT_EQ(o.logPath, "x.log");
    EXPECT_FALSE(o.pacing);
}

TEST(GpsimOptions, TheLongestTextsStillFitTheirPackets)
{
    GpsimOptions o;
    std::string error;
    ASSERT_TRUE(parseOptions({"--description", std::string(maxDescriptionChars, 'd'), "--text",
                              std::string(maxDeviceTextChars, 't')},
                             o, error))
        << error;
    SimulatedReceiver receiver(o.receiver, o.faults, [](const std::string&) {});
    const uint8_t productRequest[] = {0x10, 0xFE, 0x00, 0x00, 0x02, 0x10, 0x03};
    receiver.receive(productRequest, sizeof productRequest, 9600, 0);
    wire::Decoder decoder;
    size_t frames = 0;
    for (const Transmission& t : receiver.takeDue(0))
        for (uint8_t b : t.bytes)
            if (auto frame = decoder.feed(b)) {
                ++frames;
                EXPECT_TRUE(frame->good && frame->sizeMatches) << int(frame->packet.id);
            }
    EXPECT_EQ(frames, 4u) << "acknowledgement, product data, capabilities, device text";
}

TEST(GpsimOptions, RejectsBadArguments)
{
    const std::vector<std::vector<std::string>> bad = {
        {"--region"}, {"--region", "x"}, {"--region", "70000"}, {"--speeds", "1,,2"},
        {"--noise", "a:b"}, {"--bogus"}, {"--memory", "-1"},
        {"--description", std::string(maxDescriptionChars + 1, 'x')},
        {"--text", std::string(maxDeviceTextChars + 1, 'x')},
    };
    for (const auto& args : bad) {
        GpsimOptions o;
        std::string error;
        EXPECT_FALSE(parseOptions(args, o, error)) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
