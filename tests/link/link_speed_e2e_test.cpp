// The uploader's link over a real pseudo-terminal to gpsim: the speed switch
// and the return to 9600, which the receiver only accepts when the polls
// arrive at the new speed.
#include <gtest/gtest.h>
#include <sstream>

#include "tests/support/gpsim_process.h"
#include "tests/support/process_runner.h"
#include "trevask/jobs/map_uploader.h"

namespace {

struct LinkSpeedTest : ::testing::Test {
    std::ostringstream out;
    Console console{out};
    SystemClock clock;
};

TEST_F(LinkSpeedTest, SwitchesUpAndBackWithTheReceiver)
{
    GpsimProcess gpsim({});
    MapUploader uploader({console, clock}, UploaderSettings{});
    ASSERT_TRUE(uploader.openPort(gpsim.port()));
    ASSERT_TRUE(uploader.identifyDevice());
    EXPECT_EQ(uploader.deviceReport().description, "eTrex Legend Software Version 3.60");
    EXPECT_TRUE(uploader.deviceReport().mapUploadCapable);
    ASSERT_TRUE(uploader.requestMemoryParameters());
    EXPECT_EQ(uploader.deviceReport().memoryRegion, 10);

    const int32_t proposed = uploader.queryLinkSpeed();
    EXPECT_EQ(proposed, 115200);
    uploader.requestLinkSpeed(proposed);
    uploader.requestLinkSpeed(9600);
    uploader.closePort();

    const std::string log = gpsim.log();
    const size_t up = log.find("speed 9600 -> 115200");
    const size_t confirmedUp = log.find("note link confirmed at 115200");
    const size_t down = log.find("speed 115200 -> 9600");
    const size_t confirmedDown = log.find("note link confirmed at 9600");
    ASSERT_NE(up, std::string::npos) << log;
    ASSERT_NE(confirmedUp, std::string::npos) << log;
    ASSERT_NE(down, std::string::npos) << log;
    ASSERT_NE(confirmedDown, std::string::npos) << log;
    EXPECT_LT(up, confirmedUp);
    EXPECT_LT(confirmedUp, down);
    EXPECT_LT(down, confirmedDown);
    EXPECT_EQ(countOf(log, "rx 0A 02 3A 00"), 6u) << "three polls after each switch";
    EXPECT_EQ(log.find("back to 9600"), std::string::npos) << "no poll was missed";
    // Only the acknowledgement of each speed reply crosses while the two
    // sides disagree.
    EXPECT_LE(countOf(log, "garbled"), 2u) << log;
    EXPECT_EQ(out.str().find("speed"), std::string::npos) << out.str();
}

TEST_F(LinkSpeedTest, ANonStandardSpeedLeavesTheLineAt9600)
{
    GpsimProcess gpsim({});
    MapUploader uploader({console, clock}, UploaderSettings{});
    ASSERT_TRUE(uploader.openPort(gpsim.port()));
    ASSERT_TRUE(uploader.identifyDevice());
    uploader.requestLinkSpeed(100000);
    const std::string log = gpsim.log();
    EXPECT_NE(log.find("rx 30 04 A0 86 01 00"), std::string::npos) << log;
    EXPECT_NE(log.find("speed 9600 -> 9600"), std::string::npos) << log;
    EXPECT_EQ(countOf(log, "garbled"), 0u) << log;
}

// Shows that when the acknowledgement of the first poll after a switch
// arrives damaged, the receiver repeats that acknowledgement: the speed reply,
// whose own acknowledgement was lost to the switch, is not sent again.
TEST_F(LinkSpeedTest, ARefusedPollAcknowledgementIsRepeatedNotTheSpeedReply)
{
    // Frames from the receiver: 1-6 identification, 7-8 memory parameters,
    // 9-10 speed list, 11 acknowledgement of the request, 12 the speed reply,
    // 13 the acknowledgement of the first poll.
    GpsimProcess gpsim({"--corrupt", "13"});
    MapUploader uploader({console, clock}, UploaderSettings{});
    ASSERT_TRUE(uploader.openPort(gpsim.port()));
    ASSERT_TRUE(uploader.identifyDevice());
    ASSERT_TRUE(uploader.requestMemoryParameters());
    uploader.requestLinkSpeed(uploader.queryLinkSpeed());
    uploader.closePort();

    const std::string log = gpsim.log();
    ASSERT_NE(log.find("fault corrupt checksum of frame 13"), std::string::npos) << log;
    EXPECT_EQ(countOf(log, "rx 15 02 FF 00"), 1u) << log;
    EXPECT_EQ(countOf(log, "tx 31 04"), 1u) << log;
    EXPECT_EQ(countOf(log, "rx 0A 02 3A 00"), 3u) << log;
    EXPECT_NE(log.find("note link confirmed at 115200"), std::string::npos) << log;
}

}  // namespace
