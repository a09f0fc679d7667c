// The real uploaders end on SIGHUP, SIGTERM and SIGPIPE as they end on
// Ctrl-C: "Interrupted", 128 plus the signal, no partial image left; and a run
// removes the partial images a killed run of its own left beside its target.
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/gpsim_process.h"
#include "tests/support/process_runner.h"
#include "tests/support/sample_tiles.h"
#include "trevask/files/partial_name.h"
#include "trevask/image/testing/image_test_util.h"

extern char** environ;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A started uploader whose output is read as it comes.
class Uploader {
public:
    // `closedOutput`: its standard output is a pipe nobody reads any more,
    // as when the program reading it went away.
    Uploader(const std::vector<std::string>& argv, const std::string& folder, bool closedOutput = false)
    {
        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        if (closedOutput) {
            ::close(out[0]);
            out[0] = -1;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        if (out[0] >= 0)
            posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        // Whatever this test's own process ignores, the uploader starts as a
        // shell would start it.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int s : {SIGHUP, SIGINT, SIGTERM, SIGPIPE})
            sigaddset(&defaults, s);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int spawned = ::posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(out[1]);
        out_ = out[0];
        if (spawned != 0)
            throw std::runtime_error("cannot start " + argv[0]);
    }
    ~Uploader()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            finish();
        }
        if (out_ >= 0)
            ::close(out_);
    }

    // Reads the output until it holds `text`; false when the program ended
    // or a minute passed first.
    bool waitFor(const std::string& text)
    {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (output_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !readSome(100))
                return false;
        }
        return true;
    }
    void signal(int s) { ::kill(pid_, s); }
    // Reads the rest and gives the exit code; -1 when it did not exit.
    int finish()
    {
        while (out_ >= 0 && readSome(60'000)) {
        }
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& output() const { return output_; }
    // When the byte at `offset` of the output came through the pipe.
    std::chrono::steady_clock::time_point arrivalOf(size_t offset) const
    {
        for (const auto& [end, at] : arrivals_)
            if (offset < end)
                return at;
        return std::chrono::steady_clock::time_point::max();
    }
    pid_t pid() const { return pid_; }

private:
    bool readSome(int milliseconds)
    {
        pollfd ready{out_, POLLIN, 0};
        if (::poll(&ready, 1, milliseconds) <= 0)
            return true;
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n > 0) {
            output_.append(buffer, static_cast<size_t>(n));
            arrivals_.emplace_back(output_.size(), std::chrono::steady_clock::now());
        }
        return n > 0 || (n < 0 && errno == EINTR);
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
    std::vector<std::pair<size_t, std::chrono::steady_clock::time_point>> arrivals_;
};

// Seconds between the arrivals of the output's bytes at `from` and `to`.
double secondsBetween(const Uploader& run, size_t from, size_t to)
{
    return std::chrono::duration<double>(run.arrivalOf(to) - run.arrivalOf(from)).count();
}

std::vector<std::string> leftOver(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".partial-") != std::string::npos)
            names.push_back(entry.path().filename().string());
    return names;
}

}  // namespace

// Mid-upload, a closed terminal (SIGHUP) or a polite kill (SIGTERM) ends
// either uploader the way Ctrl-C does.
TEST(Signals, HangUpAndTerminateEndAnUploadAsCtrlCDoes)
{
    struct Case {
        const char* program;
        int signal;
    } cases[] = {{TREVASK_PATH, SIGHUP}, {TREVASK20_PATH, SIGTERM}, {TREVASK_PATH, SIGTERM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + strsignal(c.signal));
        GpsimProcess gpsim({"--erase-delay", "100"});
        const bool twenty = std::string(c.program) == TREVASK20_PATH;
        std::vector<std::string> argv{c.program, twenty ? "-t" + gpsim.port() : gpsim.port(), "-s9600"};
        for (const std::string& tile : sampleTilePaths())
            argv.push_back(tile);
        Uploader run(argv, makeTempDir());
        ASSERT_TRUE(run.waitFor("Sending...")) << run.output();
        run.signal(c.signal);
        EXPECT_EQ(run.finish(), 128 + c.signal) << run.output();
        EXPECT_TRUE(run.output().ends_with("\nInterrupted\n")) << run.output();
    }
}

// The program reading the output went away: the image is not finished
// behind its back, and nothing is left beside the target.
TEST(Signals, AClosedOutputEndsAnImageRunAndLeavesNoPartialFile)
{
    for (const char* program : {TREVASK_PATH, TREVASK20_PATH}) {
        SCOPED_TRACE(program);
        const std::string folder = makeTempDir();
        std::vector<std::string> argv{program, "-l"};
        for (const std::string& tile : sampleTilePaths())
            argv.push_back(tile);
        Uploader run(argv, folder, /*closedOutput=*/true);
        EXPECT_EQ(run.finish(), 128 + SIGPIPE);
        EXPECT_FALSE(fs::exists(fs::path(folder) / "GMAPSUPP.IMG"));
        EXPECT_EQ(leftOver(folder), std::vector<std::string>{});
    }
}

// A run killed outright (SIGKILL, a power cut) leaves its partial image with
// the whole image's room; the next run to the same target removes it, and
// leaves alone what is not its own or is still being written.
TEST(Signals, ARunRemovesThePartialImagesAKilledRunLeft)
{
    const std::string folder = makeTempDir();
    const fs::path dir(folder);
    const auto partialOf = [&](const std::string& target) {
        return fs::path(newPartialName((dir / target).string())).filename().string();
    };
    writeFile(dir / partialOf("GMAPSUPP.IMG"), Bytes(300'000, 1));
    writeFile(dir / partialOf("GMAPSUPP.IMG"), Bytes(10, 2));
    // Named like partials, but by the user: kept.
    writeFile(dir / "GMAPSUPP.IMG.partial-backup", Bytes(10, 3));
    writeFile(dir / "GMAPSUPP.IMG.partial-toolong", Bytes(10, 3));
    const std::string other = partialOf("OTHER.IMG");
    writeFile(dir / other, Bytes(10, 4));
    // One still being written by a running uploader.
    const std::string live = partialOf("GMAPSUPP.IMG");
    writeFile(dir / live, Bytes(10, 5));
    const int held = ::open((dir / live).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    std::vector<std::string> argv{TREVASK_PATH, "-l", sampleTilePaths()[0]};
    const ProcessResult r = runProcess(argv, folder);
    ::close(held);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> left = leftOver(folder);
    std::sort(left.begin(), left.end());
    std::vector<std::string> kept{live, "GMAPSUPP.IMG.partial-backup", "GMAPSUPP.IMG.partial-toolong", other};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(left, kept);

    // And a real one: trevask20 killed while it writes onto a slow card is
    // cleaned up by the next run.
    const std::string killed = partialOf("GMAPSUPP.IMG");
    writeFile(dir / killed, Bytes(5000, 6));
    const ProcessResult again = runProcess({TREVASK20_PATH, "-l", "-o", (dir / "GMAPSUPP.IMG").string(),
                                            sampleTilePaths()[1]},
                                           folder);
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_FALSE(fs::exists(dir / killed));
    EXPECT_TRUE(fs::exists(dir / "GMAPSUPP.IMG.partial-backup"));
}

// Read through a pipe, as Kelvane reads them, an erase's dots come one a
// second as the receiver erases, and a download's one per file as it is
// asked for: each on its own, not all when the job ends.
TEST(Signals, DotsComeThroughAPipeAsTheyArePrinted)
{
    {
        GpsimProcess gpsim({"--erase-delay", "4500"});
        Uploader run({TREVASK20_PATH, "-t" + gpsim.port(), "-e"}, makeTempDir());
        ASSERT_EQ(run.finish(), 0) << run.output();
        const size_t first = run.output().find("\n.");
        const size_t cleared = run.output().find("Map memory cleared.");
        ASSERT_NE(first, std::string::npos) << run.output();
        ASSERT_NE(cleared, std::string::npos) << run.output();
        ASSERT_GE(countOf(run.output().substr(first, cleared - first), "."), 4u) << run.output();
        // One dot a second: from each to the next about a second, never the
        // whole row at once.
        for (size_t dot = first + 1; run.output()[dot + 1] == '.'; ++dot) {
            const double gap = secondsBetween(run, dot, dot + 1);
            EXPECT_GT(gap, 0.5) << "dot " << dot - first;
            EXPECT_LT(gap, 2.0) << "dot " << dot - first;
        }
    }
    {
        std::vector<std::string> fileArgs{TREVASK20_PATH, "-l"};
        for (const std::string& tile : sampleTilePaths())
            fileArgs.push_back(tile);
        const std::string folder = makeTempDir();
        ASSERT_EQ(runProcess(fileArgs, folder).exitCode, 0);
        GpsimProcess gpsim({"--flash", folder + "/GMAPSUPP.IMG"});
        Uploader run({TREVASK20_PATH, "-t" + gpsim.port(), "-g"}, makeTempDir());
        ASSERT_EQ(run.finish(), 0) << run.output();
        const std::string marker = "please be patient...\n";
        const size_t first = run.output().find(marker) + marker.size();
        const size_t last = run.output().find("\nRecreating IMG files");
        ASSERT_LT(first, last) << run.output();
        ASSERT_EQ(run.output()[first], '.') << run.output();
        // The subfiles come at 9600 over seconds; their dots come with them.
        EXPECT_GT(secondsBetween(run, first, last), 1.0) << run.output();
        size_t spread = 0;
        for (size_t dot = first; dot + 1 < last; ++dot)
            if (secondsBetween(run, dot, dot + 1) > 0.05)
                ++spread;
        EXPECT_GE(spread, 3u) << "the dots came in one piece";
    }
}

namespace {

// A flash holding the sample tiles as a set, for gpsim to serve.
std::string sampleFlash()
{
    std::vector<std::string> fileArgs{TREVASK20_PATH, "-l", "-m", "Sample Set"};
    for (const std::string& tile : sampleTilePaths())
        fileArgs.push_back(tile);
    const std::string folder = makeTempDir();
    EXPECT_EQ(runProcess(fileArgs, folder).exitCode, 0);
    return folder + "/GMAPSUPP.IMG";
}

std::vector<std::string> workFolders(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".trevask-download"))
            names.push_back(entry.path().filename().string());
    return names;
}

}  // namespace

// SIGTERM while a download's subfiles come in at 115200: the run ends within
// 2 s, with the receiver asked back to 9600 and its work folder gone.
TEST(Signals, TerminateEndsADownloadWithinTwoSeconds)
{
    const std::string flash = sampleFlash();
    for (const int afterMs : {150, 400}) {
        SCOPED_TRACE(afterMs);
        GpsimProcess gpsim({"--flash", flash});
        const std::string folder = makeTempDir();
        Uploader run({TREVASK20_PATH, "-t" + gpsim.port(), "-s115200", "-g"}, folder);
        ASSERT_TRUE(run.waitFor("please be patient...")) << run.output();
        std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
        const auto signalled = std::chrono::steady_clock::now();
        run.signal(SIGTERM);
        EXPECT_EQ(run.finish(), 128 + SIGTERM) << run.output();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
        EXPECT_LT(seconds, 2.0) << run.output();
        EXPECT_EQ(workFolders(folder), std::vector<std::string>{});
        // gpsim logs each switch as "speed FROM -> TO".
        const std::string log = gpsim.log();
        const size_t lastSwitch = log.rfind(" speed ");
        if (lastSwitch != std::string::npos)
            EXPECT_TRUE(log.substr(lastSwitch, log.find('\n', lastSwitch) - lastSwitch).ends_with("-> 9600")) << log;
    }
}

// A download killed outright leaves its work folder; the next download into
// the same folder removes it, and leaves a folder of the user's named alike.
TEST(Signals, TheNextDownloadRemovesAKilledDownloadsWorkFolder)
{
    const std::string flash = sampleFlash();
    const std::string folder = makeTempDir();
    fs::create_directory(fs::path(folder) / ".trevask-download-mine");
    {
        GpsimProcess gpsim({"--flash", flash});
        Uploader run({TREVASK20_PATH, "-t" + gpsim.port(), "-g"}, folder);
        ASSERT_TRUE(run.waitFor("please be patient...")) << run.output();
        run.signal(SIGKILL);
        run.finish();
    }
    ASSERT_EQ(workFolders(folder).size(), 2u) << "the killed run's folder is left";
    GpsimProcess gpsim({"--flash", flash});
    const ProcessResult again = runProcess({TREVASK20_PATH, "-t" + gpsim.port(), "-g"}, folder);
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(workFolders(folder), std::vector<std::string>{".trevask-download-mine"});
}
