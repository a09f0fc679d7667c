// The USB transport, and the receiver link over it, against gpsim's
// receiver model on a simulated bus and the virtual clock.
#include <gtest/gtest.h>
#include <sstream>

#include "trevask/core/errors.h"
#include "trevask/link/receiver_link.h"
#include "trevask/link/testing/simulated_usb.h"
#include "trevask/link/usb_receiver_opener.h"
#include "trevask/link/usb_transport.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct NoSerialPorts : SerialDeviceOpener {
    std::unique_ptr<SerialDevice> open(const std::string&, int& systemError) override
    {
        systemError = ENOENT;
        return nullptr;
    }
};

std::unique_ptr<UsbDevice> openFirst(SimulatedUsb& usb)
{
    UsbStatus status = UsbStatus::Other;
    auto device = usb.open(usb.receivers().front(), status);
    EXPECT_EQ(status, UsbStatus::Ok);
    return device;
}

// The session starts with the receiver's unit id; a product request is
// answered with the product data, read from the bulk endpoint after the
// interrupt endpoint announced it.
TEST(UsbTransport, StartsASessionAndExchangesPackets)
{
    VirtualClock clock;
    ReceiverConfig config;
    config.unitId = 0x01020304;
    SimulatedUsb usb(clock, config);
    auto device = openFirst(usb);
    UsbTransport transport(*device, clock);
    ASSERT_EQ(transport.startSession(5000), UsbStatus::Ok);
    EXPECT_EQ(transport.unitId(), 0x01020304u);

    ASSERT_EQ(transport.send(0xFE, nullptr, 0), UsbStatus::Ok);
    UsbStatus status = UsbStatus::Other;
    std::optional<UsbPacket> reply = transport.receive(3000, status);
    ASSERT_TRUE(reply) << usbStatusText(status) << "\n" << usb.log();
    EXPECT_EQ(reply->type, usb_packet::application);
    EXPECT_EQ(reply->id, 0xFF);
    EXPECT_EQ(status, UsbStatus::Ok);
}

// Waits end at their deadline in virtual time; a receiver that never starts
// its session, a bus that stalls, and an unplugged receiver each end with
// their own status.
TEST(UsbTransport, EveryWaitEndsWithItsStatus)
{
    {
        VirtualClock clock;
        SimulatedUsb usb(clock, {}, {}, UsbFaultPlan{true, false, 0});
        auto device = openFirst(usb);
        UsbTransport transport(*device, clock);
        EXPECT_EQ(transport.startSession(5000), UsbStatus::Timeout);
        EXPECT_EQ(clock.nowMs, 5000u);
    }
    {
        VirtualClock clock;
        SimulatedUsb usb(clock);
        auto device = openFirst(usb);
        UsbTransport transport(*device, clock);
        ASSERT_EQ(transport.startSession(5000), UsbStatus::Ok);
        const uint64_t start = clock.nowMs;
        UsbStatus status = UsbStatus::Ok;
        EXPECT_FALSE(transport.receive(2500, status));
        EXPECT_EQ(status, UsbStatus::Timeout);
        EXPECT_EQ(clock.nowMs - start, 2500u);
    }
    {
        // The first bulk write after the session stalls: cleared and sent again.
        VirtualClock clock;
        SimulatedUsb probe(clock);
        auto probeDevice = openFirst(probe);
        UsbTransport counting(*probeDevice, clock);
        ASSERT_EQ(counting.startSession(5000), UsbStatus::Ok);
        const int sessionTransfers = probe.transfers();

        SimulatedUsb usb(clock, {}, {}, {}, UsbFault::Stall, sessionTransfers + 1);
        auto device = openFirst(usb);
        UsbTransport transport(*device, clock);
        ASSERT_EQ(transport.startSession(5000), UsbStatus::Ok);
        EXPECT_EQ(transport.send(0xFE, nullptr, 0), UsbStatus::Ok);
        EXPECT_TRUE(usb.faultReached());
        UsbStatus status = UsbStatus::Other;
        EXPECT_TRUE(transport.receive(3000, status)) << usb.log();
    }
    {
        VirtualClock clock;
        SimulatedUsb usb(clock, {}, {}, {}, UsbFault::Unplug, 3);
        auto device = openFirst(usb);
        UsbTransport transport(*device, clock);
        const UsbStatus session = transport.startSession(5000);
        UsbStatus status = session;
        if (session == UsbStatus::Ok)
            transport.receive(1000, status);
        EXPECT_EQ(status, UsbStatus::NoDevice);
        EXPECT_EQ(transport.send(0xFE, nullptr, 0), UsbStatus::NoDevice);
    }
}

// The receiver link runs over USB unchanged: the receiver identifies itself
// and reports its memory, with no speed to negotiate; an unplugged receiver
// ends the run with "The receiver was disconnected".
TEST(UsbReceiverLink, TheLinkIdentifiesAReceiverOnUsb)
{
    VirtualClock clock;
    SimulatedUsb usb(clock);
    std::ostringstream out;
    Console console(out);
    NoSerialPorts serialDevices;
    SerialTransportOpener serial(serialDevices, console, clock);
    UsbOrSerialTransportOpener opener(usb, serial, console, clock);
    ReceiverLink link(opener, console, clock);
    ASSERT_TRUE(link.open("USB")) << usb.log();
    EXPECT_EQ(opener.openedAddress().device, 5);
    EXPECT_EQ(opener.unitId(), ReceiverConfig{}.unitId);
    ASSERT_TRUE(link.handshake().identifyDevice()) << usb.log();
    EXPECT_EQ(link.report().description, ReceiverConfig{}.description);
    EXPECT_TRUE(link.report().mapUploadCapable);
    ASSERT_TRUE(link.handshake().requestMemoryParameters());
    EXPECT_EQ(link.report().availableMemory, ReceiverConfig{}.availableMemory);
    EXPECT_FALSE(link.changesSpeed());
    const PacketMark beforeSpeed = link.mark();
    EXPECT_TRUE(link.handshake().requestLinkSpeed(115200)) << "nothing to negotiate";
    EXPECT_EQ(link.mark(), beforeSpeed) << "nothing asked";
    link.close();
    EXPECT_EQ(usb.closes(), 1);

    // No receiver, a refused open, and none that answers: the system error
    // the serial ports would give.
    struct Case {
        UsbStatus openFailure;
        int receivers;
        int error;
    };
    for (const Case& c :
         {Case{UsbStatus::Ok, 0, ENODEV}, Case{UsbStatus::Access, 1, EACCES}, Case{UsbStatus::Busy, 1, EBUSY}}) {
        SimulatedUsb other(clock);
        other.setReceiverCount(c.receivers);
        other.failOpens(c.openFailure);
        UsbOrSerialTransportOpener failing(other, serial, console, clock);
        int error = 0;
        EXPECT_EQ(failing.open("USB", error), nullptr);
        EXPECT_EQ(error, c.error);
    }
    SimulatedUsb silent(clock, {}, {}, UsbFaultPlan{true, false, 0});
    UsbOrSerialTransportOpener unanswered(silent, serial, console, clock);
    int error = 0;
    EXPECT_EQ(unanswered.open("usb", error), nullptr);
    EXPECT_EQ(error, ETIMEDOUT);

    SimulatedUsb unplugged(clock, {}, {}, {}, UsbFault::Unplug, 6);
    UsbOrSerialTransportOpener gone(unplugged, serial, console, clock);
    ReceiverLink lost(gone, console, clock);
    ASSERT_TRUE(lost.open("USB"));
    try {
        lost.handshake().identifyDevice();
        lost.handshake().requestMemoryParameters();
        FAIL() << "an unplugged receiver answered";
    } catch (const TrevaskError& e) {
        EXPECT_STREQ(e.what(), "The receiver was disconnected");
    }
}

}  // namespace
