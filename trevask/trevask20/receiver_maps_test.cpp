// The receiver's maps listed (trevask20 -d) and downloaded (trevask20 -g,
// trevask -g) against gpsim's receiver model on a simulated line, on the
// virtual clock: what is printed, what lands in the folder, and what is kept
// when the download ends early.
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <sstream>
#include <tuple>

#include "tools/gpsim/testing/image_builder.h"
#include "trevask/core/exit_codes.h"
#include "trevask/image/testing/image_test_util.h"
#include "trevask/jobs/map_download.h"
#include "trevask/jobs/map_listing.h"
#include "trevask/link/testing/simulated_line.h"
#include "trevask/main/main_flow.h"
#include "trevask/trevask20/trevask20_flow.h"

namespace {

namespace fs = std::filesystem;

// A prompt receiver with a 16 MB map memory.
ReceiverConfig promptReceiver()
{
    ReceiverConfig config;
    config.availableMemory = 1u << 24;
    config.eraseDelayMs = 0;
    return config;
}

struct NoPortSearch : PortCandidates {
    std::vector<std::string> serialPorts() override { return {}; }
    std::vector<std::string> garminUsbPorts() override { return {}; }
};

std::vector<std::string> filesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The types of the subfiles of an IMG file, sorted, the header's aside.
std::vector<std::string> typesIn(const fs::path& image)
{
    std::vector<std::string> types;
    for (const ImageEntry& e : readImageDirectory(readFile(image)))
        if (e.type != "   ")
            types.push_back(e.type);
    std::sort(types.begin(), types.end());
    return types;
}

const std::vector<std::string> wholeMap{"LBL", "NET", "NOD", "RGN", "TRE"};

// Two routable tiles in the receiver's map memory, as an upload left them.
struct ReceiverMaps : ::testing::Test {
    ReceiverMaps()
    {
        clock.local.tm_year = 126;
        clock.local.tm_mday = 16;
        writeFile(tiles.file("a.img"), buildContainer(routableTile("00000020", 20)));
        writeFile(tiles.file("b.img"), buildContainer(routableTile("00000010", 10, 600)));
        EXPECT_EQ(run({"-l", "-mMy Maps", "a.img", "b.img"}, tiles.path()), exitOk) << output();
        image = readFile(tiles.file("GMAPSUPP.IMG"));
    }

    SimulatedLine& connect(FaultPlan faults = {}, ReceiverConfig config = promptReceiver())
    {
        line = std::make_unique<SimulatedLine>(clock, std::move(config), std::move(faults));
        EXPECT_TRUE(line->receiver().flash().restore(image, {{0, static_cast<uint32_t>(image.size())}}));
        return *line;
    }
    SimulatedLine& connectWithLineFault(LineFault fault, int frame)
    {
        line = std::make_unique<SimulatedLine>(clock, promptReceiver(), fault, frame);
        EXPECT_TRUE(line->receiver().flash().restore(image, {{0, static_cast<uint32_t>(image.size())}}));
        return *line;
    }

    // trevask with `args`, run in `folder`.
    int run(const std::vector<std::string>& args, const fs::path& folder)
    {
        const fs::path previous = fs::current_path();
        fs::current_path(folder);
        out.str("");
        Console console(out);
        std::istringstream input("\n");
        TrevaskEnvironment env{console, clock, input, line ? &line->opener() : nullptr};
        const int code = runTrevask(args, env);
        fs::current_path(previous);
        return code;
    }
    // trevask20 with `args` on the simulated line's port, run in `folder`.
    int run20(std::vector<std::string> args, const fs::path& folder)
    {
        args.insert(args.begin(), "-tCOM1");
        const fs::path previous = fs::current_path();
        fs::current_path(folder);
        out.str("");
        Console console(out);
        NoPortSearch ports;
        Trevask20Environment env{console, clock, ports, line->opener()};
        const int code = runTrevask20(args, env);
        fs::current_path(previous);
        return code;
    }

    std::string output() const { return out.str(); }
    std::string listing() const
    {
        const size_t at = output().find("Map ID ");
        return at == std::string::npos ? std::string() : output().substr(at);
    }

    ScratchDir tiles;
    Bytes image;
    VirtualClock clock;
    std::unique_ptr<SimulatedLine> line;
    std::ostringstream out;
};

const char* const twoMaps = "Map ID    Subfiles  Bytes     Name\n"
                            "00000010  5         25800     Tile 00000010\n"
                            "00000020  5         30200     Tile 00000020\n"
                            "Total: 2 maps, 56000 bytes of 16777216\n";

// -d asks for the product list and the directory only, and prints the maps
// in the format Kelvane reads, each line as its reader matches it; the
// names come before the directory. Nothing is written in the folder.
TEST_F(ReceiverMaps, TheListingComesFromTheProductListAndTheDirectoryAlone)
{
    SimulatedLine& receiver = connect();
    ScratchDir folder;
    ASSERT_EQ(run20({"-d"}, folder.path()), exitOk) << output();
    EXPECT_EQ(listing(), twoMaps) << output();
    EXPECT_NE(output().find("Product list: 2 maps\n  00000010  Tile 00000010\n  00000020  Tile 00000020\n"),
              std::string::npos)
        << output();
    EXPECT_EQ(receiver.countOf(0x59), 2u) << "only MAPSUNLO.MPS and the directory";
    EXPECT_TRUE(filesIn(folder.path()).empty());
    EXPECT_EQ(receiver.receiverSpeedAtClose(), 9600u);

    const std::regex header("^Map ID    Subfiles  Bytes     Name$");
    const std::regex row(R"(^(\d{8})\s+(\d+)\s+(\d+)\s*(.*)$)");
    const std::regex total(R"(^Total: (\d+) maps?, (\d+) bytes( of (\d+))?$)");
    std::istringstream lines(listing());
    std::string text;
    std::getline(lines, text);
    EXPECT_TRUE(std::regex_match(text, header));
    std::vector<std::string> ids;
    std::smatch m;
    while (std::getline(lines, text) && std::regex_match(text, m, row))
        ids.push_back(m[1]);
    EXPECT_EQ(ids, (std::vector<std::string>{"00000010", "00000020"}));
    ASSERT_TRUE(std::regex_match(text, m, total)) << text;
    EXPECT_EQ(m[1], "2");
    EXPECT_EQ(m[4], "16777216");
}

// What stops a listing: the messages and exit codes of -g for the same
// receiver, and nothing but what the receiver could give.
TEST_F(ReceiverMaps, AListingThatCannotBeMadeSaysWhyAsTheDownloadDoes)
{
    struct Case {
        const char* what;
        FaultPlan faults;
        int exitCode;
        const char* line;
    } cases[] = {
        {"directory refused",
         {.refuseFiles = {""}},
         exitDownloadFailed,
         "\nCould not download maps from GPS: the receiver refused the GPS directory\n"},
        {"directory broken",
         {.breakSequenceFile = "", .breakSequencePacket = 3},
         exitJobFailed,
         "(out of sequence): the GPS directory was not downloaded\nNo maps listed\n"},
    };
    for (const Case& c : cases) {
        connect(c.faults);
        ScratchDir folder;
        EXPECT_EQ(run20({"-d"}, folder.path()), c.exitCode) << c.what << "\n" << output();
        EXPECT_NE(output().find(c.line), std::string::npos) << c.what << "\n" << output();
        EXPECT_EQ(listing(), "") << c.what;
        EXPECT_TRUE(filesIn(folder.path()).empty()) << c.what;
    }
}

// A receiver without a map set (its memory erased) refuses its product list
// and its directory: it holds no maps, and the listing says so, so that maps
// can be added to it. One that refuses only its product list lists its maps
// without their names.
TEST_F(ReceiverMaps, AReceiverWithoutAMapSetListsNoMaps)
{
    connect().receiver().flash().erase();
    ScratchDir folder;
    ASSERT_EQ(run20({"-d"}, folder.path()), exitOk) << output();
    EXPECT_NE(output().find("\nProduct list: 0 maps\n"), std::string::npos) << output();
    EXPECT_EQ(listing(), "Map ID    Subfiles  Bytes     Name\nTotal: 0 maps, 0 bytes of 16777216\n") << output();

    connect({.refuseFiles = {"MAPSUNLO.MPS"}});
    ASSERT_EQ(run20({"-d"}, folder.path()), exitOk) << output();
    EXPECT_NE(output().find("\nThe receiver refused its product list: its maps are listed without names\nMaps in the "
                            "receiver:\nMap ID "),
              std::string::npos)
        << output();
    EXPECT_EQ(listing(), "Map ID    Subfiles  Bytes     Name\n"
                         "00000010  5         25800\n"
                         "00000020  5         30200\n"
                         "Total: 2 maps, 56000 bytes of 16777216\n")
        << output();
    EXPECT_TRUE(filesIn(folder.path()).empty());

    // -g keeps its rule: without the product list nothing is rebuilt.
    connect().receiver().flash().erase();
    EXPECT_EQ(run20({"-g"}, folder.path()), exitDownloadFailed) << output();
    EXPECT_NE(output().find("\nCould not download maps from GPS\n"), std::string::npos) << output();
}

// -d right after -i, as Kelvane runs them after Test Connection, on a line where one
// frame of the receiver comes late (the frames behind it wait for it), wherever it falls
// in either run, and by more than a request waits for its acknowledgement, so the request
// goes out again. A receiver still sending the file of the first request refuses the
// second: that refusal is not the product list's answer. The listing has its names, or
// the run says why it has none.
TEST_F(ReceiverMaps, AListingAfterALateReplyKeepsItsNames)
{
    ReceiverConfig busy = promptReceiver();
    busy.busyRefusesFileRequests = true;
    connect({}, busy);
    ScratchDir folder;
    ASSERT_EQ(run20({"-i"}, folder.path()), exitOk) << output();
    ASSERT_EQ(run20({"-d"}, folder.path()), exitOk) << output();
    const int frames = line->receiverFrames();
    for (const uint64_t lateMs : {1000u, 3500u, 8000u})
        for (int frame = 1; frame <= frames; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame) + " late by " + std::to_string(lateMs) + " ms");
            line = std::make_unique<SimulatedLine>(clock, busy, LineFault::Late, frame);
            line->setLateness(lateMs);
            ASSERT_TRUE(line->receiver().flash().restore(image, {{0, static_cast<uint32_t>(image.size())}}));
            run20({"-i"}, folder.path());
            const int code = run20({"-d"}, folder.path());
            if (code == exitOk)
                EXPECT_EQ(listing(), twoMaps) << output() << line->log();
            else
                EXPECT_EQ(listing(), "") << output();
            EXPECT_TRUE(filesIn(folder.path()).empty());
        }
}

// trevask20 -g rebuilds every map as trevask -g does, into -o FOLDER.
TEST_F(ReceiverMaps, Trevask20DownloadsIntoTheFolderGiven)
{
    connect();
    ScratchDir current;
    ScratchDir folder;
    ASSERT_EQ(run20({"-g", "-o", folder.path().string()}, current.path()), exitOk) << output();
    EXPECT_NE(output().find("File: 00000010.IMG has been downloaded\n"), std::string::npos) << output();
    EXPECT_EQ(filesIn(folder.path()), (std::vector<std::string>{"00000010.IMG", "00000020.IMG"}));
    EXPECT_EQ(typesIn(folder.path() / "00000010.IMG"), wholeMap);
    EXPECT_TRUE(filesIn(current.path()).empty());

    // A refused LBL: the other map kept, exit 7, as trevask's.
    connect({.refuseFiles = {"00000020.LBL"}});
    ScratchDir partial;
    EXPECT_EQ(run20({"-g"}, partial.path()), exitDownloadIncomplete) << output();
    EXPECT_NE(output().find("00000020.IMG not rebuilt: the receiver refused 00000020.LBL\n"), std::string::npos);
    EXPECT_EQ(filesIn(partial.path()), std::vector<std::string>{"00000010.IMG"});

    // A folder that is not there is refused before the port is opened.
    ScratchDir elsewhere;
    EXPECT_EQ(run20({"-g", "-o", (elsewhere.path() / "missing").string()}, current.path()), exitJobFailed);
    EXPECT_NE(output().find("No such folder for the maps: "), std::string::npos) << output();
}

// A file of the user's with a rebuilt map's name is never replaced without a
// word: the map goes beside it under a free name and the line says so; with
// -w it replaces the file, and the line says that. Both programs.
TEST_F(ReceiverMaps, ARebuiltMapNeverReplacesAFileSilently)
{
    const Bytes users = patternBytes(100, 9);
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string line;
        std::vector<std::string> files;  // besides 00000020.IMG
        bool usersKept;
    } cases[] = {
        {"trevask",
         {"COM1", "-g"},
         "File: 00000010-2.IMG has been downloaded beside 00000010.IMG, which was there already and is kept\n",
         {"00000010-1.IMG", "00000010-2.IMG", "00000010.IMG"},
         true},
        {"trevask",
         {"COM1", "-g", "-w"},
         "File: 00000010.IMG has been downloaded, replacing the file that was there\n",
         {"00000010-1.IMG", "00000010.IMG"},
         false},
        {"trevask20",
         {"-g"},
         "File: 00000010-2.IMG has been downloaded beside 00000010.IMG, which was there already and is kept\n",
         {"00000010-1.IMG", "00000010-2.IMG", "00000010.IMG"},
         true},
        {"trevask20",
         {"-g", "-w"},
         "File: 00000010.IMG has been downloaded, replacing the file that was there\n",
         {"00000010-1.IMG", "00000010.IMG"},
         false},
    };
    for (const Case& c : cases) {
        connect();
        ScratchDir folder;
        writeFile(folder.path() / "00000010.IMG", users);
        writeFile(folder.path() / "00000010-1.IMG", users);
        const bool trevask20 = std::string(c.program) == "trevask20";
        EXPECT_EQ(trevask20 ? run20(c.args, folder.path()) : run(c.args, folder.path()), exitOk) << output();
        EXPECT_NE(output().find(c.line), std::string::npos) << c.program << "\n" << output();
        EXPECT_NE(output().find("File: 00000020.IMG has been downloaded\n"), std::string::npos) << output();
        std::vector<std::string> expected = c.files;
        expected.push_back("00000020.IMG");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(filesIn(folder.path()), expected) << c.program;
        EXPECT_EQ(readFile(folder.path() / "00000010.IMG") == users, c.usersKept) << c.program;
        EXPECT_EQ(readFile(folder.path() / "00000010-1.IMG"), users) << c.program;
        const std::string rebuilt = c.usersKept ? "00000010-2.IMG" : "00000010.IMG";
        EXPECT_EQ(typesIn(folder.path() / rebuilt), wholeMap) << c.program;
    }
}

// A receiver that falls silent at any point after the directory came: the
// maps whose files came whole are rebuilt and kept, the run ends with 7 (0
// when everything came), never with 2, and it gives up on the silent
// receiver within the time-outs of a few requests. The error a silent
// receiver raises in a speed switch ("Can't change the speed") counts as the
// file's own problem, as a refusal does.
TEST_F(ReceiverMaps, ADownloadKeepsWhatCameWholeHoweverItEnds)
{
    // Two small routable tiles: a few frames for each subfile.
    for (const auto& [file, name, id] : {std::tuple{"a.img", "00000020", 20u}, std::tuple{"b.img", "00000010", 10u}}) {
        FixtureContainer small;
        small.mapName = name;
        small.subfiles = {{"TRE", signedSubfile("TRE", treSubfile(240, 0xBC, id)), ""},
                          {"RGN", signedSubfile("RGN", patternBytes(300, 1)), ""},
                          {"LBL", signedSubfile("LBL", patternBytes(100, 2)), ""},
                          {"NET", signedSubfile("NET", patternBytes(60, 3)), ""},
                          {"NOD", signedSubfile("NOD", patternBytes(40, 4)), ""}};
        writeFile(tiles.file(file), buildContainer(small));
    }
    ASSERT_EQ(run({"-l", "a.img", "b.img"}, tiles.path()), exitOk) << output();
    image = readFile(tiles.file("GMAPSUPP.IMG"));

    uint64_t longestGivingUpMs = 0;
    uint64_t shortestGivingUpMs = UINT64_MAX;
    bool speedSwitchFailed = false;
    // Every other frame: the link fault loop strikes each of them.
    for (int frame = 1;; frame += 2) {
        SimulatedLine& receiver = connectWithLineFault(LineFault::Silence, frame);
        ScratchDir folder;
        const uint64_t start = clock.nowMs;
        const int code = run({"COM1", "-g"}, folder.path());
        if (!receiver.faultReached())
            break;
        const std::string text = output();

        if (text.find("please be patient...\n.") == std::string::npos)
            continue;  // before the directory came whole: nothing to keep
        SCOPED_TRACE("silence from receiver frame " + std::to_string(frame) + "\n" + text);
        speedSwitchFailed = speedSwitchFailed || text.find("Can't change the speed\n") != std::string::npos;
        EXPECT_TRUE(code == exitDownloadIncomplete || code == exitOk) << code;
        for (const std::string& file : filesIn(folder.path())) {
            const std::vector<std::string> types = typesIn(folder.path() / file);
            // A map without its routing is named as such.
            if (types != wholeMap)
                EXPECT_NE(text.find(file + " has no routing: "), std::string::npos) << file;
        }
        for (const char* map : {"00000010", "00000020"}) {
            const bool kept = fs::exists(folder.path() / (std::string(map) + ".IMG"));
            EXPECT_EQ(kept, text.find(std::string("File: ") + map + ".IMG has been downloaded") != std::string::npos);
        }
        const std::string log = receiver.log();
        const size_t at = log.find(" line fault silence");
        ASSERT_NE(at, std::string::npos);
        const uint64_t silentAt = std::stoull(log.substr(log.rfind('\n', at) + 1));
        const uint64_t givingUp = clock.nowMs - std::max(silentAt, start);
        longestGivingUpMs = std::max(longestGivingUpMs, givingUp);

        shortestGivingUpMs = std::min(shortestGivingUpMs, givingUp);
    }
    EXPECT_TRUE(speedSwitchFailed) << "no silence struck a speed switch";
    std::cout << "giving up on a silent receiver: " << shortestGivingUpMs << " to " << longestGivingUpMs
              << " ms of virtual time\n";
    EXPECT_LT(longestGivingUpMs, 65000u);
}

// The line's port, which from its Nth write on takes every write but its last
// byte, as an adapter pulled out mid-run does.
struct PortFailingAt : SerialDeviceOpener {
    struct Device : SerialDevice {
        Device(std::unique_ptr<SerialDevice> line, PortFailingAt& owner) : line(std::move(line)), owner(owner) {}
        int32_t bytesWaiting() override { return line->bytesWaiting(); }
        bool waitReadable(Clock& clock, uint32_t timeoutMs) override { return line->waitReadable(clock, timeoutMs); }
        size_t read(uint8_t* destination, size_t count) override { return line->read(destination, count); }
        size_t writeAndDrain(const uint8_t* bytes, size_t count) override
        {
            const size_t taken = line->writeAndDrain(bytes, count);
            return ++owner.writes >= owner.failingWrite && owner.failingWrite > 0 ? taken - 1 : taken;
        }
        bool readSettings() override { return line->readSettings(); }
        bool writeSettings(uint32_t bitsPerSecond) override { return line->writeSettings(bitsPerSecond); }
        uint32_t speed() const override { return line->speed(); }
        std::unique_ptr<SerialDevice> line;
        PortFailingAt& owner;
    };
    explicit PortFailingAt(SerialDeviceOpener& line) : line(line) {}
    std::unique_ptr<SerialDevice> open(const std::string& name, int& systemError) override
    {
        return std::make_unique<Device>(line.open(name, systemError), *this);
    }
    SerialDeviceOpener& line;
    int failingWrite = 0;  // 0: never
    int writes = 0;
};

// A port that stops taking packets whole once the first map came: the
// fetching ends there, the map that came is rebuilt and kept, exit 7.
TEST_F(ReceiverMaps, APortThatFailsMidDownloadKeepsWhatCame)
{
    connect();
    PortFailingAt counting(line->opener());
    ScratchDir clean;
    {
        const fs::path previous = fs::current_path();
        fs::current_path(clean.path());
        Console console(out);
        std::istringstream input;
        TrevaskEnvironment env{console, clock, input, &counting};
        ASSERT_EQ(runTrevask({"COM1", "-g"}, env), exitOk);
        fs::current_path(previous);
    }
    connect();
    PortFailingAt failing(line->opener());
    // Near the end: the last subfile in flight, the first map whole.
    failing.failingWrite = counting.writes - 20;
    ScratchDir folder;
    const fs::path previous = fs::current_path();
    fs::current_path(folder.path());
    out.str("");
    Console console(out);
    std::istringstream input;
    TrevaskEnvironment env{console, clock, input, &failing};
    const int code = runTrevask({"COM1", "-g"}, env);
    fs::current_path(previous);
    EXPECT_EQ(code, exitDownloadIncomplete) << output();
    EXPECT_NE(output().find("Wrong number of bytes written!\n"), std::string::npos) << output();
    EXPECT_NE(output().find("The port stopped taking packets whole: the maps whose files did not come are not rebuilt\n"),
              std::string::npos)
        << output();
    EXPECT_NE(output().find(" was not downloaded: the port stopped taking packets whole\n"), std::string::npos);
    // Each map kept is whole, or named as without its routing.
    size_t whole = 0;
    for (const std::string& file : filesIn(folder.path())) {
        if (typesIn(folder.path() / file) == wholeMap)
            ++whole;
        else
            EXPECT_NE(output().find(file + " has no routing: "), std::string::npos) << file << "\n" << output();
    }
    EXPECT_GE(whole, 1u) << output();
}

// A subfile that comes short of the size its directory entry lists is never
// taken for whole: its map is not rebuilt and the run says so.
TEST_F(ReceiverMaps, ASubfileCutShortSpoilsItsMap)
{
    connect({.cutFile = "00000020.RGN", .cutFileBytes = 254 * 3});
    ScratchDir folder;
    EXPECT_EQ(run({"COM1", "-g"}, folder.path()), exitDownloadIncomplete) << output();
    EXPECT_NE(output().find("00000020.IMG not rebuilt: 00000020.RGN came short: 762 of the 20000 bytes the GPS "
                            "directory lists\n"),
              std::string::npos)
        << output();
    EXPECT_EQ(filesIn(folder.path()), std::vector<std::string>{"00000010.IMG"});
}

// A subfile of more than 65535 packets (about 16.6 MB): whole from a receiver
// whose count carries its upper bytes; from one that counts in 16 bits, the
// run says the file may be cut, and the map is not rebuilt from what came.
struct LargeSubfile : ::testing::Test {
    LargeSubfile()
    {
        tile.mapName = "00000030";
        tile.subfiles = {{"TRE", signedSubfile("TRE", treSubfile(3000, 0xBC, 30)), ""},
                         {"RGN", signedSubfile("RGN", patternBytes(rgnBytes, 1)), ""},
                         {"LBL", signedSubfile("LBL", patternBytes(600, 2)), ""}};
        std::vector<gpsim_testing::ImageFile> files{{"MAPSUNLO", "MPS", Bytes(75, 1)}};
        for (const FixtureSubfile& sub : tile.subfiles)
            files.push_back({tile.mapName, sub.type, sub.data});
        image = gpsim_testing::buildImage(files).bytes;
    }
    SimulatedLine& connect(int countBytes)
    {
        ReceiverConfig config = promptReceiver();
        config.availableMemory = 24u << 20;
        config.fileCountBytes = countBytes;
        line = std::make_unique<SimulatedLine>(clock, config, FaultPlan{});
        EXPECT_TRUE(line->receiver().flash().restore(image, {{0, static_cast<uint32_t>(image.size())}}));
        return *line;
    }

    static constexpr size_t rgnBytes = size_t{0xFFFF} * 254 + 1000;
    FixtureContainer tile;
    Bytes image;
    VirtualClock clock;
    std::unique_ptr<SimulatedLine> line;
    std::ostringstream out;
    Console console{out};
};

// The count's upper bytes are read: a receiver that stops after two packets
// is reported against the whole count. (Fetching all 65539 packets on the
// simulated line takes the better part of a minute.)
TEST_F(LargeSubfile, TheCountsUpperBytesAreRead)
{
    SimulatedLine& receiver = connect(4);
    ReceiverLink link(receiver.opener(), console, clock);
    link.open("COM1");
    FaultPlan stopping;
    stopping.stopFile = "00000030.RGN";
    stopping.stopFileAfterPackets = 2;
    ReceiverConfig config = promptReceiver();
    config.availableMemory = 24u << 20;
    SimulatedLine stops(clock, config, stopping);
    stops.receiver().flash() = receiver.receiver().flash();
    ReceiverLink stopLink(stops.opener(), console, clock);
    stopLink.open("COM1");
    ScratchDir work;
    MapDownload download(stopLink, work.path());
    ASSERT_EQ(download.readDirectory(115200), MapDownload::DirectoryRead::Read) << out.str();
    EXPECT_EQ(download.directorySize("00000030.RGN"), rgnBytes);
    EXPECT_EQ(download.downloadFile("00000030.RGN", 115200), MapDownload::FileFetch::Broken) << out.str();
    const size_t packets = (rgnBytes + 253) / 254;
    EXPECT_NE(out.str().find("Transfer of 00000030.RGN broken at packet 3 of " + std::to_string(packets) +
                             " (no packet within 3 seconds)"),
              std::string::npos)
        << out.str();
    EXPECT_GT(packets, 0xFFFFu);
}

TEST_F(LargeSubfile, ACountOfSixteenBitsIsNeverCutSilently)
{
    connect(2);
    ScratchDir folder;
    const fs::path previous = fs::current_path();
    fs::current_path(folder.path());
    std::istringstream input;
    TrevaskEnvironment env{console, clock, input, &line->opener()};
    const int code = runTrevask({"COM1", "-s115200", "-g"}, env);
    fs::current_path(previous);
    EXPECT_EQ(code, exitDownloadIncomplete) << out.str();
    EXPECT_NE(out.str().find("00000030.RGN may be cut: the receiver counts its packets in 16 bits, and the GPS "
                             "directory gives it " +
                             std::to_string(rgnBytes) + " bytes\n"),
              std::string::npos)
        << out.str();
    // 65539 packets counted in 16 bits: 3 of them came.
    EXPECT_NE(out.str().find("00000030.IMG not rebuilt: 00000030.RGN came short: 762 of the " +
                             std::to_string(rgnBytes) + " bytes the GPS directory lists\n"),
              std::string::npos)
        << out.str();
    EXPECT_TRUE(filesIn(folder.path()).empty());
}

// The receiver's image rebuilt from the -l image's subfiles, with `extra`
// files after them (a TYP file, a second entry of a name).
Bytes imageWith(const Bytes& image, const std::vector<gpsim_testing::ImageFile>& extra)
{
    std::vector<gpsim_testing::ImageFile> files;
    for (const ImageEntry& e : readImageDirectory(image))
        if (e.type != "   ")
            files.push_back({e.name, e.type, e.data});
    files.insert(files.end(), extra.begin(), extra.end());
    return gpsim_testing::buildImage(files).bytes;
}

// A receiver's set with a TYP file: -d lists it on a line of its own, and
// -g (both programs) keeps it beside the maps as the .TYP it was, byte for
// byte, and says so. A file of the user's of its name is kept, as a rebuilt
// map's is; a TYP that does not come is said and leaves the download
// incomplete.
TEST_F(ReceiverMaps, TheSetsTypFileIsListedAndKept)
{
    const Bytes typ = bareSubfile("TYP", 700);
    image = imageWith(image, {{"0000ALPS", "TYP", typ}});

    connect();
    ScratchDir folder;
    ASSERT_EQ(run20({"-d"}, folder.path()), exitOk) << output();
    EXPECT_EQ(listing(), std::string(twoMaps) + "TYP files: 0000ALPS.TYP 700 bytes\n") << output();

    for (const bool trevask20 : {false, true}) {
        SimulatedLine& receiver = connect();
        ScratchDir target;
        ASSERT_EQ(trevask20 ? run20({"-g"}, target.path()) : run({"COM1", "-g"}, target.path()), exitOk) << output();
        EXPECT_EQ(filesIn(target.path()), (std::vector<std::string>{"00000010.IMG", "00000020.IMG", "0000ALPS.TYP"}));
        EXPECT_EQ(readFile(target.path() / "0000ALPS.TYP"), typ);
        EXPECT_NE(output().find("\nFile: 0000ALPS.TYP has been downloaded\n"), std::string::npos) << output();
        EXPECT_EQ(receiver.receiverSpeedAtClose(), 9600u);
    }

    const Bytes users = patternBytes(50, 3);
    const struct {
        std::vector<std::string> args;
        std::string line;
        std::vector<std::string> files;
        Bytes keptAsTyp;  // what 0000ALPS.TYP holds afterwards
    } named[] = {
        {{"-g"},
         "File: 0000ALPS-1.TYP has been downloaded beside 0000ALPS.TYP, which was there already and is kept",
         {"00000010.IMG", "00000020.IMG", "0000ALPS-1.TYP", "0000ALPS.TYP"},
         users},
        {{"-g", "-w"},
         "File: 0000ALPS.TYP has been downloaded, replacing the file that was there",
         {"00000010.IMG", "00000020.IMG", "0000ALPS.TYP"},
         typ},
    };
    for (const auto& c : named) {
        connect();
        ScratchDir target;
        writeFile(target.path() / "0000ALPS.TYP", users);
        ASSERT_EQ(run20(c.args, target.path()), exitOk) << output();
        EXPECT_NE(output().find(c.line + "\n"), std::string::npos) << output();
        EXPECT_EQ(filesIn(target.path()), c.files);
        EXPECT_EQ(readFile(target.path() / "0000ALPS.TYP"), c.keptAsTyp);
    }

    connect({.refuseFiles = {"0000ALPS.TYP"}});
    ScratchDir refused;
    EXPECT_EQ(run20({"-g"}, refused.path()), exitDownloadIncomplete) << output();
    EXPECT_NE(output().find("\n0000ALPS.TYP not kept: the receiver refused 0000ALPS.TYP\n"), std::string::npos)
        << output();
    EXPECT_NE(output().find("\nDownload incomplete: 0 of 2 maps not rebuilt, 0 without routing, 1 of 1 other files "
                            "not kept\n"),
              std::string::npos)
        << output();
    EXPECT_EQ(filesIn(refused.path()), (std::vector<std::string>{"00000010.IMG", "00000020.IMG"}));
}

// A directory that lists a subfile twice: the subfile is fetched once, its
// map rebuilt once, and -d counts it once; the line after the directory says
// the entry was taken once.
TEST_F(ReceiverMaps, ADuplicatedDirectoryEntryIsTakenOnce)
{
    Bytes tre;
    for (const ImageEntry& e : readImageDirectory(image))
        if (e.name == "00000010" && e.type == "TRE")
            tre = e.data;
    ASSERT_FALSE(tre.empty());
    image = imageWith(image, {{"00000010", "TRE", tre}});
    const std::string said = "The GPS directory lists 00000010.TRE twice: it is taken once\n";
    // A receiver that serves the name from its first entry.
    ReceiverConfig config = promptReceiver();
    config.firstOfTwice = true;

    connect({}, config);
    ScratchDir folder;
    ASSERT_EQ(run20({"-d"}, folder.path()), exitOk) << output();
    EXPECT_NE(output().find(said), std::string::npos) << output();
    EXPECT_EQ(listing(), twoMaps) << output();

    for (const bool trevask20 : {false, true}) {
        SimulatedLine& receiver = connect({}, config);
        ScratchDir target;
        ASSERT_EQ(trevask20 ? run20({"-g"}, target.path()) : run({"COM1", "-g"}, target.path()), exitOk) << output();
        EXPECT_NE(output().find(said), std::string::npos) << output();
        EXPECT_EQ(filesIn(target.path()), (std::vector<std::string>{"00000010.IMG", "00000020.IMG"}));
        EXPECT_EQ(output().find("beside"), std::string::npos) << output();
        // The product list, the directory and the ten subfiles, each once.
        EXPECT_EQ(receiver.countOf(0x59), 12u) << output();
    }
}

// The listing's own rules, from the product list's and the directory's bytes.
TEST(MapListing, RowsFromTheDirectoryNamesFromTheProductList)
{
    // Map records as trevask writes them: code, number, map set, description,
    // an empty text, map ID, 0; a set and a family record after them.
    const auto record = [](int32_t number, const std::string& description, uint32_t mapId) {
        Bytes r{'L', 0, 0, 18, 0, 0, 0};
        for (int i = 0; i < 4; ++i)
            r.push_back(static_cast<uint8_t>(static_cast<uint32_t>(number) >> (8 * i)));
        for (const char c : std::string("Set"))
            r.push_back(static_cast<uint8_t>(c));
        r.push_back(0);
        r.insert(r.end(), description.begin(), description.end());
        r.push_back(0);
        r.push_back(0);
        for (int i = 0; i < 4; ++i)
            r.push_back(static_cast<uint8_t>(mapId >> (8 * i)));
        r.insert(r.end(), {0, 0, 0, 0});
        r[1] = static_cast<uint8_t>(r.size() - 3);
        return r;
    };
    // Names that would be obeyed by a terminal: an escape sequence, a bell,
    // a line break and the 8-bit CSI.
    Bytes productList = record(63240001, "Alps North\x1b]0;x\x07", 63240001);
    const Bytes second = record(12345678, "Caf\xE9\n\x9b" "2J", 22000001);
    productList.insert(productList.end(), second.begin(), second.end());
    productList.insert(productList.end(), {'V', 5, 0, 'S', 'e', 't', 0, 1, 'F', 8, 0, 18, 0, 0, 0, 'S', 'e', 't', 0});
    productList.insert(productList.end(), {'L', 200, 0, 1});  // cut off

    const std::vector<ProductListMap> products = readProductList(productList);
    ASSERT_EQ(products.size(), 2u);
    EXPECT_EQ(products[1].mapNumber, 12345678);
    EXPECT_EQ(products[1].mapId, 22000001u);

    const std::vector<DirectoryFile> files{
        {"63240001.TRE", 1000}, {"63240001.RGN", 20000}, {"63240001.LBL", 300}, {"63240001.DEM", 7},
        {"12345678.TRE", 10},   {"12345678.RGN", 20},    {"00000099.LBL", 5},   {"00000042.TRE", 1},
        {"MAPSUNLO.MPS", 75},   {"000MYTYP.TYP", 900},   {"63240001.RGN", 20000}, {"000MYTYP.TYP", 900},
        {"0000ALPS.TYP", 44},
    };
    // A file listed twice is one file: counted once.
    const std::vector<ListedMap> maps = listMaps(files, products);
    const std::vector<std::string> expected{
        "Maps in the receiver:",
        "Map ID    Subfiles  Bytes     Name",
        "00000042  1         1",
        "22000001  2         30        Caf\xC3\xA9??2J",
        "63240001  4         21307     Alps North?]0;x?",
        "Total: 3 maps, 21338 bytes of 24117248",
        "TYP files: 000MYTYP.TYP 900 bytes, 0000ALPS.TYP 44 bytes",
    };
    EXPECT_EQ(listingLines(maps, 24117248u, typFiles(files)), expected);
    EXPECT_EQ(listingLines({maps[0]}, std::nullopt).back(), "Total: 1 map, 1 bytes");
    EXPECT_EQ(listingLines({}, std::nullopt),
              (std::vector<std::string>{"Maps in the receiver:", "Map ID    Subfiles  Bytes     Name",
                                        "Total: 0 maps, 0 bytes"}));
}

}  // namespace
