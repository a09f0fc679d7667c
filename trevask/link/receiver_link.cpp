#include "trevask/link/receiver_link.h"

#include <algorithm>

#include "trevask/core/errors.h"
#include "trevask/core/interrupt.h"
#include "trevask/core/little_endian.h"
#include "trevask/core/shown_text.h"
#include "trevask/link/speed_snapping.h"

namespace {

// The speed request of the clean-up after an interruption or a failure: two
// sends, two seconds of silence each.
constexpr SendRule cleanUpRule{2, 2};
// The brief clean-up's request goes out once; its acknowledgement and reply
// are awaited up to the clean-up's end, not the send's.
constexpr SendRule briefCleanUpRule{0, 1};
// What is on its way when the signal came is taken off the line for this
// long at most: a receiver in the middle of a file keeps sending.
constexpr uint32_t briefDrainMs = 300;

bool isReply(uint16_t id)
{
    return id != packet_id::ack && id != packet_id::nak && id != packet_id::nakOld && id != packet_id::deviceText;
}

}  // namespace

ReceiverLink::ReceiverLink(TransportOpener& opener, Console& console, Clock& clock)
    : opener_(opener), handshake_(*this, console, clock), console_(console), clock_(clock)
{
}

ReceiverLink::ReceiverLink(SerialDeviceOpener& serialPorts, Console& console, Clock& clock)
    : ownOpener_(std::make_unique<SerialTransportOpener>(serialPorts, console, clock)), opener_(*ownOpener_),
      handshake_(*this, console, clock), console_(console), clock_(clock)
{
}

bool ReceiverLink::open(const std::string& name)
{
    close();
    transport_ = opener_.open(name, lastOpenError_);
    if (transport_)
        transport_->setVerbose(verbose_);
    return transport_ != nullptr;
}

void ReceiverLink::close()
{
    if (!transport_)
        return;
    transport_->close();
    transport_.reset();
}

void ReceiverLink::setVerbose(bool verbose)
{
    verbose_ = verbose;
    if (transport_)
        transport_->setVerbose(verbose);
}

uint32_t ReceiverLink::speed() const
{
    LinkSpeedControl* control = transport_ ? transport_->speedControl() : nullptr;
    return control ? control->speed() : 0;
}

bool ReceiverLink::changesSpeed() const
{
    return transport_ && transport_->speedControl() != nullptr;
}

bool ReceiverLink::readSettings()
{
    LinkSpeedControl* control = transport_ ? transport_->speedControl() : nullptr;
    return control && control->readSettings();
}

bool ReceiverLink::writeSettings(uint32_t bitsPerSecond)
{
    LinkSpeedControl* control = transport_ ? transport_->speedControl() : nullptr;
    return control && control->writeSettings(bitsPerSecond);
}

ReceivedPacket ReceiverLink::note(TransportPacket&& packet)
{
    Kept& entry = kept_[packet.id];
    entry.number = ++packetsTaken_;
    ++entry.count;
    if (isReply(packet.id)) {
        lastReplyNumber_ = packetsTaken_;
        lastReplyId_ = packet.id;
    }
    if (packet.data.size() < TransportPacket::minimumDataBytes)
        packet.data.resize(TransportPacket::minimumDataBytes, 0);
    auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(packet.data));
    entry.packet = ReceivedPacket{packet.id, packet.size, bytes->data(), bytes};
    // Texts are the receiver's own words to the user; in a transfer they
    // would cut into the progress line. Behind a prefix of ours, so no line
    // of the output ever begins with a receiver's text (Kelvane reads the
    // listing of -d from a line of its own).
    if (packet.id == packet_id::deviceText && receiveMode_ == ReceiveMode::Normal) {
        // The size counts six bytes that are not part of the text.
        const size_t length = std::min(packet.size > 6 ? packet.size - 6 : 0, bytes->size());
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), length);
        console_.line(text.empty() ? std::string() : deviceTextPrefix + shownText(text));
    }
    return entry.packet;
}

void ReceiverLink::noteHeld()
{
    while (std::optional<TransportPacket> held = transport_->takeHeld())
        note(std::move(*held));
}

ReceivedPacket ReceiverLink::kept(uint16_t id) const
{
    const auto found = kept_.find(id);
    if (found != kept_.end())
        return found->second.packet;
    static const auto zeros = std::make_shared<const std::vector<uint8_t>>(TransportPacket::minimumDataBytes, 0);
    return ReceivedPacket{id, 0, zeros->data(), zeros};
}

uint64_t ReceiverLink::lastNumberOf(uint16_t id) const
{
    const auto found = kept_.find(id);
    return found == kept_.end() ? 0 : found->second.number;
}

uint64_t ReceiverLink::countOf(uint16_t id) const
{
    const auto found = kept_.find(id);
    return found == kept_.end() ? 0 : found->second.count;
}

uint64_t ReceiverLink::deadlineIn(int timeoutSeconds) const
{
    return clock_.milliseconds() + static_cast<uint64_t>(std::max(timeoutSeconds, 0)) * 1000;
}

Delivery ReceiverLink::request(const uint8_t* bytes, size_t count, std::string_view label, const SendRule& rule)
{
    int sends = 0;
    bool afterSilence = false;
    Delivery delivery = Delivery::Refused;
    for (int tries = 1; tries <= std::max(rule.sends, 1) && delivery == Delivery::Refused; ++tries) {
        delivery = deliver(bytes, count, label, rule);
        sends += lastSends_;
        afterSilence = afterSilence || lastSentAfterSilence_;
    }
    lastSends_ = sends;
    lastSentAfterSilence_ = afterSilence;
    return delivery;
}

Delivery ReceiverLink::deliver(const uint8_t* bytes, size_t count, std::string_view label, const SendRule& rule)
{
    lastSends_ = 0;
    lastSentAfterSilence_ = false;
    // Nothing open takes no bytes: as a port that wrote none of them.
    if (!transport_) {
        console_.line("Wrong number of bytes written!");
        throw ShortWriteError();
    }
    const Delivery delivery = transport_->send(bytes, count, label, rule);
    lastSends_ = transport_->lastSends();
    // The transport sends again only after a wait ran out.
    lastSentAfterSilence_ = lastSends_ > 1;
    noteHeld();
    return delivery;
}

std::optional<ReceivedPacket> ReceiverLink::next(int timeoutSeconds)
{
    if (!transport_)
        return std::nullopt;
    std::optional<TransportPacket> packet = transport_->receive(deadlineIn(timeoutSeconds));
    if (!packet)
        return std::nullopt;
    return note(std::move(*packet));
}

std::optional<ReceivedPacket> ReceiverLink::awaitReply(PacketMark since, std::optional<uint16_t> id,
                                                       int timeoutSeconds)
{
    if (id)
        return awaitEither(since, *id, *id, timeoutSeconds);
    const uint64_t deadline = deadlineIn(timeoutSeconds);
    while (lastReplyNumber_ <= since) {
        if (!takeBy(deadline))
            return std::nullopt;
    }
    return kept(lastReplyId_);
}

std::optional<ReceivedPacket> ReceiverLink::awaitEither(PacketMark since, uint16_t first, uint16_t second,
                                                        int timeoutSeconds)
{
    const uint64_t deadline = deadlineIn(timeoutSeconds);
    for (;;) {
        // The later of the two when both came: the reply that stands.
        const uint64_t firstAt = lastNumberOf(first);
        const uint64_t secondAt = lastNumberOf(second);
        if (std::max(firstAt, secondAt) > since)
            return kept(firstAt >= secondAt ? first : second);
        if (!takeBy(deadline))
            return std::nullopt;
    }
}

bool ReceiverLink::takeBy(uint64_t deadlineMs)
{
    if (!transport_ || clock_.milliseconds() > deadlineMs)
        return false;
    std::optional<TransportPacket> packet = transport_->receive(deadlineMs);
    if (!packet)
        return false;
    note(std::move(*packet));
    return true;
}

void ReceiverLink::drain(int timeoutSeconds)
{
    const uint64_t deadline = deadlineIn(timeoutSeconds);
    for (;;) {
        const uint64_t now = clock_.milliseconds();
        if (!transport_ || now >= deadline)
            return;
        const uint64_t quietEnd = std::min<uint64_t>(deadline, now + quietGuardMs());
        if (!transport_->waitForData(quietEnd))
            return;
        if (std::optional<TransportPacket> packet = transport_->receive(deadline))
            note(std::move(*packet));
    }
}

bool ReceiverLink::awaitBytes(int intervals, uint32_t intervalMs, const std::function<void(int)>& onInterval)
{
    const uint64_t start = clock_.milliseconds();
    for (int interval = 1; interval <= intervals; ++interval) {
        // Each interval ends at its own mark from the start, so a wait that
        // returns early (a signal, a spurious wake-up) does not shorten it.
        const uint64_t end = start + static_cast<uint64_t>(interval) * intervalMs;
        const bool arrived = transport_ && transport_->waitForData(end);
        if (!transport_)
            clock_.waitMilliseconds(static_cast<uint32_t>(end - std::min(end, clock_.milliseconds())));
        throwIfInterrupted();
        if (onInterval)
            onInterval(interval);
        if (arrived)
            return true;
    }
    return false;
}

void ReceiverLink::returnToStartSpeed()
{
    ReceiveModeScope normal(*this, ReceiveMode::Normal);
    if (!changesSpeed())
        return;
    // A speed request answered but not yet followed by the port (Ctrl-C
    // between the two) leaves the receiver at the asked speed while the
    // port is still at 9600: it is asked back at the speed it took.
    const uint32_t asked = handshake_.speedAskedFor();
    if (speed() == 9600 && (asked == 0 || asked == 9600))
        return;
    try {
        // Replies still on their way (an acknowledgement, a data packet)
        // would be taken for the answers to the speed request.
        drain(1);
        if (speed() == 9600 && standardSpeedFor(asked) && readSettings())
            writeSettings(*standardSpeedFor(asked));
        // Briefly: a receiver that did not take the request does not hear
        // this one either, and Ctrl-C should not wait for its time-outs.
        handshake_.requestLinkSpeed(9600, cleanUpRule);
    } catch (...) {
        // The receiver is gone or confused; it falls back to 9600 on its own
        // when it gets no polls.
    }
    // Whatever the receiver did, the port ends where every run starts.
    if (changesSpeed() && speed() != 9600 && readSettings())
        writeSettings(9600);
}

void ReceiverLink::returnToStartSpeedBriefly()
{
    ReceiveModeScope normal(*this, ReceiveMode::Normal);
    if (!changesSpeed())
        return;
    const uint32_t asked = handshake_.speedAskedFor();
    if (speed() == 9600 && (asked == 0 || asked == 9600))
        return;
    const uint64_t start = clock_.milliseconds();
    const uint64_t end = start + briefCleanUpMs;
    bool answered = false;
    try {
        if (transport_)
            transport_->drain(quietGuardMs(), std::min<uint64_t>(end, clock_.milliseconds() + briefDrainMs));
        // Answered but not yet followed by the port: the receiver is asked
        // at the speed it took (see returnToStartSpeed).
        if (speed() == 9600 && standardSpeedFor(asked) && readSettings())
            writeSettings(*standardSpeedFor(asked));
        uint8_t request[6] = {0x30, 0x04};
        writeU32(request + 2, 9600);
        const PacketMark sent = mark();
        deliver(request, sizeof request, "setboud", briefCleanUpRule);
        while (lastNumberOf(packet_id::speedReply) <= sent && takeBy(end)) {
        }
        // The receiver switches once its reply is out; the port follows
        // after the same pause as in a speed change.
        answered = lastNumberOf(packet_id::speedReply) > sent;
        if (answered)
            clock_.waitMilliseconds(DeviceHandshake::speedSwitchPauseMs);
    } catch (...) {
        // A receiver gone or a port that fails: the port is still put back.
    }
    if (changesSpeed() && speed() != 9600 && readSettings())
        writeSettings(9600);
    // A poll confirms the speed to the receiver, as after any speed change,
    // where the time left holds its wait (at most a second).
    if (answered && speed() == 9600 && clock_.milliseconds() - start + 1000 <= briefCleanUpMs) {
        try {
            const uint8_t poll[4] = {0x0A, 0x02, 0x3A, 0x00};
            deliver(poll, sizeof poll, "Polling", briefCleanUpRule);
        } catch (...) {
        }
    }
}

ReceiveModeScope::ReceiveModeScope(ReceiverLink& link, ReceiveMode mode) : link_(link), previous_(link.receiveMode())
{
    link_.setReceiveMode(mode);
}

ReceiveModeScope::~ReceiveModeScope()
{
    end();
}

void ReceiveModeScope::end()
{
    if (ended_)
        return;
    ended_ = true;
    link_.setReceiveMode(previous_);
}

bool ReceiveModeScope::endAt9600()
{
    end();
    return link_.handshake().requestLinkSpeed(9600);
}
