// trevask20 as a process under gpsim --usb: the real libusb, through
// umockdev's preload, against an emulated Garmin USB receiver answered by
// gpsim's receiver model. Identify, upload (the flash equal to the -l image),
// list, download and erase, as over serial.
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

#include "tests/support/gpsim_process.h"
#include "tests/support/image_checks.h"
#include "tests/support/map_listing.h"
#include "tests/support/process_runner.h"
#include "tests/support/sample_tiles.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

ProcessResult underGpsimUsb(std::vector<std::string> gpsimArgs, const std::vector<std::string>& trevask20Args,
                            const std::string& folder)
{
    std::vector<std::string> argv{GPSIM_PATH, "--usb"};
    argv.insert(argv.end(), gpsimArgs.begin(), gpsimArgs.end());
    argv.push_back("--");
    argv.push_back(TREVASK20_PATH);
    argv.insert(argv.end(), trevask20Args.begin(), trevask20Args.end());
    return runProcess(argv, folder, "", 120s);
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Identify, upload and erase through the real libusb: one receiver's flash
// kept across the three runs.
TEST(Trevask20OverUsb, IdentifyUploadAndErase)
{
    const std::string folder = makeTempDir();
    const std::string flash = folder + "/flash.img";
    const std::vector<std::string> receiver{"--flash", flash, "--erase-delay", "200"};

    // Two receivers on the bus, no -t: both named, the first taken.
    std::vector<std::string> two = receiver;
    two.insert(two.end(), {"--usb-count", "2"});
    const ProcessResult identify = underGpsimUsb(two, {"-i"}, folder);
    ASSERT_EQ(identify.exitCode, 0) << identify.output;
    for (const char* line : {"Garmin USB receivers: USB (bus 1, device 5), USB (bus 1, device 6); taking the first\n"
                             "Receiver answered on USB (bus 1, device 5)\n",
                             "Port            : USB\n", "Unit id         : 3456789012\n", "Takes maps      : yes\n",
                             "The receiver answered.\n"})
        EXPECT_TRUE(contains(identify.output, line)) << line << "\n" << identify.output;

    std::vector<std::string> upload{"-tUSB", "-mUSB SET"};
    std::vector<std::string> fileMode{"-l", "-mUSB SET"};
    for (const std::string& tile : sampleTilePaths()) {
        upload.push_back(tile);
        fileMode.push_back(tile);
    }
    const ProcessResult sent = underGpsimUsb(receiver, upload, folder);
    ASSERT_EQ(sent.exitCode, 0) << sent.output;
    EXPECT_TRUE(contains(sent.output, "\r100% - Done.\n")) << sent.output;

    const std::string cardFolder = makeTempDir();
    fileMode.insert(fileMode.begin(), TREVASK20_PATH);
    const ProcessResult written = runProcess(fileMode, cardFolder, "", 120s);
    ASSERT_EQ(written.exitCode, 0) << written.output;
    EXPECT_TRUE(flashHoldsWholeImage(flash, readFile(fs::path(cardFolder) / "GMAPSUPP.IMG")));

    const ProcessResult erased = underGpsimUsb(receiver, {"-tUSB", "-e"}, folder);
    ASSERT_EQ(erased.exitCode, 0) << erased.output;
    EXPECT_TRUE(writtenRanges(flash).empty());
}

// The round trip through the real libusb: a set sent with -tUSB is listed by
// -d and comes back from -g -o as one IMG per map, every subfile of each as
// the tile had it.
TEST(Trevask20OverUsb, UploadedMapsAreListedAndDownloadedWhole)
{
    const std::string folder = makeTempDir();
    const std::vector<std::string> receiver{"--flash", folder + "/flash.img", "--erase-delay", "200"};
    std::vector<std::string> upload{"-tUSB", "-mUSB SET"};
    for (const std::string& tile : sampleTilePaths())
        upload.push_back(tile);
    const ProcessResult sent = underGpsimUsb(receiver, upload, folder);
    ASSERT_EQ(sent.exitCode, 0) << sent.output;

    const ProcessResult listed = underGpsimUsb(receiver, {"-tUSB", "-d"}, folder);
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    const size_t header = listed.output.find("\nMap ID    Subfiles  Bytes     Name\n");
    ASSERT_NE(header, std::string::npos) << listed.output;
    // One row a map, in the order of their IDs: the ID, its five subfiles, a name.
    std::istringstream rows(listed.output.substr(header + 1));
    std::string row;
    std::getline(rows, row);
    for (const std::string& name : sampleTileNames()) {
        ASSERT_TRUE(std::getline(rows, row)) << listed.output;
        const MapListingRow parsed = parseMapListingRow(row);
        EXPECT_EQ(parsed.id, name.substr(0, 8)) << row;
        EXPECT_EQ(parsed.subfiles, 5u) << row;
        EXPECT_NE(parsed.name.find_first_not_of(' '), std::string::npos) << "a name: " << row;
    }
    ASSERT_TRUE(std::getline(rows, row));
    EXPECT_TRUE(contains(row, "Total: 3 maps, ")) << listed.output;

    const std::string target = makeTempDir();
    const ProcessResult fetched = underGpsimUsb(receiver, {"-tUSB", "-g", "-o", target}, folder);
    ASSERT_EQ(fetched.exitCode, 0) << fetched.output;
    EXPECT_TRUE(holdsSampleTilesRebuilt(target, sampleTilePaths()));
}

// Through the real libusb, a receiver that sends in each way the protocol
// allows is identified whole: its memory figures read, not "not reported".
TEST(Trevask20OverUsb, IdentifiesAReceiverInEveryWayOfSending)
{
    const std::string folder = makeTempDir();
    for (const char* way : {"announced", "announced-each", "interrupt", "exact", "exact-no-zlp", "split"}) {
        const ProcessResult r = underGpsimUsb({"--usb-sending", way}, {"-tUSB", "-i"}, folder);
        ASSERT_EQ(r.exitCode, 0) << way << "\n" << r.output;
        EXPECT_TRUE(contains(r.output, "Available memory: 25165824 bytes\n")) << way << "\n" << r.output;
        EXPECT_TRUE(contains(r.output, "Unit id         : 3456789012\n")) << way << "\n" << r.output;
    }
    // A stale "session started" and memory figures two bytes short: the
    // unit id is this session's, and the short figures are asked again.
    const ProcessResult odd =
        underGpsimUsb({"--usb-stale-session", "--usb-short", "0x5F"}, {"-tUSB", "-i", "-v"}, folder);
    ASSERT_EQ(odd.exitCode, 0) << odd.output;
    EXPECT_TRUE(contains(odd.output, "Unit id         : 3456789012\n")) << odd.output;
    EXPECT_TRUE(contains(odd.output, "Available memory: 25165824 bytes\n")) << odd.output;
}

// Each job through the real libusb with the receiver sending in a way other
// than the protocol's first: an upload in split transfers, the listing on the
// interrupt pipe, the download in packets of whole endpoint packets without
// their zero-length ends, and the erase announced packet by packet.
TEST(Trevask20OverUsb, EveryJobInOtherWaysOfSending)
{
    const std::string folder = makeTempDir();
    const std::string flash = folder + "/flash.img";
    const auto receiver = [&](const char* way) {
        return std::vector<std::string>{"--flash", flash, "--erase-delay", "200", "--usb-sending", way};
    };
    std::vector<std::string> upload{"-tUSB"};
    for (const std::string& tile : sampleTilePaths())
        upload.push_back(tile);
    const ProcessResult sent = underGpsimUsb(receiver("split"), upload, folder);
    ASSERT_EQ(sent.exitCode, 0) << sent.output;
    EXPECT_TRUE(contains(sent.output, "\r100% - Done.\n")) << sent.output;

    const ProcessResult listed = underGpsimUsb(receiver("interrupt"), {"-tUSB", "-d"}, folder);
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_TRUE(contains(listed.output, "Total: 3 maps, ")) << listed.output;

    const std::string target = makeTempDir();
    const ProcessResult fetched = underGpsimUsb(receiver("exact-no-zlp"), {"-tUSB", "-g", "-o", target}, folder);
    ASSERT_EQ(fetched.exitCode, 0) << fetched.output;
    EXPECT_TRUE(holdsSampleTilesRebuilt(target, sampleTilePaths()));

    const ProcessResult erased = underGpsimUsb(receiver("announced-each"), {"-tUSB", "-e"}, folder);
    ASSERT_EQ(erased.exitCode, 0) << erased.output;
    EXPECT_TRUE(writtenRanges(flash).empty());
}

// A receiver the kernel's garmin_gps driver holds: detached for the run,
// attached again after it, in that order.
TEST(Trevask20OverUsb, TheKernelDriverIsDetachedForTheRunAndAttachedAfter)
{
    const std::string folder = makeTempDir();
    const std::string log = folder + "/gpsim.log";
    const ProcessResult r = underGpsimUsb({"--usb-kernel-driver", "--log", log}, {"-tUSB", "-i"}, folder);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const Bytes bytes = readFile(log);
    const std::string events(bytes.begin(), bytes.end());
    const size_t detached = events.find("note usb kernel driver garmin_gps detached");
    const size_t product = events.find("rx FE");
    const size_t attached = events.find("note usb kernel driver garmin_gps attached");
    ASSERT_NE(detached, std::string::npos) << events;
    ASSERT_NE(attached, std::string::npos) << events;
    EXPECT_LT(detached, product) << events;
    EXPECT_LT(product, attached) << events;
}

// A receiver unplugged part way: the run says so and ends with the code of a
// lost receiver, never "Done"; unplugged among the records, that the set on
// the receiver is incomplete.
TEST(Trevask20OverUsb, AnUnpluggedReceiverIsSaid)
{
    std::vector<std::string> upload{"-tUSB"};
    for (const std::string& tile : sampleTilePaths())
        upload.push_back(tile);
    const ProcessResult r = underGpsimUsb({"--usb-unplug-after", "60", "--erase-delay", "200"}, upload, makeTempDir());
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_TRUE(contains(r.output, "Sending...\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "%\nThe receiver was disconnected\n"
                                   "The map set on the receiver is incomplete: send it again.\n"))
        << r.output;
    EXPECT_FALSE(contains(r.output, "Done.")) << r.output;
}

}  // namespace
