// The handshake against gpsim's receiver model on a simulated line: what a
// receiver answers, and the refusals and silences its FaultPlan can play.
#include <gtest/gtest.h>
#include <sstream>

#include "trevask/core/console.h"
#include "trevask/link/receiver_link.h"
#include "trevask/link/testing/simulated_line.h"

namespace {

using Bytes = std::vector<uint8_t>;

ReceiverConfig legend()
{
    ReceiverConfig config;
    config.memoryRegion = 7;
    config.maxMaps = 16;
    config.availableMemory = 0x00600000;
    return config;
}

// The link as the uploader wires it, its port open on the line.
struct ModelRig {
    explicit ModelRig(ReceiverConfig config = legend(), FaultPlan faults = {})
        : line(clock, std::move(config), std::move(faults))
    {
        link.open("COM1");
    }

    // The host's packets other than its acknowledgements.
    std::vector<Bytes> requests() const
    {
        std::vector<Bytes> result;
        for (const Bytes& p : line.hostPackets())
            if (p[0] != 0x06 && p[0] != 0x15)
                result.push_back(p);
        return result;
    }

    VirtualClock clock;
    SimulatedLine line;
    std::ostringstream out;
    Console console{out};
    ReceiverLink link{line.opener(), console, clock};
    DeviceHandshake& handshake = link.handshake();
    const DeviceReport& report = handshake.report();
};

TEST(DeviceHandshakeWithTheModel, IdentifyAsksOnceWhenTheProductRequestIsAcknowledged)
{
    ModelRig rig;
    ASSERT_TRUE(rig.handshake.identifyDevice()) << rig.line.log();
    const auto requests = rig.requests();
    ASSERT_EQ(requests.size(), 3u) << rig.line.log();
    EXPECT_EQ(requests[0], (Bytes{0x0A, 0x02, 0x00, 0x00}));
    EXPECT_EQ(requests[1], (Bytes{0xFE, 0x00, 0x00})) << "a size byte of 0 and one data byte";
    EXPECT_EQ(requests[2], (Bytes{0x0A, 0x02, 0x0E, 0x00}));
    EXPECT_EQ(rig.line.hostWrites()[1], (Bytes{0x10, 0xFE, 0x00, 0x00, 0x02, 0x10, 0x03}));
    EXPECT_EQ(rig.report.description, "eTrex Legend Software Version 3.60");
    EXPECT_TRUE(rig.report.mapUploadCapable);
    EXPECT_EQ(rig.out.str(), "Detected: eTrex Legend Software Version 3.60\n");
    EXPECT_EQ(rig.line.bytesWaiting(), 0) << "every reply was read";
}

// The product request refused once (the host's second packet, after the
// abort): it is asked again with a data byte the size byte counts.
TEST(DeviceHandshakeWithTheModel, ARefusedProductRequestIsAskedAgainWithADataByte)
{
    FaultPlan faults;
    faults.nakPacket = 2;
    ModelRig rig(legend(), faults);
    rig.link.setVerbose(true);
    ASSERT_TRUE(rig.handshake.identifyDevice()) << rig.line.log();
    const auto requests = rig.requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[1], (Bytes{0xFE, 0x00, 0x00}));
    EXPECT_EQ(requests[2], (Bytes{0xFE, 0x01, 0x20}));
    ASSERT_GE(rig.line.hostWrites().size(), 4u);
    EXPECT_EQ(rig.line.hostWrites()[3], (Bytes{0x10, 0xFE, 0x01, 0x20, 0xE1, 0x10, 0x03}))
        << "Abort, Send ID, ACK of the NAK, Send ID";
    EXPECT_NE(rig.out.str().find("Send ID\nACK\nSend ID\n"), std::string::npos) << rig.out.str();
    EXPECT_EQ(rig.report.description, "eTrex Legend Software Version 3.60");
}

TEST(DeviceHandshakeWithTheModel, ASilentReceiverIsNotIdentified)
{
    FaultPlan faults;
    faults.silent = true;
    ModelRig rig(legend(), faults);
    EXPECT_FALSE(rig.handshake.identifyDevice());
    const auto sent = rig.line.hostPackets();
    ASSERT_EQ(sent.size(), 4u) << "the abort and its three re-sends";
    for (const auto& packet : sent)
        EXPECT_EQ(packet, (Bytes{0x0A, 0x02, 0x00, 0x00}));
    EXPECT_GT(rig.clock.nowMs, 16000u);
    EXPECT_LE(rig.clock.nowMs, 20010u);
}

TEST(DeviceHandshakeWithTheModel, CapabilitiesWithoutTheMapEntry)
{
    ReceiverConfig config = legend();
    config.mapSupport = false;
    ModelRig rig(config);
    ASSERT_TRUE(rig.handshake.identifyDevice());
    EXPECT_FALSE(rig.report.mapUploadCapable);
}

TEST(DeviceHandshakeWithTheModel, MemoryParametersAreStored)
{
    ModelRig rig;
    EXPECT_EQ(rig.report.memoryRegion, -1);
    ASSERT_TRUE(rig.handshake.requestMemoryParameters());
    EXPECT_EQ(rig.report.memoryRegion, 7);
    EXPECT_EQ(rig.report.maxMaps, 16);
    EXPECT_EQ(rig.report.availableMemory, 0x00600000u);
    EXPECT_EQ(rig.requests().back(), (Bytes{0x0A, 0x02, 0x3F, 0x00}));
}

TEST(DeviceHandshakeWithTheModel, NoMemoryParametersWithoutTheirPacket)
{
    ReceiverConfig config = legend();
    config.sendMemoryFigures = false;
    ModelRig rig(config);
    rig.handshake.useRegion(3);
    EXPECT_FALSE(rig.handshake.requestMemoryParameters());
    EXPECT_EQ(rig.report.memoryRegion, -1);
}

TEST(DeviceHandshakeWithTheModel, QueryGivesTheFirstOfferedSpeed)
{
    ReceiverConfig config = legend();
    config.offeredSpeeds = {115200, 57600};
    ModelRig rig(config);
    EXPECT_EQ(rig.handshake.queryLinkSpeed(), 115200);
    EXPECT_EQ(rig.report.offeredSpeeds[1], 57600u);
    EXPECT_EQ(rig.requests().back(), (Bytes{0x0A, 0x02, 0x39, 0x00}));
}

TEST(DeviceHandshakeWithTheModel, WithoutASpeedListTheLinkStaysAt9600)
{
    ReceiverConfig config = legend();
    config.answerSpeedQuery = false;
    ModelRig rig(config);
    EXPECT_EQ(rig.handshake.queryLinkSpeed(), 9600);
}

}  // namespace
