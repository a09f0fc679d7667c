#include "trevask/link/usb_serial_bridge.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "trevask/core/errors.h"
#include "trevask/link/packet_link.h"

namespace {

constexpr uint8_t dle = 0x10;
constexpr uint8_t etx = 0x03;
constexpr uint8_t speedRequest = 0x30;
constexpr uint8_t commandPacket = 0x0A;
constexpr uint8_t commandPoll = 0x3A;

const char* const disconnectedText = "The receiver was disconnected";

int systemErrorOf(UsbStatus status)
{
    switch (status) {
    case UsbStatus::Access:
        return EACCES;
    case UsbStatus::NoDevice:
    case UsbStatus::NotFound:
        return ENODEV;
    case UsbStatus::Timeout:
        return ETIMEDOUT;
    case UsbStatus::Busy:
        return EBUSY;
    default:
        return EIO;
    }
}

}  // namespace

bool isUsbPortName(const std::string& name)
{
    if (name.size() < 3)
        return false;
    std::string head = name.substr(0, 3);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::toupper(c); });
    return head == "USB" && (name.size() == 3 || name[3] == ':');
}

std::string usbPortName(const UsbDeviceAddress& address)
{
    return "USB:" + std::to_string(address.bus) + ":" + std::to_string(address.device);
}

UsbSerialBridge::UsbSerialBridge(std::unique_ptr<UsbDevice> device, Clock& clock)
    : device_(std::move(device)), transport_(*device_, clock)
{}

void UsbSerialBridge::disconnected()
{
    throw TrevaskError(disconnectedText);
}

void UsbSerialBridge::queueFrame(uint8_t id, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> body;
    body.push_back(id);
    body.push_back(static_cast<uint8_t>(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    body.push_back(packetChecksum(body.data(), body.size()));
    readable_.push_back(dle);
    for (const uint8_t b : body) {
        readable_.push_back(b);
        if (b == dle)
            readable_.push_back(dle);
    }
    readable_.push_back(dle);
    readable_.push_back(etx);
}

void UsbSerialBridge::receiveFor(uint32_t timeoutMs)
{
    UsbStatus status = UsbStatus::Ok;
    std::optional<UsbPacket> packet = transport_.receive(timeoutMs, status);
    if (status == UsbStatus::NoDevice)
        disconnected();
    if (!packet)
        return;
    // A serial frame counts its data in one byte; a longer packet has no
    // frame, and what the link does not get it does not answer.
    if (packet->id > 0xFF || packet->data.size() > 0xFF)
        return;
    queueFrame(static_cast<uint8_t>(packet->id), packet->data);
}

int32_t UsbSerialBridge::bytesWaiting()
{
    if (readable_.empty())
        receiveFor(0);
    return static_cast<int32_t>(readable_.size());
}

bool UsbSerialBridge::waitReadable(Clock&, uint32_t timeoutMs)
{
    if (readable_.empty())
        receiveFor(timeoutMs);
    return !readable_.empty();
}

size_t UsbSerialBridge::read(uint8_t* destination, size_t count)
{
    const size_t taken = std::min(count, readable_.size());
    std::copy_n(readable_.begin(), taken, destination);
    readable_.erase(readable_.begin(), readable_.begin() + static_cast<std::ptrdiff_t>(taken));
    return taken;
}

size_t UsbSerialBridge::writeAndDrain(const uint8_t* bytes, size_t count)
{
    // The link writes whole frames; a frame is cut out of the stuffed bytes.
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (!inFrame_) {
            if (b == dle) {
                inFrame_ = true;
                escape_ = false;
                frame_.clear();
            }
            continue;
        }
        if (escape_) {
            escape_ = false;
            if (b == etx) {
                inFrame_ = false;
                onHostFrame(frame_);
                continue;
            }
            frame_.push_back(b);  // a doubled DLE
            continue;
        }
        if (b == dle) {
            escape_ = true;
            continue;
        }
        frame_.push_back(b);
    }
    return count;
}

void UsbSerialBridge::onHostFrame(const std::vector<uint8_t>& body)
{
    // id, size, data..., checksum
    if (body.size() < 3)
        return;
    const uint8_t id = body[0];
    if (id == packet_id::ack || id == packet_id::nak || id == packet_id::nakOld)
        return;
    const size_t present = body.size() - 3;
    // The size byte says how much data the packet has; a host may send a byte
    // more than it counts (the product request), which is not the packet's.
    const size_t dataBytes = std::min<size_t>(body[1], present);
    const uint8_t* data = body.data() + 2;
    const std::vector<uint8_t> ack = {id, 0x00};

    if (id == speedRequest && dataBytes == 4) {
        queueFrame(packet_id::ack, ack);
        queueFrame(packet_id::speedReply, std::vector<uint8_t>(data, data + 4));
        return;
    }
    if (id == commandPacket && dataBytes >= 1 && data[0] == commandPoll) {
        queueFrame(packet_id::ack, ack);
        return;
    }
    const UsbStatus status = transport_.send(id, data, dataBytes);
    if (status == UsbStatus::NoDevice)
        disconnected();
    if (status == UsbStatus::Ok)
        queueFrame(packet_id::ack, ack);
}

bool UsbSerialBridge::writeSettings(uint32_t bitsPerSecond)
{
    if (bitsPerSecond != 0)
        speed_ = bitsPerSecond;
    return true;
}

UsbOrSerialOpener::UsbOrSerialOpener(UsbBus& bus, SerialDeviceOpener& serial, Clock& clock)
    : bus_(bus), serial_(serial), clock_(clock)
{}

std::unique_ptr<SerialDevice> UsbOrSerialOpener::open(const std::string& name, int& systemError)
{
    if (!isUsbPortName(name))
        return serial_.open(name, systemError);

    UsbDeviceAddress address;
    if (name.size() > 3) {
        int bus = 0;
        int device = 0;
        char tail = 0;
        if (std::sscanf(name.c_str() + 4, "%d:%d%c", &bus, &device, &tail) != 2) {
            systemError = ENOENT;
            return nullptr;
        }
        address = {bus, device};
    } else {
        const std::vector<UsbDeviceAddress> found = bus_.receivers();
        if (found.empty()) {
            lastStatus_ = UsbStatus::NotFound;
            systemError = ENODEV;
            return nullptr;
        }
        address = found.front();
    }
    UsbStatus status = UsbStatus::Ok;
    std::unique_ptr<UsbDevice> device = bus_.open(address, status);
    if (!device) {
        lastStatus_ = status;
        systemError = systemErrorOf(status);
        return nullptr;
    }
    auto bridge = std::make_unique<UsbSerialBridge>(std::move(device), clock_);
    status = bridge->transport().startSession(sessionTimeoutMs);
    if (status != UsbStatus::Ok) {
        lastStatus_ = status;
        systemError = systemErrorOf(status);
        return nullptr;
    }
    opened_ = address;
    unitId_ = bridge->transport().unitId();
    lastStatus_ = UsbStatus::Ok;
    systemError = 0;
    return bridge;
}

std::string UsbOrSerialOpener::owningGroup(const std::string& name)
{
    return isUsbPortName(name) ? std::string() : serial_.owningGroup(name);
}
