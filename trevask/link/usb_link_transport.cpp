#include "trevask/link/usb_link_transport.h"

#include <algorithm>

#include "trevask/core/errors.h"

UsbLinkTransport::UsbLinkTransport(std::unique_ptr<UsbDevice> device, Console& console, Clock& clock)
    : device_(std::move(device)), console_(console), clock_(clock), usb_(*device_, clock)
{
    usb_.setProblemSink([this](const std::string& problem) {
        if (verbose_)
            console_.line(problem);
    });
}

bool UsbLinkTransport::startSession(uint32_t timeoutMs, UsbStatus& status)
{
    status = usb_.startSession(timeoutMs);
    return status == UsbStatus::Ok;
}

void UsbLinkTransport::disconnected()
{
    throw ReceiverDisconnectedError();
}

Delivery UsbLinkTransport::send(const uint8_t* packet, size_t count, std::string_view label, const SendRule&)
{
    lastSends_ = 0;
    if (!device_ || count < 2)
        return Delivery::NoAnswer;
    for (int sends = 1;; ++sends) {
        if (verbose_)
            console_.line(sends == 1 ? label : std::string_view("Re-send"));
        const UsbStatus status = usb_.send(packet[0], packet + 2, count - 2);
        if (status == UsbStatus::NoDevice)
            disconnected();
        if (status == UsbStatus::Ok) {
            // Only this write reached the receiver (an erase started twice
            // would be waited for twice).
            lastSends_ = 1;
            return Delivery::Accepted;
        }
        // A write the bus timed out with nothing moved never reached the
        // receiver, so it may go again whatever the packet (a burn too).
        if (status != UsbStatus::Timeout || sends >= writeAttempts)
            return Delivery::NoAnswer;
    }
}

std::optional<UsbPacket> UsbLinkTransport::next(uint64_t deadlineMs)
{
    if (held_) {
        std::optional<UsbPacket> packet = std::move(held_);
        held_.reset();
        return packet;
    }
    if (!device_)
        return std::nullopt;
    const uint64_t now = clock_.milliseconds();
    const auto wait = static_cast<uint32_t>(std::min<uint64_t>(deadlineMs > now ? deadlineMs - now : 0, UINT32_MAX));
    UsbStatus status = UsbStatus::Ok;
    std::optional<UsbPacket> packet = usb_.receive(wait, status);
    if (status == UsbStatus::NoDevice)
        disconnected();
    return packet;
}

std::optional<TransportPacket> UsbLinkTransport::receive(uint64_t deadlineMs)
{
    std::optional<UsbPacket> packet = next(deadlineMs);
    if (!packet)
        return std::nullopt;
    TransportPacket out;
    out.id = packet->id;
    out.size = packet->data.size();
    out.data = std::move(packet->data);
    if (out.data.size() < TransportPacket::minimumDataBytes)
        out.data.resize(TransportPacket::minimumDataBytes, 0);
    return out;
}

bool UsbLinkTransport::waitForData(uint64_t deadlineMs)
{
    if (!held_)
        held_ = next(deadlineMs);
    return held_.has_value();
}

void UsbLinkTransport::drain(uint32_t quietMs, uint64_t deadlineMs)
{
    for (;;) {
        const uint64_t now = clock_.milliseconds();
        if (now >= deadlineMs)
            return;
        if (!next(std::min<uint64_t>(deadlineMs, now + quietMs)))
            return;
    }
}

void UsbLinkTransport::close()
{
    held_.reset();
    device_.reset();
}

std::unique_ptr<UsbLinkTransport> openUsbReceiver(UsbBus& bus, const UsbDeviceAddress& address, Console& console,
                                                  Clock& clock, uint32_t sessionTimeoutMs, UsbStatus& status)
{
    std::unique_ptr<UsbDevice> device = bus.open(address, status);
    if (!device)
        return nullptr;
    auto transport = std::make_unique<UsbLinkTransport>(std::move(device), console, clock);
    if (!transport->startSession(sessionTimeoutMs, status))
        return nullptr;
    return transport;
}
