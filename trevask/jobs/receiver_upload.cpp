#include "trevask/jobs/receiver_upload.h"

#include <cstring>
#include <string>
#include <string_view>

#include "trevask/core/errors.h"
#include "trevask/core/little_endian.h"
#include "trevask/jobs/erase_job.h"

namespace {

constexpr uint8_t mapDataId = 0x24;
constexpr uint8_t burnId = 0x2D;
constexpr uint8_t commandId = 0x0A;
constexpr uint8_t commandPoll = 0x3A;

// Storing the maps takes the receiver a while before it acknowledges the
// burn request: twenty seconds without a word, and nothing says the maps
// were stored. It is sent once: a second request would store them again.
constexpr SendRule burnRule{20, 1};
// The polls at 9600 after the burn: two seconds each, sent once.
constexpr SendRule pollRule{2, 1};

// A pause before the first record, after the erase's last exchange: the
// receiver gets a moment to set up for the records.
constexpr uint32_t firstRecordPauseMs = 10;
// A pause before a refused record goes out again: what is left of the
// refusal, or of a garbled reply, passes first, and a receiver that refused
// while busy gets a moment.
constexpr uint32_t refusedRecordPauseMs = 100;

// A record waits three seconds of silence for its acknowledgement and goes
// out four times in all before the receiver counts as gone. A record may go
// out again safely: it carries its own address.
constexpr SendRule recordRule{3, 4};

const char* const noMemoryFiguresLine = "No memory figures from GPS - upload stopped, nothing was sent";

const char* const incompleteSetLine = "The map set on the receiver is incomplete: send it again.";

// Sends a packet of the transfer itself (a record, the burn). A receiver
// unplugged by then holds a set erased and only partly written, or not
// stored, which the user has to hear, after the reason.
Delivery deliverInTransfer(ReceiverLink& link, const uint8_t* packet, size_t length, std::string_view label,
                           const SendRule& rule)
{
    try {
        return link.deliver(packet, length, label, rule);
    } catch (const ReceiverDisconnectedError& error) {
        Console& console = link.console();
        console.line("");
        console.line(error.what());
        console.line(incompleteSetLine);
        throw TrevaskError(error.what(), alreadyShown);
    }
}

}  // namespace

UploadOutcome ReceiverUpload::prepare(const ImagePlan& plan, int64_t bytesToSend, uint64_t /*imageBytes*/)
{
    const DeviceReport& report = link_.report();
    if (!report.mapUploadCapable) {
        console_.line("Failure to communicate with GPS or no maps can be upload into GPS");
        return UploadOutcome::NoMapSupport;
    }
    if (!link_.handshake().requestMemoryParameters()) {
        console_.line(noMemoryFiguresLine);
        return UploadOutcome::NoMemoryParameters;
    }
    console_.line("Bytes to send   : " + std::to_string(bytesToSend));
    console_.line("Available memory: " + std::to_string(report.availableMemory));
    if (bytesToSend > int64_t{report.availableMemory}) {
        console_.line("Not enaugh memory...");
        return UploadOutcome::NotEnoughMemory;
    }
    if (plan.mapCount > report.maxMaps) {
        console_.line("Max number of maps is: " + std::to_string(report.maxMaps));
        return UploadOutcome::TooManyMaps;
    }

    console_.line("Erasing map memory...");
    // The transfer runs at the new speed from here on.
    link_.handshake().requestLinkSpeed(speed_);
    if (EraseJob(link_).eraseBeforeUpload() != EraseOutcome::Done)
        return UploadOutcome::EraseFailed;
    return UploadOutcome::Done;
}

void ReceiverUpload::write(const std::function<uint32_t(ImageSink&)>& writeImage)
{
    ReceiveModeScope upload(link_, ReceiveMode::Upload);
    console_.line("Sending...");
    clock_.waitMilliseconds(firstRecordPauseMs);
    ReceiverSink sink(link_, *this);
    writeImage(sink);
}

UploadOutcome ReceiverUpload::finish()
{
    return burnMap() ? UploadOutcome::Done : UploadOutcome::NotStored;
}

bool ReceiverUpload::burnMap()
{
    const auto region = static_cast<uint16_t>(link_.memoryRegion());
    // Only its own acknowledgement says the maps were stored; twenty seconds
    // without a word, a refusal or another packet do not.
    const uint8_t burn[] = {burnId, 0x02, static_cast<uint8_t>(region), static_cast<uint8_t>(region >> 8)};
    if (deliverInTransfer(link_, burn, sizeof burn, "Burn map", burnRule) != Delivery::Accepted) {
        console_.line("Cannot burn data?");
        return false;
    }

    // The receiver is back at 9600 on its own once it has stored the maps;
    // a line without a speed (USB) has nothing to follow.
    if (!link_.changesSpeed())
        return true;
    if (!link_.readSettings()) {
        console_.line("Could not change speed");
        return true;
    }
    if (!link_.writeSettings(9600)) {
        console_.line("Error changing speed");
        return true;
    }
    if (link_.deliver({commandId, 0x02, commandPoll, 0x00}, "Polling", pollRule) == Delivery::NoAnswer) {
        console_.line("Can't change the speed");
        return true;
    }
    link_.deliver({commandId, 0x02, commandPoll, 0x00}, "Polling", pollRule);
    return true;
}

Delivery ReceiverSink::sendRecord(const uint8_t* packet, size_t length)
{
    return deliverInTransfer(link_, packet, length, "map data", recordRule);
}

void ReceiverSink::placeRecord(uint32_t address, const uint8_t* bytes, size_t count)
{
    if (link_.receiveMode() != ReceiveMode::Upload) {
        link_.handshake().requestLinkSpeed(9600);
        throw TrevaskError("Wrong mode - error in transfer!");
    }
    uint8_t packet[6 + imageRecordBytes];
    packet[0] = mapDataId;
    packet[1] = static_cast<uint8_t>(count + 4);
    writeU32(packet + 2, address);
    std::memcpy(packet + 6, bytes, count);
    const size_t length = count + 6;

    // Only an acknowledgement taken after this record went out accepts it;
    // any other packet in its place refuses it.
    Delivery delivery = sendRecord(packet, length);
    if (delivery == Delivery::Refused || delivery == Delivery::Answered) {
        clock_.waitMilliseconds(refusedRecordPauseMs);
        delivery = sendRecord(packet, length);
        if (delivery == Delivery::Refused || delivery == Delivery::Answered) {
            upload_.burnMap();
            link_.handshake().requestLinkSpeed(9600);
            throw TrevaskError("Too many NAK?");
        }
    }
    if (delivery == Delivery::NoAnswer) {
        console_.line("");
        console_.line("No answer from GPS - upload stopped, the maps are not complete");
        throw TrevaskError("No answer from GPS", alreadyShown);
    }
}
