#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "trevask/core/clock.h"
#include "trevask/core/testing/virtual_clock.h"
#include "trevask/link/serial_device.h"

// A serial device for tests: bytes "arrive" at virtual times, every write is
// recorded, and a test may react to each written frame (a scripted receiver).
// Failures are switched on by fields.
class FakeSerialDevice : public SerialDevice {
public:
    explicit FakeSerialDevice(const VirtualClock* clock = nullptr) : clock_(clock) {}

    // Bytes that become readable once the clock reaches `atMs` (default: now),
    // all at once unless a real line is played (below).
    void arrive(const std::vector<uint8_t>& bytes);
    void arriveAt(uint64_t atMs, const std::vector<uint8_t>& bytes);
    // Bytes scheduled but not read yet.
    size_t unread() const;

    int32_t bytesWaiting() override;
    // Lets the virtual time run on to the next arrival, at most `timeoutMs`.
    bool waitReadable(Clock& clock, uint32_t timeoutMs) override;
    size_t read(uint8_t* destination, size_t count) override;
    size_t writeAndDrain(const uint8_t* bytes, size_t count) override;
    bool readSettings() override;
    bool writeSettings(uint32_t bitsPerSecond) override;
    uint32_t speed() const override { return currentSpeed; }

    // Called with each written frame after it is recorded.
    std::function<void(const std::vector<uint8_t>& frame)> onWrite;
    std::vector<std::vector<uint8_t>> writes;
    std::vector<size_t> readRequests;
    // At most this many bytes of a write are accepted.
    size_t acceptLimit = SIZE_MAX;
    bool failReadSettings = false;
    bool failWriteSettings = false;
    uint32_t currentSpeed = 9600;
    std::vector<uint32_t> speedsWritten;
    // Caps bytesWaiting, as a driver that reports at most so many would.
    int32_t maxReported = INT32_MAX;

    // A real line, for arrivals scheduled from then on: with pacing, bytes
    // come one after another at the line speed (10 bits a byte), and an
    // arrival waits for the one before it to be on the wire; with a latency
    // timer, bytes become readable only at its ticks, in bursts, as a USB
    // serial adapter hands them on.
    bool pacedAtLineSpeed = false;
    uint32_t latencyTimerMs = 0;

private:
    uint64_t now() const { return clock_ ? clock_->nowMs : 0; }
    void release();

    struct Arrival {
        uint64_t atMs;
        std::vector<uint8_t> bytes;
    };
    void schedule(uint64_t atMs, std::vector<uint8_t> bytes);

    const VirtualClock* clock_;
    // When the last paced byte is on the wire, in microseconds.
    uint64_t wireFreeAtUs_ = 0;
    std::deque<Arrival> scheduled_;
    std::deque<uint8_t> waiting_;
};

// Hands out a device that forwards to a FakeSerialDevice the test owns, or
// fails with `error` when `fail` is set.
class FakeSerialDeviceOpener : public SerialDeviceOpener {
public:
    explicit FakeSerialDeviceOpener(FakeSerialDevice& device) : device_(device) {}
    std::unique_ptr<SerialDevice> open(const std::string& name, int& systemError) override;
    std::string owningGroup(const std::string&) override { return group; }

    bool fail = false;
    int error = 2;
    // What owningGroup tells.
    std::string group;
    std::vector<std::string> namesOpened;

private:
    FakeSerialDevice& device_;
};

// Frames written the way a receiver writes them, by this helper's own code so
// a framing mistake in the link cannot hide in the test as well.
std::vector<uint8_t> deviceFrame(uint8_t id, const std::vector<uint8_t>& data);
std::vector<uint8_t> deviceAck(uint8_t ackedId);
std::vector<uint8_t> deviceNak();
// The unframed id, size and data of a written frame; empty when it is not one.
std::vector<uint8_t> unframe(const std::vector<uint8_t>& frame);
