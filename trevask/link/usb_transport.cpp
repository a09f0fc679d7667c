#include "trevask/link/usb_transport.h"

#include <algorithm>
#include <array>

#include "trevask/core/little_endian.h"

namespace {

// One bulk read takes this much: several packets of a download at once.
constexpr size_t bulkReadBytes = 4096;
constexpr size_t interruptReadBytes = 64;
constexpr uint32_t sessionRetryMs = 1000;

}  // namespace

UsbTransport::UsbTransport(UsbDevice& device, Clock& clock) : device_(device), clock_(clock) {}

UsbStatus UsbTransport::failed(UsbStatus status)
{
    if (status == UsbStatus::NoDevice)
        disconnected_ = true;
    return status;
}

UsbStatus UsbTransport::startSession(uint32_t timeoutMs)
{
    const uint64_t start = clock_.milliseconds();
    for (;;) {
        const std::vector<uint8_t> request = encodeUsbPacket({usb_packet::usbLayer, usb_packet::startSession, {}});
        const UsbTransferResult sent = device_.writeBulk(request.data(), request.size(), clock_, transferTimeoutMs);
        ++transfers_;
        if (sent.status != UsbStatus::Ok && sent.status != UsbStatus::Timeout && sent.status != UsbStatus::Stall)
            return failed(sent.status);
        if (sent.status == UsbStatus::Stall)
            device_.clearHalt();

        // Wait for Session Started, asking again each second; anything else
        // (a packet of an earlier session still on its way) is dropped.
        const uint64_t askedAt = clock_.milliseconds();
        for (;;) {
            const uint64_t now = clock_.milliseconds();
            if (now - start >= timeoutMs)
                return UsbStatus::Timeout;
            if (now - askedAt >= sessionRetryMs)
                break;
            if (std::optional<UsbPacket> packet = takeQueued(false)) {
                if (packet->type == usb_packet::usbLayer && packet->id == usb_packet::sessionStarted &&
                    packet->data.size() >= 4) {
                    unitId_ = readU32(packet->data.data());
                    return UsbStatus::Ok;
                }
                continue;
            }
            const auto slice = static_cast<uint32_t>(
                std::min<uint64_t>({timeoutMs - (now - start), sessionRetryMs - (now - askedAt), interruptSliceMs}));
            const UsbStatus status = pollInterrupt(slice);
            if (status == UsbStatus::NoDevice)
                return status;
        }
    }
}

UsbStatus UsbTransport::pollInterrupt(uint32_t sliceMs)
{
    // Data the receiver announced and a failed read left behind is read
    // first: the receiver does not announce it again.
    if (bulkOwed_) {
        const UsbStatus read = readBulkUntilShort(clock_.milliseconds() + transferTimeoutMs);
        if (read == UsbStatus::NoDevice)
            return read;
    }
    std::array<uint8_t, interruptReadBytes> buffer{};
    const UsbTransferResult got = device_.readInterrupt(buffer.data(), buffer.size(), clock_, sliceMs);
    ++transfers_;
    if (got.status == UsbStatus::Stall) {
        device_.clearHalt();
        return got.status;
    }
    if (got.status != UsbStatus::Ok && got.status != UsbStatus::Timeout)
        return failed(got.status);
    interrupt_.append(buffer.data(), got.bytes);
    while (std::optional<UsbPacket> packet = interrupt_.next()) {
        if (packet->type == usb_packet::usbLayer && packet->id == usb_packet::dataAvailable) {
            const UsbStatus read = readBulkUntilShort(clock_.milliseconds() + transferTimeoutMs);
            if (read == UsbStatus::NoDevice)
                return read;
        } else {
            queued_.push_back(std::move(*packet));
        }
    }
    if (interrupt_.malformed())
        interrupt_.reset();
    return got.status;
}

UsbStatus UsbTransport::send(uint16_t id, const uint8_t* data, size_t count)
{
    if (disconnected_)
        return UsbStatus::NoDevice;
    UsbPacket packet{usb_packet::application, id, std::vector<uint8_t>(data, data + count)};
    const std::vector<uint8_t> bytes = encodeUsbPacket(packet);
    for (int stalls = 0;; ++stalls) {
        const UsbTransferResult sent = device_.writeBulk(bytes.data(), bytes.size(), clock_, transferTimeoutMs);
        ++transfers_;
        if (sent.status == UsbStatus::Stall && stalls < maxStallsInARow) {
            device_.clearHalt();
            continue;
        }
        if (sent.status == UsbStatus::Ok && sent.bytes < bytes.size())
            return UsbStatus::Other;
        // Part of the packet went before the time-out: it cannot go again
        // whole without the receiver reading the part twice.
        if (sent.status == UsbStatus::Timeout && sent.bytes > 0)
            return UsbStatus::Other;
        return failed(sent.status);
    }
}

UsbStatus UsbTransport::readBulkUntilShort(uint64_t deadline)
{
    std::array<uint8_t, bulkReadBytes> buffer{};
    int stalls = 0;
    for (;;) {
        const uint64_t now = clock_.milliseconds();
        if (now >= deadline)
            return UsbStatus::Timeout;
        const auto wait = static_cast<uint32_t>(std::min<uint64_t>(deadline - now, transferTimeoutMs));
        const UsbTransferResult got = device_.readBulk(buffer.data(), buffer.size(), clock_, wait);
        ++transfers_;
        bulk_.append(buffer.data(), got.bytes);
        if (got.status == UsbStatus::Stall && ++stalls <= maxStallsInARow) {
            device_.clearHalt();
            continue;
        }
        if (got.status != UsbStatus::Ok) {
            bulkOwed_ = true;
            return failed(got.status);
        }
        if (got.bytes < buffer.size())
            break;
    }
    bulkOwed_ = false;
    while (std::optional<UsbPacket> packet = bulk_.next())
        queued_.push_back(std::move(*packet));
    // A header that claims more than any packet holds: what follows in this
    // stream cannot be cut into packets. Start again at the next transfer.
    if (bulk_.malformed())
        bulk_.reset();
    return UsbStatus::Ok;
}

std::optional<UsbPacket> UsbTransport::takeQueued(bool applicationOnly)
{
    while (!queued_.empty()) {
        UsbPacket packet = std::move(queued_.front());
        queued_.pop_front();
        if (!applicationOnly || packet.type == usb_packet::application)
            return packet;
    }
    return std::nullopt;
}

std::optional<UsbPacket> UsbTransport::receive(uint32_t timeoutMs, UsbStatus& status)
{
    status = UsbStatus::Ok;
    if (std::optional<UsbPacket> packet = takeQueued(true))
        return packet;
    if (disconnected_) {
        status = UsbStatus::NoDevice;
        return std::nullopt;
    }
    const uint64_t start = clock_.milliseconds();
    int stalls = 0;
    for (;;) {
        const uint64_t spent = clock_.milliseconds() - start;
        // A wait of 0 still looks once.
        const uint32_t slice =
            timeoutMs == 0 ? 1u : static_cast<uint32_t>(std::min<uint64_t>(timeoutMs - spent, interruptSliceMs));
        const UsbStatus polled = pollInterrupt(slice);
        if (polled == UsbStatus::NoDevice) {
            status = polled;
            return std::nullopt;
        }
        if (polled == UsbStatus::Stall && ++stalls > maxStallsInARow) {
            status = polled;
            return std::nullopt;
        }
        if (polled == UsbStatus::Other) {
            status = polled;
            return std::nullopt;
        }
        if (std::optional<UsbPacket> packet = takeQueued(true))
            return packet;
        if (clock_.milliseconds() - start >= timeoutMs) {
            status = UsbStatus::Timeout;
            return std::nullopt;
        }
    }
}
