/*
 * Tests SerialPort against FakeSerialDevice, whose arrive queues incoming bytes and whose
 * readRequests lists the count asked for by each read. The tests can thus see when the port goes
 * to the device and when it serves its own buffer. The opener's fail and error make open fail with
 * a chosen code.
 */
#include <gtest/gtest.h>

#include "trevask/link/serial_port.h"
#include "trevask/link/testing/fake_serial_device.h"

namespace {

struct SerialPortTest : ::testing::Test {
    FakeSerialDevice device;
    FakeSerialDeviceOpener opener{device};
    SerialPort port{opener};
};

TEST_F(SerialPortTest, OpenFailureKeepsTheSystemError)
{
    opener.fail = true;
    opener.error = 13;
    EXPECT_FALSE(port.open("COM7"));
    EXPECT_EQ(port.lastOpenError, 13);
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.refillReadBuffer(), 0);
    const uint8_t frame[] = {0x10, 0x03};
    EXPECT_EQ(port.write(frame, sizeof frame), 0u) << "no port: the write is short";
}

TEST_F(SerialPortTest, RefillWithNothingWaitingReadsNothing)
{
    ASSERT_TRUE(port.open("COM1"));
    EXPECT_EQ(port.refillReadBuffer(), 0);
    EXPECT_TRUE(device.readRequests.empty());
    EXPECT_EQ(port.takeByte(), 0) << "nothing fetched: nothing to take";
}

TEST_F(SerialPortTest, MoreThanABufferWaitingIsFetchedInTwoReads)
{
    ASSERT_TRUE(port.open("COM1"));
    std::vector<uint8_t> bytes(5000);
    // i * 7 wraps in uint8_t, so neighbouring bytes differ and a byte out of place shows.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    device.arrive(bytes);

    // The 5000 bytes exceed the 4086-byte buffer. The first refill reads 4086 and reports all
    // 5000, and inside the loop each refill returns the buffered count without a read.
    EXPECT_EQ(port.refillReadBuffer(), 5000) << "the count that was waiting";
    ASSERT_EQ(device.readRequests, std::vector<size_t>{4086});
    for (size_t i = 0; i < 4086; ++i) {
        ASSERT_NE(port.refillReadBuffer(), 0);
        ASSERT_EQ(port.takeByte(), bytes[i]) << i;
    }
    EXPECT_EQ(device.readRequests.size(), 1u) << "buffered bytes are handed out without reading";
    // Only when all 4086 are taken does a refill go to the device again, for the 914 left.
    EXPECT_EQ(port.refillReadBuffer(), 914);
    EXPECT_EQ(device.readRequests, (std::vector<size_t>{4086, 914}));
    for (size_t i = 4086; i < 5000; ++i)
        ASSERT_EQ(port.takeByte(), bytes[i]) << i;
    EXPECT_EQ(port.refillReadBuffer(), 0);
}

TEST_F(SerialPortTest, RefillWhileBytesRemainGivesTheBufferedCount)
{
    ASSERT_TRUE(port.open("COM1"));
    device.arrive({1, 2, 3});
    EXPECT_EQ(port.refillReadBuffer(), 3);
    EXPECT_EQ(port.takeByte(), 1);
    device.arrive({4, 5});
    // One of the three bytes has been taken. The refill reports the 3 fetched earlier, not the 2
    // new ones, and reads nothing until the buffer is used up.
    EXPECT_EQ(port.refillReadBuffer(), 3) << "the buffer still holds unread bytes";
    EXPECT_EQ(device.readRequests.size(), 1u);
    EXPECT_EQ(port.takeByte(), 2);
    EXPECT_EQ(port.takeByte(), 3);
    EXPECT_EQ(port.refillReadBuffer(), 2);
    EXPECT_EQ(port.takeByte(), 4);
}

TEST_F(SerialPortTest, AReadThatBringsNothingIsNotReportedAsBytes)
{
    ASSERT_TRUE(port.open("COM1"));
    // The driver claims bytes but the read fails: nothing can be taken.
    class LyingDevice : public FakeSerialDevice {
    public:
        int32_t bytesWaiting() override { return 10; }
        size_t read(uint8_t*, size_t) override { return 0; }
    };
    LyingDevice lying;
    FakeSerialDeviceOpener lyingOpener(lying);
    SerialPort lyingPort(lyingOpener);
    ASSERT_TRUE(lyingPort.open("COM1"));
    // The device reports 10 bytes but its read gives none, so refill must give 0. A non-zero count
    // would send a caller after bytes that takeByte cannot give.
    EXPECT_EQ(lyingPort.refillReadBuffer(), 0);
}

TEST_F(SerialPortTest, SettingsStepsRecordTheirOutcome)
{
    ASSERT_TRUE(port.open("COM1"));
    EXPECT_TRUE(port.readSettings());
    EXPECT_TRUE(port.lastSettingsResult);
    EXPECT_TRUE(port.writeSettings(57600));
    EXPECT_EQ(port.speed(), 57600u);
    EXPECT_TRUE(port.writeSettings(0));
    EXPECT_EQ(port.speed(), 57600u) << "0 keeps the speed";
    device.failWriteSettings = true;
    EXPECT_FALSE(port.writeSettings(9600));
    EXPECT_FALSE(port.lastSettingsResult);
    port.close();
    // Once the port is closed, readSettings fails and speed gives 0.
    EXPECT_FALSE(port.readSettings());
    EXPECT_EQ(port.speed(), 0u);
}

}  // namespace
