#include "trevask/link/device_handshake.h"

#include <cstring>
#include <optional>

#include "trevask/core/errors.h"
#include "trevask/core/little_endian.h"
#include "trevask/core/shown_text.h"
#include "trevask/link/speed_snapping.h"

namespace {

constexpr uint8_t commandPacket = 0x0A;
constexpr uint8_t productRequest = 0xFE;
constexpr uint8_t speedRequest = 0x30;

constexpr uint8_t commandAbort = 0x00;
constexpr uint8_t commandTransferTime = 0x0E;
constexpr uint8_t commandOfferedSpeeds = 0x39;
constexpr uint8_t commandPoll = 0x3A;
constexpr uint8_t commandMemoryParameters = 0x3F;

constexpr uint8_t tagProtocol = 'A';
constexpr uint16_t mapTransferProtocol = 900;

// The texts of the packet data may end without a NUL only at the end of the
// receive buffer, which stays zero beyond the frame.
std::string textAt(const uint8_t* data, size_t maxChars)
{
    const char* text = reinterpret_cast<const char*>(data);
    return std::string(text, strnlen(text, maxChars));
}

std::string withoutOuterBlanks(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Reads the replies of one request in Normal mode, and puts the mode before
// it back however the request ends.
class NormalMode {
public:
    explicit NormalMode(PacketExchange& line) : line_(line), previous_(line.receiveMode())
    {
        line_.setReceiveMode(ReceiveMode::Normal);
    }
    ~NormalMode() { line_.setReceiveMode(previous_); }
    NormalMode(const NormalMode&) = delete;
    NormalMode& operator=(const NormalMode&) = delete;

private:
    PacketExchange& line_;
    const ReceiveMode previous_;
};

// The product request waits three seconds for its acknowledgement.
constexpr SendRule productRule{3, 4};
// A request whose reply was lost or garbled on the line is asked again once.
constexpr int requestAsks = 2;
// The polls after a speed switch: the first two wait two seconds and are
// not sent again (the first unanswered means the switch failed), the last
// waits one second and goes out up to four times.
constexpr SendRule firstPollRule{2, 1};
constexpr SendRule lastPollRule{1, 4};

}  // namespace

DeviceHandshake::DeviceHandshake(PacketExchange& line, Console& console, Clock& clock)
    : line_(line), console_(console), clock_(clock)
{}

bool DeviceHandshake::identifyDevice()
{
    NormalMode normal(line_);
    silent_ = false;

    // Any reply shows a receiver on the line.
    if (line_.deliver({commandPacket, 0x02, commandAbort, 0x00}, "Abort", requestRule) == Delivery::NoAnswer)
        return noAnswer();
    if (!requestProductData())
        return noAnswer();

    const PacketMark gpsId = line_.mark();
    const Delivery delivery = line_.request({commandPacket, 0x02, commandTransferTime, 0x00}, "GPS ID", requestRule);
    if (delivery == Delivery::NoAnswer)
        return noAnswer();
    // Its reply, unless it came instead of the acknowledgement; the id
    // differs from one receiver to another, and nothing reads it.
    if (delivery == Delivery::Accepted)
        line_.awaitReply(gpsId, std::nullopt, 4);
    return true;
}

bool DeviceHandshake::requestProductData()
{
    // Some receivers only answer the request with a data byte: the second
    // form goes out once the first was refused or went unanswered.
    bool withDataByte = false;
    bool answered = false;
    std::optional<ReceivedPacket> product;
    // Shown once, however often it came.
    const auto detected = [&] {
        if (product)
            storeProductData(*product);
        return answered;
    };
    for (int ask = 1; ask <= requestAsks; ++ask) {
        const PacketMark asked = line_.mark();
        Delivery delivery = Delivery::NoAnswer;
        if (!withDataByte) {
            delivery = line_.deliver({productRequest, 0x00, 0x00}, "Send ID", productRule);
            withDataByte = delivery == Delivery::Refused || delivery == Delivery::NoAnswer;
        }
        if (withDataByte)
            delivery = line_.request({productRequest, 0x01, 0x20}, "Send ID", productRule);
        if (delivery == Delivery::NoAnswer)
            return detected();
        answered = true;
        if (const auto reply = line_.awaitReply(asked, packet_id::productData, 3))
            product = reply;
        // A receiver may have no capabilities to send: waiting for them sends
        // nothing again.
        const auto capabilities = line_.awaitReply(asked, packet_id::capabilities, 6);
        if (capabilities)
            storeCapabilities(*capabilities);
        if (product && capabilities)
            return detected();
        // A reply lost on the line: the line is cleared, then asked again.
        line_.drain(3);
    }
    return detected();
}

bool DeviceHandshake::answersAbort(int timeoutSeconds)
{
    NormalMode normal(line_);
    return line_.deliver({commandPacket, 0x02, commandAbort, 0x00}, "Abort", SendRule{timeoutSeconds, 1}) !=
           Delivery::NoAnswer;
}

namespace {

// Region, maximum of maps, available memory.
constexpr size_t memoryParameterBytes = 8;

}  // namespace

bool DeviceHandshake::requestMemoryParameters()
{
    NormalMode normal(line_);
    report_.memoryRegion = DeviceReport::regionUnknown;
    for (int ask = 1; ask <= requestAsks; ++ask) {
        const PacketMark asked = line_.mark();
        if (line_.request({commandPacket, 0x02, commandMemoryParameters, 0x00}, "Get Map flash", requestRule) ==
            Delivery::NoAnswer) {
            silent_ = true;
            return false;
        }
        const auto figures = line_.awaitReply(asked, packet_id::memoryParameters, 4);
        // Figures short of their eight bytes are garbled, not zeros: asked again.
        if (figures && figures->size >= memoryParameterBytes)
            storeMemoryParameters(*figures);
        line_.drain(4);
        if (report_.memoryRegion != DeviceReport::regionUnknown)
            return true;
    }
    return false;
}

int32_t DeviceHandshake::queryLinkSpeed()
{
    // A line without a speed of its own (USB) has none to offer.
    if (!line_.changesSpeed())
        return static_cast<int32_t>(report_.offeredSpeeds[0]);
    NormalMode normal(line_);

    for (int ask = 1; ask <= requestAsks; ++ask) {
        const PacketMark asked = line_.mark();
        if (line_.request({commandPacket, 0x02, commandOfferedSpeeds, 0x00}, "Aval Baud", requestRule) ==
            Delivery::NoAnswer) {
            silent_ = true;
            break;
        }
        clock_.waitMilliseconds(speedListPauseMs);
        const auto listed = line_.awaitReply(asked, packet_id::offeredSpeeds, 4);
        if (listed)
            storeOfferedSpeeds(*listed);
        line_.drain(4);
        if (listed)
            break;
    }
    return static_cast<int32_t>(report_.offeredSpeeds[0]);
}

bool DeviceHandshake::requestLinkSpeed(int32_t speed, const SendRule& rule)
{
    // A line without a speed of its own (USB) has nothing to negotiate.
    if (!line_.changesSpeed())
        return true;
    NormalMode normal(line_);
    const uint32_t asked = standardSpeedFor(speed).value_or(static_cast<uint32_t>(speed));
    uint8_t request[6] = {speedRequest, 0x04};
    writeU32(request + 2, asked);
    const PacketMark sent = line_.mark();
    // From here until the port follows, the receiver may have switched
    // without us: an interrupted run asks it back (speedAskedFor).
    speedAskedFor_ = asked;
    if (line_.request(request, sizeof request, "setboud", rule) == Delivery::NoAnswer)
        return false;
    // The receiver's reply switches the port.
    if (const auto reply = line_.awaitReply(sent, packet_id::speedReply, 4))
        applyLinkSpeed(*reply);
    return true;
}

bool DeviceHandshake::noAnswer()
{
    silent_ = true;
    return false;
}

void DeviceHandshake::applyLinkSpeed(const ReceivedPacket& packet)
{
    if (packet.size != 4)
        return;
    clock_.waitMilliseconds(speedSwitchPauseMs);

    if (!line_.readSettings()) {
        console_.line("Could not change speed");
        throw TrevaskError("Could not change speed!", alreadyShown);
    }
    // A reply outside the standard ranges leaves the port at its speed.
    const uint32_t newSpeed = standardSpeedFor(readU32(packet.data)).value_or(0);
    if (!line_.writeSettings(newSpeed)) {
        line_.close();
        console_.line("Error changing speed");
        throw TrevaskError("Error changing speed!", alreadyShown);
    }
    // The port speaks at the receiver's speed again.
    speedAskedFor_ = 0;

    if (line_.deliver({commandPacket, 0x02, commandPoll, 0x00}, "Polling", firstPollRule) == Delivery::NoAnswer) {
        console_.line("Can't change the speed");
        throw TrevaskError("Can't change the speed!", alreadyShown);
    }
    line_.deliver({commandPacket, 0x02, commandPoll, 0x00}, "Polling", firstPollRule);
    line_.deliver({commandPacket, 0x02, commandPoll, 0x00}, "Polling", lastPollRule);
}

void DeviceHandshake::storeMemoryParameters(const ReceivedPacket& packet)
{
    report_.memoryRegion = static_cast<int16_t>(readU16(packet.data));
    report_.maxMaps = readU16(packet.data + 2);
    report_.availableMemory = readU32(packet.data + 4);
}

void DeviceHandshake::storeOfferedSpeeds(const ReceivedPacket& packet)
{
    // Entries past the packet's end are left-overs of earlier, longer packets
    // in the receive buffer. The first is taken as it stands, as it always was.
    const size_t sent = packet.size / 4u;
    for (size_t i = 0; i < report_.offeredSpeeds.size(); ++i)
        report_.offeredSpeeds[i] = (i == 0 || i < sent) ? readU32(packet.data + 4 * i) : 0;
}

void DeviceHandshake::storeCapabilities(const ReceivedPacket& packet)
{
    const size_t entries = packet.size / 3u;
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t* entry = packet.data + 3 * i;
        if (entry[0] == tagProtocol && readU16(entry + 1) == mapTransferProtocol)
            report_.mapUploadCapable = true;
    }
}

void DeviceHandshake::storeProductData(const ReceivedPacket& packet)
{
    const std::string text = textAt(packet.data + 4, DeviceReport::maxDescriptionChars);
    if (!text.empty())
        report_.description = withoutOuterBlanks(text);
    console_.line("Detected: " + shownText(report_.description));
}
