#include "trevask/link/device_handshake.h"

#include <cstring>

#include "trevask/core/errors.h"
#include "trevask/core/little_endian.h"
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

}  // namespace

DeviceHandshake::DeviceHandshake(PacketLink& link, SerialPort& port, Console& console, Clock& clock,
                                 OutputMode outputMode)
    : link_(link), port_(port), console_(console), clock_(clock), outputMode_(outputMode)
{}

void DeviceHandshake::send(std::initializer_list<uint8_t> bytes, std::string_view label)
{
    link_.sendPacket(bytes.begin(), bytes.size(), label);
}

bool DeviceHandshake::receive(bool allowResend, int timeoutSeconds)
{
    return link_.receivePacket(allowResend, timeoutSeconds);
}

bool DeviceHandshake::bytesWaiting()
{
    return port_.refillReadBuffer() != 0;
}

void DeviceHandshake::drain(int timeoutSeconds)
{
    do {
        receive(true, timeoutSeconds);
        clock_.waitMilliseconds(10);
    } while (bytesWaiting());
}

bool DeviceHandshake::identifyDevice()
{
    link_.receiveMode = ReceiveMode::Normal;
    if (fileMode())
        return true;

    send({commandPacket, 0x02, commandAbort, 0x00}, "Abort");
    if (!receive(true, 4))
        return false;

    send({productRequest, 0x00, 0x00}, "Send ID");
    link_.ackState = 0;
    receive(true, 3);
    // Some receivers only answer the request with a data byte.
    if (link_.ackState == 0) {
        send({productRequest, 0x01, 0x20}, "Send ID");
        receive(true, 3);
    }
    receive(true, 3);  // product data
    if (bytesWaiting())
        receive(true, 6);  // capabilities

    send({commandPacket, 0x02, commandTransferTime, 0x00}, "GPS ID");
    receive(true, 4);
    receive(true, 4);
    return true;
}

bool DeviceHandshake::answersAbort(int timeoutSeconds)
{
    link_.receiveMode = ReceiveMode::Normal;
    if (fileMode())
        return true;
    send({commandPacket, 0x02, commandAbort, 0x00}, "Abort");
    return receive(false, timeoutSeconds);
}

bool DeviceHandshake::requestMemoryParameters()
{
    report.memoryRegion = DeviceReport::regionUnknown;
    send({commandPacket, 0x02, commandMemoryParameters, 0x00}, "Get Map flash");
    receive(true, 4);
    drain(4);
    return report.memoryRegion != DeviceReport::regionUnknown;
}

int32_t DeviceHandshake::queryLinkSpeed()
{
    link_.receiveMode = ReceiveMode::Normal;
    if (fileMode())
        return 9600;

    send({commandPacket, 0x02, commandOfferedSpeeds, 0x00}, "Aval Baud");
    receive(true, 4);
    clock_.waitMilliseconds(100);
    receive(true, 4);
    if (bytesWaiting())
        receive(true, 4);
    return static_cast<int32_t>(report.offeredSpeeds[0]);
}

void DeviceHandshake::requestLinkSpeed(int32_t speed)
{
    if (fileMode())
        return;
    const uint32_t asked = standardSpeedFor(speed).value_or(static_cast<uint32_t>(speed));
    uint8_t request[6] = {speedRequest, 0x04};
    writeU32(request + 2, asked);
    link_.sendPacket(request, sizeof request, "setboud");
    receive(true, 4);
    receive(false, 4);
}

void DeviceHandshake::applyLinkSpeed(const ReceivedPacket& packet)
{
    if (packet.size != 4)
        return;
    clock_.waitMilliseconds(100);

    if (!port_.readSettings()) {
        console_.line("Could not change speed");
        throw TrevaskError("Could not change speed!");
    }
    // A reply outside the standard ranges leaves the port at its speed.
    const uint32_t newSpeed = standardSpeedFor(readU32(packet.data)).value_or(0);
    if (!port_.writeSettings(newSpeed)) {
        if (!fileMode())
            port_.close();
        console_.line("Error changing speed");
        throw TrevaskError("Error changing speed!");
    }

    send({commandPacket, 0x02, commandPoll, 0x00}, "Polling");
    if (!receive(false, 2)) {
        console_.line("Can't change the speed");
        throw TrevaskError("Can't change the speed!");
    }
    send({commandPacket, 0x02, commandPoll, 0x00}, "Polling");
    receive(false, 2);
    send({commandPacket, 0x02, commandPoll, 0x00}, "Polling");
    receive(true, 1);
}

void DeviceHandshake::storeMemoryParameters(const ReceivedPacket& packet)
{
    report.memoryRegion = static_cast<int16_t>(readU16(packet.data));
    report.maxMaps = readU16(packet.data + 2);
    report.availableMemory = readU32(packet.data + 4);
}

void DeviceHandshake::storeOfferedSpeeds(const ReceivedPacket& packet)
{
    // Entries past the packet's end are left-overs of earlier, longer packets
    // in the receive buffer. The first is taken as it stands, as it always was.
    const size_t sent = packet.size / 4u;
    for (size_t i = 0; i < report.offeredSpeeds.size(); ++i)
        report.offeredSpeeds[i] = (i == 0 || i < sent) ? readU32(packet.data + 4 * i) : 0;
}

void DeviceHandshake::storeCapabilities(const ReceivedPacket& packet)
{
    const size_t entries = packet.size / 3u;
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t* entry = packet.data + 3 * i;
        if (entry[0] == tagProtocol && readU16(entry + 1) == mapTransferProtocol)
            report.mapUploadCapable = true;
    }
}

void DeviceHandshake::storeProductData(const ReceivedPacket& packet)
{
    const std::string text = textAt(packet.data + 4, DeviceReport::maxDescriptionChars);
    if (!text.empty())
        report.description = withoutOuterBlanks(text);
    console_.line("Detected: " + report.description);
}
