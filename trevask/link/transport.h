#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// What carries application packets between the host and one receiver: the
// serial link (Garmin's framing, DLE stuffing, checksums, acknowledgements,
// line speeds) or USB (Garmin's USB packets: no framing, no acknowledgements,
// no speeds). ReceiverLink and the jobs above it speak only packets through
// this, so every job runs unchanged over either.
//
// Time: every wait ends at a deadline on the link's Clock, in its
// milliseconds (Clock::milliseconds()). Nothing here prints but the verbose
// trace and what a transport says when it ends the run (a short write, a
// receiver unplugged).
//
// Raises: InterruptedError when Ctrl-C or SIGTERM came during a wait;
// TrevaskError for a line too garbled to go on ("Too Many NAKS in reading
// from GPS, aborting"); ShortWriteError, after "Wrong number of bytes
// written!", when a packet could not be written whole; a transport that
// loses its receiver (unplugged) raises a TrevaskError after saying so.

// One application packet as it came from the receiver. `data` holds the
// packet's data bytes (up to 255 over serial, a few KB over USB), followed by
// zeros up to at least minimumDataBytes, so a reader of fixed offsets never
// reads past it; `size` is the number of data bytes the packet declared (the
// serial size byte, the USB data size).
struct TransportPacket {
    static constexpr size_t minimumDataBytes = 256;

    uint16_t id = 0;
    size_t size = 0;
    std::vector<uint8_t> data;
};

// How a packet sent fared.
enum class Delivery {
    // Taken: acknowledged (serial), or written whole (USB, which has no
    // acknowledgements).
    Accepted,
    // Refused by the receiver (a negative acknowledgement).
    Refused,
    // Another packet of the receiver's came instead of an acknowledgement
    // (serial only). It is kept: the next receive hands it out.
    Answered,
    // Nothing answered, even after the sends `SendRule` allows.
    NoAnswer,
};

// How long a send waits for its acknowledgement and how often it asks
// again. Only a transport with acknowledgements (serial) uses it.
struct SendRule {
    // A send is taken as unanswered after more than this many whole seconds
    // without a byte from the receiver.
    int ackTimeoutSeconds = 3;
    // Sends in all, the first included. Before each further send the line
    // has been quiet for the guard time, so a late reply to the send before
    // is taken off the line there and never read as the answer to the next.
    int sends = 4;
};

// The local end of a line whose speed can change (serial only): the two
// steps of a local speed change, each of which can fail on its own. USB has
// none: the handshake skips its speed negotiation there.
class LinkSpeedControl {
public:
    virtual ~LinkSpeedControl() = default;
    // The local line speed in bits per second.
    virtual uint32_t speed() const = 0;
    // Re-reads the settings of the port from its driver.
    virtual bool readSettings() = 0;
    // Writes them back with `bitsPerSecond`, or unchanged when it is 0.
    virtual bool writeSettings(uint32_t bitsPerSecond) = 0;
};

class Transport {
public:
    virtual ~Transport() = default;

    // Sends one application packet. `packet` is in the serial link's unframed
    // form: id, size byte, data; `count` bytes in all (the size byte goes out
    // as given over serial, even where it miscounts; a USB transport takes
    // packet[0] as the id and the count - 2 bytes after the size byte as the
    // data). `label` names it for the verbose trace.
    // Serial: frames and writes it, then waits for its acknowledgement by
    // `rule`: a reply is matched only to this send; after a wait runs out,
    // nothing goes out until the line has been quiet for the guard time,
    // then the same packet goes out again. USB: writes it; Accepted.
    virtual Delivery send(const uint8_t* packet, size_t count, std::string_view label, const SendRule& rule) = 0;
    // How often the last send wrote its packet.
    virtual int lastSends() const = 0;
    // A packet the last send took while it waited for its verdict (the
    // verdict itself, a text, a reply that came instead, a late reply to an
    // earlier send), oldest first, without waiting; nothing once all are
    // handed out. The caller takes them all right after each send, so every
    // packet the receiver sent is seen once, in order.
    virtual std::optional<TransportPacket> takeHeld() { return std::nullopt; }

    // The next packet from the receiver, waiting until `deadlineMs` at most:
    // nothing when none came by then. Serial: every packet taken is
    // acknowledged (a negative acknowledgement for a garbled frame), and
    // acknowledgements are handed out like any packet.
    virtual std::optional<TransportPacket> receive(uint64_t deadlineMs) = 0;

    // Waits until the receiver has started sending something (bytes on the
    // serial line, a packet announced over USB) or `deadlineMs` passed; takes
    // nothing. For waits on a receiver busy with a task of its own (an
    // erase, storing the maps) that end the moment it speaks.
    virtual bool waitForData(uint64_t deadlineMs) = 0;

    // Takes and drops whatever arrives until nothing has come for `quietMs`
    // (a guard time the caller chooses, see ReceiverLink), or until
    // `deadlineMs` when packets keep coming. Serial: what is taken is
    // acknowledged as any packet is.
    virtual void drain(uint32_t quietMs, uint64_t deadlineMs) = 0;

    // The local line speed control, or null where there is none (USB).
    virtual LinkSpeedControl* speedControl() { return nullptr; }

    // Print the label of every packet sent and every acknowledgement
    // received (-v).
    virtual void setVerbose(bool verbose) = 0;

    // Ends the session; harmless when it is over. Nothing is sent after it.
    virtual void close() = 0;
};

// Notes for an implementation:
// - A send that waits for a verdict takes only what arrived after its own
//   write; every packet it takes is held for takeHeld (Answered when one
//   other than an acknowledgement came first).
// - Burn and erase replies come late by design: their callers pass a
//   SendRule with a long time-out and one send, or wait with waitForData.
// - Over USB a packet too long for the caller's buffer does not exist: data
//   is handed out whole, however long.
