// trevask.exe, cross-built with MinGW-w64 and run under Wine: file mode gives
// the Linux build's bytes, text and exit codes, and the serial link reaches
// gpsim through a COM port of the Wine prefix. Exits with 77 (a skip for
// ctest) when trevask.exe was not built or wine is missing.
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <spawn.h>
#include <sys/wait.h>

#include "tests/support/gpsim_process.h"
#include "tests/support/image_checks.h"
#include "tests/support/process_runner.h"
#include "tests/support/sample_tiles.h"
#include "trevask/image/testing/image_test_util.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr int skipExitCode = 77;

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

ProcessResult linuxTrevask(const std::vector<std::string>& args, const std::string& folder)
{
    return runProcess(concat({TREVASK_PATH}, args), folder);
}

ProcessResult windowsTrevask(const std::vector<std::string>& args, const std::string& folder)
{
    return runProcess(concat({WINE_PATH, TREVASK_EXE}, args), folder, "", 180s);
}

// A Windows console program ends its lines with CR LF; the text between them
// must be the Linux build's.
std::string unixLines(const std::string& text)
{
    std::string result;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            result += text[i];
    return result;
}

bool everyLineEndIsCrLf(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
    return true;
}

// The first address where two images differ outside the header's date, or -1.
long firstDifference(const Bytes& a, const Bytes& b)
{
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i >= a.size() || i >= b.size())
            return static_cast<long>(i);
        if (a[i] != b[i] && !isDateByte(i))
            return static_cast<long>(i);
    }
    return -1;
}

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs a Wine tool (reg) or the wineserver and insists it worked.
void runWineTool(const std::vector<std::string>& argv)
{
    const ProcessResult r = runProcess(argv, ".", "", 120s);
    ASSERT_EQ(r.exitCode, 0) << argv[0] << " " << argv[1] << "\n" << r.output;
}

// Stops the prefix's server and waits until it is gone; -k fails when none
// runs, which is fine.
void stopWineServer()
{
    runProcess({WINESERVER_PATH, "-k"}, ".", "", 60s);
    runWineTool({WINESERVER_PATH, "-w"});
}

// Runs a program with its input and output on /dev/null and waits for it.
// For what leaves processes behind: they must not hold a test's pipe open.
int runDetached(const std::vector<std::string>& args)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A server that stays up between programs, with the prefix's services
// started: otherwise each program starts them anew, a second or more per run,
// and they keep its output pipe open until they end. The server ends on its
// own 30 seconds after the last program, even when a test is killed.
void restartWineServer()
{
    stopWineServer();
    ASSERT_EQ(runDetached({WINESERVER_PATH, "-p30"}), 0) << "wineserver -p30";
    ASSERT_EQ(runDetached({WINE_PATH, "wineboot"}), 0) << "wineboot";
}

// Points COM ports of the prefix at a device. The mount manager rewrites
// hand-made dosdevices links when Wine starts, so the ports go into the
// registry, and the server is restarted so the next program sees them.
void mapComPorts(const std::vector<std::string>& names, const std::string& device)
{
    for (const std::string& com : names)
        runWineTool({WINE_PATH, "reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", com, "/d", device, "/f"});
    restartWineServer();
}

// A fresh prefix under the build folder for this run, quiet and without
// windows; the server is stopped at the end so nothing outlives the test.
class WinePrefix : public testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("WINEPREFIX", WINE_PREFIX_DIR, 1);
        // A run that was killed may have left a server on the old prefix.
        if (fs::exists(WINE_PREFIX_DIR))
            stopWineServer();
        std::error_code ignored;
        fs::remove_all(WINE_PREFIX_DIR, ignored);
        ::setenv("WINEDEBUG", "-all", 1);
        // No Mono or Gecko installer prompts while the prefix is made.
        ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        ::unsetenv("DISPLAY");
        ASSERT_EQ(runDetached({WINE_PATH, "wineboot", "--init"}), 0) << "wineboot --init";
        restartWineServer();
    }
    void TearDown() override { stopWineServer(); }
};

}  // namespace

// Each command line gives the same exit code and text on both builds, and the
// same GMAPSUPP.IMG (date aside) or none; an image left by an earlier run is
// replaced, which a plain rename cannot do on Windows.
TEST(WindowsBuildUnderWine, FileModeMatchesTheLinuxBuild)
{
    const std::string inputs = makeTempDir();
    writeFile(fs::path(inputs) / "junk.img", Bytes(4096, 0x5A));
    fs::create_directory(fs::path(inputs) / "folder.img");
    const struct Case {
        const char* what;
        std::vector<std::string> args;
        bool oldImage;  // a GMAPSUPP.IMG from an earlier run is in the folder
        int exitCode;
    } cases[] = {
        {"the tiles", concat({"-l", "-mWine Set"}, sampleTilePaths()), false, 0},
        {"the tiles over an old image", concat({"-l", "-b1024"}, sampleTilePaths()), true, 0},
        {"a missing tile", {"-l", inputs + "/missing.img"}, false, 2},
        {"a file that is no map", {"-l", inputs + "/junk.img"}, true, 2},
        {"a folder", {"-l", inputs + "/folder.img", sampleTilePaths()[0]}, false, 2},
        {"no arguments: the usage text", {}, false, 0},
    };
    const Bytes oldImage(2048, 0x77);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string linuxFolder = makeTempDir();
        const std::string windowsFolder = makeTempDir();
        if (c.oldImage) {
            writeFile(fs::path(linuxFolder) / "GMAPSUPP.IMG", oldImage);
            writeFile(fs::path(windowsFolder) / "GMAPSUPP.IMG", oldImage);
        }
        const ProcessResult onLinux = linuxTrevask(c.args, linuxFolder);
        const ProcessResult onWindows = windowsTrevask(c.args, windowsFolder);
        EXPECT_EQ(onLinux.exitCode, c.exitCode) << onLinux.output;
        EXPECT_EQ(onWindows.exitCode, onLinux.exitCode) << onWindows.output;
        EXPECT_EQ(unixLines(onWindows.output), onLinux.output);
        EXPECT_TRUE(everyLineEndIsCrLf(onWindows.output)) << onWindows.output;
        // No temporary file left behind, and the image where Linux has one.
        ASSERT_EQ(namesIn(windowsFolder), namesIn(linuxFolder));
        const fs::path image = fs::path(windowsFolder) / "GMAPSUPP.IMG";
        if (fs::exists(image)) {
            EXPECT_EQ(firstDifference(readFile(image), readFile(fs::path(linuxFolder) / "GMAPSUPP.IMG")), -1);
        }
    }
}

// An upload through COM7 puts into gpsim's flash what file mode writes, as the
// Linux build's upload does.
TEST(WindowsBuildUnderWine, UploadThroughAComPortFillsTheFlashAsFileModeWrites)
{
    const std::string flash = makeTempDir() + "/flash.img";
    GpsimProcess gpsim({"--flash", flash, "--erase-delay", "300"});
    mapComPorts({"COM7"}, gpsim.port());
    const ProcessResult sent =
        windowsTrevask(concat({"COM7", "-s115200", "-mRound Trip"}, sampleTilePaths()), makeTempDir());
    ASSERT_EQ(sent.exitCode, 0) << sent.output;
    const std::string text = unixLines(sent.output);
    for (const char* line : {"Bytes to send   : ", "Erasing map memory...", "Sending...\n", "\r100% - Done.\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_NE(gpsim.log().find("note link confirmed at 115200"), std::string::npos) << gpsim.log();

    const std::string fileFolder = makeTempDir();
    ASSERT_EQ(linuxTrevask(concat({"-l", "-mRound Trip"}, sampleTilePaths()), fileFolder).exitCode, 0);
    EXPECT_TRUE(flashHoldsImage(flash, readFile(fs::path(fileFolder) / "GMAPSUPP.IMG")));
}

// Port names: two-digit ports need the device namespace, an explicit device
// path is taken as given, and a name that is no port ends with 1.
TEST(WindowsBuildUnderWine, PortNamesReachTheirPortOrFailCleanly)
{
    GpsimProcess gpsim({"--erase-delay", "100"});
    mapComPorts({"COM12", "COM3"}, gpsim.port());
    const struct Case {
        const char* name;
        bool reachesGpsim;
        int exitCode;
        const char* message;
    } cases[] = {
        {"COM12", true, 0, "Map memory cleared.\n"},
        {"com12", true, 0, "Map memory cleared.\n"},
        {"\\\\.\\COM3", true, 0, "Map memory cleared.\n"},
        {"COM31", false, 1, "Could not open port - check if GPS is connected and turned on\n"},
        {"NUL", false, 1, "Could not open port - check if GPS is connected and turned on\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t erasesBefore = countOf(gpsim.log(), "rx 4B ");
        const ProcessResult run = windowsTrevask({c.name, "-e"}, makeTempDir());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(unixLines(run.output).find(c.message), std::string::npos) << run.output;
        EXPECT_EQ(countOf(gpsim.log(), "rx 4B "), erasesBefore + (c.reachesGpsim ? 1 : 0)) << gpsim.log();
    }
}

// -g through a COM port: the work folder comes and goes, and the tile comes
// back with every subfile.
TEST(WindowsBuildUnderWine, DownloadRebuildsTheUploadedTile)
{
    GpsimProcess gpsim({"--erase-delay", "100"});
    ASSERT_EQ(linuxTrevask({gpsim.port(), "-s115200", sampleTilePaths()[0]}, makeTempDir()).exitCode, 0);
    mapComPorts({"COM7"}, gpsim.port());
    const std::string target = makeTempDir();
    const ProcessResult got = windowsTrevask({"COM7", "-g"}, target);
    ASSERT_EQ(got.exitCode, 0) << got.output;
    EXPECT_NE(unixLines(got.output).find("Recreating IMG files...\n"), std::string::npos) << got.output;
    EXPECT_EQ(namesIn(target), std::vector<std::string>{"63240001.IMG"});
    const auto original = subfilesOf(sampleTilePaths()[0]);
    EXPECT_EQ(original.size(), 5u);
    EXPECT_EQ(subfilesOf(fs::path(target) / "63240001.IMG"), original);
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests)) {
        std::string missing;
        if (std::string(TREVASK_EXE).empty() || !fs::exists(TREVASK_EXE))
            missing = "trevask.exe was not built: no MinGW-w64 (g++-mingw-w64-x86-64-posix)";
        else if (std::string(WINE_PATH).empty() || std::string(WINESERVER_PATH).empty())
            missing = "wine was not found (wine64)";
        if (!missing.empty()) {
            std::cout << "Skipped: " << missing << "; scripts/setup installs it\n";
            return skipExitCode;
        }
        testing::AddGlobalTestEnvironment(new WinePrefix);
    }
    return RUN_ALL_TESTS();
}
