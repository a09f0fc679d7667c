#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "tools/gpsim/receiver_model.h"

// How the receiver puts its packets on the bus. Each is a way the protocol
// allows; a host has to read them all.
enum class UsbSending {
    // One "data available" on the interrupt pipe, then each packet of the
    // reply on the bulk pipe as its own transfer, and a zero-length transfer
    // at the end: the protocol's way, and the default.
    Announced,
    // A "data available" before each packet: every packet a reply of its own,
    // each with its zero-length end.
    AnnouncedEach,
    // Every packet on the interrupt pipe, no announcement, no bulk.
    InterruptOnly,
    // As Announced, with download packets of exactly four endpoint packets
    // (256 bytes), each followed by the zero-length packet that ends it.
    ExactSize,
    // The same without that zero-length packet: on the bus the next packet
    // runs on in the same transfer, and only the reply's end stops it.
    ExactSizeNoZeroLength,
    // As Announced, with each packet cut in two transfers.
    Split,
};

const char* usbSendingName(UsbSending way);
// The way named as usbSendingName gives it; nothing for another name.
std::optional<UsbSending> usbSendingNamed(const std::string& name);
// Every way, the default first.
const std::vector<UsbSending>& allUsbSendings();

// Faults of a receiver on USB, each off by default.
struct UsbFaultPlan {
    bool noSession = false;        // never answers Start Session
    bool interruptSilent = false;  // never says anything on the interrupt endpoint
    uint32_t replyDelayMs = 0;     // every packet it sends is ready this late
    // The first application packet with this id goes out this many data bytes
    // short (its header says the shorter size); -1: none.
    int shortPacketId = -1;
    size_t shortByBytes = 2;
    // Before the first application packet with this id, a packet with an id
    // the protocol does not know goes out in the same reply; -1: none.
    int strayBeforeId = -1;
    // A "data available" with nothing behind it before each reply from the
    // Nth on (counted from 1); 0: never.
    int emptyAnnouncementFrom = 0;
    // Every announcement said twice.
    bool doubledAnnouncements = false;
    // A "session started" with another unit id, left from an earlier session,
    // waits on the interrupt pipe before the host starts its own.
    bool staleSession = false;
    // In the Nth reply (counted from 1) the first packet's header claims
    // more data than it carries: a transfer the bus cut; 0: never.
    int misframedReply = 0;
};

// gpsim's receiver model as a Garmin USB receiver, free of any I/O: bulk
// transfers from the host go in, interrupt and bulk transfers to the host
// come out. The USB header is parsed and written here from the wire layout,
// not with the uploader's code: a framing mistake must not hide in both.
//
// Each pipe is kept as the bus carries it: packets of at most the endpoint's
// size (64 bytes), a shorter one (zero-length included) ending a transfer.
// A host's transfer takes such packets until a short one or until its buffer
// is full, as a host controller does.
//
// The model speaks the serial protocol; on USB there are no acknowledgements,
// so each packet from the host reaches the model as a good frame, the model's
// acknowledgements are dropped, and each packet it sends is acknowledged to
// it at once (a download's next packet follows).
class UsbReceiver {
public:
    static constexpr size_t headerBytes = 12;
    static constexpr size_t endpointBytes = 64;

    UsbReceiver(ReceiverConfig config, FaultPlan faults, UsbFaultPlan usbFaults, SimulatedReceiver::Log log,
                UsbSending way = UsbSending::Announced);

    SimulatedReceiver& model() { return model_; }
    const UsbFaultPlan& usbFaults() const { return usbFaults_; }
    UsbSending way() const { return way_; }

    // One bulk OUT transfer from the host.
    void hostWrote(const uint8_t* bytes, size_t count, uint64_t nowMs);
    // What one interrupt IN transfer of `capacity` bytes gets now, or nothing yet.
    std::optional<std::vector<uint8_t>> takeInterrupt(uint64_t nowMs, size_t capacity = 4096);
    // What one bulk IN transfer of `capacity` bytes gets now (an empty one
    // included), or nothing yet.
    std::optional<std::vector<uint8_t>> takeBulk(size_t capacity, uint64_t nowMs);
    // When something becomes ready without the host; nothing when nothing waits.
    std::optional<uint64_t> nextEventMs() const;
    // Pushes everything not yet taken `ms` later: a receiver that stalls.
    void delayEverything(uint64_t ms, uint64_t nowMs);
    // The host closed the device.
    void hostGone();

    // Packets the host sent, as (type, id).
    const std::vector<std::pair<uint8_t, uint16_t>>& hostPackets() const { return hostPackets_; }
    // Host packets whose length was a multiple of the endpoint's size and
    // that came without the zero-length packet that must follow them.
    int missingZeroLengths() const { return missingZeroLengths_; }

private:
    struct BusPacket {
        uint64_t atMs = 0;
        std::vector<uint8_t> bytes;  // at most endpointBytes
    };
    using Pipe = std::deque<BusPacket>;

    void pump(uint64_t nowMs);
    void sendReply(std::vector<std::vector<uint8_t>> packets, uint64_t atMs);
    void onHostPacket(uint8_t type, uint16_t id, std::vector<uint8_t> data, uint64_t nowMs);
    static std::vector<uint8_t> packetBytes(uint8_t type, uint16_t id, const std::vector<uint8_t>& data);
    // Puts `bytes` on `pipe` as bus packets; a zero-length one after them
    // when `endWithShort` and their length is a multiple of the endpoint's.
    static void put(Pipe& pipe, const std::vector<uint8_t>& bytes, uint64_t atMs, bool endWithShort);
    static std::optional<std::vector<uint8_t>> take(Pipe& pipe, size_t capacity, uint64_t nowMs);
    void announce(uint64_t atMs);

    uint32_t unitId_;
    SimulatedReceiver model_;
    UsbFaultPlan usbFaults_;
    UsbSending way_;
    SimulatedReceiver::Log log_;
    wire::Decoder decoder_;
    std::vector<uint8_t> hostBytes_;
    bool zeroLengthDue_ = false;  // the host's last packet filled whole endpoint packets
    Pipe interrupt_;
    Pipe bulk_;
    uint64_t frozenUntilMs_ = 0;
    int replies_ = 0;
    bool shortSent_ = false;
    bool straySent_ = false;
    int missingZeroLengths_ = 0;
    std::vector<std::pair<uint8_t, uint16_t>> hostPackets_;
};
