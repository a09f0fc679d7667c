#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "trevask/core/receive_mode.h"
#include "trevask/link/packet_link.h"
#include "trevask/link/transport.h"

// A point in the stream of packets received, to ask later what came after
// it. Each send gives the point it was made at.
using PacketMark = uint64_t;

// What a request-and-reply step needs of the line to a receiver: packets
// out, the replies it expects awaited, the line cleared, and the local port's
// speed changed to follow the receiver. ReceiverLink is the real one; a test
// may put a fake in its place. The contracts are ReceiverLink's.
class PacketExchange {
public:
    virtual ~PacketExchange() = default;

    // Frames and writes one packet (PacketLink::sendPacket).
    virtual PacketMark send(const uint8_t* bytes, size_t count, std::string_view label) = 0;
    PacketMark send(std::initializer_list<uint8_t> bytes, std::string_view label)
    {
        return send(bytes.begin(), bytes.size(), label);
    }
    // Sends a packet and waits for its verdict (ReceiverLink::deliver).
    virtual Delivery deliver(const uint8_t* bytes, size_t count, std::string_view label, const SendRule& rule) = 0;
    Delivery deliver(std::initializer_list<uint8_t> bytes, std::string_view label, const SendRule& rule)
    {
        return deliver(bytes.begin(), bytes.size(), label, rule);
    }
    // deliver, and as long as the receiver refuses the packet (a frame it
    // could not read), deliver again, `rule.sends` deliveries at most.
    virtual Delivery request(const uint8_t* bytes, size_t count, std::string_view label, const SendRule& rule) = 0;
    Delivery request(std::initializer_list<uint8_t> bytes, std::string_view label, const SendRule& rule)
    {
        return request(bytes.begin(), bytes.size(), label, rule);
    }
    // The point reached in the stream of packets received.
    virtual PacketMark mark() const = 0;
    // Takes one good packet (PacketLink::receivePacket).
    virtual bool receive(bool allowResend, int timeoutSeconds) = 0;
    // True when a packet with `id` came after `since`, taking packets until
    // it does, for at most `timeoutSeconds`.
    virtual bool await(PacketMark since, uint8_t id, bool allowResend, int timeoutSeconds) = 0;
    // Takes packets as long as they come; ends once the line is quiet.
    virtual void drain(bool allowResend, int timeoutSeconds) = 0;

    // The verdict on the last packet sent.
    virtual AckState ackState() const = 0;
    virtual void setAckState(AckState state) = 0;
    // How incoming packets are read.
    virtual ReceiveMode receiveMode() const = 0;
    virtual void setReceiveMode(ReceiveMode mode) = 0;

    // The two steps of a local speed change (SerialPort::readSettings and
    // writeSettings), and closing the port when the second one failed.
    virtual bool readSettings() = 0;
    virtual bool writeSettings(uint32_t bitsPerSecond) = 0;
    virtual void close() = 0;
};
