#include "trevask/link/usb_transport.h"

#include <algorithm>
#include <array>

#include "trevask/core/interrupt.h"
#include "trevask/core/little_endian.h"

namespace {

constexpr uint32_t sessionRetryMs = 1000;
// Taking an earlier session's packets off a pipe ends after this many reads
// even when it keeps sending.
constexpr int maxClearReads = 64;

}  // namespace

UsbTransport::UsbTransport(UsbDevice& device, Clock& clock)
    : device_(device), clock_(clock), bulk_(device.bulkPacketSize(), true), interrupt_(device.bulkPacketSize(), false)
{}

UsbStatus UsbTransport::failed(UsbStatus status)
{
    if (status == UsbStatus::NoDevice)
        disconnected_ = true;
    return status;
}

void UsbTransport::tell(std::vector<std::string>& problems)
{
    if (problemSink_)
        for (const std::string& problem : problems)
            problemSink_(problem);
    problems.clear();
}

void UsbTransport::queue(std::vector<UsbPacket>& packets, bool announcementsCount)
{
    std::vector<std::string> problems;
    for (UsbPacket& packet : packets) {
        if (!isDocumentedUsbPacket(packet)) {
            problems.push_back("USB packet type " + std::to_string(packet.type) + " id " + std::to_string(packet.id) +
                               " dropped: the protocol has no such packet");
        } else if (packet.type == usb_packet::usbLayer && packet.id == usb_packet::dataAvailable) {
            if (announcementsCount) {
                replyOpen_ = true;
                // A new reply: what the one before left unfinished is over.
                bulk_.end(problems);
            }
        } else {
            queued_.push_back(std::move(packet));
        }
    }
    packets.clear();
    tell(problems);
}

UsbStatus UsbTransport::clearPipes()
{
    std::array<uint8_t, readBytes> buffer{};
    for (const bool interrupt : {true, false}) {
        for (int read = 0; read < maxClearReads; ++read) {
            const UsbTransferResult got =
                interrupt ? device_.readInterrupt(buffer.data(), buffer.size(), clock_, clearGuardMs)
                          : device_.readBulk(buffer.data(), buffer.size(), clock_, clearGuardMs);
            ++transfers_;
            if (got.status == UsbStatus::Stall) {
                device_.clearHalt();
                break;
            }
            if (got.status == UsbStatus::NoDevice)
                return failed(got.status);
            if (got.status != UsbStatus::Ok)
                break;
        }
    }
    bulk_.reset();
    interrupt_.reset();
    queued_.clear();
    replyOpen_ = false;
    bulkUnended_ = false;
    return UsbStatus::Ok;
}

UsbStatus UsbTransport::startSession(uint32_t timeoutMs)
{
    const uint64_t start = clock_.milliseconds();
    // A "session started" an earlier session left would pass for this one's
    // and give its unit id.
    if (clearPipes() == UsbStatus::NoDevice)
        return UsbStatus::NoDevice;
    for (;;) {
        const std::vector<uint8_t> request = encodeUsbPacket({usb_packet::usbLayer, usb_packet::startSession, {}});
        const UsbTransferResult sent = device_.writeBulk(request.data(), request.size(), clock_, transferTimeoutMs);
        ++transfers_;
        if (sent.status != UsbStatus::Ok && sent.status != UsbStatus::Timeout && sent.status != UsbStatus::Stall)
            return failed(sent.status);
        if (sent.status == UsbStatus::Stall)
            device_.clearHalt();

        // Wait for Session Started, asking again each second; anything else
        // is dropped.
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
            const uint64_t deadline = std::min(start + timeoutMs, askedAt + sessionRetryMs);
            if (step(deadline) == UsbStatus::NoDevice)
                return UsbStatus::NoDevice;
            throwIfInterrupted();
        }
    }
}

std::optional<UsbStatus> UsbTransport::settle(const UsbTransferResult& got)
{
    ++transfers_;
    if (got.status == UsbStatus::Stall) {
        device_.clearHalt();
        return got.status;
    }
    if (got.status == UsbStatus::Timeout && got.bytes == 0)
        return got.status;
    if (got.status != UsbStatus::Ok && got.status != UsbStatus::Timeout)
        return failed(got.status);
    return std::nullopt;
}

UsbStatus UsbTransport::readBulk(uint32_t waitMs, bool& ended)
{
    ended = false;
    std::array<uint8_t, readBytes> buffer{};
    const UsbTransferResult got = device_.readBulk(buffer.data(), buffer.size(), clock_, waitMs);
    if (const std::optional<UsbStatus> stop = settle(got))
        return *stop;
    std::vector<UsbPacket> packets;
    std::vector<std::string> problems;
    if (got.bytes == 0) {
        bulk_.end(problems);
        ended = true;
    } else {
        bulk_.transfer(buffer.data(), got.bytes, buffer.size(), packets, problems);
    }
    tell(problems);
    queue(packets, false);
    return UsbStatus::Ok;
}

UsbStatus UsbTransport::readInterrupt(uint32_t waitMs)
{
    std::array<uint8_t, readBytes> buffer{};
    const UsbTransferResult got = device_.readInterrupt(buffer.data(), buffer.size(), clock_, waitMs);
    if (const std::optional<UsbStatus> stop = settle(got))
        return *stop;
    std::vector<UsbPacket> packets;
    std::vector<std::string> problems;
    interrupt_.transfer(buffer.data(), got.bytes, buffer.size(), packets, problems);
    tell(problems);
    queue(packets, true);
    return UsbStatus::Ok;
}

UsbStatus UsbTransport::step(uint64_t deadline)
{
    const uint64_t now = clock_.milliseconds();
    const uint64_t left = std::max<uint64_t>(deadline > now ? deadline - now : 0, 1);
    bool ended = false;
    if (replyOpen_) {
        const auto wait = static_cast<uint32_t>(std::min<uint64_t>(left, bulkWaitMs));
        const UsbStatus read = readBulk(wait, ended);
        if (read == UsbStatus::Ok && ended) {
            replyOpen_ = false;
            bulkUnended_ = false;
        } else if (read == UsbStatus::Timeout && wait >= bulkWaitMs) {
            // Nothing more came for now: back to the interrupt pipe. A packet
            // short of its bytes keeps them until the next announcement
            // starts another reply.
            replyOpen_ = false;
            bulkUnended_ = true;
        }
        return read;
    }
    if (bulkUnended_) {
        // A reply that came late, or the end of the one before: a look, no wait.
        const UsbStatus read = readBulk(1, ended);
        if (read == UsbStatus::Ok) {
            if (ended)
                bulkUnended_ = false;
            else
                replyOpen_ = true;
            return read;
        }
        if (read != UsbStatus::Timeout)
            return read;
    }
    return readInterrupt(static_cast<uint32_t>(std::min<uint64_t>(left, interruptSliceMs)));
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
        if (sent.status != UsbStatus::Ok)
            return failed(sent.status);
        // A packet of whole endpoint packets does not end its transfer: the
        // zero-length packet does. The packet itself went, whatever befalls it.
        const size_t endpoint = device_.bulkPacketSize();
        if (endpoint > 0 && bytes.size() % endpoint == 0) {
            const UsbTransferResult end = device_.writeBulk(bytes.data(), 0, clock_, transferTimeoutMs);
            ++transfers_;
            if (end.status == UsbStatus::NoDevice)
                return failed(end.status);
        }
        return UsbStatus::Ok;
    }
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
    const uint64_t deadline = clock_.milliseconds() + timeoutMs;
    int stalls = 0;
    for (;;) {
        const UsbStatus read = step(deadline);
        // A bus read never ends early for a signal: each step is a short
        // slice, so Ctrl-C, SIGTERM and SIGHUP are seen within one.
        throwIfInterrupted();
        if (read == UsbStatus::NoDevice || read == UsbStatus::Other ||
            (read == UsbStatus::Stall && ++stalls > maxStallsInARow)) {
            status = read;
            return std::nullopt;
        }
        if (std::optional<UsbPacket> packet = takeQueued(true))
            return packet;
        if (clock_.milliseconds() >= deadline) {
            status = UsbStatus::Timeout;
            return std::nullopt;
        }
    }
}
