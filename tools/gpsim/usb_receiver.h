#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "tools/gpsim/receiver_model.h"

// Faults of a receiver on USB, each off by default.
struct UsbFaultPlan {
    bool noSession = false;        // never answers Start Session
    bool interruptSilent = false;  // never says anything on the interrupt endpoint
    uint32_t replyDelayMs = 0;     // every packet it sends is ready this late
};

// gpsim's receiver model as a Garmin USB receiver, free of any I/O: bulk
// transfers from the host go in, interrupt and bulk transfers to the host
// come out. The USB header is parsed and written here from the wire layout,
// not with the uploader's code: a framing mistake must not hide in both.
//
// The model speaks the serial protocol; on USB there are no acknowledgements,
// so each packet from the host reaches the model as a good frame, the model's
// acknowledgements are dropped, and each packet it sends is acknowledged to
// it at once (a download's next packet follows).
class UsbReceiver {
public:
    static constexpr size_t headerBytes = 12;

    UsbReceiver(ReceiverConfig config, FaultPlan faults, UsbFaultPlan usbFaults, SimulatedReceiver::Log log);

    SimulatedReceiver& model() { return model_; }
    const UsbFaultPlan& usbFaults() const { return usbFaults_; }

    // One bulk OUT transfer from the host.
    void hostWrote(const uint8_t* bytes, size_t count, uint64_t nowMs);
    // What one interrupt IN transfer gets now, or nothing yet.
    std::optional<std::vector<uint8_t>> takeInterrupt(uint64_t nowMs);
    // What one bulk IN transfer of `capacity` bytes gets now: at most one
    // packet (a short transfer), an empty transfer after one that filled the
    // host's buffer exactly, or nothing yet.
    std::optional<std::vector<uint8_t>> takeBulk(size_t capacity, uint64_t nowMs);
    // When something becomes ready without the host; nothing when nothing waits.
    std::optional<uint64_t> nextEventMs() const;
    // Pushes everything not yet taken `ms` later: a receiver that stalls.
    void delayEverything(uint64_t ms, uint64_t nowMs);
    // The host closed the device.
    void hostGone();

    // Packets the host sent, as (type, id).
    const std::vector<std::pair<uint8_t, uint16_t>>& hostPackets() const { return hostPackets_; }

private:
    struct Ready {
        uint64_t atMs = 0;
        std::vector<uint8_t> bytes;
    };
    void pump(uint64_t nowMs);
    void onHostPacket(uint8_t type, uint16_t id, std::vector<uint8_t> data, uint64_t nowMs);
    static std::vector<uint8_t> packetBytes(uint8_t type, uint16_t id, const std::vector<uint8_t>& data);

    uint32_t unitId_;
    SimulatedReceiver model_;
    UsbFaultPlan usbFaults_;
    SimulatedReceiver::Log log_;
    wire::Decoder decoder_;
    std::vector<uint8_t> hostBytes_;
    std::deque<Ready> interrupt_;
    std::deque<Ready> bulk_;
    bool announced_ = false;  // data-available said since the host last read the bulk endpoint
    bool zeroLengthOwed_ = false;
    uint64_t frozenUntilMs_ = 0;
    std::vector<std::pair<uint8_t, uint16_t>> hostPackets_;
};
