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
// An application id no packet of the protocol has: one of 16 bits.
constexpr uint16_t idUndocumented = 0x0123;
// A header claiming more than this is the host's mistake; the bytes are dropped.
constexpr uint32_t maxPacketData = 64 * 1024;
// Download packets of ExactSize: sequence number and these bytes fill four
// endpoint packets with the header.
constexpr size_t exactFileBytes = 4 * UsbReceiver::endpointBytes - UsbReceiver::headerBytes - 1;
// What a misframed header claims beyond what its packet carries.
constexpr uint32_t misframedExtra = 40;

uint32_t le32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void putLe32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

ReceiverConfig forWay(ReceiverConfig config, UsbSending way)
{
    if (way == UsbSending::ExactSize || way == UsbSending::ExactSizeNoZeroLength)
        config.fileBytesPerPacket = exactFileBytes;
    return config;
}

}  // namespace

const char* usbSendingName(UsbSending way)
{
    switch (way) {
    case UsbSending::Announced:
        return "announced";
    case UsbSending::AnnouncedEach:
        return "announced-each";
    case UsbSending::InterruptOnly:
        return "interrupt";
    case UsbSending::ExactSize:
        return "exact";
    case UsbSending::ExactSizeNoZeroLength:
        return "exact-no-zlp";
    case UsbSending::Split:
        return "split";
    }
    return "?";
}

const std::vector<UsbSending>& allUsbSendings()
{
    static const std::vector<UsbSending> all{
        UsbSending::Announced, UsbSending::AnnouncedEach,         UsbSending::InterruptOnly,
        UsbSending::ExactSize, UsbSending::ExactSizeNoZeroLength, UsbSending::Split};
    return all;
}

std::optional<UsbSending> usbSendingNamed(const std::string& name)
{
    for (const UsbSending way : allUsbSendings())
        if (name == usbSendingName(way))
            return way;
    return std::nullopt;
}

UsbReceiver::UsbReceiver(ReceiverConfig config, FaultPlan faults, UsbFaultPlan usbFaults, SimulatedReceiver::Log log,
                         UsbSending way)
    : unitId_(config.unitId), model_(forWay(std::move(config), way), std::move(faults), log), usbFaults_(usbFaults),
      way_(way), log_(std::move(log))
{
    if (usbFaults_.staleSession) {
        std::vector<uint8_t> stale(4);
        putLe32(stale.data(), unitId_ ^ 0x00FF00FFu);
        put(interrupt_, packetBytes(typeUsbLayer, idSessionStarted, stale), 0, true);
        log_("fault usb stale session started waits on the interrupt pipe");
    }
}

std::vector<uint8_t> UsbReceiver::packetBytes(uint8_t type, uint16_t id, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> bytes(headerBytes, 0);
    bytes[0] = type;
    bytes[4] = static_cast<uint8_t>(id);
    bytes[5] = static_cast<uint8_t>(id >> 8);
    putLe32(&bytes[8], static_cast<uint32_t>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

void UsbReceiver::put(Pipe& pipe, const std::vector<uint8_t>& bytes, uint64_t atMs, bool endWithShort)
{
    for (size_t at = 0; at < bytes.size(); at += endpointBytes) {
        const size_t n = std::min(endpointBytes, bytes.size() - at);
        pipe.push_back({atMs, std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                   bytes.begin() + static_cast<std::ptrdiff_t>(at + n))});
    }
    if (endWithShort && bytes.size() % endpointBytes == 0)
        pipe.push_back({atMs, {}});
}

std::optional<std::vector<uint8_t>> UsbReceiver::take(Pipe& pipe, size_t capacity, uint64_t nowMs)
{
    // A transfer ends at a short bus packet or when the host's buffer is
    // full; until then it waits, taking nothing.
    size_t filled = 0;
    size_t packets = 0;
    bool ends = false;
    for (const BusPacket& p : pipe) {
        if (p.atMs > nowMs)
            break;
        const size_t n = std::min(p.bytes.size(), capacity - filled);
        filled += n;
        ++packets;
        if (n < p.bytes.size() || filled == capacity || p.bytes.size() < endpointBytes) {
            ends = true;
            break;
        }
    }
    if (!ends)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < packets; ++i) {
        BusPacket& p = pipe.front();
        const size_t n = std::min(p.bytes.size(), capacity - bytes.size());
        bytes.insert(bytes.end(), p.bytes.begin(), p.bytes.begin() + static_cast<std::ptrdiff_t>(n));
        if (n < p.bytes.size()) {
            p.bytes.erase(p.bytes.begin(), p.bytes.begin() + static_cast<std::ptrdiff_t>(n));
            break;
        }
        pipe.pop_front();
    }
    return bytes;
}

void UsbReceiver::hostWrote(const uint8_t* bytes, size_t count, uint64_t nowMs)
{
    if (count == 0) {
        zeroLengthDue_ = false;
        pump(nowMs);
        return;
    }
    if (zeroLengthDue_) {
        ++missingZeroLengths_;
        log_("usb-rx no zero-length packet after a packet of whole endpoint packets");
    }
    zeroLengthDue_ = count % endpointBytes == 0;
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
        putLe32(unitId.data(), unitId_);
        // The session's reply comes on the interrupt pipe itself.
        put(interrupt_, packetBytes(typeUsbLayer, idSessionStarted, unitId), nowMs + usbFaults_.replyDelayMs, true);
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
    // once (a download), so take until nothing more is due: what came
    // together is one reply.
    std::vector<std::vector<uint8_t>> reply;
    for (;;) {
        const std::vector<Transmission> due = model_.takeDue(nowMs);
        if (due.empty())
            break;
        for (const Transmission& t : due) {
            for (const uint8_t b : t.bytes) {
                std::optional<wire::Frame> frame = decoder_.feed(b);
                if (!frame || !frame->good)
                    continue;
                wire::Packet& packet = frame->packet;
                if (packet.id == idAck || packet.id == idNak)
                    continue;
                const uint8_t id = packet.id;
                if (!straySent_ && usbFaults_.strayBeforeId == id) {
                    straySent_ = true;
                    log_("fault usb undocumented packet before " + std::to_string(id));
                    reply.push_back(packetBytes(typeApplication, idUndocumented, {0x01, 0x02}));
                }
                if (!shortSent_ && usbFaults_.shortPacketId == id) {
                    shortSent_ = true;
                    const size_t cut = std::min(usbFaults_.shortByBytes, packet.data.size());
                    packet.data.resize(packet.data.size() - cut);
                    log_("fault usb packet " + std::to_string(id) + " sent " + std::to_string(cut) + " bytes short");
                }
                reply.push_back(packetBytes(typeApplication, id, packet.data));
                const std::vector<uint8_t> ack = wire::encode({idAck, {id, 0x00}});
                model_.receive(ack.data(), ack.size(), 0, nowMs);
            }
        }
    }
    if (!reply.empty())
        sendReply(std::move(reply), std::max(nowMs + usbFaults_.replyDelayMs, frozenUntilMs_));
}

void UsbReceiver::announce(uint64_t atMs)
{
    const std::vector<uint8_t> available = packetBytes(typeUsbLayer, idDataAvailable, {});
    put(interrupt_, available, atMs, true);
    if (usbFaults_.doubledAnnouncements) {
        put(interrupt_, available, atMs, true);
        log_("fault usb announcement said twice");
    }
}

void UsbReceiver::sendReply(std::vector<std::vector<uint8_t>> packets, uint64_t atMs)
{
    ++replies_;
    if (usbFaults_.misframedReply == replies_) {
        std::vector<uint8_t>& first = packets.front();
        putLe32(&first[8], le32(&first[8]) + misframedExtra);
        log_("fault usb reply " + std::to_string(replies_) + " misframed");
    }
    if (usbFaults_.emptyAnnouncementFrom > 0 && replies_ >= usbFaults_.emptyAnnouncementFrom &&
        way_ != UsbSending::InterruptOnly) {
        // Announced, and nothing put on the bulk pipe for it.
        announce(atMs);
        log_("fault usb announcement with nothing behind it");
    }
    switch (way_) {
    case UsbSending::InterruptOnly:
        for (const std::vector<uint8_t>& p : packets)
            put(interrupt_, p, atMs, true);
        return;
    case UsbSending::AnnouncedEach:
        for (const std::vector<uint8_t>& p : packets) {
            announce(atMs);
            put(bulk_, p, atMs, true);
            bulk_.push_back({atMs, {}});
        }
        return;
    case UsbSending::Announced:
    case UsbSending::ExactSize:
    case UsbSending::ExactSizeNoZeroLength:
    case UsbSending::Split:
        announce(atMs);
        for (const std::vector<uint8_t>& p : packets) {
            if (way_ == UsbSending::Split && p.size() >= 2) {
                // The first part ends its transfer with a short bus packet.
                const size_t first = std::min(p.size() / 2, endpointBytes - 1);
                put(bulk_, std::vector<uint8_t>(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(first)), atMs,
                    false);
                put(bulk_, std::vector<uint8_t>(p.begin() + static_cast<std::ptrdiff_t>(first), p.end()), atMs, true);
            } else {
                put(bulk_, p, atMs, way_ != UsbSending::ExactSizeNoZeroLength);
            }
        }
        bulk_.push_back({atMs, {}});
        return;
    }
}

std::optional<std::vector<uint8_t>> UsbReceiver::takeInterrupt(uint64_t nowMs, size_t capacity)
{
    pump(nowMs);
    if (usbFaults_.interruptSilent)
        return std::nullopt;
    return take(interrupt_, capacity, nowMs);
}

std::optional<std::vector<uint8_t>> UsbReceiver::takeBulk(size_t capacity, uint64_t nowMs)
{
    pump(nowMs);
    return take(bulk_, capacity, nowMs);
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
    for (BusPacket& p : interrupt_)
        p.atMs = std::max(p.atMs, frozenUntilMs_);
    for (BusPacket& p : bulk_)
        p.atMs = std::max(p.atMs, frozenUntilMs_);
}

void UsbReceiver::hostGone()
{
    model_.hostGone();
    decoder_.reset();
    hostBytes_.clear();
    interrupt_.clear();
    bulk_.clear();
    zeroLengthDue_ = false;
}
