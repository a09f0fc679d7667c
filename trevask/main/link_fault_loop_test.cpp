// Every job against gpsim's receiver model on a simulated line, with one
// fault on the line at frame N, for every N the job reaches: whole runs of
// trevask (and trevask20 -i, -d and -g) in-process on the virtual clock.
//
// Which frames count (see LineFault): a NAK answers the host's Nth packet
// (its acknowledgements are not counted: a receiver does not answer them);
// a corrupted, a noisy and a dropped frame count every frame on the line,
// both ways, in the order they go on it; silence and a 3 s late frame count
// the receiver's frames. Silence is a dead line both ways from that frame on.
//
// A run passes with one of two outcomes:
// - exit 0, and the job done in full: the flash equal to the -l image, the
//   memory erased, every downloaded subfile byte-identical, the receiver's
//   report as without the fault;
// - an exit code from the README's table, with a line the fault-free run
//   does not print (the why), and no file left in the run's folder that is
//   not a whole map.
// Either way the receiver is back at 9600 when the port closes (except after
// silence: a dead receiver hears no request), and the line never stayed
// quiet longer than the steps' own time-outs allow (longestWaitMs below),
// measured in virtual time.
//
// Faults found and not fixed here are listed in knownFaults with their
// cause; each listed fault must still show, so that the list is shortened
// as the fixes land.
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>

#include "trevask/core/exit_codes.h"
#include "trevask/image/testing/image_test_util.h"
#include "trevask/jobs/testing/fault_loop_checks.h"
#include "trevask/link/receiver_link.h"
#include "trevask/link/testing/simulated_line.h"
#include "trevask/main/main_flow.h"
#include "trevask/trevask20/trevask20_flow.h"

namespace {

namespace fs = std::filesystem;

enum class Job { Identify, Upload, UploadFast, Erase, Download, List, Fetch };

const char* jobName(Job job)
{
    switch (job) {
    case Job::Identify:
        return "identify";
    case Job::Upload:
        return "upload";
    case Job::UploadFast:
        return "upload115200";
    case Job::Erase:
        return "erase";
    case Job::Download:
        return "download";
    case Job::List:
        return "list20";
    case Job::Fetch:
        return "download20";
    }
    return "?";
}

// The longest the line may stay quiet, from the steps' own time-outs: a
// step that waits for a packet gives up, or sends again, after more than its
// time-out in whole seconds of silence, the longest being the 6 s the
// handshake waits for the capabilities, which a clock counted in whole
// seconds stretches by up to one more; the erase takes a silent minute (120
// waits of 500 ms) as done. A step that gives up sends nothing, so two such
// waits may follow each other: a receive, then another or the erase's minute.
// The turnaround allowance covers the host's own polling.
constexpr uint64_t longestReceiveMs = (6 + 1) * 1000;
constexpr uint64_t eraseSilenceMs = 120 * 500;
uint64_t longestWaitMs(Job job)
{
    const bool erases = job == Job::Upload || job == Job::UploadFast || job == Job::Erase;
    return longestReceiveMs + (erases ? eraseSilenceMs : longestReceiveMs) + turnaroundAllowanceMs;
}

// One small tile: the loop runs each job once for every frame it sends.
FixtureContainer tile(const std::string& name, uint32_t id)
{
    FixtureContainer f;
    f.mapName = name;
    f.description1 = "Tile " + name;
    f.subfiles = {{"TRE", signedSubfile("TRE", treSubfile(240, 0xBC, id)), ""},
                  {"RGN", signedSubfile("RGN", patternBytes(300, 1)), ""},
                  {"LBL", signedSubfile("LBL", patternBytes(100, 2)), ""},
                  {"NET", signedSubfile("NET", patternBytes(60, 3)), ""},
                  {"NOD", signedSubfile("NOD", patternBytes(40, 4)), ""}};
    return f;
}
const std::vector<FixtureContainer>& tiles()
{
    static const std::vector<FixtureContainer> all{tile("00000020", 20)};
    return all;
}

struct ListedPorts : PortCandidates {
    std::vector<std::string> serialPorts() override { return {}; }
    std::vector<std::string> garminUsbPorts() override { return {}; }
};

// The tiles on disk and the image -l writes for them, made once.
struct Inputs {
    Inputs()
    {
        std::vector<std::string> args{"-l"};
        for (const FixtureContainer& t : tiles()) {
            writeFile(folder.path() / (t.mapName + ".img"), buildContainer(t));
            paths.push_back(folder.file(t.mapName + ".img"));
            args.push_back(paths.back());
        }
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
    ScratchDir folder;
    std::vector<std::string> paths;
    Bytes image;
};
const Inputs& inputs()
{
    static const Inputs made;
    return made;
}

struct JobRun {
    int code = -1;
    std::string output;
    bool reached = false;
    bool recordRefused = false;
    int recordsAtFault = 0;
    bool hung = false;
    uint64_t longestIdleMs = 0;
    uint64_t longestIdleEndMs = 0;
    uint32_t receiverSpeed = 0;
    std::string log;
    std::vector<std::string> problems;
};

// What -d lists: its lines from the header on; "" when there is no header.
std::string listingOf(const std::string& output)
{
    const size_t at = output.find("Map ID    Subfiles  Bytes     Name\n");
    return at == std::string::npos ? std::string() : output.substr(at);
}

// What a case adds to its one fault: how late a late frame comes, and a
// record of the upload refused besides.
struct Besides {
    uint64_t lateMs = SimulatedLine::lateMs;
    int refusedRecord = 0;
};

JobRun runJob(Job job, LineFault fault, int frame, const std::string& cleanOutput, const Besides& besides = {})
{
    const Inputs& in = inputs();
    VirtualClock clock = datedClock();
    // Without -s the receiver proposes the speed: here 9600, so that one
    // upload runs without a switch and the other at 115200.
    ReceiverConfig config;
    if (job == Job::Upload)
        config.offeredSpeeds = {9600, 19200, 38400, 57600, 115200};
    SimulatedLine line(clock, config, fault, frame);
    line.setLateness(besides.lateMs);
    line.refuseRecord(besides.refusedRecord);
    if (job == Job::Erase || job == Job::Download || job == Job::List || job == Job::Fetch)
        line.receiver().flash().restore(in.image, {{0, static_cast<uint32_t>(in.image.size())}});

    ScratchDir folder;
    const fs::path previous = fs::current_path();
    fs::current_path(folder.path());
    std::ostringstream out;
    Console console(out);
    JobRun run;
    if (job == Job::Identify || job == Job::List || job == Job::Fetch) {
        ListedPorts ports;
        Trevask20Environment env{console, clock, ports, line.opener()};
        const char* const option = job == Job::Identify ? "-i" : job == Job::List ? "-d" : "-g";
        run.code = runTrevask20({"-tCOM1", option}, env);
    } else {
        std::vector<std::string> args{"COM1"};
        if (job == Job::UploadFast)
            args.push_back("-s115200");
        if (job == Job::Erase)
            args.push_back("-e");
        if (job == Job::Download)
            args.push_back("-g");
        if (job == Job::Upload || job == Job::UploadFast)
            args.insert(args.end(), in.paths.begin(), in.paths.end());
        std::istringstream input("\n");
        TrevaskEnvironment env{console, clock, input, &line.opener()};
        run.code = runTrevask(args, env);
    }
    fs::current_path(previous);

    run.output = out.str();
    run.reached = line.faultReached();
    run.recordRefused = line.recordRefused();
    run.recordsAtFault = line.recordsAtFault();
    run.hung = line.hung();
    run.longestIdleMs = line.longestIdleMs();
    run.longestIdleEndMs = line.longestIdleEndMs();
    run.receiverSpeed = line.receiverSpeedAtClose();
    run.log = line.log();
    auto& problems = run.problems;

    std::vector<fs::path> left;
    for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
        left.push_back(entry.path());

    if (run.hung)
        problems.push_back("hung: the virtual clock passed " + std::to_string(SimulatedLine::hangAfterMs) + " ms");
    if (run.longestIdleMs > longestWaitMs(job))
        problems.push_back("waited " + std::to_string(run.longestIdleMs) + " ms on a quiet line (up to " +
                           std::to_string(run.longestIdleEndMs) + " ms), more than the " +
                           std::to_string(longestWaitMs(job)) + " ms its steps allow");
    if (fault != LineFault::Silence && run.receiverSpeed != 9600)
        problems.push_back("receiver left at " + std::to_string(run.receiverSpeed));

    if (run.code == exitOk) {
        // A product data sent again may print its "Detected:" line twice;
        // the report itself must be the receiver's.
        const auto report = [](const std::string& text) {
            const size_t at = text.find("Receiver        :");
            return at == std::string::npos ? text : text.substr(at);
        };
        if (job == Job::Identify) {
            const std::vector<std::string> clean = outputLines(report(cleanOutput));
            for (const std::string& l : outputLines(report(run.output)))
                if (std::find(clean.begin(), clean.end(), l) == clean.end())
                    problems.push_back("exit 0, but the report says \"" + l + "\"");
        }
        if ((job == Job::Upload || job == Job::UploadFast) && !flashHoldsImage(line.receiver().flash(), in.image))
            problems.push_back("exit 0, but the flash does not hold the -l image");
        if (job == Job::Erase && !line.receiver().flash().writtenRanges().empty())
            problems.push_back("exit 0, but the map memory was not erased");
        if (job == Job::List && listingOf(run.output) != listingOf(cleanOutput))
            problems.push_back("exit 0, but the listing is not the receiver's:\n" + listingOf(run.output));
        if (job == Job::Download || job == Job::Fetch) {
            for (const FixtureContainer& t : tiles())
                if (!fs::exists(folder.path() / (t.mapName + ".IMG")))
                    problems.push_back("exit 0, but " + t.mapName + ".IMG was not rebuilt");
            for (const fs::path& p : left)
                if (const std::string what = mapFileFault(p, tiles()); !what.empty())
                    problems.push_back("exit 0, but " + what);
        }
        return run;
    }

    for (std::string& p : failureProblems(run.code, run.output, cleanOutput))
        problems.push_back(std::move(p));
    for (const fs::path& p : left) {
        const std::string what = mapFileFault(p, tiles());
        // A map kept without its routing is whole otherwise, and the run names it.
        const std::string named = p.filename().string() + " has no routing: ";
        const bool keptWithoutRouting =
            what == p.filename().string() + " lacks NOD" || what == p.filename().string() + " lacks NET lacks NOD";
        if (!what.empty() && !(keptWithoutRouting && run.output.find(named) != std::string::npos))
            problems.push_back(what);
    }
    return run;
}

// Faults known to end a case wrongly, each by the part of the problem it
// shows and its cause. A case passes as known when every problem it has is
// listed for its job and kind; a listed fault that no frame shows any more
// fails the loop, so that the list shrinks as the fixes land.
struct KnownFault {
    Job job;
    LineFault fault;
    const char* problem;
    const char* cause;
};
// None left: a reply lost on the line is asked for again, and a receiver
// that answers nothing is said to be silent.
const std::vector<KnownFault> knownFaults = {};

const KnownFault* knownFault(Job job, LineFault fault, const std::string& problem)
{
    for (const KnownFault& k : knownFaults)
        if (k.job == job && k.fault == fault && problem.find(k.problem) != std::string::npos)
            return &k;
    return nullptr;
}

const std::string& cleanOutput(Job job)
{
    static std::map<Job, std::string> outputs;
    auto found = outputs.find(job);
    if (found == outputs.end())
        found = outputs.emplace(job, runJob(job, LineFault::None, 0, "").output).first;
    return found->second;
}

std::string tail(const std::string& log, size_t lines)
{
    size_t at = log.size();
    for (size_t i = 0; i <= lines && at != std::string::npos && at > 0; ++i)
        at = log.rfind('\n', at - 1);
    return at == std::string::npos ? log : log.substr(at + 1);
}

std::string describe(Job job, LineFault fault, int frame, const JobRun& run)
{
    std::string text = std::string(jobName(job)) + ", " + faultName(fault) + " at frame " + std::to_string(frame) +
                       ": exit " + std::to_string(run.code) + "\n";
    for (const std::string& p : run.problems)
        text += "  " + p + "\n";
    return text + "--- output\n" + run.output + "\n--- line, last events\n" + tail(run.log, 40);
}

TEST(LinkWithoutFaults, EveryJobSucceeds)
{
    ASSERT_FALSE(inputs().image.empty());
    for (const Job job : {Job::Identify, Job::Upload, Job::UploadFast, Job::Erase, Job::Download, Job::List, Job::Fetch}) {
        const JobRun run = runJob(job, LineFault::None, 0, cleanOutput(job));
        EXPECT_EQ(run.code, exitOk) << describe(job, LineFault::None, 0, run);
        EXPECT_TRUE(run.problems.empty()) << describe(job, LineFault::None, 0, run);
    }
}

class LinkFaultLoop : public ::testing::TestWithParam<std::tuple<Job, LineFault>> {};

TEST_P(LinkFaultLoop, EveryFrameFailedInTurn)
{
    ASSERT_FALSE(inputs().image.empty());
    const auto [job, fault] = GetParam();
    const std::string& clean = cleanOutput(job);
    int frame = 1;
    int reported = 0;
    std::set<const KnownFault*> shown;
    for (;; ++frame) {
        const JobRun run = runJob(job, fault, frame, clean);
        if (!run.reached)
            break;
        bool allKnown = true;
        for (const std::string& problem : run.problems) {
            const KnownFault* known = knownFault(job, fault, problem);
            if (known)
                shown.insert(known);
            allKnown = allKnown && known;
        }
        if (!allKnown && ++reported <= 5)
            ADD_FAILURE() << describe(job, fault, frame, run);
    }
    EXPECT_GT(frame, 1) << "the job never reached the first frame";
    if (reported > 5)
        ADD_FAILURE() << reported << " frames failed in all";
    for (const KnownFault& k : knownFaults)
        if (k.job == job && k.fault == fault && shown.count(&k) == 0)
            ADD_FAILURE() << "no frame shows \"" << k.problem << "\" any more (" << k.cause
                          << "): take it off knownFaults";
    std::cout << jobName(job) << ", " << faultName(fault) << ": " << frame - 1 << " frames\n";
}

INSTANTIATE_TEST_SUITE_P(, LinkFaultLoop,
                         ::testing::Combine(::testing::Values(Job::Identify, Job::Upload, Job::UploadFast, Job::Erase,
                                                              Job::Download, Job::List, Job::Fetch),
                                            ::testing::Values(LineFault::Nak, LineFault::Corrupt, LineFault::Noise,
                                                              LineFault::Drop, LineFault::Silence, LineFault::Late)),
                         [](const auto& info) {
                             return std::string(jobName(std::get<0>(info.param))) + "_" +
                                    faultName(std::get<1>(info.param));
                         });

// A reply late by more than its step's time-out (4 s, 10 s), and a record
// after it refused: every pair of the sweep ends with the whole flash or a
// failure that says why. This is the case where a late acknowledgement was
// once taken for the next record's, every later reply shifted by one, and a
// refused record never sent again: exit 0 with a hole in the flash.
class LateReplyAndLaterRefusal : public ::testing::TestWithParam<uint64_t> {};

TEST_P(LateReplyAndLaterRefusal, EveryPairEndsWholeOrSaysWhy)
{
    ASSERT_FALSE(inputs().image.empty());
    const uint64_t lateMs = GetParam();
    const std::string& clean = cleanOutput(Job::Upload);
    int pairs = 0;
    int reported = 0;
    for (int frame = 1;; ++frame) {
        const JobRun alone = runJob(Job::Upload, LineFault::Late, frame, clean, {lateMs, 0});
        if (!alone.reached)
            break;
        for (int record = alone.recordsAtFault + 1;; ++record) {
            const JobRun run = runJob(Job::Upload, LineFault::Late, frame, clean, {lateMs, record});
            if (!run.recordRefused)
                break;
            ++pairs;
            if (!run.problems.empty() && ++reported <= 5)
                ADD_FAILURE() << "record " << record << " refused; "
                              << describe(Job::Upload, LineFault::Late, frame, run);
        }
    }
    EXPECT_GT(pairs, 0) << "no pair was reached";
    if (reported > 5)
        ADD_FAILURE() << reported << " pairs failed in all";
    std::cout << "late by " << lateMs << " ms with a later record refused: " << pairs << " pairs\n";
}

INSTANTIATE_TEST_SUITE_P(, LateReplyAndLaterRefusal, ::testing::Values(4000u, 10000u),
                         [](const auto& info) { return "late" + std::to_string(info.param / 1000) + "s"; });

}  // namespace
