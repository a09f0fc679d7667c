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

TEST(GpsimOptions, RejectsBadArguments)
{
    const std::vector<std::vector<std::string>> bad = {
        {"--region"}, {"--region", "x"}, {"--region", "70000"}, {"--speeds", "1,,2"},
        {"--noise", "a:b"}, {"--bogus"}, {"--memory", "-1"},
    };
    for (const auto& args : bad) {
        GpsimOptions o;
        std::string error;
        EXPECT_FALSE(parseOptions(args, o, error)) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
