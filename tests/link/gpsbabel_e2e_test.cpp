// A Garmin serial host written by others, gpsbabel, against gpsim: it must
// identify the receiver and finish an empty waypoint transfer.
#include <gtest/gtest.h>

#include "tests/support/gpsim_process.h"
#include "tests/support/process_runner.h"

namespace {

using namespace std::chrono_literals;

TEST(GpsbabelAgainstGpsim, IdentifiesTheReceiverAndReadsNoWaypoints)
{
    GpsimProcess gpsim({});
    const std::string dir = makeTempDir();
    const std::string gpx = dir + "/out.gpx";
    const ProcessResult run =
        runProcess({GPSBABEL_PATH, "-i", "garmin", "-f", gpsim.port(), "-o", "gpx", "-F", gpx}, dir, "", 60s);
    EXPECT_EQ(run.exitCode, 0) << run.output << "\n" << gpsim.log();
    const std::string written = readText(gpx);
    EXPECT_NE(written.find("<gpx"), std::string::npos) << written;
    EXPECT_EQ(written.find("<wpt"), std::string::npos);

    const std::string log = gpsim.log();
    EXPECT_NE(log.find("rx FE"), std::string::npos) << log;
    EXPECT_NE(log.find("rx 06 02 FF"), std::string::npos) << "product data acknowledged";
    EXPECT_NE(log.find("rx 0A 02 07 00"), std::string::npos) << "waypoint transfer asked for";
    EXPECT_NE(log.find("tx 0C 02 07 00"), std::string::npos) << "and completed";
    EXPECT_EQ(countOf(log, "rx-bad"), 0u) << log;
}

}  // namespace
