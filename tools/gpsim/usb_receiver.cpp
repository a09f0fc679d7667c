#include "tools/gpsim/usb_receiver.h"

#include <algorithm>

namespace {

constexpr uint8_t typeUsbLayer = 0;
constexpr uint8_t typeApplication = 20;
constexpr uint16_t idDataAvailable = 2;
constexpr uint16_t idStartSession = 5;
constexpr uint16_t idSessionStarted = 6;
constexpr uint8_t idAck = 0x06;
constexpr uint8_t idNak = 0x15;
// A header claiming more than this is the host's mistake; the bytes are dropped.
constexpr uint32_t maxPacketData = 64 * 1024;

uint32_t le32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

UsbReceiver::UsbReceiver(ReceiverConfig config, FaultPlan faults, UsbFaultPlan usbFaults, SimulatedReceiver::Log log)
    : unitId_(config.unitId), model_(std::move(config), std::move(faults), log), usbFaults_(usbFaults),
      log_(std::move(log))
{}

std::vector<uint8_t> UsbReceiver::packetBytes(uint8_t type, uint16_t id, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> bytes(headerBytes, 0);
    bytes[0] = type;
    bytes[4] = static_cast<uint8_t>(id);
    bytes[5] = static_cast<uint8_t>(id >> 8);
    const auto size = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i)
        bytes[8 + i] = static_cast<uint8_t>(size >> (8 * i));
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

void UsbReceiver::hostWrote(const uint8_t* bytes, size_t count, uint64_t nowMs)
{
    hostBytes_.insert(hostBytes_.end(), bytes, bytes + count);
    while (hostBytes_.size() >= headerBytes) {
        const uint32_t size = le32(&hostBytes_[8]);
        if (size > maxPacketData) {
            log_("usb-rx-bad header claims " + std::to_string(size) + " bytes");
            hostBytes_.clear();
            return;
        }
        if (hostBytes_.size() < headerBytes + size)
            return;
        const uint8_t type = hostBytes_[0];
        const auto id = static_cast<uint16_t>(hostBytes_[4] | hostBytes_[5] << 8);
        std::vector<uint8_t> data(hostBytes_.begin() + headerBytes, hostBytes_.begin() + headerBytes + size);
        hostBytes_.erase(hostBytes_.begin(), hostBytes_.begin() + headerBytes + size);
        onHostPacket(type, id, std::move(data), nowMs);
    }
    pump(nowMs);
}

void UsbReceiver::onHostPacket(uint8_t type, uint16_t id, std::vector<uint8_t> data, uint64_t nowMs)
{
    hostPackets_.emplace_back(type, id);
    if (type == typeUsbLayer) {
        if (id != idStartSession) {
            log_("usb-rx layer packet " + std::to_string(id));
            return;
        }
        if (usbFaults_.noSession) {
            log_("usb-rx start session, left unanswered");
            return;
        }
        log_("usb-rx start session");
        std::vector<uint8_t> unitId(4);
        const uint32_t value = unitId_;
        for (int i = 0; i < 4; ++i)
            unitId[i] = static_cast<uint8_t>(value >> (8 * i));
        interrupt_.push_back({nowMs + usbFaults_.replyDelayMs, packetBytes(typeUsbLayer, idSessionStarted, unitId)});
        return;
    }
    if (type != typeApplication || id > 0xFF || data.size() > 0xFF) {
        log_("usb-rx ignored type " + std::to_string(type) + " id " + std::to_string(id));
        return;
    }
    const std::vector<uint8_t> frame = wire::encode({static_cast<uint8_t>(id), std::move(data)});
    model_.receive(frame.data(), frame.size(), 0, nowMs);
}

void UsbReceiver::pump(uint64_t nowMs)
{
    model_.tick(nowMs);
    // Acknowledging a packet to the model may make it send the next one at
    // once (a download), so take until nothing more is due.
    for (;;) {
        const std::vector<Transmission> due = model_.takeDue(nowMs);
        if (due.empty())
            return;
        for (const Transmission& t : due) {
            for (const uint8_t b : t.bytes) {
                std::optional<wire::Frame> frame = decoder_.feed(b);
                if (!frame || !frame->good)
                    continue;
                const wire::Packet& packet = frame->packet;
                if (packet.id == idAck || packet.id == idNak)
                    continue;
                const uint64_t at = std::max(nowMs + usbFaults_.replyDelayMs, frozenUntilMs_);
                bulk_.push_back({at, packetBytes(typeApplication, packet.id, packet.data)});
                const std::vector<uint8_t> ack = wire::encode({idAck, {packet.id, 0x00}});
                model_.receive(ack.data(), ack.size(), 0, nowMs);
            }
        }
    }
}

std::optional<std::vector<uint8_t>> UsbReceiver::takeInterrupt(uint64_t nowMs)
{
    pump(nowMs);
    if (usbFaults_.interruptSilent)
        return std::nullopt;
    if (!interrupt_.empty() && interrupt_.front().atMs <= nowMs) {
        std::vector<uint8_t> bytes = std::move(interrupt_.front().bytes);
        interrupt_.pop_front();
        return bytes;
    }
    if (!announced_ && !bulk_.empty() && bulk_.front().atMs <= nowMs) {
        announced_ = true;
        return packetBytes(typeUsbLayer, idDataAvailable, {});
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> UsbReceiver::takeBulk(size_t capacity, uint64_t nowMs)
{
    pump(nowMs);
    announced_ = false;
    if (bulk_.empty() || bulk_.front().atMs > nowMs) {
        if (zeroLengthOwed_) {
            zeroLengthOwed_ = false;
            return std::vector<uint8_t>{};
        }
        return std::nullopt;
    }
    std::vector<uint8_t>& front = bulk_.front().bytes;
    const size_t taken = std::min(capacity, front.size());
    std::vector<uint8_t> bytes(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(taken));
    front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(taken));
    if (front.empty())
        bulk_.pop_front();
    // A transfer that filled the host's buffer leaves it reading on; a
    // receiver ends the packet with an empty transfer.
    zeroLengthOwed_ = taken == capacity && (bulk_.empty() || bulk_.front().atMs > nowMs);
    return bytes;
}

std::optional<uint64_t> UsbReceiver::nextEventMs() const
{
    std::optional<uint64_t> next = model_.nextEventMs();
    const auto consider = [&next](uint64_t at) { next = next ? std::min(*next, at) : at; };
    if (!interrupt_.empty())
        consider(interrupt_.front().atMs);
    if (!bulk_.empty())
        consider(bulk_.front().atMs);
    return next;
}

void UsbReceiver::delayEverything(uint64_t ms, uint64_t nowMs)
{
    frozenUntilMs_ = nowMs + ms;
    for (Ready& r : interrupt_)
        r.atMs = std::max(r.atMs, frozenUntilMs_);
    for (Ready& r : bulk_)
        r.atMs = std::max(r.atMs, frozenUntilMs_);
}

void UsbReceiver::hostGone()
{
    model_.hostGone();
    decoder_.reset();
    hostBytes_.clear();
    interrupt_.clear();
    bulk_.clear();
    announced_ = false;
    zeroLengthOwed_ = false;
}
