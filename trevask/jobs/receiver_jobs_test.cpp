// The receiver jobs run in-process against a scripted receiver on a fake
// port, with a virtual clock: upload, erase and download with their failures.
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

FixtureContainer tile(const std::string& name, uint32_t id, size_t lblSize = 5000)
{
    FixtureContainer f;
    f.mapName = name;
    f.description1 = "Tile " + name;
    f.subfiles = {{"TRE", signedSubfile("TRE", treSubfile(3000, 0xBC, id)), ""},
                  {"RGN", signedSubfile("RGN", patternBytes(20000, 1)), ""},
                  {"LBL", signedSubfile("LBL", patternBytes(lblSize, 2)), ""},
                  {"NET", signedSubfile("NET", patternBytes(1500, 3)), ""},
                  {"NOD", signedSubfile("NOD", patternBytes(700, 4)), ""}};
    return f;
}

struct ReceiverJobs : ::testing::Test {
    ReceiverJobs()
    {
        clock.local.tm_year = 126;
        clock.local.tm_mday = 16;
        writeFile(tiles.file("a.img"), buildContainer(tile("00000020", 20)));
        writeFile(tiles.file("b.img"), buildContainer(tile("00000010", 10, 600)));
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

// The records carry exactly the bytes -l writes, each record at most 250
// image bytes of even count, and the receiver is asked to store them.
TEST_F(ReceiverJobs, AnUploadSendsTheBytesOfTheImageFile)
{
    ASSERT_EQ(upload(), exitOk) << output();
    const std::string text = output();
    for (const char* line :
         {"Checking input files\n", "Preparing...\n", "Bytes to send   : ", "Available memory: 16777216\n",
          "Erasing map memory...", "Sending...\n", "\r100% - Done.\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(receiver.countOf(0x4B), 1u);
    EXPECT_EQ(receiver.countOf(0x2D), 1u);
    for (const auto& packet : receiver.received) {
        if (packet[0] != 0x24)
            continue;
        EXPECT_EQ(packet[1] + 2u, packet.size());
        EXPECT_LE(packet.size(), 256u);
        EXPECT_EQ(packet.size() % 2, 0u);
    }
    const Bytes image = imageFile();
    size_t differing = 0;
    for (const auto& [address, value] : receiver.flash)
        if (address >= image.size() || image[address] != value)
            ++differing;
    EXPECT_EQ(differing, 0u);
    // Only the zeros between subfiles go unsent.
    size_t missing = 0;
    for (size_t address = 0; address < image.size(); ++address)
        if (image[address] != 0 && receiver.flash.count(static_cast<uint32_t>(address)) == 0)
            ++missing;
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(device.currentSpeed, 9600u) << "back to 9600 after the burn";
}

// Every way an upload can be turned down or break off: its message, its
// exit code, and how far the receiver got.
TEST_F(ReceiverJobs, UploadFailuresEndWithTheirExitCodes)
{
    ASSERT_EQ(upload(), exitOk);
    const std::string sent = output();
    const size_t at = sent.find("Bytes to send   : ") + 18;
    const uint32_t bytesToSend = static_cast<uint32_t>(std::stoul(sent.substr(at)));

    struct Case {
        const char* what;
        std::function<void(ScriptedReceiver&)> setUp;
        int exitCode;
        const char* message;
        bool erased;
        bool recordsSent;
        bool done = false;  // "100% - Done." printed
    } cases[] = {
        {"no map support", [](auto& r) { r.mapSupport = false; }, exitUploadRefused,
         "Failure to communicate with GPS or no maps can be upload into GPS\n", false, false},
        {"no memory figures", [](auto& r) { r.answerMemoryRequest = false; }, exitUploadRefused,
         "Preparing...\nNo memory figures from GPS - upload stopped, nothing was sent\n", false, false},
        {"one byte short", [&](auto& r) { r.availableMemory = bytesToSend - 1; }, exitUploadRefused,
         "Not enaugh memory...\n", false, false},
        {"room for exactly the set", [&](auto& r) { r.availableMemory = bytesToSend; }, exitOk, "\r100% - Done.\n",
         true, true, true},
        {"one map too many", [](auto& r) { r.maxMaps = 1; }, exitUploadRefused, "Max number of maps is: 1\n", false,
         false},
        {"erase answered otherwise", [](auto& r) { r.eraseAnswerId = 0x4C; }, exitUploadRefused,
         "No response after erase command\n", true, false},
        {"a record refused once", [](auto& r) { r.refusedRecords = {3}; }, exitOk, "\r100% - Done.\n", true, true,
         true},
        {"a record refused twice",
         [](auto& r) {
             r.refusedRecords = {3, 4};
         },
         exitJobFailed, "\nToo many NAK?\n", true, true},
        {"silent mid-transfer", [](auto& r) { r.silentAfterRecords = 5; }, exitJobFailed,
         "No answer from GPS - upload stopped, the maps are not complete\n", true, true},
        {"burn refused", [](auto& r) { r.refuseBurn = true; }, exitNotStored, "Cannot burn data?\n\r100% - Done.\n",
         true, true, true},
    };
    for (const Case& c : cases) {
        ScriptedReceiver fresh(device, clock);
        c.setUp(fresh);
        const int code = run({"COM1", tiles.file("a.img"), tiles.file("b.img")});
        EXPECT_EQ(code, c.exitCode) << c.what << "\n" << output();
        EXPECT_NE(output().find(c.message), std::string::npos) << c.what << "\n" << output();
        EXPECT_EQ(fresh.countOf(0x4B) != 0, c.erased) << c.what;
        EXPECT_EQ(fresh.countOf(0x24) != 0, c.recordsSent) << c.what;
        EXPECT_EQ(output().find("\r100% - Done.") != std::string::npos, c.done) << c.what;
    }
}

// A record refused twice: the receiver is asked to store what it has and to
// go back to 9600 before the run ends.
TEST_F(ReceiverJobs, ARecordRefusedTwiceBurnsAndReturnsTo9600)
{
    receiver.refusedRecords = {2, 3};
    EXPECT_EQ(upload(), exitJobFailed);
    ASSERT_EQ(receiver.countOf(0x2D), 1u);
    const auto last = receiver.received.back();
    const auto speedRequest =
        std::find_if(receiver.received.rbegin(), receiver.received.rend(), [](const auto& p) { return p[0] == 0x30; });
    ASSERT_NE(speedRequest, receiver.received.rend());
    EXPECT_EQ((*speedRequest), (Bytes{0x30, 0x04, 0x80, 0x25, 0x00, 0x00}));
    EXPECT_EQ(receiver.countOf(0x24), 3u);
}

TEST_F(ReceiverJobs, EraseOutcomes)
{
    struct Case {
        const char* what;
        std::function<void(ScriptedReceiver&)> setUp;
        int exitCode;
        std::string output;
        Bytes eraseRequest;  // empty: none sent
    } cases[] = {
        {"done after 3.2 s",
         [](auto& r) { r.eraseDelayMs = 3200; },
         exitOk,
         "Erasing map memory\n...Map memory cleared.\n",
         {0x4B, 0x02, 0x0A, 0x00}},
        {"region 7",
         [](auto& r) { r.region = 7; },
         exitOk,
         "Erasing map memory\nMap memory cleared.\n",
         {0x4B, 0x02, 0x07, 0x00}},
        {"region 0",
         [](auto& r) { r.region = 0; },
         exitOk,
         "Erasing map memory\nCannot get memory parameters... trying default value\nMap memory cleared.\n",
         {0x4B, 0x02, 0x0A, 0x00}},
        {"silent for a minute",
         [](auto& r) { r.eraseSilent = true; },
         exitOk,
         "Erasing map memory\n" + std::string(60, '.') + "\nMap memory cleared.\n",
         {0x4B, 0x02, 0x0A, 0x00}},
        {"no memory figures",
         [](auto& r) { r.answerMemoryRequest = false; },
         exitEraseFailed,
         "Erasing map memory\nNo memory figures from GPS - map memory not erased\n",
         {}},
        {"another answer",
         [](auto& r) { r.eraseAnswerId = 0x15; },
         exitEraseFailed,
         "Erasing map memory\nNo response after erase command\n",
         {0x4B, 0x02, 0x0A, 0x00}},
    };
    for (const Case& c : cases) {
        ScriptedReceiver fresh(device, clock);
        c.setUp(fresh);
        EXPECT_EQ(run({"COM1", "-e", "-g", tiles.file("a.img")}), c.exitCode) << c.what;
        EXPECT_EQ(output(), std::string(bannerLine) + "\n\n" + c.output) << c.what;
        Bytes erase;
        for (const auto& p : fresh.received)
            if (p[0] == 0x4B)
                erase = p;
        EXPECT_EQ(erase, c.eraseRequest) << c.what;
        EXPECT_EQ(fresh.received.back(), (Bytes{0x0A, 0x02, 0x08, 0x00})) << "the closing command, " << c.what;
    }
}

// -g in an empty folder rebuilds every map with its routing and leaves
// nothing else behind.
TEST_F(ReceiverJobs, ADownloadRebuildsEveryMapAndLeavesNothingElse)
{
    storeInReceiver(imageFile());
    ScratchDir target;
    ASSERT_EQ(run({"COM1", "-g"}, target.path()), exitOk) << output();
    const std::string text = output();
    EXPECT_NE(text.find("Downloading files - this may take a while - please be patient...\n"), std::string::npos);
    EXPECT_NE(text.find("Recreating IMG files...\n"), std::string::npos) << text;
    EXPECT_NE(text.find("File: 00000010.IMG has been downloaded\n"), std::string::npos) << text;
    EXPECT_NE(text.find("File: 00000020.IMG has been downloaded\n"), std::string::npos) << text;
    EXPECT_EQ(fileCount(target.path()), 2u);

    for (const auto& [file, fixture] :
         {std::pair{"00000010.IMG", tile("00000010", 10, 600)}, std::pair{"00000020.IMG", tile("00000020", 20)}}) {
        const auto entries = readImageDirectory(readFile(target.path() / file));
        ASSERT_EQ(entries.size(), 6u) << file;
        for (const FixtureSubfile& sub : fixture.subfiles) {
            const auto found =
                std::find_if(entries.begin(), entries.end(), [&](const ImageEntry& e) { return e.type == sub.type; });
            ASSERT_NE(found, entries.end()) << file << " " << sub.type;
            EXPECT_EQ(found->data, sub.data) << file << " " << sub.type;
            EXPECT_EQ(found->name, fixture.mapName);
        }
    }
    // The 600-byte LBL came as 254 + 254 + 92 bytes.
    EXPECT_EQ(tile("00000010", 10, 600).subfiles[2].data.size(), 600u);
}

// A subfile the receiver refuses, whose transfer breaks off, or that reads as
// no subfile spoils its own map only: every other map is rebuilt whole, the
// run names the map it could not rebuild and why, and ends with 7. A map
// whose NET or NOD is missing is rebuilt without routing, and says so.
// Nothing else is left in the folder.
TEST_F(ReceiverJobs, AMissingSubfileSpoilsOnlyItsOwnMap)
{
    const Bytes image = imageFile();
    const std::vector<std::string> whole{"LBL", "NET", "NOD", "RGN", "TRE"};
    const std::vector<std::string> none;
    enum Fault { refused, broken, garbled };
    struct Case {
        std::string name;
        Fault fault;  // garbled: served whole, but no subfile
        std::string line;
        std::vector<std::string> types10;  // the subfiles of 00000010.IMG; empty: not rebuilt
        std::vector<std::string> types20;
        std::string summary;
    } cases[] = {
        {"00000010.TRE", refused, "00000010.IMG not rebuilt: the receiver refused 00000010.TRE\n", none, whole,
         "1 of 2 maps not rebuilt, 0 without routing"},
        {"00000010.LBL", refused, "00000010.IMG not rebuilt: the receiver refused 00000010.LBL\n", none, whole,
         "1 of 2 maps not rebuilt, 0 without routing"},
        {"00000020.RGN", refused, "00000020.IMG not rebuilt: the receiver refused 00000020.RGN\n", whole, none,
         "1 of 2 maps not rebuilt, 0 without routing"},
        // Without its NET the NOD goes too: it points into the NET.
        {"00000010.NET",
         refused,
         "File: 00000010.IMG has been downloaded\n00000010.IMG has no routing: the receiver refused 00000010.NET\n",
         {"LBL", "RGN", "TRE"},
         whole,
         "0 of 2 maps not rebuilt, 1 without routing"},
        {"00000020.NOD",
         refused,
         "00000020.IMG has no routing: the receiver refused 00000020.NOD\n",
         whole,
         {"LBL", "NET", "RGN", "TRE"},
         "0 of 2 maps not rebuilt, 1 without routing"},
        {"00000010.RGN", broken, "00000010.IMG not rebuilt: the transfer of 00000010.RGN broke off at packet 2 of ",
         none, whole, "1 of 2 maps not rebuilt, 0 without routing"},
        // The reader names the subfile as the receiver does, not its place
        // in the work folder.
        {"00000020.LBL", garbled, "Not a valid file: 00000020.LBL\n00000020.IMG not rebuilt: Wrong file format\n",
         whole, none, "1 of 2 maps not rebuilt, 0 without routing"},
    };
    for (const Case& c : cases) {
        ScriptedReceiver fresh(device, clock);
        storeIn(fresh, image);
        if (c.fault == broken)
            fresh.breakSequenceAt = {{c.name, 2}};
        else if (c.fault == garbled)
            fresh.files[c.name] = Bytes(700, 'x');
        else
            fresh.files.erase(c.name);
        ScratchDir target;
        EXPECT_EQ(run({"COM1", "-g"}, target.path()), exitDownloadIncomplete) << c.name << "\n" << output();
        EXPECT_NE(output().find(c.line), std::string::npos) << c.name << "\n" << output();
        EXPECT_TRUE(output().ends_with("\nDownload incomplete: " + c.summary + "\n")) << c.name << "\n" << output();
        EXPECT_EQ(output().find(".trevask-download"), std::string::npos) << output();
        for (const auto& [file, types] : {std::pair{"00000010.IMG", c.types10}, std::pair{"00000020.IMG", c.types20}}) {
            if (types.empty()) {
                EXPECT_FALSE(fs::exists(target.path() / file)) << c.name << " " << file;
                EXPECT_EQ(output().find(std::string("File: ") + file), std::string::npos) << c.name;
                continue;
            }
            std::vector<std::string> found;
            for (const ImageEntry& e : readImageDirectory(readFile(target.path() / file)))
                found.push_back(e.type);
            std::sort(found.begin(), found.end());
            found.erase(found.begin());  // the header's entry, of type "   "
            EXPECT_EQ(found, types) << c.name << " " << file;
        }
        EXPECT_EQ(fileCount(target.path()), (c.types10.empty() ? 0u : 1u) + (c.types20.empty() ? 0u : 1u)) << c.name;
    }
}

// A directory that breaks off may have lost whole maps: nothing is rebuilt
// and the run ends with 2. One refused, or shorter than its header block and
// one entry, ends with 3 and says so.
TEST_F(ReceiverJobs, AnUnusableDirectoryRebuildsNothing)
{
    const Bytes image = imageFile();
    struct Case {
        const char* what;
        std::function<void(ScriptedReceiver&)> setUp;
        int exitCode;
        std::string line;
    } cases[] = {
        {"broken",
         [](auto& r) {
             r.breakSequenceAt = {{"", 3}};
         },
         exitJobFailed, "(out of sequence): the GPS directory was not downloaded\nNo IMG file rebuilt\n"},
        {"refused", [](auto& r) { r.files.erase(""); }, exitDownloadFailed,
         "Could not download maps from GPS: the receiver refused the GPS directory\n"},
        {"three packets", [](auto& r) { r.files[""].resize(3 * 254); }, exitDownloadFailed,
         "Could not download maps from GPS: its directory has 3 packets, at least 4 expected\n"},
    };
    for (const Case& c : cases) {
        ScriptedReceiver fresh(device, clock);
        storeIn(fresh, image);
        c.setUp(fresh);
        ScratchDir target;
        EXPECT_EQ(run({"COM1", "-g"}, target.path()), c.exitCode) << c.what << "\n" << output();
        EXPECT_NE(output().find(c.line), std::string::npos) << c.what << "\n" << output();
        EXPECT_EQ(output().find("has been downloaded"), std::string::npos) << c.what;
        EXPECT_EQ(fileCount(target.path()), 0u) << c.what;
    }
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

TEST_F(ReceiverJobs, AReceiverWithoutProductListEndsWithThree)
{
    ScratchDir target;
    EXPECT_EQ(run({"COM1", "-g"}, target.path()), exitDownloadFailed);
    EXPECT_NE(output().find("Could not download maps from GPS\n"), std::string::npos);
    EXPECT_EQ(fileCount(target.path()), 0u);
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

// Every exit code of the README's table ends a run with a line that says
// why: the run, the code and that line.
TEST_F(ReceiverJobs, EveryExitCodeComesWithItsLine)
{
    const Bytes image = imageFile();
    struct Case {
        int exitCode;
        std::vector<std::string> args;
        std::function<void(ScriptedReceiver&)> setUp;
        std::string line;
    } cases[] = {
        {exitOk, {"COM1", "a.img"}, [](auto&) {}, "\r100% - Done.\n"},
        {exitNoDevice,
         {"COM2", "a.img"},
         [&](auto&) { opener.fail = true; },
         "Could not open port - check if GPS is connected and turned on\n"},
        {exitJobFailed,
         {"COM1", "a.img"},
         [](auto& r) {
             r.refusedRecords = {2, 3};
         },
         "\nToo many NAK?\n"},
        {exitJobFailed,
         {"-l", "missing.img"},
         [](auto&) {},
         "Could not open file: missing.img: No such file or directory\n"},
        {exitDownloadFailed,
         {"COM1", "-g"},
         [](auto& r) { r.files.erase("MAPSUNLO.MPS"); },
         "Could not download maps from GPS\n"},
        {exitUploadRefused, {"COM1", "a.img"}, [](auto& r) { r.availableMemory = 100; }, "Not enaugh memory...\n"},
        {exitEraseFailed,
         {"COM1", "-e"},
         [](auto& r) { r.answerMemoryRequest = false; },
         "No memory figures from GPS - map memory not erased\n"},
        {exitNotStored, {"COM1", "a.img"}, [](auto& r) { r.refuseBurn = true; }, "Cannot burn data?\n"},
        {exitDownloadIncomplete,
         {"COM1", "-g"},
         [](auto& r) { r.files.erase("00000020.LBL"); },
         "00000020.IMG not rebuilt: the receiver refused 00000020.LBL\n"},
        {exitShortWrite, {"-l", "-e"}, [](auto&) {}, "Wrong number of bytes written!\n"},
        {exitInterruptedBase + 2, {"-l", "a.img"}, [](auto&) { requestInterrupt(2); }, "\nInterrupted\n"},
    };
    for (const Case& c : cases) {
        ScriptedReceiver fresh(device, clock);
        storeIn(fresh, image);
        opener.fail = false;
        c.setUp(fresh);
        EXPECT_EQ(run(c.args), c.exitCode) << c.line << output();
        EXPECT_NE(output().find(c.line), std::string::npos) << c.exitCode << "\n" << output();
        resetInterrupt();
    }
    opener.fail = false;
}

}  // namespace
