// The receiver jobs run in-process against a scripted receiver on a fake
// port, with a virtual clock: only the cases gpsim's receiver model cannot
// play (receiver_model_jobs_test.cpp has the rest): a set turnaround, a hook
// on every frame, a directory cut short or naming files it does not hold.
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

#include "trevask/core/exit_codes.h"
#include "trevask/core/interrupt.h"
#include "trevask/image/testing/image_test_util.h"
#include "trevask/link/testing/scripted_receiver.h"
#include "trevask/main/main_flow.h"

namespace {

namespace fs = std::filesystem;

struct ReceiverJobs : ::testing::Test {
    ReceiverJobs()
    {
        clock.local.tm_year = 126;
        clock.local.tm_mday = 16;
        writeFile(tiles.file("a.img"), buildContainer(routableTile("00000020", 20)));
        writeFile(tiles.file("b.img"), buildContainer(routableTile("00000010", 10, 600)));
    }
    ~ReceiverJobs() override { resetInterrupt(); }

    int run(std::vector<std::string> args, const fs::path& in = {})
    {
        const fs::path previous = fs::current_path();
        fs::current_path(in.empty() ? tiles.path() : in);
        out.str("");
        Console console(out);
        std::istringstream input("\n");
        TrevaskEnvironment env{console, clock, input, &opener};
        const int code = runTrevask(args, env);
        fs::current_path(previous);
        return code;
    }
    int upload() { return run({"COM1", "-s115200", tiles.file("a.img"), tiles.file("b.img")}); }

    // The image -l writes for the two tiles, read back.
    Bytes imageFile()
    {
        EXPECT_EQ(run({"-l", "a.img", "b.img"}), 0) << out.str();
        return readFile(tiles.file("GMAPSUPP.IMG"));
    }

    // Makes the receiver hold `image` as its map memory.
    void storeInReceiver(const Bytes& image) { storeIn(receiver, image); }
    static void storeIn(ScriptedReceiver& receiver, const Bytes& image)
    {
        const auto entries = readImageDirectory(image);
        const size_t headerArea = entries.at(0).size;
        receiver.files[""] = Bytes(image.begin(), image.begin() + static_cast<long>(headerArea));
        for (const ImageEntry& e : entries) {
            if (e.type == "   ")
                continue;
            std::string base = e.name;
            base.erase(base.find_last_not_of(std::string(" \0", 2)) + 1);
            receiver.files[base + "." + e.type] = e.data;
        }
    }

    std::string output() const { return out.str(); }

    ScratchDir tiles;
    VirtualClock clock;
    FakeSerialDevice device{&clock};
    FakeSerialDeviceOpener opener{device};
    ScriptedReceiver receiver{device, clock};
    std::ostringstream out;
};

size_t fileCount(const fs::path& dir)
{
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// An upload whose receiver falls silent after a set number of map data
// packets: the model counts every packet, so this one stays scripted.
TEST_F(ReceiverJobs, ReceiverSilentMidTransfer)
{
    receiver.silentAfterRecords = 5;
    EXPECT_EQ(run({"COM1", tiles.file("a.img"), tiles.file("b.img")}), exitJobFailed) << output();
    EXPECT_NE(output().find("No answer from GPS - upload stopped, the maps are not complete\n"), std::string::npos)
        << output();
    EXPECT_EQ(receiver.countOf(0x4B), 1u);
    EXPECT_GE(receiver.countOf(0x24), 5u);
    EXPECT_EQ(output().find("\r100% - Done."), std::string::npos);
}

// A directory shorter than its header block and one entry ends with 3 and
// says so. The model serves a directory as its image's header says, so it
// cannot send one cut short.
TEST_F(ReceiverJobs, ADirectoryTooShortRebuildsNothing)
{
    Bytes image = imageFile();
    storeInReceiver(image);
    receiver.files[""].resize(3 * 254);
    ScratchDir target;
    EXPECT_EQ(run({"COM1", "-g"}, target.path()), exitDownloadFailed) << output();
    EXPECT_NE(output().find("Could not download maps from GPS: its directory has 3 packets, at least 4 expected\n"),
              std::string::npos)
        << output();
    EXPECT_EQ(output().find("has been downloaded"), std::string::npos);
    EXPECT_EQ(fileCount(target.path()), 0u);
}

// Names from the receiver's directory that are not plain 8.3 names are
// reported and skipped; the user's own files beside them stay as they were.
TEST_F(ReceiverJobs, UnsafeOrForeignNamesNeverTouchTheUsersFiles)
{
    Bytes image = imageFile();
    storeInReceiver(image);
    Bytes& directory = receiver.files[""];
    const auto addEntry = [&](const std::string& name11) {
        const size_t free = directory.size();
        directory.resize(free + 512);
        directory[free] = 1;
        std::copy(name11.begin(), name11.end(), directory.begin() + static_cast<long>(free) + 1);
    };
    addEntry("../../xTRE");
    addEntry("ABC     TRE");
    addEntry("00000030LBL");  // refused: not in the receiver's files
    receiver.files.erase("MAPSUNLO.MPS");
    receiver.files["MAPSUNLO.MPS"] = Bytes(75, 1);

    ScratchDir target;
    writeFile(target.path() / "ABC.TRE", Bytes{7});
    writeFile(target.path() / "00000030.LBL", Bytes{8});
    writeFile(target.path() / "MAPSUNLO.MPS", Bytes{9});
    ASSERT_EQ(run({"COM1", "-g"}, target.path()), exitOk) << output();
    EXPECT_NE(output().find("Skipping GPS file with an unusable name: ../../xTRE"), std::string::npos) << output();
    EXPECT_EQ(readFile(target.path() / "ABC.TRE"), Bytes{7});
    EXPECT_EQ(readFile(target.path() / "00000030.LBL"), Bytes{8});
    EXPECT_EQ(readFile(target.path() / "MAPSUNLO.MPS"), Bytes{9});
    EXPECT_EQ(fileCount(target.path()), 5u);
    EXPECT_FALSE(fs::exists(target.path().parent_path() / "x.TRE"));
    EXPECT_FALSE(fs::exists(target.path().parent_path().parent_path() / "x.TRE"));
}

// A receiver that starts every answer late, on a line that streams its bytes
// at the line speed and hands them on in the bursts of a 16 ms latency timer:
// upload, erase and download end as with a prompt receiver, and the receiver
// gets the same packets in the same order.
TEST_F(ReceiverJobs, LateRepliesInBurstsEndEveryJobAsWithAPromptReceiver)
{
    const Bytes image = imageFile();
    struct Job {
        const char* what;
        std::vector<std::string> args;
        std::function<void(const ScriptedReceiver&, const fs::path& folder)> check;
    } jobs[] = {
        {"upload",
         {"COM1", "-s115200", tiles.file("a.img"), tiles.file("b.img")},
         [&](const ScriptedReceiver& r, const fs::path&) {
             size_t wrong = 0;
             for (size_t address = 0; address < image.size(); ++address) {
                 const auto stored = r.flash.find(static_cast<uint32_t>(address));
                 wrong += (stored == r.flash.end() ? 0 : stored->second) != image[address] ? 1 : 0;
             }
             EXPECT_EQ(wrong, 0u);
             EXPECT_EQ(r.countOf(0x2D), 1u) << "burnt";
         }},
        {"erase",
         {"COM1", "-e"},
         [&](const ScriptedReceiver& r, const fs::path&) {
             EXPECT_NE(output().find("Map memory cleared.\n"), std::string::npos) << output();
             EXPECT_EQ(r.countOf(0x4B), 1u);
         }},
        {"download",
         {"COM1", "-g"},
         [&](const ScriptedReceiver&, const fs::path& folder) {
             EXPECT_EQ(fileCount(folder), 2u);
             const auto entries = readImageDirectory(readFile(folder / "00000020.IMG"));
             EXPECT_EQ(entries.size(), 6u);
         }},
    };
    for (const Job& job : jobs) {
        std::vector<Bytes> prompt;
        for (const uint64_t turnaround : {0, 20, 100, 500}) {
            ScriptedReceiver fresh(device, clock);
            fresh.turnaroundMs = turnaround;
            fresh.eraseDelayMs = 3200;
            storeIn(fresh, image);
            device.pacedAtLineSpeed = turnaround != 0;
            device.latencyTimerMs = turnaround != 0 ? 16 : 0;
            ScratchDir folder;
            EXPECT_EQ(run(job.args, folder.path()), exitOk) << job.what << " " << turnaround << "\n" << output();
            job.check(fresh, folder.path());
            if (turnaround == 0)
                prompt = fresh.received;
            else
                EXPECT_EQ(fresh.received, prompt) << job.what << " " << turnaround;
        }
    }
    device.pacedAtLineSpeed = false;
    device.latencyTimerMs = 0;
}

// Ctrl-C during an upload or a download: the run ends with 128 + the signal,
// asks the receiver back to 9600, and leaves no file behind.
TEST_F(ReceiverJobs, AnInterruptionLeavesNoDebris)
{
    storeInReceiver(imageFile());
    fs::remove(tiles.file("GMAPSUPP.IMG"));
    int records = 0;
    auto forward = device.onWrite;
    device.onWrite = [&](const std::vector<uint8_t>& frame) {
        forward(frame);
        if (unframe(frame).at(0) == 0x24 && ++records == 10)
            requestInterrupt(2);
    };
    EXPECT_EQ(upload(), exitInterruptedBase + 2) << output();
    EXPECT_NE(output().find("\nInterrupted\n"), std::string::npos);
    EXPECT_EQ(receiver.received.back()[0], 0x0A) << "polling after the speed change";
    EXPECT_EQ(device.currentSpeed, 9600u);

    device.onWrite = [&](const std::vector<uint8_t>& frame) {
        forward(frame);
        if (unframe(frame).at(0) == 0x06 && ++records == 30)
            requestInterrupt(15);
    };
    ScratchDir target;
    EXPECT_EQ(run({"COM1", "-g"}, target.path()), exitInterruptedBase + 15) << output();
    EXPECT_EQ(fileCount(target.path()), 0u);

    // -l: the half-written image goes too.
    records = 0;
    device.onWrite = forward;
    requestInterrupt(2);
    EXPECT_EQ(run({"-l", "a.img", "b.img"}), exitInterruptedBase + 2);
    EXPECT_EQ(fileCount(tiles.path()), 2u);
}

}  // namespace
