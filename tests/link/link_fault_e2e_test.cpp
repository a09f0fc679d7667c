// A few frames of the fault loop (trevask/main/link_fault_loop_test.cpp) run
// end to end: the built trevask against gpsim on a pseudo-terminal, with
// gpsim's own fault flags. gpsim counts as it does (--nak: the host's
// packets; --corrupt and --noise: its own frames; --silent-after: packets it
// answered). The outcomes accepted are the loop's: exit 0 with the job done
// in full, or an exit code from the README's table with a line that says why
// and no file left that is not a whole map.
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

#include "tests/support/gpsim_process.h"
#include "tests/support/image_checks.h"
#include "tests/support/process_runner.h"
#include "tests/support/sample_tiles.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

ProcessResult trevask(std::vector<std::string> args, const std::string& folder)
{
    args.insert(args.begin(), TREVASK_PATH);
    return runProcess(args, folder, "", 180s);
}

// One tile: every fault costs the host its time-outs in real time.
const std::string& tilePath()
{
    static const std::string path = sampleTilePaths()[2];
    return path;
}

std::set<std::string> linesOf(const std::string& text)
{
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line, '\n');) {
        std::istringstream parts(line);
        for (std::string part; std::getline(parts, part, '\r');)
            if (part.find_first_not_of(". 0123456789%") != std::string::npos && part.find("% - Done.") == std::string::npos)
                lines.insert(part);
    }
    return lines;
}

::testing::AssertionResult saysWhy(const ProcessResult& run, const std::string& cleanOutput)
{
    static const std::set<int> documented{1, 2, 3, 4, 5, 6, 8};
    if (documented.count(run.exitCode) == 0)
        return ::testing::AssertionFailure() << "exit code " << run.exitCode << " is not in the README's table";
    const std::set<std::string> clean = linesOf(cleanOutput);
    for (const std::string& line : linesOf(run.output))
        if (clean.count(line) == 0)
            return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "exit " << run.exitCode << " without a line that says why";
}

struct Fault {
    std::vector<std::string> flags;
};

TEST(LinkFaultsAgainstGpsim, AnUploadEndsWholeOrSaysWhy)
{
    const std::string fileFolder = makeTempDir();
    ASSERT_EQ(trevask({"-l", tilePath()}, fileFolder).exitCode, 0);
    const Bytes image = readFile(fs::path(fileFolder) / "GMAPSUPP.IMG");

    std::string clean;
    const std::vector<Fault> faults{{{}},
                                    {{"--nak", "5"}},
                                    {{"--nak", "30"}},
                                    {{"--corrupt", "4"}},
                                    {{"--corrupt", "25"}},
                                    {{"--noise", "6"}},
                                    {{"--noise", "30"}}};
    for (const Fault& fault : faults) {
        const std::string flash = makeTempDir() + "/flash.img";
        std::vector<std::string> options{"--flash", flash, "--erase-delay", "100"};
        options.insert(options.end(), fault.flags.begin(), fault.flags.end());
        GpsimProcess gpsim(options);
        const std::string folder = makeTempDir();
        const ProcessResult run = trevask({gpsim.port(), "-s115200", tilePath()}, folder);
        const std::string what = fault.flags.empty() ? "no fault" : fault.flags[0] + " " + fault.flags[1];
        if (fault.flags.empty()) {
            ASSERT_EQ(run.exitCode, 0) << run.output;
            clean = run.output;
        }
        if (run.exitCode == 0)
            EXPECT_TRUE(flashHoldsWholeImage(flash, image)) << what << "\n" << run.output;
        else
            EXPECT_TRUE(saysWhy(run, clean)) << what << "\n" << run.output;
        EXPECT_TRUE(fs::is_empty(folder)) << what;
        EXPECT_EQ(gpsim.log().find("note no poll"), std::string::npos) << what << ": left at a speed unconfirmed";
    }
}

TEST(LinkFaultsAgainstGpsim, ADownloadEndsWholeOrSaysWhy)
{
    const std::string flash = makeTempDir() + "/flash.img";
    {
        GpsimProcess gpsim({"--flash", flash, "--erase-delay", "100"});
        ASSERT_EQ(trevask({gpsim.port(), "-s115200", tilePath()}, makeTempDir()).exitCode, 0);
    }
    const auto original = subfilesOf(tilePath());
    const std::string rebuiltName = fs::path(tilePath()).stem().string() + ".IMG";

    std::string clean;
    const std::vector<Fault> faults{{{}},
                                    {{"--nak", "12"}},
                                    {{"--corrupt", "10"}},
                                    {{"--noise", "15"}},
                                    {{"--silent-after", "20"}}};
    for (const Fault& fault : faults) {
        std::vector<std::string> options{"--flash", flash};
        options.insert(options.end(), fault.flags.begin(), fault.flags.end());
        GpsimProcess gpsim(options);
        const std::string folder = makeTempDir();
        const ProcessResult run = trevask({gpsim.port(), "-g"}, folder);
        const std::string what = fault.flags.empty() ? "no fault" : fault.flags[0] + " " + fault.flags[1];
        if (fault.flags.empty()) {
            ASSERT_EQ(run.exitCode, 0) << run.output;
            clean = run.output;
        }
        bool whole = true;
        for (const auto& entry : fs::directory_iterator(folder))
            whole = whole && entry.path().filename() == rebuiltName && subfilesOf(entry.path()) == original;
        const bool good = whole && (run.exitCode == 0 ? fs::exists(fs::path(folder) / rebuiltName)
                                                      : static_cast<bool>(saysWhy(run, clean)));
        EXPECT_TRUE(good) << what << ": exit " << run.exitCode << "\n" << run.output;
    }
}

}  // namespace
