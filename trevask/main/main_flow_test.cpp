#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

#include "trevask/core/errors.h"
#include "trevask/image/testing/image_test_util.h"
#include "trevask/jobs/map_uploader.h"
#include "trevask/link/testing/fake_serial_device.h"
#include "trevask/main/main_flow.h"

namespace {

struct RunResult {
    int code;
    std::string output;
};

// Runs the uploader in-process from within `dir`, with a test clock and `input` as standard input.
RunResult runIn(const std::filesystem::path& dir, std::vector<std::string> args, const std::string& input = "\n")
{
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    std::ostringstream out;
    std::istringstream in(input);
    Console console(out);
    VirtualClock clock;
    clock.local.tm_year = 126;
    clock.local.tm_mon = 11;
    clock.local.tm_mday = 16;
    TrevaskEnvironment env{console, clock, in};
    const int code = runTrevask(args, env);
    std::filesystem::current_path(previous);
    return {code, out.str()};
}

std::string usageText()
{
    std::string text;
    for (const char* const* line = usageLines; *line != nullptr; ++line)
        text += std::string(*line) + "\n";
    return text;
}

FixtureContainer tile(const std::string& name, uint32_t id = 0)
{
    FixtureContainer f;
    f.mapName = name;
    f.description1 = "Tile " + name;
    f.subfiles = {{"TRE", treSubfile(3000, id != 0 ? 0xBC : 0x74, id), ""},
                  {"RGN", patternBytes(20000, 1), ""},
                  {"LBL", patternBytes(5000, 2), ""}};
    return f;
}

const std::string banner = std::string(bannerLine) + "\n\n";

}  // namespace

TEST(MainFlow, NoArgumentsPrintTheUsageTextAndHelpAddsWhatItLeavesOut)
{
    ScratchDir dir;
    const RunResult bare = runIn(dir.path(), {});
    EXPECT_EQ(bare.code, 0);
    EXPECT_EQ(bare.output, banner + usageText());

    const RunResult help = runIn(dir.path(), {"--help"});
    EXPECT_EQ(help.code, 0);
    ASSERT_EQ(help.output.substr(0, banner.size() + usageText().size()), banner + usageText());
    const std::string extra = help.output.substr(banner.size() + usageText().size());
    for (const char* told : {"\n-bSIZE ", "\n-p ", "\n-v ", "\n-x ", "COM1 is /dev/ttyS0", "/dev/ttyUSB0"})
        EXPECT_NE(extra.find(told), std::string::npos) << told << " missing from:\n" << extra;

    EXPECT_NE(usageText().find("\nPreparing IMG file for iQue (ready to copy to the SD/MM card) : \n  trevask -l "
                               "01000034.IMG 01000035.IMG \n\nDownloading maps from GPS \n"),
              std::string::npos)
        << usageText();
    const RunResult v = runIn(dir.path(), {"--version"});
    EXPECT_EQ(v.code, 0);
    EXPECT_EQ(v.output, banner + "trevask " TREVASK_VERSION "\n");
}

TEST(MainFlow, APortThatCannotBeOpenedEndsWithOneWithoutWaiting)
{
    ScratchDir dir;
    const RunResult r = runIn(dir.path(), {"/nonexistent/port", "-p", "a.img"}, "");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.output, banner + "Could not open port - check if GPS is connected and turned on\n");
}

TEST(MainFlow, APortTheUserMayNotOpenNamesTheGroupToJoin)
{
    struct Case {
        const char* what;
        int error;
        std::string group;
        std::string hint;  // "" when only the usual line is printed
    };
    const Case cases[] = {
        {"denied, dialout's device", EACCES, "dialout",
         "You are not in the group dialout that owns this port: sudo usermod -aG dialout $USER, then log in again\n"},
        {"denied, uucp's device", EACCES, "uucp",
         "You are not in the group uucp that owns this port: sudo usermod -aG uucp $USER, then log in again\n"},
        {"denied, group unknown", EACCES, "",
         "You may not open this port: ask for access to it (usually: sudo usermod -aG dialout $USER, then log in "
         "again)\n"},
        {"denied, root's device", EACCES, "root",
         "You may not open this port: ask for access to it (usually: sudo usermod -aG dialout $USER, then log in "
         "again)\n"},
        {"no such device", ENOENT, "dialout", ""},
        {"in use", EBUSY, "dialout", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream out;
        std::istringstream in("\n");
        Console console(out);
        VirtualClock clock;
        FakeSerialDevice device(&clock);
        FakeSerialDeviceOpener opener(device);
        opener.fail = true;
        opener.error = c.error;
        opener.group = c.group;
        TrevaskEnvironment env{console, clock, in, &opener};
        EXPECT_EQ(runTrevask({"/dev/ttyUSB0", "-p", "a.img"}, env), 1);
        EXPECT_EQ(out.str(), banner + "Could not open port - check if GPS is connected and turned on\n" + c.hint);
    }
}

// The destination is chosen at the top: -l writes the image file and opens
// no port, sends nothing, asks nothing of a receiver. The receiver's jobs
// given beside it have no port and end as a write the port did not take.
TEST(MainFlow, FileModeOpensNoPort)
{
    ScratchDir dir;
    writeFile(dir.file("a.img"), buildContainer(tile("00000020")));
    const struct {
        std::vector<std::string> args;
        int code;
        const char* ending;
    } cases[] = {
        {{"-l", "a.img"}, 0, "\r100% - Done.\n"},
        {{"-l", "-s115200", "a.img"}, 0, "\r100% - Done.\n"},
        {{"-l", "-e"}, 8, "Wrong number of bytes written!\n"},
        {{"-l", "-g"}, 8, "Wrong number of bytes written!\n"},
    };
    for (const auto& c : cases) {
        const auto previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        std::ostringstream out;
        std::istringstream in("\n");
        Console console(out);
        VirtualClock clock;
        FakeSerialDevice device(&clock);
        FakeSerialDeviceOpener opener(device);
        TrevaskEnvironment env{console, clock, in, &opener};
        const int code = runTrevask(c.args, env);
        std::filesystem::current_path(previous);
        EXPECT_EQ(code, c.code) << c.args[1] << out.str();
        EXPECT_TRUE(out.str().ends_with(c.ending)) << c.args[1] << out.str();
        EXPECT_TRUE(opener.namesOpened.empty()) << c.args[1];
        EXPECT_TRUE(device.writes.empty()) << c.args[1];
        EXPECT_EQ(out.str().find("Detected"), std::string::npos) << c.args[1];
    }
}

TEST(MainFlow, FileModeWritesTheCombinedImage)
{
    ScratchDir dir;
    writeFile(dir.file("a.img"), buildContainer(tile("00000020")));
    FixtureContainer scrambled = tile("00000010");
    scrambled.xorByte = 0x77;
    writeFile(dir.file("b.img"), buildContainer(scrambled));
    // A longer file of the same name is replaced, not overwritten in place.
    writeFile(dir.file("GMAPSUPP.IMG"), Bytes(500000, 0xEE));

    const RunResult r = runIn(dir.path(), {"-l", "-mAlps", "a.img", "b.img", "-p"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(r.output.starts_with(banner + "Checking input files\nPreparing...\n\r")) << r.output;
    EXPECT_TRUE(r.output.ends_with("\r100% - Done.\n\npress ENTER to finish\n")) << r.output;

    const Bytes image = readFile(dir.file("GMAPSUPP.IMG"));
    const auto entries = readImageDirectory(image);
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(image.size() % 1024, 0u);
    EXPECT_EQ(image.size(), (size_t(entries[7].blocks.back()) + 1) * 1024);
    EXPECT_EQ(entries[1].name, "00000010");
    EXPECT_EQ(entries[1].data, scrambled.subfiles[1].data);
    EXPECT_EQ(entries[6].data, tile("00000020").subfiles[2].data);
    EXPECT_NE(std::string(entries[7].data.begin(), entries[7].data.end()).find("Alps"), std::string::npos);
    EXPECT_EQ(image[0x00B], 126);

    // No temporary file is left behind.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 3u);
}

TEST(MainFlow, UnusableInputsEndWithTwoAndLeaveAnyImageAlone)
{
    ScratchDir dir;
    writeFile(dir.file("good.img"), buildContainer(tile("00000001")));
    writeFile(dir.file("same.img"), buildContainer(tile("00000001")));
    writeFile(dir.file("bad.img"), Bytes(4000, 'x'));
    writeFile(dir.file("GMAPSUPP.IMG"), Bytes{1, 2, 3});

    struct Case {
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        // The third file is never opened: it would complain that it is missing.
        {{"-l", "good.img", "bad.img", "missing.img"}, "Checking input files\nNot a valid file: bad.img\n"},
        {{"-l", "good.img", "same.img"},
         "Checking input files\nError! Duplicate maps ID!\nMaps : good.img and same.img\n"},
        {{"-l", "missing.img"}, "Checking input files\nCould not open file: missing.img: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = runIn(dir.path(), c.args);
        EXPECT_EQ(r.code, 2) << c.args[2];
        EXPECT_EQ(r.output, banner + c.output);
        EXPECT_EQ(readFile(dir.file("GMAPSUPP.IMG")), (Bytes{1, 2, 3}));
    }
}

TEST(MainFlow, AnEmptyFileModeRunWritesNothing)
{
    ScratchDir dir;
    const RunResult r = runIn(dir.path(), {"-l"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, banner);
    EXPECT_FALSE(std::filesystem::exists(dir.file("GMAPSUPP.IMG")));
}

TEST(MapUploader, AnOutputThatCannotBeCreatedIsReportedAndRaises)
{
    ScratchDir dir;
    writeFile(dir.file("a.img"), buildContainer(tile("00000001")));
    std::ostringstream out;
    Console console(out);
    VirtualClock clock;
    UploaderSettings settings;
    settings.outputMode = OutputMode::File;
    settings.inputFiles = {dir.file("a.img")};
    settings.outputFileName = dir.file("no/such/folder/GMAPSUPP.IMG");
    MapUploader uploader({console, clock}, settings);
    EXPECT_THROW(uploader.uploadMapSet("X", 9600), TrevaskError);
    EXPECT_TRUE(out.str().ends_with("Preparing...\nCould not create file: " + settings.outputFileName +
                                   ": No such file or directory\n"))
        << out.str();
    EXPECT_TRUE(uploader.loadedMaps().empty());
}

TEST(MainFlow, SetsBeyondTheBlockNumberingAreRefusedBeforeWriting)
{
    ScratchDir dir;
    std::vector<std::string> args = {"-l", "-b512", "-x"};
    // 240 maps of three subfiles: the directory would need more than 240 blocks of 512 bytes.
    FixtureContainer f = tile("00000000");
    f.subfiles = {{"TRE", treSubfile(200, 0x74, 0), ""}, {"RGN", Bytes(10, 1), ""}, {"LBL", Bytes(10, 2), ""}};
    const std::string tileName = dir.file("t.img");
    writeFile(tileName, buildContainer(f));
    for (int i = 0; i < 240; ++i)
        args.push_back("t.img");
    const RunResult r = runIn(dir.path(), args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.output.find("Too many map files for one map set"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir.file("GMAPSUPP.IMG")));
}
