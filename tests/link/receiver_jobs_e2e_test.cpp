// The built trevask uploads mkgmap tiles to gpsim, erases it and downloads the
// maps back, over a pseudo-terminal; and each way such a job can fail.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>

#include "tests/support/gpsim_process.h"
#include "tests/support/image_checks.h"
#include "tests/support/process_runner.h"
#include "tests/support/sample_tiles.h"
#include "trevask/image/testing/image_test_util.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

ProcessResult trevask(std::vector<std::string> args, const std::string& folder = makeTempDir(),
                      std::chrono::seconds timeout = 120s)
{
    args.insert(args.begin(), TREVASK_PATH);
    return runProcess(args, folder, "", timeout);
}

ProcessResult upload(const GpsimProcess& gpsim, std::vector<std::string> extra = {},
                     const std::vector<std::string>& tiles = sampleTilePaths())
{
    std::vector<std::string> args{gpsim.port(), "-s115200"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), tiles.begin(), tiles.end());
    return trevask(args);
}

// The whole round trip: the receiver's flash holds what -l writes, and -g
// gives back every subfile of every tile, routing included.
TEST(ReceiverJobsAgainstGpsim, UploadThenDownloadGivesBackTheTiles)
{
    const std::string flash = makeTempDir() + "/flash.img";
    GpsimProcess gpsim({"--flash", flash, "--erase-delay", "300"});
    const ProcessResult sent = upload(gpsim, {"-mRound Trip"});
    ASSERT_EQ(sent.exitCode, 0) << sent.output;
    for (const char* line : {"Bytes to send   : ", "Erasing map memory...", "Sending...\n", "\r100% - Done.\n"})
        EXPECT_NE(sent.output.find(line), std::string::npos) << line << "\n" << sent.output;

    std::vector<std::string> fileArgs{"-l", "-mRound Trip"};
    for (const std::string& tile : sampleTilePaths())
        fileArgs.push_back(tile);
    const std::string fileFolder = makeTempDir();
    ASSERT_EQ(trevask(fileArgs, fileFolder).exitCode, 0);
    EXPECT_TRUE(flashHoldsImage(flash, readFile(fs::path(fileFolder) / "GMAPSUPP.IMG")));

    const std::string target = makeTempDir();
    const ProcessResult got = trevask({gpsim.port(), "-g"}, target);
    ASSERT_EQ(got.exitCode, 0) << got.output;
    EXPECT_NE(got.output.find("Recreating IMG files...\n"), std::string::npos) << got.output;
    EXPECT_TRUE(holdsSampleTilesRebuilt(target, sampleTilePaths()));
}

// -e against gpsim: the dots while it erases, then the closing command.
TEST(ReceiverJobsAgainstGpsim, EraseShowsItsDotsAndClears)
{
    GpsimProcess gpsim({"--erase-delay", "3200"});
    const ProcessResult run = trevask({gpsim.port(), "-e"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Erasing map memory\n...Map memory cleared.\n"), std::string::npos) << run.output;
    const std::string log = gpsim.log();
    EXPECT_NE(log.find("rx 4B 02 0A 00"), std::string::npos);
    EXPECT_NE(log.find("rx 0A 02 08 00"), std::string::npos);
}

// Every failure of a job: its message, its exit code, and what gpsim saw.
TEST(ReceiverJobsAgainstGpsim, FailuresEndWithTheirExitCodes)
{
    struct Case {
        std::vector<std::string> gpsimOptions;
        std::vector<std::string> job;  // empty: an upload of the tiles
        int exitCode;
        std::string message;
        bool erased;
        bool recordsSent;
    } cases[] = {
        {{"--no-map-support"},
         {},
         4,
         "Failure to communicate with GPS or no maps can be upload into GPS\n",
         false,
         false},
        {{"--memory", "20000"}, {}, 4, "Not enaugh memory...\n", false, false},
        {{"--max-maps", "2"}, {}, 4, "Max number of maps is: 2\n", false, false},
        {{"--erase-answer", "0x15"}, {}, 4, "No response after erase command\n", true, false},
        {{"--refuse-record", "3"}, {}, 0, "\r100% - Done.\n", true, true},
        {{"--refuse-record", "3:2"}, {}, 2, "\nToo many NAK?\n", true, true},
        {{"--refuse-burn"}, {}, 6, "Cannot burn data?\n", true, true},
        {{"--silent-after", "40"},
         {},
         2,
         "No answer from GPS - upload stopped, the maps are not complete\n",
         true,
         true},
        {{"--erase-answer", "0x15"}, {"-e"}, 5, "No response after erase command\n", true, false},
        {{"--refuse-file", "MAPSUNLO.MPS"}, {"-g"}, 3, "Could not download maps from GPS\n", false, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> options{"--erase-delay", "100"};
        options.insert(options.end(), c.gpsimOptions.begin(), c.gpsimOptions.end());
        GpsimProcess gpsim(options);
        const std::string folder = makeTempDir();
        std::vector<std::string> args{gpsim.port()};
        args.insert(args.end(), c.job.begin(), c.job.end());
        const ProcessResult run = c.job.empty() ? upload(gpsim) : trevask(args, folder);
        const std::string what = c.gpsimOptions[0] + (c.job.empty() ? "" : " " + c.job[0]);
        EXPECT_EQ(run.exitCode, c.exitCode) << what << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << what << "\n" << run.output;
        const std::string log = gpsim.log();
        EXPECT_EQ(log.find("rx 4B ") != std::string::npos, c.erased) << what;
        EXPECT_EQ(log.find("rx 24 ") != std::string::npos, c.recordsSent) << what;
        EXPECT_TRUE(fs::is_empty(folder)) << what;
    }
}

// A broken download and a directory with names that would leave the folder:
// the user's files stay as they were, and nothing half-done is left.
TEST(ReceiverJobsAgainstGpsim, BrokenTransfersAndForeignNamesLeaveTheUsersFilesAlone)
{
    // One tile is enough, and every file fetched costs the receiver's time-outs.
    const std::string flash = makeTempDir() + "/flash.img";
    {
        GpsimProcess gpsim({"--flash", flash, "--erase-delay", "100"});
        ASSERT_EQ(upload(gpsim, {}, {sampleTilePaths()[2]}).exitCode, 0);
    }
    // The NOD of the tile is renamed ../../ab in the receiver's directory.
    Bytes stored = readFile(flash);
    bool renamed = false;
    for (size_t at = 1024; at + 512 <= stored.size() && stored[at] == 1; at += 512) {
        if (std::string(stored.begin() + static_cast<long>(at) + 1, stored.begin() + static_cast<long>(at) + 12) ==
            "63240003NOD") {
            const std::string name = "../../ab";
            std::copy(name.begin(), name.end(), stored.begin() + static_cast<long>(at) + 1);
            renamed = true;
        }
    }
    ASSERT_TRUE(renamed);
    writeFile(flash, stored);

    {
        GpsimProcess gpsim({"--flash", flash, "--break-sequence", "63240003.RGN:3"});
        const std::string target = makeTempDir();
        writeFile(fs::path(target) / "63240003.RGN", Bytes{1, 2, 3});
        const ProcessResult run = trevask({gpsim.port(), "-g"}, target);
        EXPECT_EQ(run.exitCode, 7) << run.output;
        EXPECT_NE(run.output.find("Transfer of 63240003.RGN broken at packet 3 of "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("63240003.IMG not rebuilt: the transfer of 63240003.RGN broke off at packet 3 of "),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("has been downloaded"), std::string::npos);
        EXPECT_EQ(readFile(fs::path(target) / "63240003.RGN"), (Bytes{1, 2, 3}));
        EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);
    }
    {
        GpsimProcess gpsim({"--flash", flash});
        const fs::path top = makeTempDir();
        const fs::path target = top / "a" / "b";
        fs::create_directories(target);
        writeFile(top / "ab.NOD", Bytes{4, 5});
        const ProcessResult run = trevask({gpsim.port(), "-g"}, target.string());
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("Skipping GPS file with an unusable name: ../../abNOD"), std::string::npos)
            << run.output;
        EXPECT_EQ(readFile(top / "ab.NOD"), (Bytes{4, 5}));
        EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);
        // The map whose NOD was not taken is rebuilt without it.
        EXPECT_EQ(subfilesOf(target / "63240003.IMG").count("63240003.NOD"), 0u);
        EXPECT_EQ(subfilesOf(target / "63240003.IMG").size(), 4u);
    }
}

// A receiver holding the three sample tiles as -l writes them, made once per
// process: the flash file and its written range, no upload needed.
const std::string& threeTileFlash()
{
    static const std::string flash = [] {
        const std::string folder = makeTempDir();
        std::vector<std::string> args{"-l"};
        for (const std::string& tile : sampleTilePaths())
            args.push_back(tile);
        const ProcessResult written = trevask(args, folder);
        EXPECT_EQ(written.exitCode, 0) << written.output;
        const Bytes image = readFile(fs::path(folder) / "GMAPSUPP.IMG");
        const std::string path = folder + "/flash.img";
        writeFile(path, image);
        std::ofstream(path + ".ranges") << "0 " << image.size() << "\n";
        return path;
    }();
    return flash;
}

struct Refusal {
    std::string file;  // the subfile gpsim refuses
    // The map that loses it; the other two must come back whole.
    std::string map;
    std::string line;
    // The subfiles its rebuilt image holds; empty: it is not rebuilt.
    std::vector<std::string> kept;
};

void PrintTo(const Refusal& r, std::ostream* out)
{
    *out << r.file;
}

class RefusedSubfiles : public ::testing::TestWithParam<Refusal> {};

// gpsim refuses one subfile of the first or the last map: that map alone is
// not rebuilt, or (NET, NOD) is rebuilt without routing; every other map
// comes back byte for byte, the run names what is missing and ends with 7,
// and nothing but the rebuilt images is left in the folder.
TEST_P(RefusedSubfiles, SpoilOnlyTheirOwnMap)
{
    const Refusal& r = GetParam();
    GpsimProcess gpsim({"--flash", threeTileFlash(), "--refuse-file", r.file});
    const std::string target = makeTempDir();
    const ProcessResult run = trevask({gpsim.port(), "-s115200", "-g"}, target);
    EXPECT_EQ(run.exitCode, 7) << run.output;
    EXPECT_NE(run.output.find(r.line), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(".trevask-download"), std::string::npos) << run.output;
    EXPECT_NE(gpsim.log().find("file " + r.file + " refused: fault"), std::string::npos) << "gpsim refused it";

    size_t images = 0;
    for (const std::string& tile : sampleTilePaths()) {
        const std::string name = fs::path(tile).stem().string();
        const fs::path rebuilt = fs::path(target) / (name + ".IMG");
        const auto original = subfilesOf(tile);
        if (name != r.map) {
            ++images;
            EXPECT_EQ(subfilesOf(rebuilt), original) << name;
            EXPECT_NE(run.output.find("File: " + name + ".IMG has been downloaded\n"), std::string::npos) << name;
            continue;
        }
        if (r.kept.empty()) {
            EXPECT_FALSE(fs::exists(rebuilt));
            continue;
        }
        ++images;
        std::map<std::string, Bytes> expected;
        for (const std::string& type : r.kept)
            expected[name + "." + type] = original.at(name + "." + type);
        EXPECT_EQ(subfilesOf(rebuilt), expected);
    }
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(target), fs::directory_iterator())), images);
}

std::vector<Refusal> refusals()
{
    std::vector<Refusal> cases;
    for (const std::string map : {"63240001", "63240003"}) {
        for (const std::string type : {"TRE", "LBL", "RGN"})
            cases.push_back(
                {map + "." + type, map, map + ".IMG not rebuilt: the receiver refused " + map + "." + type + "\n", {}});
        // Without its NET the NOD goes too: it points into the NET.
        cases.push_back({map + ".NET",
                         map,
                         "File: " + map + ".IMG has been downloaded\n" + map +
                             ".IMG has no routing: the receiver refused " + map + ".NET\n",
                         {"TRE", "LBL", "RGN"}});
        cases.push_back({map + ".NOD",
                         map,
                         "File: " + map + ".IMG has been downloaded\n" + map +
                             ".IMG has no routing: the receiver refused " + map + ".NOD\n",
                         {"TRE", "LBL", "RGN", "NET"}});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(FirstAndLastMap, RefusedSubfiles, ::testing::ValuesIn(refusals()),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                             std::string name = info.param.file;
                             name[8] = '_';
                             return name;
                         });

// A receiver that falls silent part way through a download: the fetching
// ends within the steps' own time-outs, every map that came before is rebuilt
// byte for byte, the run says the receiver stopped answering and ends with 7.
TEST(ReceiverJobsAgainstGpsim, AReceiverFallingSilentKeepsTheMapsThatCameWhole)
{
    size_t answered = 0;
    {
        GpsimProcess gpsim({"--flash", threeTileFlash()});
        ASSERT_EQ(trevask({gpsim.port(), "-s115200", "-g"}).exitCode, 0);
        // gpsim counts the packets it answers: every one from the host but
        // the acknowledgements and refusals. Its log lines start with the time.
        std::istringstream log(gpsim.log());
        for (std::string line; std::getline(log, line);) {
            const std::string entry = line.substr(line.find(' ') + 1);
            if (entry.starts_with("rx ") && !entry.starts_with("rx 06 ") && !entry.starts_with("rx 15 "))
                ++answered;
        }
    }
    ASSERT_GT(answered, 20u);
    GpsimProcess gpsim({"--flash", threeTileFlash(), "--silent-after", std::to_string(answered * 3 / 4)});
    const std::string target = makeTempDir();
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult run = trevask({gpsim.port(), "-s115200", "-g"}, target, 240s);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    std::cout << "[ MEASURED ] -g against a receiver falling silent: " << seconds.count() << " s\n";
    EXPECT_EQ(run.exitCode, 7) << run.output;
    EXPECT_NE(run.output.find("The receiver stopped answering: the maps whose files did not come are not rebuilt\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(" not rebuilt: "), std::string::npos) << run.output;
    ASSERT_EQ(run.exitCode, 7) << "a run cut short leaves its work folder";
    size_t rebuilt = 0;
    for (const auto& entry : fs::directory_iterator(target)) {
        ++rebuilt;
        const std::string name = entry.path().stem().string();
        EXPECT_EQ(subfilesOf(entry.path()), subfilesOf(sampleTileFolder() / (name + ".img"))) << name;
    }
    EXPECT_GE(rebuilt, 1u) << run.output;
    EXPECT_LT(rebuilt, 3u) << run.output;
}

}  // namespace
