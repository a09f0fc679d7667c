#include "trevask/link/receiver_link.h"

#include <algorithm>

#include "trevask/core/interrupt.h"
#include "trevask/link/speed_snapping.h"

namespace {

// The speed request of the clean-up after an interruption or a failure: two
// sends, two seconds of silence each.
constexpr SendRule cleanUpRule{2, 2};

}  // namespace

ReceiverLink::ReceiverLink(SerialDeviceOpener& opener, Console& console, Clock& clock)
    : serial_(opener, console, clock), port_(serial_.port()), packets_(serial_.packets()),
      handshake_(*this, console, clock), console_(console), clock_(clock)
{
}

bool ReceiverLink::open(const std::string& name)
{
    return serial_.open(name);
}

void ReceiverLink::close()
{
    port_.close();
}

PacketMark ReceiverLink::send(const uint8_t* bytes, size_t count, std::string_view label)
{
    const PacketMark sentAt = packets_.packetsTaken();
    packets_.sendPacket(bytes, count, label);
    return sentAt;
}

Delivery ReceiverLink::request(const uint8_t* bytes, size_t count, std::string_view label, const SendRule& rule)
{
    int sends = 0;
    Delivery delivery = Delivery::Refused;
    for (int tries = 1; tries <= std::max(rule.sends, 1) && delivery == Delivery::Refused; ++tries) {
        delivery = deliver(bytes, count, label, rule);
        sends += lastSends_;
    }
    lastSends_ = sends;
    return delivery;
}

Delivery ReceiverLink::deliver(const uint8_t* bytes, size_t count, std::string_view label, const SendRule& rule)
{
    const Delivery delivery = serial_.send(bytes, count, label, rule);
    lastSends_ = serial_.lastSends();
    return delivery;
}

std::optional<ReceivedPacket> ReceiverLink::awaitReply(PacketMark since, std::optional<uint8_t> id, int timeoutSeconds)
{
    if (id) {
        if (!await(since, *id, false, timeoutSeconds))
            return std::nullopt;
        return packets_.lastPacketWithId(*id);
    }
    const uint64_t start = clock_.milliseconds();
    const uint64_t limit = static_cast<uint64_t>(std::max(timeoutSeconds, 0)) * 1000;
    while (packets_.lastReplyNumber() <= since) {
        if (clock_.milliseconds() - start > limit || !receive(false, timeoutSeconds))
            return std::nullopt;
    }
    return packets_.lastPacketWithId(packets_.lastReplyId());
}

bool ReceiverLink::await(PacketMark since, uint8_t id, bool allowResend, int timeoutSeconds)
{
    return awaitEither(since, id, id, allowResend, timeoutSeconds).has_value();
}

std::optional<uint8_t> ReceiverLink::awaitEither(PacketMark since, uint8_t first, uint8_t second, bool allowResend,
                                                 int timeoutSeconds)
{
    const uint64_t start = clock_.milliseconds();
    const uint64_t limit = static_cast<uint64_t>(std::max(timeoutSeconds, 0)) * 1000;
    for (;;) {
        // The later of the two when both came: the reply that stands.
        const uint64_t firstAt = packets_.lastNumberOf(first);
        const uint64_t secondAt = packets_.lastNumberOf(second);
        if (std::max(firstAt, secondAt) > since)
            return firstAt >= secondAt ? first : second;
        if (clock_.milliseconds() - start > limit)
            return std::nullopt;
        if (!receive(allowResend, timeoutSeconds))
            return std::nullopt;
    }
}

void ReceiverLink::drain(bool allowResend, int timeoutSeconds)
{
    const uint64_t start = clock_.milliseconds();
    const uint64_t limit = static_cast<uint64_t>(std::max(timeoutSeconds, 0)) * 1000;
    for (;;) {
        const uint64_t spent = clock_.milliseconds() - start;
        if (spent >= limit)
            return;
        const auto quiet = static_cast<uint32_t>(std::min<uint64_t>(quietGuardMs(), limit - spent));
        if (!port_.waitForBytes(clock_, quiet))
            return;
        receive(allowResend, timeoutSeconds);
    }
}

bool ReceiverLink::awaitBytes(int intervals, uint32_t intervalMs, const std::function<void(int)>& onInterval)
{
    const uint64_t start = clock_.milliseconds();
    for (int interval = 1; interval <= intervals; ++interval) {
        // Each interval ends at its own mark from the start, so a wait that
        // returns early (a signal, a spurious wake-up) does not shorten it.
        const uint64_t end = start + static_cast<uint64_t>(interval) * intervalMs;
        const bool arrived = serial_.waitForData(end);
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
    if (!port_.isOpen())
        return;
    // A speed request answered but not yet followed by the port (Ctrl-C
    // between the two) leaves the receiver at the asked speed while the
    // port is still at 9600: it is asked back at the speed it took.
    const uint32_t asked = handshake_.speedAskedFor();
    if (port_.speed() == 9600 && (asked == 0 || asked == 9600))
        return;
    try {
        // Replies still on their way (an acknowledgement, a data packet)
        // would be taken for the answers to the speed request.
        drain(false, 1);
        if (port_.speed() == 9600 && standardSpeedFor(asked) && port_.readSettings())
            port_.writeSettings(*standardSpeedFor(asked));
        // Briefly: a receiver that did not take the request does not hear
        // this one either, and Ctrl-C should not wait for its time-outs.
        handshake_.requestLinkSpeed(9600, cleanUpRule);
    } catch (...) {
        // The receiver is gone or confused; it falls back to 9600 on its own
        // when it gets no polls.
    }
    // Whatever the receiver did, the port ends where every run starts.
    if (port_.isOpen() && port_.speed() != 9600 && port_.readSettings())
        port_.writeSettings(9600);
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

void ReceiveModeScope::endAt9600()
{
    end();
    link_.handshake().requestLinkSpeed(9600);
}
