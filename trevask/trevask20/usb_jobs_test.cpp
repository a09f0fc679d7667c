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
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>

#include "trevask/core/exit_codes.h"
#include "trevask/image/testing/image_test_util.h"
#include "trevask/jobs/testing/fault_loop_checks.h"
#include "trevask/link/testing/simulated_usb.h"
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

// The tile on disk and the image -l writes for it, made once.
struct Inputs {
    Inputs()
    {
        writeFile(folder.path() / "00000020.img", buildContainer(theTile()));
        path = folder.file("00000020.img");
        const fs::path previous = fs::current_path();
        fs::current_path(folder.path());
        std::ostringstream out;
        Console console(out);
        VirtualClock clock = datedClock();
        std::istringstream input;
        TrevaskEnvironment env{console, clock, input, nullptr};
        const int code = runTrevask({"-l", path}, env);
        fs::current_path(previous);
        if (code == exitOk)
            image = readFile(folder.path() / "GMAPSUPP.IMG");
        else
            ADD_FAILURE() << out.str();
    }
    ScratchDir folder;
    std::string path;
    Bytes image;
};
const Inputs& inputs()
{
    static const Inputs made;
    return made;
}

enum class Job { Identify, Upload, Erase, Download };

const char* jobName(Job job)
{
    switch (job) {
    case Job::Identify:
        return "identify";
    case Job::Upload:
        return "upload";
    case Job::Erase:
        return "erase";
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
    std::string log;
};

UsbRun runOverUsb(Job job, UsbFault fault = UsbFault::None, int transfer = 0, int receivers = 1,
                  UsbStatus openFailure = UsbStatus::Ok, std::vector<std::string> extra = {})
{
    const Inputs& in = inputs();
    VirtualClock clock = datedClock();
    SimulatedUsb usb(clock, promptReceiver(), {}, {}, fault, transfer);
    usb.setReceiverCount(receivers);
    usb.failOpens(openFailure);
    if (job == Job::Erase || job == Job::Download)
        usb.receiver().model().flash().restore(in.image, {{0, static_cast<uint32_t>(in.image.size())}});

    ScratchDir folder;
    const fs::path previous = fs::current_path();
    fs::current_path(folder.path());
    std::ostringstream out;
    Console console(out);
    NoPorts ports;
    UsbRun run;
    {
        Trevask20Environment env{console, clock, ports, ports};
        env.usb = &usb;
        std::vector<std::string> args{"-tUSB"};
        if (job == Job::Identify)
            args.push_back("-i");
        if (job == Job::Erase)
            args.push_back("-e");
        if (job == Job::Download)
            args.push_back("-g");
        args.insert(args.end(), extra.begin(), extra.end());
        if (job == Job::Upload)
            args.push_back(in.path);
        run.code = runTrevask20(args, env);
    }
    fs::current_path(previous);
    run.output = out.str();
    run.reached = usb.faultReached();
    run.transfers = usb.transfers();
    run.log = usb.log();
    run.flashWhole = flashHoldsImage(usb.receiver().model().flash(), in.image);
    run.flashEmpty = usb.receiver().model().flash().writtenRanges().empty();
    run.downloadWhole = fs::exists(folder.path() / "00000020.IMG");
    for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
        if (std::string what = mapFileFault(entry.path(), {theTile()}); !what.empty())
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

std::vector<std::string> problemsOf(Job job, const UsbRun& run, const UsbRun& clean)
{
    std::vector<std::string> problems;
    if (run.code == exitOk) {
        if (job == Job::Identify && run.output != clean.output)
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

class UsbFaultLoop : public ::testing::TestWithParam<std::tuple<Job, UsbFault>> {};

TEST_P(UsbFaultLoop, EveryTransferFailedInTurnEndsWholeOrSaysWhy)
{
    const auto [job, fault] = GetParam();
    const UsbRun clean = runOverUsb(job);
    ASSERT_EQ(clean.code, exitOk) << clean.output;
    int failures = 0;
    std::map<int, int> codes;
    for (int n = 1; n <= clean.transfers; ++n) {
        const UsbRun run = runOverUsb(job, fault, n);
        EXPECT_TRUE(run.reached) << n;
        ++codes[run.code];
        std::vector<std::string> problems = problemsOf(job, run, clean);
        if (job == Job::Upload && fault == UsbFault::Unplug)
            if (std::string p = incompleteSetProblem(run); !p.empty())
                problems.push_back(p);
        for (const std::string& p : problems)
            ADD_FAILURE() << jobName(job) << ", " << usbFaultName(fault) << " at transfer " << n << ": " << p
                          << "\n--- output\n"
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
    std::printf("%s, %s: %d transfers;%s\n", jobName(job), usbFaultName(fault), clean.transfers, summary.c_str());
    if (fault == UsbFault::Unplug)
        EXPECT_EQ(codes.count(exitOk), 0u) << "a receiver unplugged during the job cannot have finished it";
}

INSTANTIATE_TEST_SUITE_P(, UsbFaultLoop,
                         ::testing::Combine(::testing::Values(Job::Identify, Job::Upload, Job::Erase, Job::Download),
                                            ::testing::Values(UsbFault::Drop, UsbFault::Stall, UsbFault::Late,
                                                              UsbFault::Unplug)),
                         [](const auto& info) {
                             return std::string(jobName(std::get<0>(info.param))) + "_" +
                                    usbFaultName(std::get<1>(info.param));
                         });

}  // namespace
