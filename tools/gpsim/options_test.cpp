/*
 * Unit tests for parseOptions. They check that option values land in the right fields while
 * untouched fields keep their defaults, and that line timing and USB settings parse. They also
 * check that each malformed argument fails with a message, and that the longest texts the limits
 * allow still come out of a SimulatedReceiver as well-formed frames. Each case parses into a fresh
 * GpsimOptions, so no case sees another's results.
 */
#include <gtest/gtest.h>

#include "tools/gpsim/options.h"

namespace {

TEST(GpsimOptions, ReadsReceiverAndFaultSettings)
{
    GpsimOptions o;
    std::string error;
    ASSERT_TRUE(
        parseOptions({"--description", "eTrex Vista", "--no-map-support", "--region", "7", "--speeds", "57600,9600",
                      "--nak", "2", "--noise", "3:9", "--silent-after", "4", "--log", "x.log", "--no-pacing"},
                     o, error))
        << error;
    EXPECT_EQ(o.receiver.description, "eTrex Vista");
    EXPECT_FALSE(o.receiver.mapSupport);
    EXPECT_EQ(o.receiver.memoryRegion, 7);
    // The speeds keep the order given, with the proposed one first.
    EXPECT_EQ(o.receiver.offeredSpeeds, (std::vector<uint32_t>{57600, 9600}));
    EXPECT_EQ(o.faults.nakPacket, 2);
    EXPECT_EQ(o.faults.noiseBeforeFrame, 3);
    // From "3:9": noise before frame 3, nine bytes long.
    EXPECT_EQ(o.faults.noiseBytes, 9u);
    EXPECT_EQ(o.faults.silentAfter, 4);
    EXPECT_EQ(o.logPath, "x.log");
    EXPECT_FALSE(o.pacing);
}

TEST(GpsimOptions, ReadsMapMemorySettingsAndFaults)
{
    GpsimOptions o;
    std::string error;
    ASSERT_TRUE(
        parseOptions({"--flash", "maps.img", "--erase-delay", "20", "--erase-silent", "--refuse-burn", "--refuse-file",
                      "MAPSUNLO.MPS", "--refuse-file", "", "--break-sequence", "63240001.TRE:3", "--busy-refuses-files",
                      "--first-of-twice"},
                     o, error))
        << error;
    EXPECT_TRUE(o.receiver.busyRefusesFileRequests);
    // Both flags default to false, as a fresh GpsimOptions shows.
    EXPECT_FALSE(GpsimOptions().receiver.busyRefusesFileRequests);
    EXPECT_TRUE(o.receiver.firstOfTwice);
    EXPECT_FALSE(GpsimOptions{}.receiver.firstOfTwice);
    EXPECT_EQ(o.flashPath, "maps.img");
    EXPECT_EQ(o.receiver.eraseDelayMs, 20u);
    EXPECT_TRUE(o.faults.eraseSilent);
    EXPECT_TRUE(o.faults.refuseBurn);
    // The empty name is kept as a second entry, standing for the directory.
    EXPECT_EQ(o.faults.refuseFiles, (std::vector<std::string>{"MAPSUNLO.MPS", ""}));
    EXPECT_EQ(o.faults.breakSequenceFile, "63240001.TRE");
    EXPECT_EQ(o.faults.breakSequencePacket, 3);

    struct Case {
        std::vector<std::string> args;
        int eraseAnswer;
        int refuseRecord;
        int refuseTimes;
        std::string breakFile;
        int breakPacket;
    };
    // The empty row fixes the defaults the other rows must still show in the fields they leave
    // alone: -1, 0, 1, "" and 0. The hex rows show that either case of the prefix and of the
    // digits is read. ":2" shows that an empty name before the colon picks the directory.
    const Case cases[] = {
        {{}, -1, 0, 1, "", 0},
        {{"--erase-answer", "0x15"}, 0x15, 0, 1, "", 0},
        {{"--erase-answer", "0XfF"}, 0xFF, 0, 1, "", 0},
        {{"--erase-answer", "21"}, 21, 0, 1, "", 0},
        {{"--refuse-record", "5"}, -1, 5, 1, "", 0},
        {{"--refuse-record", "5:2"}, -1, 5, 2, "", 0},
        {{"--break-sequence", ":2"}, -1, 0, 1, "", 2},
    };
    for (const Case& c : cases) {
        GpsimOptions parsed;
        // error is shared across rows and only read when a parse fails.
        ASSERT_TRUE(parseOptions(c.args, parsed, error)) << error;
        EXPECT_EQ(parsed.faults.eraseAnswerId, c.eraseAnswer);
        EXPECT_EQ(parsed.faults.refuseRecord, c.refuseRecord);
        EXPECT_EQ(parsed.faults.refuseRecordTimes, c.refuseTimes);
        EXPECT_EQ(parsed.faults.breakSequenceFile, c.breakFile);
        EXPECT_EQ(parsed.faults.breakSequencePacket, c.breakPacket);
    }
}

TEST(GpsimOptions, ReadsTheLineTiming)
{
    struct Case {
        std::vector<std::string> args;
        uint32_t turnaround;
        uint32_t jitter;
        uint32_t latency;
    };
    // Jitter may come without a turnaround, and a latency of 0, meaning none, is accepted.
    const Case cases[] = {
        {{}, 0, 0, 0},
        {{"--turnaround", "20"}, 20, 0, 0},
        {{"--turnaround", "20:10", "--latency", "16"}, 20, 10, 16},
        {{"--turnaround", "0:5"}, 0, 5, 0},
        {{"--latency", "0"}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        GpsimOptions o;
        std::string error;
        ASSERT_TRUE(parseOptions(c.args, o, error)) << error;
        EXPECT_EQ(o.turnaroundMs, c.turnaround);
        EXPECT_EQ(o.turnaroundJitterMs, c.jitter);
        EXPECT_EQ(o.latencyMs, c.latency);
    }
    // The help text must name the timing options in the form parseOptions reads.
    EXPECT_NE(std::string(gpsimUsage).find("--turnaround MS[:JITTER]"), std::string::npos);
    EXPECT_NE(std::string(gpsimUsage).find("--latency MS"), std::string::npos);
}

TEST(GpsimOptions, TheLongestTextsStillFitTheirPackets)
{
    GpsimOptions o;
    std::string error;
    // Texts of exactly the maximum lengths must pass parsing; the receiver run below checks that
    // they also fit their packets.
    ASSERT_TRUE(parseOptions(
        {"--description", std::string(maxDescriptionChars, 'd'), "--text", std::string(maxDeviceTextChars, 't')}, o,
        error))
        << error;
    // The logging callback discards every message.
    SimulatedReceiver receiver(o.receiver, o.faults, [](const std::string&) {});
    const uint8_t productRequest[] = {0x10, 0xFE, 0x00, 0x00, 0x02, 0x10, 0x03};
    receiver.receive(productRequest, sizeof productRequest, 9600, 0);
    wire::Decoder decoder;
    size_t frames = 0;
    // Every transmission due is decoded byte by byte, and each completed frame must be flagged
    // good and size-matching.
    for (const Transmission& t : receiver.takeDue(0))
        for (uint8_t b : t.bytes)
            if (auto frame = decoder.feed(b)) {
                ++frames;
                EXPECT_TRUE(frame->good && frame->sizeMatches) << int(frame->packet.id);
            }
    EXPECT_EQ(frames, 4u) << "acknowledgement, product data, capabilities, device text";
}

TEST(GpsimOptions, RejectsBadArguments)
{
    // Each row fails a different check. Among them are a missing value, text that is not a number,
    // and a number the field's range refuses (70000 for --region, -1 for --memory). Others are an
    // empty speed, an unknown option, a text one over its limit, a byte outside 0..255 and a
    // prefix without digits. The rest are an empty or zero part of N:TIMES or NAME:K, a name over
    // twelve characters, an empty flash path, and a delay over 10000 ms or with a unit.
    const std::vector<std::vector<std::string>> bad = {
        {"--region"},
        {"--region", "x"},
        {"--region", "70000"},
        {"--speeds", "1,,2"},
        {"--noise", "a:b"},
        {"--bogus"},
        {"--memory", "-1"},
        {"--description", std::string(maxDescriptionChars + 1, 'x')},
        {"--text", std::string(maxDeviceTextChars + 1, 'x')},
        {"--erase-delay", "-5"},
        {"--erase-delay"},
        {"--erase-answer", "0x100"},
        {"--erase-answer", "-1"},
        {"--erase-answer", "0x"},
        {"--erase-answer", "ack"},
        {"--refuse-record", "0"},
        {"--refuse-record", "5:0"},
        {"--refuse-record", "5:"},
        {"--refuse-record", ":2"},
        {"--break-sequence", "A.TRE"},
        {"--break-sequence", "A.TRE:0"},
        {"--break-sequence", "A.TRE:x"},
        {"--break-sequence", "TOOLONGNAME.TRE:1"},
        {"--refuse-file", "TOOLONGNAME.TRE"},
        {"--refuse-file"},
        {"--flash", ""},
        {"--flash"},
        {"--turnaround"},
        {"--turnaround", "20:"},
        {"--turnaround", ":5"},
        {"--turnaround", "-1"},
        {"--turnaround", "10001"},
        {"--turnaround", "20:x"},
        {"--latency", "16ms"},
        {"--latency", "10001"},
    };
    for (const auto& args : bad) {
        GpsimOptions o;
        std::string error;
        EXPECT_FALSE(parseOptions(args, o, error)) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        // Every refusal must leave a message.
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace

namespace {

// --usb runs the program after --; its faults are read, and neither half
// goes without the other.
TEST(GpsimOptions, ReadsTheUsbEmulation)
{
    GpsimOptions o;
    std::string error;
    // The --usb after "--" belongs to the program and passes through unread.
    ASSERT_TRUE(parseOptions({"--usb", "--usb-count", "2", "--usb-unplug-after", "40", "--usb-stall", "3",
                              "--usb-no-session", "--usb-interrupt-silent", "--usb-late", "3000", "--usb-kernel-driver",
                              "--", "trevask20", "-tUSB", "--usb"},
                             o, error))
        << error;
    EXPECT_TRUE(o.usb);
    EXPECT_EQ(o.usbCount, 2);
    EXPECT_EQ(o.usbUnplugAfter, 40);
    EXPECT_EQ(o.usbStallTransfer, 3);
    EXPECT_TRUE(o.usbFaults.noSession);
    EXPECT_TRUE(o.usbFaults.interruptSilent);
    EXPECT_EQ(o.usbFaults.replyDelayMs, 3000u);
    EXPECT_TRUE(o.usbKernelDriver);
    EXPECT_EQ(o.program, (std::vector<std::string>{"trevask20", "-tUSB", "--usb"}));
    EXPECT_EQ(o.usbSending, UsbSending::Announced) << "the protocol's way by default";

    GpsimOptions odd;
    ASSERT_TRUE(parseOptions({"--usb", "--usb-sending", "exact-no-zlp", "--usb-short", "0x5F", "--usb-stray-before",
                              "74", "--usb-empty-announcement", "3", "--usb-double-announcement", "--usb-stale-session",
                              "--usb-misframe", "9", "--", "x"},
                             odd, error))
        << error;
    // exact-no-zlp selects ExactSizeNoZeroLength.
    EXPECT_EQ(odd.usbSending, UsbSending::ExactSizeNoZeroLength);
    // Packet ids take hex as well as decimal.
    EXPECT_EQ(odd.usbFaults.shortPacketId, 0x5F);
    EXPECT_EQ(odd.usbFaults.strayBeforeId, 74);
    EXPECT_EQ(odd.usbFaults.emptyAnnouncementFrom, 3);
    EXPECT_TRUE(odd.usbFaults.doubledAnnouncements);
    EXPECT_TRUE(odd.usbFaults.staleSession);
    EXPECT_EQ(odd.usbFaults.misframedReply, 9);
    // Every sending way's name must read back as the same way, so the names parseOptions accepts
    // stay in step with usbSendingName.
    for (const UsbSending way : allUsbSendings())
        EXPECT_EQ(usbSendingNamed(usbSendingName(way)), way);

    // Rejected rows: --usb without a program, "--" with nothing after it, a program without --usb,
    // and out-of-range or unknown USB values.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--usb"},
                                                {"--usb", "--"},
                                                {"--", "trevask20"},
                                                {"--usb", "--usb-count", "0", "--", "x"},
                                                {"--usb", "--usb-late", "10001", "--", "x"},
                                                {"--usb", "--usb-sending", "bulk", "--", "x"},
                                                {"--usb", "--usb-short", "256", "--", "x"}}) {
        GpsimOptions rejected;
        EXPECT_FALSE(parseOptions(bad, rejected, error)) << bad.size();
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
