#include <gtest/gtest.h>
#include <sstream>

#include "trevask/core/errors.h"
#include "trevask/jobs/receiver_upload.h"
#include "trevask/link/testing/scripted_receiver.h"

namespace {

// Records go to the receiver only while the link is in Upload mode; outside
// it the receiver is asked back to 9600 and the upload stops.
TEST(ReceiverSink, RecordsGoOutOnlyDuringAnUpload)
{
    VirtualClock clock;
    FakeSerialDevice device(&clock);
    FakeSerialDeviceOpener opener(device);
    ScriptedReceiver receiver(device, clock);
    std::ostringstream out;
    Console console(out);
    ReceiverLink link(opener, console, clock, OutputMode::Device);
    link.open("COM1");
    ReceiverUpload upload(link, 115200);
    ReceiverSink sink(link, upload);
    const std::vector<uint8_t> record{1, 2, 3, 4};

    try {
        sink.placeRecord(0, record.data(), record.size());
        FAIL() << "a record outside an upload";
    } catch (const TrevaskError& e) {
        EXPECT_STREQ(e.what(), "Wrong mode - error in transfer!");
    }
    EXPECT_EQ(receiver.countOf(0x24), 0u);
    ASSERT_EQ(receiver.countOf(0x30), 1u);
    EXPECT_EQ(receiver.received.front(), (std::vector<uint8_t>{0x30, 0x04, 0x80, 0x25, 0x00, 0x00}));

    ReceiveModeScope uploading(link, ReceiveMode::Upload);
    sink.placeRecord(500, record.data(), record.size());
    EXPECT_EQ(receiver.countOf(0x24), 1u);
    EXPECT_EQ(receiver.flash.at(503), 4);
}

}  // namespace
