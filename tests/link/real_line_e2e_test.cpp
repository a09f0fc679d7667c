// The receiver jobs on a real line: gpsim behind a USB adapter's 16 ms
// latency timer, taking 0 to 500 ms before each frame of its replies. Every
// job ends with exit code 0 and its result right; a receiver that never
// answers a step ends the job within that step's time-out, saying why.
#include <filesystem>
#include <gtest/gtest.h>
#include <tuple>

#include "tests/support/gpsim_process.h"
#include "tests/support/image_checks.h"
#include "tests/support/process_runner.h"
#include "tests/support/sample_tiles.h"
#include "trevask/image/testing/image_test_util.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// What the upload says when the receiver keeps its memory figures to itself.
constexpr const char* noMemoryFiguresMessage = "No memory figures from GPS - upload stopped, nothing was sent";

enum class Job { Identify, Upload, Erase, Download };

const char* nameOf(Job job)
{
    switch (job) {
    case Job::Identify:
        return "Identify";
    case Job::Upload:
        return "Upload";
    case Job::Erase:
        return "Erase";
    case Job::Download:
        return "Download";
    }
    return "?";
}

void PrintTo(Job job, std::ostream* out)
{
    *out << nameOf(job);
}

ProcessResult run(const char* program, std::vector<std::string> args, const std::string& folder = makeTempDir())
{
    args.insert(args.begin(), program);
    // Twice what the slowest case takes once the waits are right.
    return runProcess(args, folder, "", 240s);
}

// One tile keeps the 500 ms cases short: each of its records and file
// packets costs a turnaround.
std::string tile()
{
    return sampleTilePaths()[0];
}

// What -l writes for the tile: the image a receiver must end up holding.
Bytes imageOfTile()
{
    const std::string folder = makeTempDir();
    const ProcessResult written = run(TREVASK_PATH, {"-l", tile()}, folder);
    EXPECT_EQ(written.exitCode, 0) << written.output;
    return readFile(fs::path(folder) / "GMAPSUPP.IMG");
}

// A flash file holding the tile as an upload leaves it.
std::string flashWithTile()
{
    const std::string flash = makeTempDir() + "/flash.img";
    writeFile(flash, imageOfTile());
    return flash;
}

std::vector<std::string> realLine(int turnaroundMs, std::vector<std::string> more = {})
{
    std::vector<std::string> options{"--latency",     "16", "--turnaround", std::to_string(turnaroundMs),
                                     "--erase-delay", "300"};
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

class RealLine : public ::testing::TestWithParam<std::tuple<int, Job>> {};

TEST_P(RealLine, TheJobEndsWellWithItsResultRight)
{
    const auto [turnaroundMs, job] = GetParam();
    switch (job) {
    case Job::Identify: {
        GpsimProcess gpsim(realLine(turnaroundMs, {"--memory", "24000000", "--max-maps", "2025"}));
        const ProcessResult r = run(TREVASK20_PATH, {"-t" + gpsim.port(), "-i"});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        for (const char* line : {"Receiver        : eTrex Legend Software Version 3.60\n", "Takes maps      : yes\n",
                                 "Available memory: 24000000 bytes\n", "Maximum maps    : 2025\n",
                                 "Speeds          : 115200, 57600, 38400, 19200, 9600\n"})
            EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
        break;
    }
    case Job::Upload: {
        const std::string flash = makeTempDir() + "/flash.img";
        GpsimProcess gpsim(realLine(turnaroundMs, {"--flash", flash}));
        const ProcessResult r = run(TREVASK_PATH, {gpsim.port(), "-s115200", tile()});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("\r100% - Done.\n"), std::string::npos) << r.output;
        ASSERT_EQ(gpsim.stop(), 0);
        EXPECT_TRUE(flashHoldsWholeImage(flash, imageOfTile()));
        break;
    }
    case Job::Erase: {
        const std::string flash = flashWithTile();
        GpsimProcess gpsim(realLine(turnaroundMs, {"--flash", flash}));
        const ProcessResult r = run(TREVASK_PATH, {gpsim.port(), "-e"});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("Map memory cleared.\n"), std::string::npos) << r.output;
        ASSERT_EQ(gpsim.stop(), 0);
        EXPECT_TRUE(writtenRanges(flash).empty()) << readText(flash + ".ranges");
        break;
    }
    case Job::Download: {
        GpsimProcess gpsim(realLine(turnaroundMs, {"--flash", flashWithTile()}));
        const std::string target = makeTempDir();
        const ProcessResult r = run(TREVASK_PATH, {gpsim.port(), "-g"}, target);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string name = fs::path(tile()).stem().string() + ".IMG";
        EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);
        const auto original = subfilesOf(tile());
        EXPECT_EQ(original.size(), 5u) << "TRE, LBL, RGN, NET and NOD";
        EXPECT_EQ(subfilesOf(fs::path(target) / name), original);
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Turnarounds, RealLine,
                         ::testing::Combine(::testing::Values(0, 20, 100, 500),
                                            ::testing::Values(Job::Identify, Job::Upload, Job::Erase, Job::Download)),
                         [](const ::testing::TestParamInfo<RealLine::ParamType>& info) {
                             return std::string(nameOf(std::get<1>(info.param))) + "_" +
                                    std::to_string(std::get<0>(info.param)) + "ms";
                         });

// The receiver answers the identification but never the memory request: the
// upload gives up once that request's time-outs have run, says so, and ends
// with exit code 4 before erasing anything.
TEST(RealLineSilence, AReceiverThatNeverSendsItsMemoryFiguresStopsTheUploadWithAReason)
{
    // Abort, product request and unit ID request are answered; the memory
    // request is the fourth packet.
    GpsimProcess gpsim(realLine(20, {"--silent-after", "3"}));
    const ProcessResult r = run(TREVASK_PATH, {gpsim.port(), "-s115200", tile()});
    EXPECT_EQ(r.exitCode, 4) << r.output;
    EXPECT_NE(r.output.find("Preparing...\n" + std::string(noMemoryFiguresMessage) + "\n"), std::string::npos)
        << r.output;
    // The request's time-out: two receives of four seconds (counted in whole
    // seconds, so up to five), each sending the request again three times.
    constexpr double stepTimeoutSeconds = 2 * 4 * 5;
    EXPECT_LT(r.seconds, stepTimeoutSeconds + 2) << r.output;
    const std::string log = gpsim.log();
    EXPECT_NE(log.find("rx 0A 02 3F 00"), std::string::npos) << log;
    EXPECT_EQ(log.find("rx 4B "), std::string::npos) << "no erase\n" << log;
}

}  // namespace
