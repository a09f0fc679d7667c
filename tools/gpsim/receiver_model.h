#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "wire_codec.h"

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
    uint32_t availableMemory = 24u * 1024u * 1024u;
    std::vector<uint32_t> offeredSpeeds = {115200, 57600, 38400, 19200, 9600};
    bool answerSpeedQuery = true;
    std::string deviceText;  // sent after the product data when not empty
    // Refuse frames whose size byte does not count their data. Off by default:
    // a good checksum is enough, as hosts send the product request with a
    // size byte of 0 and one data byte.
    bool strictSize = false;
};

// Faults to inject, each counted from 1; 0 means never.
struct FaultPlan {
    int nakPacket = 0;            // refuse the Nth packet from the host with a NAK
    int corruptFrame = 0;         // the Nth frame sent goes out with a bad checksum
    int noiseBeforeFrame = 0;     // noise bytes on the line before the Nth frame sent
    size_t noiseBytes = 5;
    int overlongBeforeFrame = 0;  // a frame too long for any host before the Nth frame sent
    bool silent = false;          // never answers
    int silentAfter = 0;          // falls silent after answering this many packets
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

    static constexpr uint64_t pollWindowMs = 2000;

private:
    using PacketHandler = std::function<void(const wire::Packet&, uint64_t nowMs)>;
    using CommandHandler = std::function<void(uint64_t nowMs)>;

    void onFrame(const wire::Frame& frame, uint32_t hostSpeed, uint64_t nowMs);
    void onCommand(const wire::Packet& packet, uint64_t nowMs);
    void onSpeedRequest(const wire::Packet& packet, uint64_t nowMs);
    void onProductRequest(const wire::Packet& packet, uint64_t nowMs);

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

    std::deque<Transmission> outgoing_;
    std::deque<wire::Packet> unacknowledged_;
    std::optional<wire::Packet> lastSent_;
    uint32_t lineSpeed_ = 9600;
    uint64_t pollDeadlineMs_ = 0;  // 0: no switch waiting for its poll
    int framesSent_ = 0;
    int packetsReceived_ = 0;
    int packetsAnswered_ = 0;
};

std::string hexBytes(const std::vector<uint8_t>& bytes);
