/*
 * Sends packets over a SerialPort and waits for the receiver's verdict, and hands out incoming
 * packets, both through the packet layer packets_. Every packet taken while waiting for a verdict,
 * the verdict included, is queued in held_. receive and waitForData serve that queue before
 * looking at the line. send repeats a packet up to rule.sends times, clearing the line between
 * attempts, and drain reads and discards packets until the line stays quiet.
 */
#include "trevask/link/serial_transport.h"

#include <algorithm>

#include "trevask/core/interrupt.h"

namespace {

// The step of a wait on a line that will not block.
constexpr uint32_t idlePollMs = 5;

}  // namespace

SerialTransport::SerialTransport(SerialDeviceOpener& opener, Console& console, Clock& clock)
    : port_(opener), packets_(port_, console, clock), clock_(clock)
{}

std::optional<TransportPacket> SerialTransport::take(int timeoutSeconds)
{
    if (!packets_.receivePacket(false, timeoutSeconds))
        return std::nullopt;
    const ReceivedFrame frame = packets_.lastPacket();
    TransportPacket packet;
    packet.id = frame.id;
    packet.size = frame.size;
    // The data is zero-filled to minimumDataBytes first, so bytes past the frame's size read as 0.
    packet.data.assign(TransportPacket::minimumDataBytes, 0);
    std::copy_n(frame.data, frame.size, packet.data.begin());
    return packet;
}

std::optional<TransportPacket> SerialTransport::takeHeld()
{
    if (held_.empty())
        return std::nullopt;
    TransportPacket packet = std::move(held_.front());
    held_.pop_front();
    return packet;
}

Delivery SerialTransport::send(const uint8_t* packet, size_t count, std::string_view label, const SendRule& rule)
{
    for (int sends = 1;; ++sends) {
        // Only the first send carries the caller's label; repeats are labelled Re-send.
        lastSends_ = sends;
        packets_.sendPacket(packet, count, sends == 1 ? label : std::string_view("Re-send"));
        std::optional<uint16_t> verdict;
        while (!verdict) {
            std::optional<TransportPacket> taken = take(rule.ackTimeoutSeconds);
            if (!taken)
                break;
            // A text from the receiver is shown and answers nothing; an
            // acknowledgement of another packet is a late one for an
            // earlier request.
            const bool othersAck =
                taken->id == packet_id::ack && taken->size > 0 && count > 0 && taken->data[0] != packet[0];
            if (taken->id != packet_id::deviceText && !othersAck)
                verdict = taken->id;
            held_.push_back(std::move(*taken));
        }
        if (verdict) {
            // After a re-send, answers to the earlier copies may still be on their way; clearLine
            // collects them into held_ before the verdict is returned.
            if (sends > 1)
                clearLine(rule.ackTimeoutSeconds);
            switch (*verdict) {
            case packet_id::ack:
                return Delivery::Accepted;
            case packet_id::nak:
            case packet_id::nakOld:
                return Delivery::Refused;
            default:
                return Delivery::Answered;
            }
        }
        // rule.sends is the total number of sends. With 1 there is no repeat, and a value below 1
        // still gives one send.
        if (sends >= rule.sends)
            return Delivery::NoAnswer;
        clearLine(rule.ackTimeoutSeconds);
    }
}

void SerialTransport::clearLine(int timeoutSeconds)
{
    const uint64_t start = clock_.milliseconds();
    // A negative time-out counts as 0, so the loop ends at once; 2 seconds gives a limit of 2000
    // ms.
    const uint64_t limit = static_cast<uint64_t>(std::max(timeoutSeconds, 0)) * 1000;
    for (;;) {
        const uint64_t spent = clock_.milliseconds() - start;
        if (spent >= limit)
            return;
        // Each wait is the quiet guard for the current speed, cut to the time left. A line that
        // stays silent that long ends the clearing early.
        const auto quiet = static_cast<uint32_t>(std::min<uint64_t>(quietLineGuardMs(port_.speed()), limit - spent));
        if (!port_.waitForBytes(clock_, quiet))
            return;
        if (std::optional<TransportPacket> taken = take(timeoutSeconds))
            held_.push_back(std::move(*taken));
    }
}

std::optional<TransportPacket> SerialTransport::receive(uint64_t deadlineMs)
{
    if (std::optional<TransportPacket> held = takeHeld())
        return held;
    if (!waitForData(deadlineMs))
        return std::nullopt;
    // A frame that has begun gets whole seconds of its own to end: every
    // byte restarts its time-out.
    const uint64_t now = clock_.milliseconds();
    // Example: 2500 ms to the deadline gives take 2 seconds, while 400 ms or a deadline already
    // passed still gives 1.
    return take(static_cast<int>(std::max<uint64_t>((deadlineMs > now ? deadlineMs - now : 0) / 1000, 1)));
}

bool SerialTransport::waitForData(uint64_t deadlineMs)
{
    if (!held_.empty())
        return true;
    for (;;) {
        // A non-zero refill means bytes are buffered for the packet layer to take.
        if (port_.refillReadBuffer() != 0)
            return true;
        const uint64_t now = clock_.milliseconds();
        if (now >= deadlineMs)
            return false;
        const auto wait = static_cast<uint32_t>(std::min<uint64_t>(deadlineMs - now, UINT32_MAX));
        const bool arrived = port_.waitForBytes(clock_, wait);
        // Checked after every wait, so an interrupt can end the loop between waits instead of only
        // at the deadline.
        throwIfInterrupted();
        if (arrived)
            return true;
        // A line that reports an event at once without bytes (a hung-up
        // terminal) would otherwise be polled in a tight loop.
        if (clock_.milliseconds() == now)
            clock_.waitMilliseconds(std::min<uint32_t>(wait, idlePollMs));
    }
}

void SerialTransport::drain(uint32_t quietMs, uint64_t deadlineMs)
{
    for (;;) {
        const uint64_t now = clock_.milliseconds();
        if (now >= deadlineMs)
            return;
        // Each round waits at most quietMs, capped at the deadline. Draining ends when nothing
        // comes in that long. Held packets count as data, so they are discarded too.
        if (!waitForData(std::min(deadlineMs, now + quietMs)))
            return;
        // The packet is dropped; only the emptying of the line matters.
        receive(deadlineMs);
    }
}
