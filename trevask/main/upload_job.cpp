// The receiver side of an upload: the checks against its memory, the erase
// before the transfer, the "map data" records and the closing "Burn map".
#include "trevask/main/upload_job.h"

#include <cstring>
#include <string>

#include "trevask/core/errors.h"
#include "trevask/core/interrupt.h"
#include "trevask/core/little_endian.h"
#include "trevask/main/map_uploader.h"

namespace {

constexpr uint8_t mapDataId = 0x24;
constexpr uint8_t burnId = 0x2D;
constexpr uint8_t commandId = 0x0A;
constexpr uint8_t commandPoll = 0x3A;

constexpr int burnWaits = 40;  // of 500 ms: twenty seconds

}  // namespace

int32_t MapUploader::prepareReceiver(const ImagePlan& plan, int32_t speed)
{
    Console& console = context_.console;
    const DeviceReport& report = deviceReport();
    if (!report.mapUploadCapable) {
        console.line("Failure to communicate with GPS or no maps can be upload into GPS");
        return uploadNoMapSupport;
    }
    if (!requestMemoryParameters()) {
        console.line(noMemoryFiguresLine);
        return uploadNoMemoryParameters;
    }
    console.line("Bytes to send   : " + std::to_string(bytesToSend_));
    console.line("Available memory: " + std::to_string(report.availableMemory));
    if (int64_t{bytesToSend_} > int64_t{report.availableMemory}) {
        console.line("Not enaugh memory...");
        return uploadNotEnoughMemory;
    }
    if (plan.mapCount > report.maxMaps) {
        console.line("Max number of maps is: " + std::to_string(report.maxMaps));
        return uploadTooManyMaps;
    }
    if (eraseBeforeUpload(speed) != 0)
        return uploadEraseFailed;
    return uploadDone;
}

int32_t MapUploader::eraseBeforeUpload(int32_t speed)
{
    if (link_.fileMode())
        return 0;
    context_.console.line("Erasing map memory...");
    // The transfer runs at the new speed from here on.
    requestLinkSpeed(speed);

    // Unlike -e, the dots start with the first wait and a silent minute ends
    // no line.
    return eraseAndWait(1, false);
}

bool MapUploader::burnMap()
{
    Console& console = context_.console;
    const auto region = static_cast<uint16_t>(link_.memoryRegion());
    link_.send({burnId, 0x02, static_cast<uint8_t>(region), static_cast<uint8_t>(region >> 8)}, "Burn map");

    bool replied = false;
    for (int wait = 1; wait <= burnWaits && !replied; ++wait) {
        context_.clock.waitMilliseconds(500);
        throwIfInterrupted();
        replied = link_.bytesWaiting();
    }
    // Twenty seconds without a word: nothing says the maps were stored.
    if (!replied)
        return false;

    link_.receive(false, 3);
    if (link_.ackState() != 1) {
        console.line("Cannot burn data?");
        return false;
    }

    // The receiver is back at 9600 on its own once it has stored the maps.
    if (!link_.readSettings()) {
        console.line("Could not change speed");
        return true;
    }
    if (!link_.writeSettings(9600)) {
        console.line("Error changing speed");
        return true;
    }
    link_.send({commandId, 0x02, commandPoll, 0x00}, "Polling");
    if (!link_.receive(false, 2)) {
        console.line("Can't change the speed");
        return true;
    }
    link_.send({commandId, 0x02, commandPoll, 0x00}, "Polling");
    link_.receive(false, 2);
    return true;
}

bool ReceiverSink::sendRecord(const uint8_t* packet, size_t length)
{
    ReceiverLink& link = uploader_.link();
    link.send(packet, length, "map data");
    return link.receive(true, 3);
}

void ReceiverSink::placeRecord(uint32_t address, const uint8_t* bytes, size_t count)
{
    ReceiverLink& link = uploader_.link();
    uint8_t packet[6 + imageRecordBytes];
    packet[0] = mapDataId;
    packet[1] = static_cast<uint8_t>(count + 4);
    writeU32(packet + 2, address);
    std::memcpy(packet + 6, bytes, count);
    const size_t length = count + 6;

    bool replied = sendRecord(packet, length);
    if (replied && link.ackState() == 0) {
        uploader_.context().clock.waitMilliseconds(100);
        replied = sendRecord(packet, length);
        if (replied && link.ackState() == 0) {
            uploader_.burnMap();
            uploader_.requestLinkSpeed(9600);
            throw TrevaskError("Too many NAK?");
        }
    }
    if (!replied) {
        uploader_.context().console.line("");
        uploader_.context().console.line("No answer from GPS - upload stopped, the maps are not complete");
        throw TrevaskError("No answer from GPS");
    }
}

void ReceiverSink::beforeModeError()
{
    uploader_.requestLinkSpeed(9600);
}
