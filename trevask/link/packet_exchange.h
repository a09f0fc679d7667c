#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "trevask/core/receive_mode.h"
#include "trevask/link/transport.h"

// A point in the stream of packets received, to ask later what came after
// it.
using PacketMark = uint64_t;

// One packet from the receiver, as data for the step that awaited it. `size`
// is the size the packet declared (the serial size byte, the USB data size);
// `data` points at its data bytes, followed by zeros up to at least
// TransportPacket::minimumDataBytes, so a reader of fixed offsets never reads
// past them. A copy keeps the bytes alive (`bytes` owns them).
struct ReceivedPacket {
    uint16_t id = 0;
    size_t size = 0;
    const uint8_t* data = nullptr;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
};

// What a request-and-reply step needs of the line to a receiver: a packet
// sent with its verdict, the reply it expects awaited by id and handed back
// as data for the step to read, the line cleared, and the serial port's
// local speed and settings. ReceiverLink is the real one; a test may put a
// fake in its place. The contracts are ReceiverLink's.
class PacketExchange {
public:
    virtual ~PacketExchange() = default;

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
    // The last packet with `id` taken after `since` (with no id: the last
    // reply of any kind, an acknowledgement or a text from the receiver
    // aside), taking packets until one has come, for at most
    // `timeoutSeconds` of silence; nothing when none came. The packet is data
    // for the caller to read; nothing else reads it.
    virtual std::optional<ReceivedPacket> awaitReply(PacketMark since, std::optional<uint16_t> id,
                                                     int timeoutSeconds) = 0;
    // Takes packets as long as they come, for at most `timeoutSeconds`;
    // ends once the line is quiet.
    virtual void drain(int timeoutSeconds) = 0;

    // How incoming packets are read.
    virtual ReceiveMode receiveMode() const = 0;
    virtual void setReceiveMode(ReceiveMode mode) = 0;

    // Whether the line has a local speed that follows the receiver's (the
    // serial line). Without one (USB) there is no speed to negotiate.
    virtual bool changesSpeed() const = 0;
    // Serial only: the two steps of a local speed change
    // (SerialPort::readSettings and writeSettings), and closing the line
    // when the second one failed.
    virtual bool readSettings() = 0;
    virtual bool writeSettings(uint32_t bitsPerSecond) = 0;
    virtual void close() = 0;
};
