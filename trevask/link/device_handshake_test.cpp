#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "trevask/core/errors.h"
#include "trevask/core/little_endian.h"
#include "trevask/core/testing/virtual_clock.h"
#include "trevask/link/device_handshake.h"
#include "trevask/link/packet_exchange.h"
#include "trevask/link/testing/link_test_rig.h"

namespace {

Bytes u32(uint32_t v)
{
    Bytes b(4);
    writeU32(b.data(), v);
    return b;
}

Bytes productData(const std::string& description)
{
    Bytes data{0x37, 0x01, 0xC8, 0x00};
    data.insert(data.end(), description.begin(), description.end());
    data.push_back(0);
    const std::string more = "extra";
    data.insert(data.end(), more.begin(), more.end());
    data.push_back(0);
    return data;
}

Bytes capabilities(bool withMaps)
{
    Bytes data{'P', 0, 0, 'L', 1, 0, 'A', 10, 0, 'A', 100, 0, 'D', 108, 0};
    if (withMaps)
        data.insert(data.end(), {'A', 0x84, 0x03});  // A900
    return data;
}

// A receiver played on the fake device: each request it understands gets an
// acknowledgement and its replies, shortly after it was written. It plays
// what gpsim's model cannot (device_handshake_model_test.cpp has the rest):
// product data without an acknowledgement, any speed reply, a set
// turnaround, a port that fails its settings.
struct ScriptedReceiver {
    explicit ScriptedReceiver(ReceiverLinkRig& rig) : rig(rig)
    {
        rig.device.onWrite = [this](const Bytes& frame) { onFrame(unframe(frame)); };
    }

    void reply(const Bytes& bytes) { rig.device.arriveAt(rig.clock.nowMs + turnaroundMs, bytes); }

    void onFrame(const Bytes& packet)
    {
        if (packet.size() < 2)
            return;
        const uint8_t id = packet[0];
        if (id == 0x06 || id == 0x15)
            return;
        requests.push_back(packet);
        if (!(id == 0xFE && answerProductWithoutAck))
            reply(deviceAck(id));
        if (id == 0xFE) {
            reply(deviceFrame(0xFF, productData(description)));
            if (sendCapabilities)
                reply(deviceFrame(0xFD, capabilities(mapCapable)));
        } else if (id == 0x0A && packet.size() >= 3) {
            switch (packet[2]) {
            case 0x0E:
                reply(deviceFrame(0x0E, {6, 15, 0xD4, 0x07, 12, 0, 30, 0}));
                break;
            case 0x3F:
                if (memory)
                    reply(deviceFrame(0x5F, *memory));
                break;
            case 0x39:
                if (speeds)
                    reply(deviceFrame(0xFC, *speeds));
                break;
            case 0x3A:
                polls.push_back(rig.link.speed());
                break;
            }
        } else if (id == 0x30 && packet.size() == 6) {
            const uint32_t asked = readU32(packet.data() + 2);
            reply(deviceFrame(0x31, speedReply ? *speedReply : u32(asked)));
        }
    }

    ReceiverLinkRig& rig;
    uint64_t turnaroundMs = 20;
    std::string description = "Test eTrex Legend";
    bool answerProductWithoutAck = false;
    bool sendCapabilities = true;
    bool mapCapable = true;
    std::optional<Bytes> memory = Bytes{7, 0, 0x10, 0x00, 0x00, 0x00, 0x60, 0x00};
    std::optional<Bytes> speeds = Bytes{0x00, 0xC2, 0x01, 0x00, 0x00, 0xE1, 0x00, 0x00};
    std::optional<Bytes> speedReply;
    std::vector<Bytes> requests;
    std::vector<uint32_t> polls;  // the local port speed at each poll
};

struct DeviceHandshakeTest : ::testing::Test, ReceiverLinkRig {
    ScriptedReceiver receiver{*this};
    const DeviceReport& report = handshake.report();
};

TEST_F(DeviceHandshakeTest, ProductDataInsteadOfAnAcknowledgementIsNoRefusal)
{
    receiver.answerProductWithoutAck = true;
    ASSERT_TRUE(handshake.identifyDevice());
    ASSERT_GE(receiver.requests.size(), 2u);
    for (const auto& request : receiver.requests)
        EXPECT_NE(request, (Bytes{0xFE, 0x01, 0x20}));
    EXPECT_EQ(report.description, "Test eTrex Legend");
}

TEST_F(DeviceHandshakeTest, CapabilityEntriesAreWholeThreeByteRuns)
{
    const struct {
        Bytes data;
        bool capable;
    } cases[] = {
        {{'P', 0, 0, 'L', 1, 0, 'A', 0x84, 0x03, 'x'}, true},
        {{'P', 0, 0, 'L', 1, 0, 'D', 0x84, 0x03, 'A'}, false},  // tenth byte begins an entry that is not there
        {{'a', 0x84, 0x03}, false},
        {{'A', 0x85, 0x03}, false},
        {{'A', 0x84}, false},
    };
    for (const auto& c : cases) {
        ReceiverLink fresh{opener, console, clock};
        fresh.open("COM1");
        device.arrive(deviceFrame(0xFD, c.data));
        const auto packet = fresh.next(1);
        ASSERT_TRUE(packet);
        fresh.handshake().storeCapabilities(*packet);
        EXPECT_EQ(fresh.report().mapUploadCapable, c.capable) << c.data.size();
    }
    device.arrive(deviceFrame(0xFD, {'A', 0x84, 0x03}));
    auto packet = link.next(1);
    ASSERT_TRUE(packet);
    handshake.storeCapabilities(*packet);
    device.arrive(deviceFrame(0xFD, {'A', 100, 0}));
    packet = link.next(1);
    ASSERT_TRUE(packet);
    handshake.storeCapabilities(*packet);
    EXPECT_TRUE(report.mapUploadCapable) << "never cleared";
}

TEST_F(DeviceHandshakeTest, ProductDescriptionIsTrimmedAndCut)
{
    const struct {
        std::string text;
        std::string stored;
    } cases[] = {
        {"  eTrex Vista  ", "eTrex Vista"},
        {std::string(130, 'x'), std::string(119, 'x')},
        {std::string(118, 'y') + "  z", std::string(118, 'y')},
        {"", std::string(118, 'y')},  // an empty text keeps what was stored
    };
    for (const auto& c : cases) {
        out.str("");
        device.arrive(deviceFrame(0xFF, productData(c.text)));
        const auto packet = link.next(1);
        ASSERT_TRUE(packet);
        handshake.storeProductData(*packet);
        EXPECT_EQ(report.description, c.stored);
        EXPECT_EQ(out.str(), "Detected: " + c.stored + "\n");
    }
}

TEST_F(DeviceHandshakeTest, SpeedRequestsAreSnappedAndThePortFollowsTheReply)
{
    const struct {
        int32_t requested;
        uint32_t asked;
        std::optional<Bytes> reply;  // none: the receiver echoes what it was asked
        uint32_t portSpeed;
        size_t polls;
    } cases[] = {
        {115200, 115200, {}, 115200, 3},
        {115000, 115200, {}, 115200, 3},
        {100000, 100000, {}, 9600, 3},  // not standard: asked unchanged, the port keeps its speed
        {57600, 57600, u32(57601), 57600, 3},
        {38400, 38400, u32(4800), 9600, 3},
        {-5, 0xFFFFFFFB, {}, 9600, 3},
        {19200, 19200, Bytes{0x00, 0x4B, 0x00}, 9600, 0},  // a reply of another size is ignored
        {19200, 19200, Bytes{0x00, 0x4B, 0x00, 0x00, 0x00}, 9600, 0},
    };
    for (const auto& c : cases) {
        device.currentSpeed = 9600;
        receiver.requests.clear();
        receiver.polls.clear();
        receiver.speedReply = c.reply;
        handshake.requestLinkSpeed(c.requested);
        ASSERT_FALSE(receiver.requests.empty());
        Bytes expected{0x30, 0x04};
        const Bytes asked = u32(c.asked);
        expected.insert(expected.end(), asked.begin(), asked.end());
        EXPECT_EQ(receiver.requests.front(), expected) << c.requested;
        EXPECT_EQ(device.currentSpeed, c.portSpeed) << c.requested;
        EXPECT_EQ(receiver.polls.size(), c.polls) << c.requested;
        for (uint32_t pollSpeed : receiver.polls)
            EXPECT_EQ(pollSpeed, c.portSpeed) << "each poll goes out at the new speed";
    }
}

TEST_F(DeviceHandshakeTest, TheSpeedRequestFrame)
{
    handshake.requestLinkSpeed(115200);
    EXPECT_EQ(device.writes.front(), (Bytes{0x10, 0x30, 0x04, 0x00, 0xC2, 0x01, 0x00, 0x09, 0x10, 0x03}));
}

TEST_F(DeviceHandshakeTest, SpeedSwitchFailures)
{
    const struct {
        bool failRead;
        bool failWrite;
        bool deafToPolls;
        const char* printed;
        const char* raised;
        bool portOpenAfter;
    } cases[] = {
        {true, false, false, "Could not change speed\n", "Could not change speed!", true},
        {false, true, false, "Error changing speed\n", "Error changing speed!", false},
        {false, false, true, "Can't change the speed\n", "Can't change the speed!", true},
    };
    for (const auto& c : cases) {
        link.open("COM1");
        device.failReadSettings = c.failRead;
        device.failWriteSettings = c.failWrite;
        out.str("");
        device.onWrite = [&](const Bytes& frame) {
            const Bytes packet = unframe(frame);
            if (c.deafToPolls && packet.size() >= 3 && packet[0] == 0x0A && packet[2] == 0x3A)
                return;
            receiver.onFrame(packet);
        };
        try {
            handshake.requestLinkSpeed(57600);
            FAIL() << c.raised;
        } catch (const TrevaskError& e) {
            EXPECT_STREQ(e.what(), c.raised);
        }
        EXPECT_EQ(out.str(), c.printed);
        EXPECT_EQ(link.isOpen(), c.portOpenAfter) << c.raised;
    }
}

// A receiver that starts each reply late, on a line that delivers its bytes
// at 9600 in the bursts of a 16 ms latency timer: every step still takes the
// reply it waits for, and sends exactly what it sends to a prompt receiver.
TEST(DeviceHandshakeOnARealLine, LateRepliesInBurstsAreTakenByEveryStep)
{
    std::vector<Bytes> prompt;
    for (const uint64_t turnaround : {0, 12, 20, 100, 500}) {
        ReceiverLinkRig rig;
        ScriptedReceiver receiver{rig};
        receiver.turnaroundMs = turnaround;
        if (turnaround != 0) {
            rig.device.pacedAtLineSpeed = true;
            rig.device.latencyTimerMs = 16;
        }
        DeviceHandshake& handshake = rig.handshake;
        ASSERT_TRUE(handshake.identifyDevice()) << turnaround;
        EXPECT_EQ(handshake.report().description, "Test eTrex Legend") << turnaround;
        EXPECT_TRUE(handshake.report().mapUploadCapable) << turnaround;
        EXPECT_TRUE(handshake.requestMemoryParameters()) << turnaround;
        EXPECT_EQ(handshake.report().availableMemory, 0x00600000u) << turnaround;
        EXPECT_EQ(handshake.queryLinkSpeed(), 115200) << turnaround;
        EXPECT_EQ(handshake.report().offeredSpeeds[1], 57600u) << turnaround;
        handshake.requestLinkSpeed(115200);
        EXPECT_EQ(rig.link.speed(), 115200u) << turnaround;
        EXPECT_EQ(receiver.polls.size(), 3u) << turnaround;
        EXPECT_EQ(rig.device.unread(), 0u) << "every reply was read, " << turnaround;
        if (turnaround == 0)
            prompt = rig.sentPackets();
        else
            EXPECT_EQ(rig.sentPackets(), prompt) << turnaround;
    }
}

// The handshake alone over a fake line: every request reads its replies in
// Normal mode, whatever mode the line was in (an upload asks for 9600 in the
// middle of its records), and the mode is back when the request ends, also
// when the speed switch raises inside it.
struct FakeExchange : PacketExchange {
    Delivery deliver(const uint8_t* bytes, size_t count, std::string_view, const SendRule&) override
    {
        sent.emplace_back(bytes, bytes + count);
        modesSeen.push_back(mode);
        return Delivery::Accepted;
    }
    Delivery request(const uint8_t* bytes, size_t count, std::string_view label, const SendRule& rule) override
    {
        return deliver(bytes, count, label, rule);
    }
    PacketMark mark() const override { return sent.size(); }
    std::optional<ReceivedPacket> awaitReply(PacketMark, std::optional<uint16_t> id, int) override
    {
        modesSeen.push_back(mode);
        if (id == packet_id::speedReply)
            return ReceivedPacket{*id, 4, speedReply.data(), nullptr};
        return ReceivedPacket{id.value_or(0), 0, nothing.data(), nullptr};
    }
    void drain(int) override { modesSeen.push_back(mode); }
    ReceiveMode receiveMode() const override { return mode; }
    void setReceiveMode(ReceiveMode newMode) override { mode = newMode; }
    bool changesSpeed() const override { return hasSpeed; }
    bool readSettings() override { return true; }
    bool writeSettings(uint32_t) override { return settingsWork; }
    void close() override { closed = true; }

    Bytes speedReply = u32(115200);
    Bytes nothing = Bytes(256, 0);
    bool settingsWork = true;
    bool hasSpeed = true;
    bool closed = false;
    ReceiveMode mode = ReceiveMode::Upload;
    std::vector<Bytes> sent;
    std::vector<ReceiveMode> modesSeen;
};

TEST(DeviceHandshakeOverAnyLine, EveryRequestReadsInNormalModeAndRestoresTheMode)
{
    const struct {
        const char* what;
        std::function<void(DeviceHandshake&)> request;
        ReceiveMode before;
        bool settingsWork;
        const char* raised;  // nullptr: none
        Bytes firstSent;
    } cases[] = {
        {"identify",
         [](DeviceHandshake& h) { h.identifyDevice(); },
         ReceiveMode::Download,
         true,
         nullptr,
         {0x0A, 0x02, 0x00, 0x00}},
        {"memory",
         [](DeviceHandshake& h) { h.requestMemoryParameters(); },
         ReceiveMode::Upload,
         true,
         nullptr,
         {0x0A, 0x02, 0x3F, 0x00}},
        {"speeds",
         [](DeviceHandshake& h) { h.queryLinkSpeed(); },
         ReceiveMode::Upload,
         true,
         nullptr,
         {0x0A, 0x02, 0x39, 0x00}},
        {"speed",
         [](DeviceHandshake& h) { h.requestLinkSpeed(9600); },
         ReceiveMode::Upload,
         true,
         nullptr,
         {0x30, 0x04, 0x80, 0x25, 0x00, 0x00}},
        {"speed, port refuses",
         [](DeviceHandshake& h) { h.requestLinkSpeed(9600); },
         ReceiveMode::Download,
         false,
         "Error changing speed!",
         {0x30, 0x04, 0x80, 0x25, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        FakeExchange line;
        line.mode = c.before;
        line.settingsWork = c.settingsWork;
        VirtualClock clock;
        std::ostringstream out;
        Console console{out};
        DeviceHandshake handshake(line, console, clock);
        try {
            c.request(handshake);
            EXPECT_EQ(c.raised, nullptr) << c.what;
        } catch (const TrevaskError& e) {
            ASSERT_NE(c.raised, nullptr) << c.what << ": " << e.what();
            EXPECT_STREQ(e.what(), c.raised);
            EXPECT_TRUE(line.closed) << c.what;
        }
        EXPECT_EQ(line.mode, c.before) << c.what;
        ASSERT_FALSE(line.sent.empty()) << c.what;
        EXPECT_EQ(line.sent.front(), c.firstSent) << c.what;
        for (const ReceiveMode seen : line.modesSeen)
            EXPECT_EQ(seen, ReceiveMode::Normal) << c.what;
    }
}

// A line without a speed of its own (USB) has no speed to negotiate: the
// speed query and the speed request send nothing there.
TEST(DeviceHandshakeOverAnyLine, ALineWithoutASpeedOfItsOwnIsAskedNoSpeed)
{
    FakeExchange line;
    line.hasSpeed = false;
    VirtualClock clock;
    std::ostringstream out;
    Console console{out};
    DeviceHandshake handshake(line, console, clock);
    EXPECT_EQ(handshake.queryLinkSpeed(), 9600);
    EXPECT_TRUE(handshake.requestLinkSpeed(115200));
    EXPECT_TRUE(line.sent.empty());
    EXPECT_EQ(handshake.speedAskedFor(), 0u);
    EXPECT_EQ(out.str(), "");
}

}  // namespace
