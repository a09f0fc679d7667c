// A receiver's own text (its description, the texts it sends, its map names)
// is shown, never obeyed: every job of both programs, over a serial line and
// over USB, against a receiver whose texts hold escape sequences, bells, line
// breaks, 8-bit controls and a forged listing. gpsim's receiver model, in
// process, on the virtual clock.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

#include "trevask/core/exit_codes.h"
#include "trevask/image/testing/image_test_util.h"
#include "trevask/jobs/map_listing.h"
#include "trevask/jobs/testing/fault_loop_checks.h"
#include "trevask/link/receiver_link.h"
#include "trevask/link/testing/simulated_line.h"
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

// A text the receiver sends, and how it is to be shown.
struct Hostile {
    const char* what;
    std::string text;
    std::string shown;
};

const Hostile hostileTexts[] = {
    {"escape sequences", "eTrex\x1b]0;owned\x07\x1b[2J\x1b[31mLegend", "eTrex?]0;owned??[2J?[31mLegend"},
    {"bell", "eTrex\x07\x07Legend", "eTrex??Legend"},
    {"CR and LF", "eTrex\r\nLegend\rX\n", "eTrex??Legend?X?"},
    {"bytes 0x80 to 0x9F",
     "eTrex\x9b"
     "2J\x85\x80\x9fLegend",
     "eTrex?2J???Legend"},
    {"a forged listing",
     "x\nMaps in the receiver:\nMap ID    Subfiles  Bytes     Name\n99999999  1  1  Fake\nTotal: 1 map, 1 bytes",
     "x?Maps in the receiver:?Map ID    Subfiles  Bytes     Name?99999999  1  1  Fake?Total: 1 map, 1 bytes"},
};

// The names the receiver's product list gives its two maps, each as long as
// the name it stands in for, so the image stays whole.
const char* const hostileName10 = "T\x1b[2J\x9b\n\x07"
                                  "00010";
const char* const shownName10 = "T?[2J???00010";
const char* const hostileName20 = "\r\n\x85\x07Total: 20";
const char* const shownName20 = "????Total: 20";

// The receiver's two maps as -l writes them, their names made hostile.
const Bytes& hostileImage()
{
    static const Bytes image = [] {
        ScratchDir folder;
        writeFile(folder.path() / "a.img", buildContainer(routableTile("00000010", 10)));
        writeFile(folder.path() / "b.img", buildContainer(routableTile("00000020", 20)));
        std::ostringstream out;
        Console console(out);
        VirtualClock clock = datedClock();
        std::istringstream input;
        TrevaskEnvironment env{console, clock, input, nullptr};
        const fs::path previous = fs::current_path();
        fs::current_path(folder.path());
        const int code = runTrevask({"-l", "a.img", "b.img"}, env);
        fs::current_path(previous);
        EXPECT_EQ(code, exitOk) << out.str();
        Bytes bytes = readFile(folder.path() / "GMAPSUPP.IMG");
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{"Tile 00000010", hostileName10}, {"Tile 00000020", hostileName20}}) {
            const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
            EXPECT_NE(at, bytes.end()) << from;
            if (at != bytes.end())
                std::copy(to.begin(), to.end(), at);
        }
        return bytes;
    }();
    return image;
}

// Nothing a terminal would obey: valid UTF-8 without a control character,
// line ends aside and the carriage return that starts a percentage line.
std::string firstControl(const std::string& output)
{
    for (size_t i = 0; i < output.size();) {
        const auto b = static_cast<unsigned char>(output[i]);
        const size_t length = b < 0x80             ? 1
                              : (b & 0xE0) == 0xC0 ? 2
                              : (b & 0xF0) == 0xE0 ? 3
                              : (b & 0xF8) == 0xF0 ? 4
                                                   : 0;
        if (length == 0 || i + length > output.size())
            return "a byte that is no UTF-8 at " + std::to_string(i);
        uint32_t c = length == 1 ? b : b & (0x7Fu >> length);
        for (size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(output[i + k]) & 0x3Fu);
        const bool percent = c == '\r' && i + 1 < output.size() &&
                             (output[i + 1] == ' ' || std::isdigit(static_cast<unsigned char>(output[i + 1])));
        if (c != '\n' && !percent && (c < 0x20 || (c >= 0x7F && c <= 0x9F)))
            return "control " + std::to_string(c) + " at " + std::to_string(i) + ": ..." +
                   output.substr(i > 40 ? i - 40 : 0, 60);
        i += length;
    }
    return "";
}

std::vector<std::string> linesOf(const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

enum class Transport { Serial, Usb };

struct JobCase {
    const char* what;
    bool trevask20;
    Transport transport;
    std::vector<std::string> args;  // after the port
};

struct Ran {
    int code = -1;
    std::string output;
};

Ran runJob(const JobCase& job, const ReceiverConfig& config)
{
    VirtualClock clock = datedClock();
    ScratchDir folder;
    writeFile(folder.path() / "c.img", buildContainer(routableTile("00000030", 30)));
    std::vector<std::string> args = job.args;
    std::replace(args.begin(), args.end(), std::string("TILE"), folder.file("c.img"));
    std::ostringstream out;
    Console console(out);
    const fs::path previous = fs::current_path();
    fs::current_path(folder.path());
    Ran ran;
    if (job.transport == Transport::Usb) {
        SimulatedUsb usb(clock, config);
        usb.receiver().model().flash().restore(hostileImage(), {{0, static_cast<uint32_t>(hostileImage().size())}});
        NoPorts ports;
        Trevask20Environment env{console, clock, ports, ports};
        env.usb = &usb;
        args.insert(args.begin(), "-tUSB");
        ran.code = runTrevask20(args, env);
    } else {
        SimulatedLine line(clock, config, {});
        line.receiver().flash().restore(hostileImage(), {{0, static_cast<uint32_t>(hostileImage().size())}});
        if (job.trevask20) {
            NoPorts ports;
            Trevask20Environment env{console, clock, ports, line.opener()};
            args.insert(args.begin(), "-tCOM1");
            ran.code = runTrevask20(args, env);
        } else {
            std::istringstream input("\n");
            TrevaskEnvironment env{console, clock, input, &line.opener()};
            args.insert(args.begin(), "COM1");
            ran.code = runTrevask(args, env);
        }
    }
    fs::current_path(previous);
    ran.output = out.str();
    return ran;
}

const JobCase jobs[] = {
    {"trevask upload", false, Transport::Serial, {"TILE"}},
    {"trevask erase", false, Transport::Serial, {"-e"}},
    {"trevask -g", false, Transport::Serial, {"-g"}},
    {"trevask20 -i", true, Transport::Serial, {"-i"}},
    {"trevask20 upload", true, Transport::Serial, {"TILE"}},
    {"trevask20 -e", true, Transport::Serial, {"-e"}},
    {"trevask20 -d", true, Transport::Serial, {"-d"}},
    {"trevask20 -g", true, Transport::Serial, {"-g"}},
    {"trevask20 -i over USB", true, Transport::Usb, {"-i"}},
    {"trevask20 upload over USB", true, Transport::Usb, {"TILE"}},
    {"trevask20 -e over USB", true, Transport::Usb, {"-e"}},
    {"trevask20 -d over USB", true, Transport::Usb, {"-d"}},
    {"trevask20 -g over USB", true, Transport::Usb, {"-g"}},
};

// Each hostile text as the receiver's description and as a text it sends,
// with hostile map names, for every job: the run ends as it would with
// plain texts, nothing of them reaches the output unreplaced, and each is
// shown behind its prefix on one line.
TEST(OutsideText, EveryJobShowsTheReceiversTextsNeverObeysThem)
{
    for (const Hostile& hostile : hostileTexts) {
        ReceiverConfig config;
        config.availableMemory = 1u << 24;
        config.eraseDelayMs = 200;
        config.description = hostile.text;
        config.deviceText = hostile.text;
        for (const JobCase& job : jobs) {
            SCOPED_TRACE(std::string(job.what) + ", " + hostile.what);
            const Ran ran = runJob(job, config);
            EXPECT_EQ(ran.code, exitOk) << ran.output;
            EXPECT_EQ(firstControl(ran.output), "");
            const std::vector<std::string> lines = linesOf(ran.output);
            const auto has = [&](const std::string& line) {
                return std::find(lines.begin(), lines.end(), line) != lines.end();
            };
            // An erase asks the receiver nothing about itself.
            if (job.args.front() != "-e") {
                EXPECT_TRUE(has("Detected: " + hostile.shown)) << ran.output;
                EXPECT_TRUE(has(deviceTextPrefix + hostile.shown)) << ran.output;
            }
            if (job.args.front() == "-i")
                EXPECT_TRUE(has("Receiver        : " + hostile.shown)) << ran.output;
            // No line but the listing's own is its marker, its header or its
            // total: the forged one stays inside the lines it came in.
            const bool listing = job.args.front() == "-d";
            EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(listingMarker)), listing ? 1 : 0)
                << ran.output;
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "Map ID    Subfiles  Bytes     Name"), listing ? 1 : 0);
            if (!listing)
                continue;
            const auto marker = std::find(lines.begin(), lines.end(), std::string(listingMarker));
            const std::vector<std::string> listed(marker, lines.end());
            const std::vector<std::string> expected{listingMarker, "Map ID    Subfiles  Bytes     Name",
                                                    std::string("00000010  5         30200     ") + shownName10,
                                                    std::string("00000020  5         30200     ") + shownName20,
                                                    "Total: 2 maps, 60400 bytes of 16777216"};
            EXPECT_EQ(listed, expected) << ran.output;
        }
    }
}

}  // namespace
