// The receiver jobs run in-process against gpsim's receiver model on a
// simulated line, with a virtual clock: upload, erase and download as a
// receiver answers them, and the refusals the model's FaultPlan can make.
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

#include "tools/gpsim/testing/image_builder.h"
#include "trevask/core/errors.h"
#include "trevask/core/exit_codes.h"
#include "trevask/core/interrupt.h"
#include "trevask/image/testing/image_test_util.h"
#include "trevask/jobs/map_download.h"
#include "trevask/jobs/map_listing.h"
#include "trevask/jobs/map_rebuild.h"
#include "trevask/jobs/receiver_upload.h"
#include "trevask/link/testing/simulated_line.h"
#include "trevask/main/main_flow.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A prompt receiver with a 16 MB map memory, as the cases' figures assume.
ReceiverConfig promptReceiver()
{
    ReceiverConfig config;
    config.availableMemory = 1u << 24;
    config.eraseDelayMs = 0;
    return config;
}

// Records go to the receiver only while the link is in Upload mode; outside
// it the receiver is asked back to 9600 and the upload stops.
TEST(ReceiverSink, RecordsGoOutOnlyDuringAnUpload)
{
    VirtualClock clock;
    SimulatedLine line(clock, promptReceiver());
    std::ostringstream out;
    Console console(out);
    ReceiverLink link(line.opener(), console, clock);
    link.open("COM1");
    ReceiverUpload upload(link, 115200);
    ReceiverSink sink(link, upload);
    const Bytes record{1, 2, 3, 4};

    try {
        sink.placeRecord(0, record.data(), record.size());
        FAIL() << "a record outside an upload";
    } catch (const TrevaskError& e) {
        EXPECT_STREQ(e.what(), "Wrong mode - error in transfer!");
    }
    EXPECT_EQ(line.countOf(0x24), 0u);
    ASSERT_EQ(line.countOf(0x30), 1u);
    EXPECT_EQ(line.hostPackets().front(), (Bytes{0x30, 0x04, 0x80, 0x25, 0x00, 0x00}));

    ReceiveModeScope uploading(link, ReceiveMode::Upload);
    sink.placeRecord(500, record.data(), record.size());
    EXPECT_EQ(line.countOf(0x24), 1u);
    EXPECT_EQ(line.receiver().flash().writtenRanges(), (std::vector<FlashMemory::Range>{{500, 4}}));
    EXPECT_EQ(line.receiver().flash().read(503, 1), Bytes{4});
}

size_t fileCount(const fs::path& dir)
{
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

struct ModelJobs : ::testing::Test {
    ModelJobs()
    {
        clock.local.tm_year = 126;
        clock.local.tm_mday = 16;
        writeFile(tiles.file("a.img"), buildContainer(routableTile("00000020", 20)));
        writeFile(tiles.file("b.img"), buildContainer(routableTile("00000010", 10, 600)));
    }
    ~ModelJobs() override { resetInterrupt(); }

    // A fresh receiver on a fresh line for the next run.
    SimulatedLine& connect(ReceiverConfig config = promptReceiver(), FaultPlan faults = {})
    {
        line = std::make_unique<SimulatedLine>(clock, std::move(config), std::move(faults));
        return *line;
    }

    int run(std::vector<std::string> args, const fs::path& in = {})
    {
        if (!line)
            connect();
        const fs::path previous = fs::current_path();
        fs::current_path(in.empty() ? tiles.path() : in);
        out.str("");
        Console console(out);
        std::istringstream input("\n");
        TrevaskEnvironment env{console, clock, input, opener != nullptr ? opener : &line->opener()};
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

    // A receiver whose map memory holds `image`.
    SimulatedLine& connectHolding(const Bytes& image, FaultPlan faults = {}, ReceiverConfig config = promptReceiver())
    {
        SimulatedLine& fresh = connect(std::move(config), std::move(faults));
        EXPECT_TRUE(fresh.receiver().flash().restore(image, {{0, static_cast<uint32_t>(image.size())}}));
        return fresh;
    }

    std::string output() const { return out.str(); }

    ScratchDir tiles;
    VirtualClock clock;
    std::unique_ptr<SimulatedLine> line;
    SerialDeviceOpener* opener = nullptr;  // when set, ports open here instead of on the line
    std::ostringstream out;
};

// A machine where no port opens: the device is not there.
struct NoPorts : SerialDeviceOpener {
    std::unique_ptr<SerialDevice> open(const std::string&, int& systemError) override
    {
        systemError = 2;
        return nullptr;
    }
};

// Bytes of the flash that differ from `image` where they were written, and
// bytes of the image other than zeros that were never written.
struct FlashDifference {
    size_t differing = 0;
    size_t missing = 0;
};
FlashDifference compare(const FlashMemory& flash, const Bytes& image)
{
    FlashDifference d;
    std::vector<bool> written(image.size(), false);
    for (const FlashMemory::Range& r : flash.writtenRanges()) {
        const Bytes bytes = flash.read(r.start, r.length);
        for (uint32_t i = 0; i < r.length; ++i) {
            const size_t address = size_t{r.start} + i;
            if (address >= image.size() || image[address] != bytes[i])
                ++d.differing;
            else
                written[address] = true;
        }
    }
    for (size_t address = 0; address < image.size(); ++address)
        if (image[address] != 0 && !written[address])
            ++d.missing;
    return d;
}

// The records carry exactly the bytes -l writes, each record at most 250
// image bytes of even count, and the receiver is asked to store them.
TEST_F(ModelJobs, AnUploadSendsTheBytesOfTheImageFile)
{
    SimulatedLine& receiver = connect();
    ASSERT_EQ(upload(), exitOk) << output();
    const std::string text = output();
    for (const char* line :
         {"Checking input files\n", "Preparing...\n", "Bytes to send   : ", "Available memory: 16777216\n",
          "Erasing map memory...", "Sending...\n", "\r100% - Done.\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(receiver.countOf(0x4B), 1u);
    EXPECT_EQ(receiver.countOf(0x2D), 1u);
    for (const auto& packet : receiver.hostPackets()) {
        if (packet[0] != 0x24)
            continue;
        EXPECT_EQ(packet[1] + 2u, packet.size());
        EXPECT_LE(packet.size(), 256u);
        EXPECT_EQ(packet.size() % 2, 0u);
    }
    const FlashMemory flash = receiver.receiver().flash();
    const Bytes image = imageFile();
    const FlashDifference d = compare(flash, image);
    EXPECT_EQ(d.differing, 0u);
    // Only the zeros between subfiles go unsent.
    EXPECT_EQ(d.missing, 0u);
    EXPECT_EQ(receiver.receiverSpeedAtClose(), 9600u) << "back to 9600 after the burn";
    EXPECT_EQ(receiver.speed(), 9600u);
}

// Every way an upload can be turned down or break off: its message, its
// exit code, and how far the receiver got.
TEST_F(ModelJobs, UploadFailuresEndWithTheirExitCodes)
{
    ASSERT_EQ(upload(), exitOk);
    const std::string sent = output();
    const size_t at = sent.find("Bytes to send   : ") + 18;
    const uint32_t bytesToSend = static_cast<uint32_t>(std::stoul(sent.substr(at)));

    struct Case {
        const char* what;
        std::function<void(ReceiverConfig&, FaultPlan&)> setUp;
        int exitCode;
        const char* message;
        bool erased;
        bool recordsSent;
        bool done = false;  // "100% - Done." printed
    } cases[] = {
        {"no map support", [](auto& r, auto&) { r.mapSupport = false; }, exitUploadRefused,
         "Failure to communicate with GPS or no maps can be upload into GPS\n", false, false},
        {"no memory figures", [](auto& r, auto&) { r.sendMemoryFigures = false; }, exitUploadRefused,
         "Preparing...\nNo memory figures from GPS - upload stopped, nothing was sent\n", false, false},
        {"one byte short", [&](auto& r, auto&) { r.availableMemory = bytesToSend - 1; }, exitUploadRefused,
         "Not enaugh memory...\n", false, false},
        {"room for exactly the set",
         [&](auto& r, auto&) {
             r.availableMemory = bytesToSend;
             r.flashSize = 1u << 24;
         },
         exitOk, "\r100% - Done.\n", true, true, true},
        {"one map too many", [](auto& r, auto&) { r.maxMaps = 1; }, exitUploadRefused, "Max number of maps is: 1\n",
         false, false},
        {"erase answered otherwise", [](auto&, auto& f) { f.eraseAnswerId = 0x4C; }, exitUploadRefused,
         "No response after erase command\n", true, false},
        {"a record refused once", [](auto&, auto& f) { f.refuseRecord = 3; }, exitOk, "\r100% - Done.\n", true, true,
         true},
        {"a record refused twice",
         [](auto&, auto& f) {
             f.refuseRecord = 3;
             f.refuseRecordTimes = 2;
         },
         exitJobFailed, "\nToo many NAK?\n", true, true},
        {"burn refused", [](auto&, auto& f) { f.refuseBurn = true; }, exitNotStored,
         "Cannot burn data?\n\r100% - Done.\n", true, true, true},
    };
    for (const Case& c : cases) {
        ReceiverConfig config = promptReceiver();
        FaultPlan faults;
        c.setUp(config, faults);
        SimulatedLine& fresh = connect(config, faults);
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
TEST_F(ModelJobs, ARecordRefusedTwiceBurnsAndReturnsTo9600)
{
    FaultPlan faults;
    faults.refuseRecord = 2;
    faults.refuseRecordTimes = 2;
    SimulatedLine& receiver = connect(promptReceiver(), faults);
    EXPECT_EQ(upload(), exitJobFailed);
    ASSERT_EQ(receiver.countOf(0x2D), 1u);
    const auto& sent = receiver.hostPackets();
    const auto speedRequest = std::find_if(sent.rbegin(), sent.rend(), [](const auto& p) { return p[0] == 0x30; });
    ASSERT_NE(speedRequest, sent.rend());
    EXPECT_EQ((*speedRequest), (Bytes{0x30, 0x04, 0x80, 0x25, 0x00, 0x00}));
    EXPECT_EQ(receiver.countOf(0x24), 3u);
    EXPECT_EQ(receiver.receiverSpeedAtClose(), 9600u);
}

TEST_F(ModelJobs, EraseOutcomes)
{
    struct Case {
        const char* what;
        std::function<void(ReceiverConfig&, FaultPlan&)> setUp;
        int exitCode;
        std::string output;
        Bytes eraseRequest;  // empty: none sent
    } cases[] = {
        {"done after 3.2 s",
         [](auto& r, auto&) { r.eraseDelayMs = 3200; },
         exitOk,
         "Erasing map memory\n...Map memory cleared.\n",
         {0x4B, 0x02, 0x0A, 0x00}},
        {"region 7",
         [](auto& r, auto&) { r.memoryRegion = 7; },
         exitOk,
         "Erasing map memory\nMap memory cleared.\n",
         {0x4B, 0x02, 0x07, 0x00}},
        {"region 0",
         [](auto& r, auto&) { r.memoryRegion = 0; },
         exitOk,
         "Erasing map memory\nCannot get memory parameters... trying default value\nMap memory cleared.\n",
         {0x4B, 0x02, 0x0A, 0x00}},
        {"silent for a minute",
         [](auto&, auto& f) { f.eraseSilent = true; },
         exitOk,
         "Erasing map memory\n" + std::string(60, '.') + "\nMap memory cleared.\n",
         {0x4B, 0x02, 0x0A, 0x00}},
        {"no memory figures",
         [](auto& r, auto&) { r.sendMemoryFigures = false; },
         exitEraseFailed,
         "Erasing map memory\nNo memory figures from GPS - map memory not erased\n",
         {}},
        {"another answer",
         [](auto&, auto& f) { f.eraseAnswerId = 0x15; },
         exitEraseFailed,
         "Erasing map memory\nNo response after erase command\n",
         {0x4B, 0x02, 0x0A, 0x00}},
    };
    for (const Case& c : cases) {
        ReceiverConfig config = promptReceiver();
        FaultPlan faults;
        c.setUp(config, faults);
        SimulatedLine& fresh = connect(config, faults);
        EXPECT_EQ(run({"COM1", "-e", "-g", tiles.file("a.img")}), c.exitCode) << c.what << "\n" << fresh.log();
        EXPECT_EQ(output(), std::string(bannerLine) + "\n\n" + c.output) << c.what;
        Bytes erase;
        for (const auto& p : fresh.hostPackets())
            if (p[0] == 0x4B)
                erase = p;
        EXPECT_EQ(erase, c.eraseRequest) << c.what;
        ASSERT_FALSE(fresh.hostPackets().empty()) << c.what;
        EXPECT_EQ(fresh.hostPackets().back(), (Bytes{0x0A, 0x02, 0x08, 0x00})) << "the closing command, " << c.what;
    }
}

// -g in an empty folder rebuilds every map with its routing and leaves
// nothing else behind.
TEST_F(ModelJobs, ADownloadRebuildsEveryMapAndLeavesNothingElse)
{
    const Bytes image = imageFile();
    connectHolding(image);
    ScratchDir target;
    ASSERT_EQ(run({"COM1", "-g"}, target.path()), exitOk) << output();
    const std::string text = output();
    EXPECT_NE(text.find("Downloading files - this may take a while - please be patient...\n"), std::string::npos);
    EXPECT_NE(text.find("Recreating IMG files...\n"), std::string::npos) << text;
    EXPECT_NE(text.find("File: 00000010.IMG has been downloaded\n"), std::string::npos) << text;
    EXPECT_NE(text.find("File: 00000020.IMG has been downloaded\n"), std::string::npos) << text;
    EXPECT_EQ(fileCount(target.path()), 2u);

    for (const auto& [file, fixture] : {std::pair{"00000010.IMG", routableTile("00000010", 10, 600)},
                                        std::pair{"00000020.IMG", routableTile("00000020", 20)}}) {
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
    // Each rebuilt map keeps the name the set's product list gave it, so a
    // set made again from it shows the same names.
    const MapFileReading set = readMapFile({(tiles.path() / "GMAPSUPP.IMG").string(), "GMAPSUPP.IMG"}, 0);
    ASSERT_EQ(set.maps.size(), 2u) << set.problem;
    for (const auto& original : set.maps) {
        const std::string file = mapIdText(original->mapId) + ".IMG";
        const MapFileReading rebuilt = readMapFile({(target.path() / file).string(), file}, 0);
        ASSERT_EQ(rebuilt.maps.size(), 1u) << file << ": " << rebuilt.problem;
        EXPECT_FALSE(original->description.empty());
        EXPECT_EQ(rebuilt.maps[0]->description, original->description) << file;
    }
    // The 600-byte LBL came as 254 + 254 + 92 bytes.
    EXPECT_EQ(routableTile("00000010", 10, 600).subfiles[2].data.size(), 600u);
}

// A read-only map of the user's in the folder: without -w the download goes
// beside it; -w is the user's yes, and the map is replaced, still read-only.
// A private one stays private.
TEST_F(ModelJobs, AReadOnlyMapIsReplacedOnlyWithW)
{
    const Bytes image = imageFile();
    ScratchDir target;
    writeFile(target.path() / "00000020.IMG", Bytes(10, 7));
    fs::permissions(target.path() / "00000020.IMG", fs::perms::owner_read | fs::perms::group_read);
    writeFile(target.path() / "00000010.IMG", Bytes(10, 8));
    fs::permissions(target.path() / "00000010.IMG", fs::perms::owner_read | fs::perms::owner_write);
    connectHolding(image);
    ASSERT_EQ(run({"COM1", "-g"}, target.path()), exitOk) << output();
    EXPECT_EQ(readFile(target.path() / "00000020.IMG"), Bytes(10, 7));
    EXPECT_TRUE(fs::exists(target.path() / "00000020-1.IMG"));

    connectHolding(image);
    ASSERT_EQ(run({"COM1", "-g", "-w"}, target.path()), exitOk) << output();
    EXPECT_NE(output().find("File: 00000020.IMG has been downloaded, replacing the file that was there\n"),
              std::string::npos)
        << output();
    EXPECT_NE(readFile(target.path() / "00000020.IMG"), Bytes(10, 7));
    EXPECT_EQ(fs::status(target.path() / "00000020.IMG").permissions(), fs::perms::owner_read | fs::perms::group_read);
    EXPECT_NE(readFile(target.path() / "00000010.IMG"), Bytes(10, 8));
    EXPECT_EQ(fs::status(target.path() / "00000010.IMG").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A subfile the receiver refuses, whose transfer breaks off, or that reads as
// no subfile spoils its own map only: every other map is rebuilt whole, the
// run names the map it could not rebuild and why, and ends with 7. A map
// whose NET or NOD is missing is rebuilt without routing, and says so.
// Nothing else is left in the folder.
TEST_F(ModelJobs, AMissingSubfileSpoilsOnlyItsOwnMap)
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
        Bytes stored = image;
        FaultPlan faults;
        if (c.fault == broken) {
            faults.breakSequenceFile = c.name;
            faults.breakSequencePacket = 2;
        } else if (c.fault == garbled) {
            // The subfile's bytes in the map memory overwritten, its entry kept.
            const std::string base = c.name.substr(0, 8);
            const std::string type = c.name.substr(9);
            bool found = false;
            for (const ImageEntry& e : readImageDirectory(image)) {
                if (e.type != type || e.name.rfind(base, 0) != 0 || e.data.empty())
                    continue;
                const auto at = std::search(stored.begin(), stored.end(), e.data.begin(), e.data.end());
                ASSERT_NE(at, stored.end()) << c.name;
                std::fill(at, at + static_cast<long>(e.data.size()), uint8_t{'x'});
                found = true;
            }
            ASSERT_TRUE(found) << c.name;
        } else {
            faults.refuseFiles = {c.name};
        }
        connectHolding(stored, faults);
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
// and the run ends with 2. One refused ends with 3 and says so.
TEST_F(ModelJobs, AnUnusableDirectoryRebuildsNothing)
{
    const Bytes image = imageFile();
    struct Case {
        const char* what;
        std::function<void(FaultPlan&)> setUp;
        int exitCode;
        std::string line;
    } cases[] = {
        {"broken",
         [](auto& f) {
             f.breakSequenceFile = "";
             f.breakSequencePacket = 3;
         },
         exitJobFailed, "(out of sequence): the GPS directory was not downloaded\nNo IMG file rebuilt\n"},
        {"refused", [](auto& f) { f.refuseFiles = {""}; }, exitDownloadFailed,
         "Could not download maps from GPS: the receiver refused the GPS directory\n"},
    };
    for (const Case& c : cases) {
        FaultPlan faults;
        c.setUp(faults);
        connectHolding(image, faults);
        ScratchDir target;
        EXPECT_EQ(run({"COM1", "-g"}, target.path()), c.exitCode) << c.what << "\n" << output();
        EXPECT_NE(output().find(c.line), std::string::npos) << c.what << "\n" << output();
        EXPECT_EQ(output().find("has been downloaded"), std::string::npos) << c.what;
        EXPECT_EQ(fileCount(target.path()), 0u) << c.what;
    }
}

// An empty map memory has no product list: the download ends with 3.
TEST_F(ModelJobs, AReceiverWithoutProductListEndsWithThree)
{
    connect();
    ScratchDir target;
    EXPECT_EQ(run({"COM1", "-g"}, target.path()), exitDownloadFailed) << output();
    EXPECT_NE(output().find("Could not download maps from GPS\n"), std::string::npos) << output();
    EXPECT_EQ(fileCount(target.path()), 0u);
}

// Every exit code of the README's table ends a run with a line that says
// why: the run, the code and that line.
TEST_F(ModelJobs, EveryExitCodeComesWithItsLine)
{
    const Bytes image = imageFile();
    NoPorts noPorts;
    using SetUp = std::function<void(ReceiverConfig&, FaultPlan&)>;
    const SetUp none = [](auto&, auto&) {};
    struct Case {
        int exitCode;
        std::vector<std::string> args;
        SetUp setUp;
        std::string line;
        bool noPort = false;
    } cases[] = {
        {exitOk, {"COM1", "a.img"}, none, "\r100% - Done.\n"},
        {exitNoDevice,
         {"COM2", "a.img"},
         none,
         "Could not open port - check if GPS is connected and turned on\n",
         true},
        {exitJobFailed,
         {"COM1", "a.img"},
         [](auto&, auto& f) {
             f.refuseRecord = 2;
             f.refuseRecordTimes = 2;
         },
         "\nToo many NAK?\n"},
        {exitJobFailed, {"-l", "missing.img"}, none, "Could not open file: missing.img: No such file or directory\n"},
        {exitDownloadFailed,
         {"COM1", "-g"},
         [](auto&, auto& f) { f.refuseFiles = {"MAPSUNLO.MPS"}; },
         "Could not download maps from GPS\n"},
        {exitUploadRefused,
         {"COM1", "a.img"},
         [](auto& r, auto&) {
             r.availableMemory = 100;
             r.flashSize = 1u << 24;
         },
         "Not enaugh memory...\n"},
        {exitEraseFailed,
         {"COM1", "-e"},
         [](auto& r, auto&) { r.sendMemoryFigures = false; },
         "No memory figures from GPS - map memory not erased\n"},
        {exitNotStored, {"COM1", "a.img"}, [](auto&, auto& f) { f.refuseBurn = true; }, "Cannot burn data?\n"},
        {exitDownloadIncomplete,
         {"COM1", "-g"},
         [](auto&, auto& f) { f.refuseFiles = {"00000020.LBL"}; },
         "00000020.IMG not rebuilt: the receiver refused 00000020.LBL\n"},
        {exitShortWrite, {"-l", "-e"}, none, "Wrong number of bytes written!\n"},
        {exitInterruptedBase + 2, {"-l", "a.img"}, [](auto&, auto&) { requestInterrupt(2); }, "\nInterrupted\n"},
    };
    for (const Case& c : cases) {
        ReceiverConfig config = promptReceiver();
        FaultPlan faults;
        c.setUp(config, faults);
        connectHolding(image, faults, config);
        opener = c.noPort ? &noPorts : nullptr;
        EXPECT_EQ(run(c.args), c.exitCode) << c.line << output();
        EXPECT_NE(output().find(c.line), std::string::npos) << c.exitCode << "\n" << output();
        resetInterrupt();
    }
    opener = nullptr;
}

// A virtual clock that notes Ctrl-C once its time reaches `signalAt`, and
// lets a test look at each moment it passes.
struct SignalClock : VirtualClock {
    void waitMilliseconds(uint32_t ms) override
    {
        VirtualClock::waitMilliseconds(ms);
        if (onWait)
            onWait(nowMs);
        if (!signalled && nowMs >= signalAt) {
            signalled = true;
            signalledAt = nowMs;
            requestInterrupt(signal);
        }
    }
    uint64_t signalAt = UINT64_MAX;
    uint64_t signalledAt = 0;
    int signal = 2;
    bool signalled = false;
    std::function<void(uint64_t)> onWait;
};

// Ctrl-C at every moment around the speed switch of an upload: when the
// port closes, the receiver is at 9600, also when the signal came after it
// answered the speed request and before the port followed (the port still
// at 9600, the receiver already at 115200 and waiting for its polls).
TEST(Interruption, CtrlCAroundTheSpeedSwitchLeavesTheReceiverAt9600)
{
    ScratchDir tiles;
    writeFile(tiles.file("a.img"), buildContainer(routableTile("00000020", 20)));
    const fs::path previous = fs::current_path();
    fs::current_path(tiles.path());
    const auto upload = [&](SignalClock& clock, SimulatedLine& line, std::ostringstream& out) {
        Console console(out);
        std::istringstream input("\n");
        TrevaskEnvironment env{console, clock, input, &line.opener()};
        return runTrevask({"COM1", "-s115200", "a.img"}, env);
    };

    uint64_t requestAt = 0;
    {
        SignalClock clock;
        SimulatedLine line(clock, promptReceiver(), FaultPlan{});
        clock.onWait = [&](uint64_t now) {
            if (requestAt == 0 && line.countOf(0x30) > 0)
                requestAt = now;
        };
        std::ostringstream out;
        ASSERT_EQ(upload(clock, line, out), exitOk) << out.str();
    }
    ASSERT_GT(requestAt, 0u);

    int cleanedUp = 0;
    for (uint64_t at = requestAt - 20; at < requestAt + 400; at += 5) {
        SignalClock clock;
        clock.signalAt = at;
        SimulatedLine line(clock, promptReceiver(), FaultPlan{});
        std::ostringstream out;
        const int code = upload(clock, line, out);
        resetInterrupt();
        EXPECT_EQ(code, exitInterruptedBase + 2) << at << "\n" << out.str();
        EXPECT_EQ(line.receiverSpeedAsClosed(), 9600u) << "signal at " << at << " ms\n" << out.str() << line.log();
        cleanedUp += line.countOf(0x30) > 1 ? 1 : 0;
    }
    fs::current_path(previous);
    EXPECT_GT(cleanedUp, 0) << "no signal came after the switch";
}

// SIGTERM at every moment of a download and an upload at 115200 (the speed
// switch, a subfile coming in, the records, the burn wait, the switch back):
// the run ends within 2 s of the signal, inside Kelvane's grace of 5 s, also
// when the receiver falls silent or its frames come 3 s late from that moment
// on; a receiver that hears the request back is at 9600 when the port closes.
TEST(Interruption, ASignalEndsAJobWithinTwoSeconds)
{
    ScratchDir tiles;
    writeFile(tiles.file("a.img"), buildContainer(routableTile("00000020", 20)));
    writeFile(tiles.file("b.img"), buildContainer(routableTile("00000010", 10, 600)));
    const fs::path previous = fs::current_path();
    fs::current_path(tiles.path());
    const auto run = [&](VirtualClock& clock, SimulatedLine* line, std::vector<std::string> args) {
        std::ostringstream out;
        Console console(out);
        std::istringstream input("\n");
        TrevaskEnvironment env{console, clock, input, line != nullptr ? &line->opener() : nullptr};
        const int code = runTrevask(std::move(args), env);
        return std::make_pair(code, out.str());
    };
    Bytes image;
    {
        VirtualClock clock;
        ASSERT_EQ(run(clock, nullptr, {"-l", "a.img", "b.img"}).first, exitOk);
        image = readFile(tiles.file("GMAPSUPP.IMG"));
    }
    struct Job {
        std::vector<std::string> args;
        bool holdsImage;
    };
    const Job jobs[] = {{{"COM1", "-s115200", "-g"}, true},
                        {{"COM1", "-s115200", tiles.file("a.img"), tiles.file("b.img")}, false}};
    for (const Job& job : jobs) {
        SCOPED_TRACE(job.args.back());
        const auto connect = [&](SimulatedLine& line) {
            if (job.holdsImage)
                EXPECT_TRUE(line.receiver().flash().restore(image, {{0, static_cast<uint32_t>(image.size())}}));
        };
        // The whole job: when its speed request goes out, how many frames
        // the receiver has sent by each moment, and when it ends.
        uint64_t requestAt = 0;
        std::vector<std::pair<uint64_t, int>> framesAt;
        uint64_t endAt = 0;
        {
            ScratchDir out;
            fs::current_path(out.path());
            SignalClock clock;
            SimulatedLine line(clock, promptReceiver(), FaultPlan{});
            connect(line);
            clock.onWait = [&](uint64_t now) {
                if (requestAt == 0 && line.countOf(0x30) > 0)
                    requestAt = now;
                framesAt.emplace_back(now, line.receiverFrames());
            };
            const auto [code, output] = run(clock, &line, job.args);
            ASSERT_EQ(code, exitOk) << output;
            endAt = clock.milliseconds();
            fs::current_path(tiles.path());
        }
        ASSERT_GT(requestAt, 0u);
        const auto framesBy = [&](uint64_t at) {
            int frames = 1;
            for (const auto& [now, count] : framesAt)
                if (now <= at)
                    frames = std::max(frames, count);
            return frames;
        };

        int cleanedUp = 0;
        const uint64_t step = std::max<uint64_t>((endAt - requestAt) / 15, 1);
        for (const LineFault fault : {LineFault::None, LineFault::Silence, LineFault::Late}) {
            for (uint64_t at = requestAt - 20; at < endAt; at += step) {
                SCOPED_TRACE(std::string(faultName(fault)) + ", SIGTERM at " + std::to_string(at) + " ms");
                ScratchDir out;
                fs::current_path(out.path());
                SignalClock clock;
                clock.signalAt = at;
                clock.signal = 15;
                // The fault strikes the receiver's first frame after the signal.
                SimulatedLine line(clock, promptReceiver(), fault, fault == LineFault::None ? 0 : framesBy(at) + 1);
                connect(line);
                const auto [code, output] = run(clock, &line, job.args);
                fs::current_path(tiles.path());
                resetInterrupt();
                if (!clock.signalled)
                    continue;
                EXPECT_EQ(code, exitInterruptedBase + 15) << output;
                EXPECT_LE(clock.milliseconds(), clock.signalledAt + 2000)
                    << "ended " << clock.milliseconds() - clock.signalledAt << " ms after the signal\n"
                    << output << line.log();
                if (fault == LineFault::None) {
                    EXPECT_EQ(line.receiverSpeedAsClosed(), 9600u) << output << line.log();
                    cleanedUp += line.countOf(0x30) > 1 ? 1 : 0;
                }
            }
        }
        EXPECT_GT(cleanedUp, 0) << "no signal came while the receiver was at 115200";
    }
    fs::current_path(previous);
}

// One tile and a product list in the receiver's map memory, the download
// and the rebuild on folders they are given: the process's current folder is
// neither used nor changed.
struct DownloadRig {
    DownloadRig()
    {
        clock.local.tm_year = 126;
        tile.mapName = "00000020";
        tile.description1 = "Tile 00000020";
        tile.subfiles = {{"TRE", signedSubfile("TRE", treSubfile(3000, 0xBC, 20)), ""},
                         {"RGN", signedSubfile("RGN", patternBytes(9000, 1)), ""},
                         {"LBL", signedSubfile("LBL", patternBytes(600, 2)), ""},
                         {"NET", signedSubfile("NET", patternBytes(1500, 3)), ""}};
        std::vector<gpsim_testing::ImageFile> files{{"MAPSUNLO", "MPS", Bytes(75, 1)}};
        for (const FixtureSubfile& sub : tile.subfiles)
            files.push_back({tile.mapName, sub.type, sub.data});
        const gpsim_testing::Image image = gpsim_testing::buildImage(files);
        EXPECT_TRUE(line.receiver().flash().restore(image.bytes, {{0, static_cast<uint32_t>(image.bytes.size())}}));
        link.open("COM1");
    }

    std::vector<std::string> filesIn(const fs::path& folder) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    FixtureContainer tile;
    VirtualClock clock;
    SimulatedLine line{clock, promptReceiver(), FaultPlan{}};
    std::ostringstream out;
    Console console{out};
    ReceiverLink link{line.opener(), console, clock};
};

TEST(MapDownload, FetchesIntoItsWorkFolderAndTheRebuildWritesWhereItIsTold)
{
    DownloadRig rig;
    ScratchDir work;
    ScratchDir output;
    const fs::path current = fs::current_path();
    const auto currentFiles = rig.filesIn(current);

    MapDownload download(rig.link, work.path());
    ASSERT_EQ(download.run(9600), DownloadOutcome::Done) << rig.out.str() << rig.line.log();
    EXPECT_EQ(download.fetchedNames(), (std::vector<std::string>{"MAPSUNLO.MPS", "00000020.TRE", "00000020.RGN",
                                                                 "00000020.LBL", "00000020.NET"}));
    EXPECT_EQ(rig.filesIn(work.path()), (std::vector<std::string>{"00000020.LBL", "00000020.NET", "00000020.RGN",
                                                                  "00000020.TRE", "MAPSUNLO.MPS"}));
    EXPECT_EQ(readFile(work.path() / "00000020.LBL"), rig.tile.subfiles[2].data) << "254 + 254 + 92 bytes";
    const auto maps = download.mapsToRebuild();
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].treName, "00000020.TRE");
    EXPECT_EQ(maps[0].routingTypes, std::vector<std::string>{"NET"});

    rig.out.str("");
    rebuildMap(work.path(), maps[0].treName, maps[0].routingTypes, output.path(), rig.console, rig.clock);
    EXPECT_TRUE(rig.out.str().starts_with("\nChecking input files\nPreparing...\n")) << rig.out.str();
    EXPECT_TRUE(rig.out.str().ends_with("\r100% - Done.\nFile: 00000020.IMG has been downloaded\n")) << rig.out.str();
    const auto entries = readImageDirectory(readFile(output.path() / "00000020.IMG"));
    ASSERT_EQ(entries.size(), 5u);
    for (const FixtureSubfile& sub : rig.tile.subfiles) {
        const auto found =
            std::find_if(entries.begin(), entries.end(), [&](const ImageEntry& e) { return e.type == sub.type; });
        ASSERT_NE(found, entries.end()) << sub.type;
        EXPECT_EQ(found->data, sub.data) << sub.type;
    }

    EXPECT_EQ(fs::current_path(), current);
    EXPECT_EQ(rig.filesIn(current), currentFiles);
}

TEST(MapDownload, ARefusedProductListEndsTheJob)
{
    FaultPlan faults;
    faults.refuseFiles = {"MAPSUNLO.MPS"};
    DownloadRig rig;
    // The same memory behind a receiver that refuses the product list.
    SimulatedLine refusing(rig.clock, promptReceiver(), faults);
    refusing.receiver().flash() = rig.line.receiver().flash();
    ReceiverLink link(refusing.opener(), rig.console, rig.clock);
    link.open("COM1");
    ScratchDir work;
    MapDownload download(link, work.path());
    EXPECT_EQ(download.run(9600), DownloadOutcome::NoProductList);
    EXPECT_NE(rig.out.str().find("Could not download maps from GPS\n"), std::string::npos);
    EXPECT_TRUE(download.fetchedNames().empty());
    EXPECT_EQ(refusing.countOf(0x59), 1u) << "nothing asked after the product list";
}

}  // namespace
