#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tools/gpsim/receiver_model.h"
#include "trevask/core/testing/virtual_clock.h"
#include "trevask/link/serial_device.h"

// What the line does to one frame. Which frames count depends on the kind:
// a receiver refuses only the host's packets (its acknowledgements are never
// answered); a corruption, noise or a lost frame strikes either direction, so
// they count every frame in the order it goes on the line; only the receiver
// can fall silent or answer late, so those count the receiver's frames.
enum class LineFault {
    None,
    Nak,      // the host's Nth packet is refused with a NAK instead of reaching the receiver
    Corrupt,  // the Nth frame arrives with a wrong checksum
    Noise,    // noise bytes arrive just before the Nth frame
    Drop,     // the Nth frame never arrives
    Silence,  // from the receiver's Nth frame on, the line is dead both ways
    Late,     // the receiver's Nth frame (and what follows it) arrives lateMs late
};

const char* faultName(LineFault fault);

// A serial line with gpsim's receiver model at its far end, on the virtual
// clock: what the host writes reaches the model once it is on the wire, what
// the model transmits becomes readable as the clock passes, paced at the line
// speed. A fault is injected on the line itself, so the model behaves as a
// receiver that saw (or did not see) what the line let through. The model
// does no I/O of its own; this is the I/O.
class SimulatedLine : public SerialDevice {
public:
    static constexpr uint64_t lateMs = 3000;
    // Virtual time, from the line's making, after which a run counts as
    // hung: the line goes dead and reads fail, so a looping host ends
    // instead of spinning forever.
    static constexpr uint64_t hangAfterMs = 30 * 60 * 1000;

    explicit SimulatedLine(VirtualClock& clock, ReceiverConfig config = {}, LineFault fault = LineFault::None,
                           int faultFrame = 0);
    // The receiver itself misbehaves as `faults` says; the line is clean.
    SimulatedLine(VirtualClock& clock, ReceiverConfig config, FaultPlan faults);

    // How late a Late fault makes its frame (lateMs unless set).
    void setLateness(uint64_t ms) { lateness_ = ms; }
    // A second fault beside the first: the host's Mth "map data" packet on
    // the line (re-sends count) is refused with a NAK.
    void refuseRecord(int m) { refusedRecord_ = m; }
    bool recordRefused() const { return recordRefused_; }
    // The host's "map data" packets on the line when the fault struck.
    int recordsAtFault() const { return recordsAtFault_; }

    SimulatedReceiver& receiver() { return receiver_; }
    // Hands out devices that forward here; a closed one is a host gone away.
    SerialDeviceOpener& opener() { return *opener_; }

    // Whether the run got as far as the frame the fault strikes.
    bool faultReached() const { return faultReached_; }
    // Frames put on the line so far: the host's, the receiver's.
    int hostFrames() const { return hostFrames_; }
    int receiverFrames() const { return receiverFrames_; }
    // The longest stretch of virtual time in which the host wrote nothing and
    // nothing reached it, up to the last close of the port.
    uint64_t longestIdleMs() const { return longestIdleMs_; }
    // When that stretch ended.
    uint64_t longestIdleEndMs() const { return longestIdleEndMs_; }
    // The receiver's line speed when the host last closed its port, after a
    // speed switch still waiting for its poll had its chance to fall back.
    uint32_t receiverSpeedAtClose() const { return receiverSpeedAtClose_; }
    // The receiver's line speed the moment the host last closed its port,
    // before any fall-back of its own: what a receiver that does not fall
    // back would be left at.
    uint32_t receiverSpeedAsClosed() const { return receiverSpeedAsClosed_; }
    bool hung() const { return hung_; }
    // Every packet the host wrote, acknowledgements included, as it went on
    // the line: id, size byte, data.
    const std::vector<std::vector<uint8_t>>& hostPackets() const { return hostPacketLog_; }
    size_t countOf(uint8_t id) const;
    // Every write of the host, byte for byte.
    const std::vector<std::vector<uint8_t>>& hostWrites() const { return hostWriteLog_; }
    // Every event of the model and the line, for a failing case's message.
    const std::string& log() const { return log_; }

    int32_t bytesWaiting() override;
    bool waitReadable(Clock& clock, uint32_t timeoutMs) override;
    size_t read(uint8_t* destination, size_t count) override;
    size_t writeAndDrain(const uint8_t* bytes, size_t count) override;
    bool readSettings() override { return true; }
    bool writeSettings(uint32_t bitsPerSecond) override;
    uint32_t speed() const override { return hostSpeed_; }

    // Called by the forwarding device when the host closes the port.
    void hostClosed();

private:
    SimulatedLine(VirtualClock& clock, ReceiverConfig config, FaultPlan faults, LineFault fault, int faultFrame);

    struct Arrival {
        uint64_t atMs;
        std::vector<uint8_t> bytes;
    };
    // Takes the model's transmissions due by now onto the line, then makes
    // what has arrived readable.
    void pump();
    void transmit(Transmission t);
    // True when the fault strikes the frame just counted by `counter`.
    bool strikes(LineFault kind, int counter);
    // The host wrote, or bytes reached it, at `atMs`.
    void activity(uint64_t atMs);
    void note(const std::string& line);

    VirtualClock& clock_;
    LineFault fault_;
    int faultFrame_;
    SimulatedReceiver receiver_;
    std::unique_ptr<SerialDeviceOpener> opener_;
    uint32_t hostSpeed_ = 9600;
    uint64_t wireFreeUs_ = 0;  // when the receiver's last byte is on the wire
    std::deque<Arrival> scheduled_;
    std::deque<uint8_t> waiting_;
    // Nothing becomes due on the line before this.
    uint64_t quietUntilMs_ = 0;
    uint64_t lateness_ = lateMs;
    int refusedRecord_ = 0;
    int hostRecords_ = 0;
    bool recordRefused_ = false;
    int recordsAtFault_ = 0;
    int hostFrames_ = 0;
    int hostPackets_ = 0;
    int receiverFrames_ = 0;
    int lineFrames_ = 0;
    bool faultReached_ = false;
    bool dead_ = false;
    bool hung_ = false;
    uint64_t lastActivityMs_ = 0;
    uint64_t hangAtMs_ = 0;
    uint64_t longestIdleMs_ = 0;
    uint64_t longestIdleEndMs_ = 0;
    uint32_t receiverSpeedAtClose_ = 9600;
    uint32_t receiverSpeedAsClosed_ = 9600;
    std::string log_;
    std::vector<std::vector<uint8_t>> hostPacketLog_;
    std::vector<std::vector<uint8_t>> hostWriteLog_;
};
