// Every receiver job over USB, in-process: trevask20 against
// gpsim's receiver model on a simulated USB bus (the project's USB seam, no
// libusb), on the virtual clock. Then the USB fault loop: each transfer of
// each job dropped, stalled, late by 3 s or cut by an unplug, in turn.
//
// A faulted run passes with exit 0 and the job whole (the flash equal to the
// -l image, the memory erased, every downloaded subfile byte for byte, the
// report as without the fault), or with an exit code from the README's table,
// a line the clean run does not print, and no file left in the run's folder
// that is not a whole map.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>

#include "trevask/core/exit_codes.h"
#include "trevask/core/interrupt.h"
#include "trevask/image/testing/image_test_util.h"
#include "trevask/jobs/testing/fault_loop_checks.h"
#include "trevask/link/testing/simulated_usb.h"
#include "trevask/link/usb_transport.h"
#include "trevask/main/main_flow.h"
#include "trevask/trevask20/trevask20_flow.h"

namespace {

namespace fs = std::filesystem;

struct NoPorts : PortCandidates, SerialDeviceOpener {
    std::vector<std::string> serialPorts() override { return {}; }
    std::vector<std::string> garminUsbPorts() override { return {}; }
    std::unique_ptr<SerialDevice> open(const std::string&, int& systemError) override
    {
        systemError = ENOENT;
        return nullptr;
    }
};

ReceiverConfig promptReceiver()
{
    ReceiverConfig config;
    config.availableMemory = 1u << 24;
    config.eraseDelayMs = 200;
    return config;
}

// One small tile with routing subfiles: the loop runs each job once for
// every transfer it makes.
const FixtureContainer& theTile()
{
    static const FixtureContainer tile = [] {
        FixtureContainer f;
        f.mapName = "00000020";
        f.description1 = "Tile 00000020";
        f.subfiles = {{"TRE", signedSubfile("TRE", treSubfile(240, 0xBC, 20)), ""},
                      {"RGN", signedSubfile("RGN", patternBytes(300, 1)), ""},
                      {"LBL", signedSubfile("LBL", patternBytes(100, 2)), ""},
                      {"NET", signedSubfile("NET", patternBytes(60, 3)), ""},
                      {"NOD", signedSubfile("NOD", patternBytes(40, 4)), ""}};
        return f;
    }();
    return tile;
}

// A second tile, so that a download can lose one map and keep another.
const FixtureContainer& secondTile()
{
    static const FixtureContainer tile = [] {
        FixtureContainer f = theTile();
        f.mapName = "00000021";
        f.description1 = "Tile 00000021";
        f.subfiles[0].data = signedSubfile("TRE", treSubfile(240, 0xBD, 21));
        return f;
    }();
    return tile;
}

// The tiles on disk and the image -l writes for them, made once.
struct Inputs {
    explicit Inputs(std::vector<FixtureContainer> made) : tiles(std::move(made))
    {
        std::vector<std::string> args{"-l"};
        for (const FixtureContainer& tile : tiles) {
            writeFile(folder.path() / (tile.mapName + ".img"), buildContainer(tile));
            paths.push_back(folder.file(tile.mapName + ".img"));
            args.push_back(paths.back());
        }
        path = paths.front();
        const fs::path previous = fs::current_path();
        fs::current_path(folder.path());
        std::ostringstream out;
        Console console(out);
        VirtualClock clock = datedClock();
        std::istringstream input;
        TrevaskEnvironment env{console, clock, input, nullptr};
        const int code = runTrevask(args, env);
        fs::current_path(previous);
        if (code == exitOk)
            image = readFile(folder.path() / "GMAPSUPP.IMG");
        else
            ADD_FAILURE() << out.str();
    }
    std::vector<FixtureContainer> tiles;
    ScratchDir folder;
    std::string path;
    std::vector<std::string> paths;
    Bytes image;
};
const Inputs& inputs(bool twoMaps = false)
{
    static const Inputs one({theTile()});
    static const Inputs two({theTile(), secondTile()});
    return twoMaps ? two : one;
}

enum class Job { Identify, Upload, Erase, List, Download };

const char* jobName(Job job)
{
    switch (job) {
    case Job::Identify:
        return "identify";
    case Job::Upload:
        return "upload";
    case Job::Erase:
        return "erase";
    case Job::List:
        return "list";
    case Job::Download:
        return "download";
    }
    return "?";
}

struct UsbRun {
    int code = -1;
    std::string output;
    bool reached = false;
    int transfers = 0;
    std::vector<std::string> left;  // faults of the files left in the folder
    bool flashWhole = false;
    bool flashEmpty = false;
    bool downloadWhole = false;
    int mapsDownloaded = 0;
    uint64_t elapsedMs = 0;  // virtual
    std::string log;
    bool signalled = false;
    uint64_t signalledMs = 0;  // virtual, from the start of the run
};

// A virtual clock that raises a signal once its time reaches signalAt, as a
// SIGTERM from Kelvane would come in the middle of whatever the run waits for.
// The simulated bus moves time by itself, so the signal is raised where the
// host next reads the time.
struct SignalClock : VirtualClock {
    explicit SignalClock(const VirtualClock& from) : VirtualClock(from) {}
    uint64_t milliseconds() override
    {
        if (!signalled && nowMs >= signalAt) {
            signalled = true;
            signalledAt = nowMs;
            requestInterrupt(15);
        }
        return nowMs;
    }
    uint64_t signalAt = UINT64_MAX;
    uint64_t signalledAt = 0;
    bool signalled = false;
};

// How a run is set up beyond its job.
struct RunSetup {
    UsbFault fault = UsbFault::None;
    int transfer = 0;
    int receivers = 1;
    UsbStatus openFailure = UsbStatus::Ok;
    std::vector<std::string> extra;
    UsbSending way = UsbSending::Announced;
    UsbFaultPlan usbFaults = {};
    bool twoMaps = false;
    uint64_t signalAfterMs = UINT64_MAX;  // SIGTERM this long into the run
};

UsbRun runWith(Job job, const RunSetup& setup);

UsbRun runOverUsb(Job job, UsbFault fault = UsbFault::None, int transfer = 0, int receivers = 1,
                  UsbStatus openFailure = UsbStatus::Ok, std::vector<std::string> extra = {})
{
    RunSetup setup;
    setup.fault = fault;
    setup.transfer = transfer;
    setup.receivers = receivers;
    setup.openFailure = openFailure;
    setup.extra = std::move(extra);
    return runWith(job, setup);
}

UsbRun runWith(Job job, const RunSetup& setup)
{
    const Inputs& in = inputs(setup.twoMaps);
    SignalClock clock(datedClock());
    SimulatedUsb usb(clock, promptReceiver(), {}, setup.usbFaults, setup.fault, setup.transfer, setup.way);
    usb.setReceiverCount(setup.receivers);
    usb.failOpens(setup.openFailure);
    if (job == Job::Erase || job == Job::List || job == Job::Download)
        usb.receiver().model().flash().restore(in.image, {{0, static_cast<uint32_t>(in.image.size())}});

    ScratchDir folder;
    const fs::path previous = fs::current_path();
    fs::current_path(folder.path());
    std::ostringstream out;
    Console console(out);
    NoPorts ports;
    UsbRun run;
    const uint64_t start = clock.nowMs;
    if (setup.signalAfterMs != UINT64_MAX)
        clock.signalAt = start + setup.signalAfterMs;
    {
        Trevask20Environment env{console, clock, ports, ports};
        env.usb = &usb;
        std::vector<std::string> args{"-tUSB"};
        if (job == Job::Identify)
            args.push_back("-i");
        if (job == Job::Erase)
            args.push_back("-e");
        if (job == Job::List)
            args.push_back("-d");
        if (job == Job::Download)
            args.push_back("-g");
        args.insert(args.end(), setup.extra.begin(), setup.extra.end());
        if (job == Job::Upload)
            args.insert(args.end(), in.paths.begin(), in.paths.end());
        run.code = runTrevask20(args, env);
    }
    run.elapsedMs = clock.nowMs - start;
    run.signalled = clock.signalled;
    run.signalledMs = clock.signalledAt - std::min(clock.signalledAt, start);
    resetInterrupt();
    fs::current_path(previous);
    run.output = out.str();
    run.reached = usb.faultReached();
    run.transfers = usb.transfers();
    run.log = usb.log();
    run.flashWhole = flashHoldsImage(usb.receiver().model().flash(), in.image);
    run.flashEmpty = usb.receiver().model().flash().writtenRanges().empty();
    for (const FixtureContainer& tile : in.tiles)
        run.mapsDownloaded += fs::exists(folder.path() / (tile.mapName + ".IMG")) ? 1 : 0;
    run.downloadWhole = run.mapsDownloaded == static_cast<int>(in.tiles.size());
    for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
        if (std::string what = mapFileFault(entry.path(), in.tiles); !what.empty())
            run.left.push_back(what);
    return run;
}

// An upload unplugged among its records says the set on the receiver is
// incomplete, right after the reason; one unplugged before any record went
// out (identifying, erasing) does not. A flash that holds the whole image
// may go either way: the unplug came as the last records were acknowledged
// or after them.
std::string incompleteSetProblem(const UsbRun& run)
{
    const std::string line =
        "The receiver was disconnected\nThe map set on the receiver is incomplete: send it again.\n";
    const bool says = run.output.find(line) != std::string::npos;
    const bool sending = run.output.find("Sending...\n") != std::string::npos;
    if (!sending && says)
        return "says the set is incomplete, but no record went out";
    if (sending && !run.flashWhole && !says)
        return "records went out and the flash lacks some, but it does not say the set is incomplete";
    // Unplugged at the burn: every record went out, whether they were stored is not known.
    if (sending && !says && run.output.find("The receiver was disconnected") != std::string::npos)
        return "unplugged after records went out, but it does not say the set is incomplete";
    return "";
}

// Identify, upload, erase and download over USB, as over serial: the report
// with the unit id and "USB" as the port, the flash equal to the -l image,
// the memory erased, every subfile of the downloaded map byte for byte.
TEST(UsbJobs, EveryJobRunsOverUsb)
{
    const UsbRun identify = runOverUsb(Job::Identify);
    ASSERT_EQ(identify.code, exitOk) << identify.output << identify.log;
    for (const char* line : {"Port            : USB\n", "Unit id         : 3456789012\n",
                             "Receiver        : eTrex Legend Software Version 3.60\n", "Takes maps      : yes\n",
                             "Available memory: 16777216 bytes\n", "The receiver answered.\n"})
        EXPECT_NE(identify.output.find(line), std::string::npos) << line << identify.output;

    const UsbRun upload = runOverUsb(Job::Upload, UsbFault::None, 0, 1, UsbStatus::Ok, {"-s115200"});
    ASSERT_EQ(upload.code, exitOk) << upload.output << upload.log;
    EXPECT_TRUE(upload.flashWhole);
    EXPECT_NE(upload.output.find("Note: -s has no effect on USB, which has no line speed\n"), std::string::npos);
    EXPECT_NE(upload.output.find("\r100% - Done.\n"), std::string::npos) << upload.output;

    const UsbRun erase = runOverUsb(Job::Erase);
    ASSERT_EQ(erase.code, exitOk) << erase.output << erase.log;
    EXPECT_TRUE(erase.flashEmpty);

    const UsbRun download = runOverUsb(Job::Download);
    ASSERT_EQ(download.code, exitOk) << download.output << download.log;
    EXPECT_TRUE(download.downloadWhole);
    EXPECT_TRUE(download.left.empty()) << download.left.front();
}

// Finding and opening: without -t the USB receivers come first and the one
// taken is named; a receiver the user may not open says how to get the
// rule; an unplugged receiver says so and ends with the code of a lost one.
TEST(UsbJobs, FindingOpeningAndLosingAReceiver)
{
    {
        const Inputs& in = inputs();
        VirtualClock clock = datedClock();
        SimulatedUsb usb(clock, promptReceiver());
        usb.setReceiverCount(2);
        std::ostringstream out;
        Console console(out);
        NoPorts ports;
        Trevask20Environment env{console, clock, ports, ports};
        env.usb = &usb;
        ScratchDir folder;
        const fs::path previous = fs::current_path();
        fs::current_path(folder.path());
        const int code = runTrevask20({"-i"}, env);
        fs::current_path(previous);
        (void)in;
        EXPECT_EQ(code, exitOk) << out.str();
        EXPECT_NE(out.str().find("Garmin USB receivers: USB (bus 1, device 5), USB (bus 1, device 6); taking the "
                                 "first\nReceiver answered on USB (bus 1, device 5)\n"),
                  std::string::npos)
            << out.str();
    }

    const UsbRun denied = runOverUsb(Job::Identify, UsbFault::None, 0, 1, UsbStatus::Access);
    EXPECT_EQ(denied.code, exitNoDevice);
    EXPECT_NE(denied.output.find("Could not open port USB - check if GPS is connected and turned on\n"
                                 "No permission to open USB (bus 1, device 5) (/dev/bus/usb/001/005): install the udev "
                                 "rule for Garmin USB receivers (the Debian package does; see the README, \"Garmin USB "
                                 "receivers\"), then plug the receiver in again\n"),
              std::string::npos)
        << denied.output;

    {
        // libusb finds none: the garmin_gps driver's tty is taken instead.
        VirtualClock clock = datedClock();
        SimulatedUsb usb(clock, promptReceiver());
        usb.setReceiverCount(0);
        struct GarminTty : NoPorts {
            std::vector<std::string> garminUsbPorts() override { return {"/dev/ttyUSB1"}; }
        } ports;
        std::ostringstream out;
        Console console(out);
        Trevask20Environment env{console, clock, ports, ports};
        env.usb = &usb;
        EXPECT_EQ(runTrevask20({"-tUSB", "-i"}, env), exitNoDevice);
        EXPECT_NE(out.str().find("Garmin USB receiver on /dev/ttyUSB1\n"
                                 "Could not open port /dev/ttyUSB1 - check if GPS is connected and turned on\n"),
                  std::string::npos)
            << out.str();
        EXPECT_EQ(usb.opens(), 0);
    }

    const UsbRun none = runOverUsb(Job::Identify, UsbFault::None, 0, 0);
    EXPECT_EQ(none.code, exitNoDevice);
    EXPECT_NE(none.output.find("No Garmin USB receiver found: is it connected and turned on?\n"), std::string::npos)
        << none.output;

    const UsbRun clean = runOverUsb(Job::Upload);
    const UsbRun lost = runOverUsb(Job::Upload, UsbFault::Unplug, clean.transfers / 2);
    EXPECT_EQ(lost.code, exitJobFailed) << lost.output;
    EXPECT_NE(lost.output.find("The receiver was disconnected\n"), std::string::npos) << lost.output;
    EXPECT_EQ(lost.output.find("100% - Done."), std::string::npos) << lost.output;
    EXPECT_EQ(incompleteSetProblem(lost), "") << lost.output;
}

const std::vector<Job>& allJobs()
{
    static const std::vector<Job> jobs{Job::Identify, Job::Upload, Job::Erase, Job::List, Job::Download};
    return jobs;
}

// Every job in every way the protocol lets a receiver send: the same report,
// the whole flash, the erase, the listing and the map, in about the time the
// protocol's own way takes (no wait runs out for a packet that came).
TEST(UsbJobs, EveryJobRunsInEveryWayOfSending)
{
    for (const Job job : allJobs()) {
        const UsbRun announced = runWith(job, {});
        ASSERT_EQ(announced.code, exitOk) << jobName(job) << "\n" << announced.output << announced.log;
        for (const UsbSending way : allUsbSendings()) {
            RunSetup setup;
            setup.way = way;
            const UsbRun run = runWith(job, setup);
            const std::string what = std::string(jobName(job)) + ", sent " + usbSendingName(way);
            ASSERT_EQ(run.code, exitOk) << what << "\n" << run.output << run.log;
            switch (job) {
            case Job::Identify:
                EXPECT_NE(run.output.find("Available memory: 16777216 bytes\n"), std::string::npos) << what << "\n"
                                                                                                    << run.output;
                EXPECT_EQ(run.output, announced.output) << what;
                break;
            case Job::Upload:
                EXPECT_TRUE(run.flashWhole) << what;
                break;
            case Job::Erase:
                EXPECT_TRUE(run.flashEmpty) << what;
                // Ended by the receiver's word that it is done, not by a silent minute.
                EXPECT_LT(run.elapsedMs, 30000u) << what << "\n" << run.output;
                break;
            case Job::List:
                EXPECT_NE(run.output.find("Total: 1 map, "), std::string::npos) << what << "\n" << run.output;
                EXPECT_EQ(run.output, announced.output) << what;
                break;
            case Job::Download:
                EXPECT_TRUE(run.downloadWhole) << what << "\n" << run.output;
                EXPECT_TRUE(run.left.empty()) << what;
                break;
            }
            EXPECT_LT(run.elapsedMs, announced.elapsedMs + 2000) << what << "\n" << run.output;
        }
    }
}

// SIGTERM at moments across each USB job: the run ends within 2 s of it,
// inside Kelvane's grace of 5 s, with the signal's exit code (or whole, when
// nothing was left to wait for), and leaves no file behind that is not a
// whole map.
TEST(UsbJobs, ASignalEndsEveryJobWithinTwoSeconds)
{
    for (const Job job : allJobs()) {
        const UsbRun clean = runWith(job, {});
        ASSERT_EQ(clean.code, exitOk) << jobName(job) << "\n" << clean.output;
        const uint64_t step = std::max<uint64_t>(clean.elapsedMs / 8, 1);
        for (uint64_t at = step / 2; at < clean.elapsedMs; at += step) {
            RunSetup setup;
            setup.signalAfterMs = at;
            const UsbRun run = runWith(job, setup);
            const std::string what = std::string(jobName(job)) + ", SIGTERM at " + std::to_string(at) + " ms";
            if (!run.signalled)
                continue;
            // A signal after the job's last wait lets the finished job end as it would.
            EXPECT_TRUE(run.code == exitInterruptedBase + 15 || (run.code == exitOk && run.output == clean.output))
                << what << ": exit " << run.code << "\n"
                << run.output;
            EXPECT_LE(run.elapsedMs, run.signalledMs + 2000)
                << what << ": ended " << run.elapsedMs - run.signalledMs << " ms after the signal\n"
                << run.output;
            EXPECT_TRUE(run.left.empty()) << what << ": " << run.left.front();
        }
    }
}

// Single odd packets a receiver may send: each costs at most a short wait
// and never passes for what it is not.
TEST(UsbJobs, OddPacketsAreReadForWhatTheyAre)
{
    UsbFaultPlan shortMemory;
    shortMemory.shortPacketId = 0x5F;
    UsbFaultPlan strayBeforeErase;
    strayBeforeErase.strayBeforeId = 0x4A;
    UsbFaultPlan emptyAnnouncements;
    emptyAnnouncements.emptyAnnouncementFrom = 1;
    UsbFaultPlan doubled;
    doubled.doubledAnnouncements = true;
    UsbFaultPlan stale;
    stale.staleSession = true;
    struct Case {
        const char* what;
        Job job;
        UsbFaultPlan faults;
        const char* said;  // a line the run prints
    };
    const std::vector<Case> cases = {
        {"memory figures 2 bytes short", Job::Upload, shortMemory, "Available memory: 16777216\n"},
        {"memory figures 2 bytes short", Job::Identify, shortMemory, "Available memory: 16777216 bytes\n"},
        {"an undocumented packet before the erase's end", Job::Erase, strayBeforeErase, ""},
        {"an announcement with nothing behind it", Job::Upload, emptyAnnouncements, "\r100% - Done.\n"},
        {"an announcement with nothing behind it", Job::Download, emptyAnnouncements, ""},
        {"every announcement said twice", Job::Download, doubled, ""},
        {"every announcement said twice", Job::Upload, doubled, "\r100% - Done.\n"},
        {"a stale session started", Job::Identify, stale, "Unit id         : 3456789012\n"},
    };
    for (const Case& c : cases) {
        const UsbRun clean = runWith(c.job, {});
        RunSetup setup;
        setup.usbFaults = c.faults;
        const UsbRun run = runWith(c.job, setup);
        const std::string what = std::string(c.what) + ", " + jobName(c.job);
        ASSERT_EQ(run.code, exitOk) << what << "\n" << run.output << run.log;
        EXPECT_NE(run.output.find(c.said), std::string::npos) << what << "\n" << run.output;
        EXPECT_EQ(run.output.find("Available memory: 0"), std::string::npos) << what << "\n" << run.output;
        if (c.job == Job::Upload)
            EXPECT_TRUE(run.flashWhole) << what;
        if (c.job == Job::Erase)
            EXPECT_TRUE(run.flashEmpty) << what;
        if (c.job == Job::Download)
            EXPECT_TRUE(run.downloadWhole) << what << "\n" << run.output;
        // Each odd announcement costs one short bulk wait at most.
        size_t odd = 0;
        for (size_t at = run.log.find("fault usb announcement"); at != std::string::npos;
             at = run.log.find("fault usb announcement", at + 1))
            ++odd;
        if (odd > 0)
            EXPECT_LE(run.elapsedMs, clean.elapsedMs + odd * (UsbTransport::bulkWaitMs + 10))
                << what << ": " << run.elapsedMs << " ms against " << clean.elapsedMs << ", " << odd
                << " odd announcements";
        EXPECT_LT(run.elapsedMs, clean.elapsedMs * 2 + 1000)
            << what << ": " << run.elapsedMs << " ms against " << clean.elapsedMs;
    }
}

// A misframed reply during -g spoils its own map only: whichever reply it
// strikes, the download loses one map at most, or, struck in the
// receiver's directory, says it could not download.
TEST(UsbJobs, AMisframedReplySpoilsItsOwnMapOnly)
{
    RunSetup setup;
    setup.twoMaps = true;
    const UsbRun clean = runWith(Job::Download, setup);
    ASSERT_EQ(clean.code, exitOk) << clean.output;
    ASSERT_EQ(clean.mapsDownloaded, 2);
    int struck = 0;
    for (int reply = 1; reply <= 200; ++reply) {
        setup.usbFaults.misframedReply = reply;
        const UsbRun run = runWith(Job::Download, setup);
        if (run.log.find("misframed") == std::string::npos)
            break;
        ++struck;
        if (run.output.find("Could not download maps from GPS") != std::string::npos && run.mapsDownloaded == 0)
            continue;
        // A map it struck is not rebuilt, or kept without the routing it lost
        // and said so; the other is whole.
        std::set<std::string> spoiled;
        for (const FixtureContainer& tile : {theTile(), secondTile()}) {
            const std::string name = tile.mapName + ".IMG";
            if (run.output.find("File: " + name + " has been downloaded") == std::string::npos)
                spoiled.insert(name);
            for (const std::string& what : run.left) {
                if (what.rfind(name, 0) != 0)
                    continue;
                spoiled.insert(name);
                if (what.find("lacks NOD") == std::string::npos ||
                    run.output.find(name + " has no routing") == std::string::npos)
                    ADD_FAILURE() << "reply " << reply << ": " << what << "\n" << run.output;
            }
        }
        EXPECT_LE(spoiled.size(), 1u) << "reply " << reply << "\n" << run.output << run.log;
    }
    EXPECT_GT(struck, 10);
}

std::vector<std::string> problemsOf(Job job, const UsbRun& run, const UsbRun& clean)
{
    std::vector<std::string> problems;
    if (run.code == exitOk) {
        if ((job == Job::Identify || job == Job::List) && run.output != clean.output)
            problems.push_back("exit 0, but the report differs:\n" + run.output);
        if (job == Job::Upload && !run.flashWhole)
            problems.push_back("exit 0, but the flash does not hold the -l image");
        if (job == Job::Erase && !run.flashEmpty)
            problems.push_back("exit 0, but the map memory was not erased");
        if (job == Job::Download && (!run.downloadWhole || !run.left.empty()))
            problems.push_back("exit 0, but the map was not rebuilt whole");
        return problems;
    }
    problems = failureProblems(run.code, run.output, clean.output);
    for (const std::string& what : run.left)
        if (what.find("lacks NOD") == std::string::npos || run.output.find("has no routing") == std::string::npos)
            problems.push_back(what);
    return problems;
}

class UsbFaultLoop : public ::testing::TestWithParam<std::tuple<Job, UsbFault, UsbSending>> {};

TEST_P(UsbFaultLoop, EveryTransferFailedInTurnEndsWholeOrSaysWhy)
{
    const auto [job, fault, way] = GetParam();
    RunSetup setup;
    setup.way = way;
    const UsbRun clean = runWith(job, setup);
    ASSERT_EQ(clean.code, exitOk) << clean.output;
    int failures = 0;
    std::map<int, int> codes;
    for (int n = 1; n <= clean.transfers; ++n) {
        setup.fault = fault;
        setup.transfer = n;
        const UsbRun run = runWith(job, setup);
        EXPECT_TRUE(run.reached) << n;
        ++codes[run.code];
        std::vector<std::string> problems = problemsOf(job, run, clean);
        if (job == Job::Upload && fault == UsbFault::Unplug)
            if (std::string p = incompleteSetProblem(run); !p.empty())
                problems.push_back(p);
        for (const std::string& p : problems)
            ADD_FAILURE() << jobName(job) << ", " << usbFaultName(fault) << " at transfer " << n << ", sent "
                          << usbSendingName(way) << ": " << p << "\n--- output\n"
                          << run.output << "--- log\n"
                          << run.log;
        if (!problems.empty() && ++failures >= 3)
            return;
    }
    // The loop's reach, for a failing case's message and a reader's check.
    std::string summary;
    for (const auto& [code, count] : codes)
        summary += " exit " + std::to_string(code) + ": " + std::to_string(count);
    RecordProperty("outcomes", summary);
    std::printf("%s, %s, %s: %d transfers;%s\n", jobName(job), usbFaultName(fault), usbSendingName(way),
                clean.transfers, summary.c_str());
    if (fault == UsbFault::Unplug)
        EXPECT_EQ(codes.count(exitOk), 0u) << "a receiver unplugged during the job cannot have finished it";
}

std::string loopName(const ::testing::TestParamInfo<std::tuple<Job, UsbFault, UsbSending>>& info)
{
    std::string name = std::string(jobName(std::get<0>(info.param))) + "_" + usbFaultName(std::get<1>(info.param)) +
                       "_" + usbSendingName(std::get<2>(info.param));
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// Every fault in the protocol's own way of sending; a transfer dropped, the
// fault that finds a reader out of step, in every other way.
INSTANTIATE_TEST_SUITE_P(
    Announced, UsbFaultLoop,
    ::testing::Combine(::testing::Values(Job::Identify, Job::Upload, Job::Erase, Job::List, Job::Download),
                       ::testing::Values(UsbFault::Drop, UsbFault::Stall, UsbFault::Late, UsbFault::Unplug),
                       ::testing::Values(UsbSending::Announced)),
    loopName);
INSTANTIATE_TEST_SUITE_P(
    OtherWays, UsbFaultLoop,
    ::testing::Combine(::testing::Values(Job::Identify, Job::Upload, Job::Erase, Job::List, Job::Download),
                       ::testing::Values(UsbFault::Drop),
                       ::testing::Values(UsbSending::AnnouncedEach, UsbSending::InterruptOnly, UsbSending::ExactSize,
                                         UsbSending::ExactSizeNoZeroLength, UsbSending::Split)),
    loopName);

}  // namespace
