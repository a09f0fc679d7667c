#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "trevask/core/clock.h"
#include "trevask/core/console.h"
#include "trevask/core/receive_mode.h"
#include "trevask/link/packet_exchange.h"
#include "trevask/link/packet_link.h"

// What the receiver told about itself during the run.
struct DeviceReport {
    static constexpr size_t maxDescriptionChars = 119;
    static constexpr int16_t regionUnknown = -1;

    // The receiver's own bytes, its blanks at either end aside: shown only
    // through shownText (trevask/core/shown_text.h).
    std::string description;
    // The capabilities list an A900 entry: the receiver takes maps.
    bool mapUploadCapable = false;
    int16_t memoryRegion = regionUnknown;
    uint16_t maxMaps = 0;
    uint32_t availableMemory = 0;
    // The first one is the speed the receiver proposes. A receiver that sends
    // no list keeps the link at 9600.
    std::array<uint32_t, 10> offeredSpeeds{9600};
};

// Identification, memory parameters and link speed. Each request sends its
// packet, awaits the reply it expects by id for its own time-out and reads
// it itself (PacketExchange::awaitReply); nothing is called back from inside
// a receive. Replies are read in Normal mode, whatever mode the line was in.
class DeviceHandshake {
public:
    // The pause between the receiver's speed reply and the switch of the
    // local port: the receiver changes its own speed only after its reply and
    // our acknowledgement of it have left the wire, and the polls that follow
    // at the new speed must not reach it before it has.
    static constexpr uint32_t speedSwitchPauseMs = 100;
    // The pause the exchange has always had between the acknowledgement of
    // the speeds request and the list. The wait for the list does not depend
    // on it (it waits for the list for its own time-out); it is kept so that
    // what a receiver sees, and when, stays as it was, at a tenth of a second
    // once per run.
    static constexpr uint32_t speedListPauseMs = 100;

    // `line` usually owns this handshake; nothing of it is used before the
    // line is built.
    DeviceHandshake(PacketExchange& line, Console& console, Clock& clock);

    // True when the receiver answered the identification: the abort
    // command, the product request and the unit ID request. A reply lost or
    // garbled on the line is asked for again; false only when a request got
    // no answer at all (receiverSilent() then tells).
    bool identifyDevice();
    // Sends only that first request and waits at most `timeoutSeconds` for
    // any good reply, without re-sending: a quick check that a receiver sits
    // on the port at all.
    bool answersAbort(int timeoutSeconds);
    // True when memory parameters arrived; asked again once when they were
    // lost on the line.
    bool requestMemoryParameters();
    // The speed the receiver proposes; 9600 without asking on a line
    // without a speed of its own (USB).
    int32_t queryLinkSpeed();
    // How long a request waits for its acknowledgement, and how often it is
    // sent: four seconds of silence, four sends in all, as it always was.
    static constexpr SendRule requestRule{4, 4};

    // Asks the receiver for the standard speed nearest `speed`; the local port
    // follows the receiver's reply (applyLinkSpeed). `rule` is how long the
    // request waits for its acknowledgement. Nothing is asked on a line
    // without a speed of its own (USB). False only when the request got no
    // answer at all: the receiver has stopped answering.
    bool requestLinkSpeed(int32_t speed, const SendRule& rule = requestRule);

    // The receiver's speed reply: switch the local port and check the line
    // with three polls. Raises "Could not change speed!", "Error changing
    // speed!" or "Can't change the speed!" after printing why.
    void applyLinkSpeed(const ReceivedPacket& packet);
    // What each reply tells, stored in the report; the product data also
    // prints "Detected: " and the description.
    void storeMemoryParameters(const ReceivedPacket& packet);
    void storeOfferedSpeeds(const ReceivedPacket& packet);
    void storeCapabilities(const ReceivedPacket& packet);
    void storeProductData(const ReceivedPacket& packet);

    const DeviceReport& report() const { return report_; }
    // A request since the identification began got no answer at all, not
    // even its acknowledgement, after all its sends: the receiver is silent,
    // which a receiver lacking the reply is not.
    bool receiverSilent() const { return silent_; }
    // The speed of a speed request sent whose reply has not switched the
    // local port (the receiver may have switched without us); 0 when none.
    uint32_t speedAskedFor() const { return speedAskedFor_; }
    // Takes `region` as the memory region (the erase's fallback).
    void useRegion(int16_t region) { report_.memoryRegion = region; }

private:
    // The product request in its two forms, asked again when its data or
    // the capabilities were lost; false when nothing answered.
    bool requestProductData();
    // Notes a silent receiver; false.
    bool noAnswer();

    PacketExchange& line_;
    Console& console_;
    Clock& clock_;
    DeviceReport report_;
    bool silent_ = false;
    uint32_t speedAskedFor_ = 0;
};
