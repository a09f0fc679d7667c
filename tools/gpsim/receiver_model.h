#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/gpsim/flash_memory.h"
#include "tools/gpsim/wire_codec.h"

// What the simulated receiver is and reports.
struct ReceiverConfig {
    std::string description = "eTrex Legend Software Version 3.60";
    int16_t productId = 411;
    int16_t softwareVersion = 360;
    uint32_t unitId = 3456789012u;
    bool sendCapabilities = true;
    bool mapSupport = true;  // the capabilities list A900
    int16_t memoryRegion = 10;
    uint16_t maxMaps = 255;
    uint32_t availableMemory = 24u * 1024u * 1024u;  // also the flash's size, unless flashSize says
    // The flash's size when not 0: a receiver whose free memory is less than
    // its flash, so the free figure can be the exact size of a set whose
    // records reach further into the image than its byte count.
    uint32_t flashSize = 0;
    uint32_t eraseDelayMs = 1500;                    // from the erase request to its completion
    std::vector<uint32_t> offeredSpeeds = {115200, 57600, 38400, 19200, 9600};
    bool answerSpeedQuery = true;
    // Answer the memory parameters request; when false it is acknowledged and
    // nothing follows, as from a receiver that keeps its figures to itself.
    bool sendMemoryFigures = true;
    std::string deviceText;  // sent after the product data when not empty
    // Refuse frames whose size byte does not count their data. Off by default:
    // a good checksum is enough, as hosts send the product request with a
    // size byte of 0 and one data byte.
    bool strictSize = false;
    // The bytes of the packet count a file download announces: 4 (the upper
    // two count, so a file of more than 65535 packets is announced whole), or
    // 2, as a receiver that counts in 16 bits, which then sends only as many
    // packets as the count's lower 16 bits say.
    int fileCountBytes = 4;
    // File bytes in each download packet after its sequence number (the last
    // packet of a file takes what is left).
    size_t fileBytesPerPacket = 254;
    // A file request that comes while a download is still going out (a request the
    // host sent again because our acknowledgement reached it late) is refused, and
    // the download goes on, as a receiver busy with one file does. Off: the new
    // request starts the download again.
    bool busyRefusesFileRequests = false;
    // A file its directory lists twice is served from the first entry;
    // otherwise it is refused.
    bool firstOfTwice = false;
};

// Faults to inject, each counted from 1; 0 means never.
struct FaultPlan {
    int nakPacket = 0;         // refuse the Nth packet from the host with a NAK
    int corruptFrame = 0;      // the Nth frame sent goes out with a bad checksum
    int noiseBeforeFrame = 0;  // noise bytes on the line before the Nth frame sent
    size_t noiseBytes = 5;
    int overlongBeforeFrame = 0;           // a frame too long for any host before the Nth frame sent
    bool silent = false;                   // never answers
    int silentAfter = 0;                   // falls silent after answering this many packets
    int eraseAnswerId = -1;                // answers an erase with this packet id instead of its completion
    bool eraseSilent = false;              // an erase never completes
    int refuseRecord = 0;                  // refuses map data packets from the Nth one (repeats count)...
    int refuseRecordTimes = 1;             // ...this many in a row
    bool refuseBurn = false;               // refuses the burn request
    std::vector<std::string> refuseFiles;  // file downloads refused by name; "" is the directory
    std::string breakSequenceFile;         // in the download of this file ("" the directory)...
    int breakSequencePacket = 0;           // ...this packet's sequence number is one too high
    std::string cutFile;                   // this file is served cut to...
    size_t cutFileBytes = 0;               // ...its first this many bytes (the directory lists it whole)
    std::string stopFile;                  // the download of this file, announced whole...
    size_t stopFileAfterPackets = 0;       // ...stops after this many packets (0: never)
};

// Bytes for the line, paced at the line speed they were sent at.
struct Transmission {
    std::vector<uint8_t> bytes;
    uint32_t lineSpeed = 9600;
    uint64_t notBeforeMs = 0;
};

// The receiver's behaviour, free of any I/O: bytes from the host go in,
// transmissions come out, and every event is written to the log callback.
// The device side of the link: each good packet is acknowledged, a bad one
// refused, and a refusal from the host makes the oldest unacknowledged packet
// go out again.
class SimulatedReceiver {
public:
    using Log = std::function<void(const std::string&)>;

    SimulatedReceiver(ReceiverConfig config, FaultPlan faults, Log log);

    // Bytes as they came from the host. `hostSpeed` is the speed the host's
    // side of the line runs at (0 when unknown): a frame sent at another speed
    // than the receiver's is unreadable and dropped.
    void receive(const uint8_t* bytes, size_t count, uint32_t hostSpeed, uint64_t nowMs);
    // Time passes: a speed switch that was not confirmed by a poll within two
    // seconds falls back to 9600.
    void tick(uint64_t nowMs);
    // The host closed its port: the next session starts at 9600.
    void hostGone();

    // Transmissions due by `nowMs`, in order.
    std::vector<Transmission> takeDue(uint64_t nowMs);
    uint32_t lineSpeed() const { return lineSpeed_; }
    // When something is due without the host saying anything; nothing when
    // nothing is waiting.
    std::optional<uint64_t> nextEventMs() const;

    // The map memory, written by map data records and read by downloads.
    FlashMemory& flash() { return flash_; }
    const FlashMemory& flash() const { return flash_; }
    // Called after each burn request, when the maps are meant to be kept.
    void onBurn(std::function<void()> listener) { burnListener_ = std::move(listener); }

    static constexpr uint64_t pollWindowMs = 2000;

private:
    using PacketHandler = std::function<void(const wire::Packet&, uint64_t nowMs)>;
    using CommandHandler = std::function<void(uint64_t nowMs)>;
    // Decides before the acknowledgement whether a packet is taken; a packet
    // not taken is refused with a NAK and never handled.
    using PacketGate = std::function<bool(const wire::Packet&)>;

    void onFrame(const wire::Frame& frame, uint32_t hostSpeed, uint64_t nowMs);
    void onCommand(const wire::Packet& packet, uint64_t nowMs);
    void onSpeedRequest(const wire::Packet& packet, uint64_t nowMs);
    void onProductRequest(const wire::Packet& packet, uint64_t nowMs);
    void onErase(const wire::Packet& packet, uint64_t nowMs);
    bool takesMapData(const wire::Packet& packet);
    void onMapData(const wire::Packet& packet, uint64_t nowMs);
    void onBurnRequest(const wire::Packet& packet, uint64_t nowMs);
    void onFileRequest(const wire::Packet& packet, uint64_t nowMs);
    void sendNextFilePacket(uint64_t nowMs);
    // Removes the oldest unacknowledged packet of this id; false when none.
    bool acknowledged(uint8_t id);
    bool isSilent() const;

    // A data packet: tracked until the host acknowledges it.
    void send(const wire::Packet& packet, uint64_t atMs);
    void sendAck(uint8_t id, uint64_t atMs);
    void sendNak(uint64_t atMs);
    void emit(const wire::Packet& packet, uint64_t atMs);
    void switchLineSpeed(uint32_t speed, uint64_t nowMs);

    ReceiverConfig config_;
    FaultPlan faults_;
    Log log_;
    wire::Decoder decoder_;
    std::map<uint8_t, PacketHandler> packetHandlers_;
    std::map<uint16_t, CommandHandler> commandHandlers_;
    std::map<uint8_t, PacketGate> packetGates_;

    std::deque<Transmission> outgoing_;
    std::deque<wire::Packet> unacknowledged_;
    std::optional<wire::Packet> lastSent_;
    uint32_t lineSpeed_ = 9600;
    uint64_t pollDeadlineMs_ = 0;  // 0: no switch waiting for its poll
    int framesSent_ = 0;
    int packetsReceived_ = 0;
    int packetsAnswered_ = 0;

    FlashMemory flash_;
    std::function<void()> burnListener_;
    int mapDataReceived_ = 0;
    struct PendingPacket {
        uint64_t atMs = 0;
        wire::Packet packet;
    };
    std::optional<PendingPacket> eraseAnswer_;
    // A download under way: its next packet goes out when the host
    // acknowledges the one before.
    struct Download {
        std::string name;  // as logged
        std::vector<uint8_t> bytes;
        size_t packets = 0;
        size_t next = 0;
        size_t brokenPacket = 0;  // from 1; 0: none
        size_t stopAfter = 0;     // packets sent before it stops; 0: never
        uint8_t awaitedAck = 0;
    };
    std::optional<Download> download_;
};

std::string hexBytes(const std::vector<uint8_t>& bytes);
