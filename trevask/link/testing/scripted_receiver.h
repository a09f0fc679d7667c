#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "trevask/core/clock.h"
#include "trevask/core/testing/virtual_clock.h"
#include "trevask/link/testing/fake_serial_device.h"

// Kept only for what gpsim's model (SimulatedLine) cannot play: a set turnaround, silence after N records, served files that are not an image.
// A small receiver for unit tests: it answers the uploader's packets on a
// FakeSerialDevice at virtual times, keeps the records it was sent and serves
// files. Its replies are framed by the fake device's own helpers, never by
// the link under test.
class ScriptedReceiver {
public:
    ScriptedReceiver(FakeSerialDevice& device, VirtualClock& clock);

    // How long it takes to start answering each packet.
    uint64_t turnaroundMs = 0;

    // The erase's completion packet comes after this delay.
    uint64_t eraseDelayMs = 0;
    // Stops answering anything once this many map data packets were taken.
    int silentAfterRecords = -1;

    // Files served by name; "" is the directory. A name not here is refused.
    std::map<std::string, std::vector<uint8_t>> files;

    // What it saw: every packet from the host (id, size, data), and the image
    // bytes written by the records, by address.
    std::vector<std::vector<uint8_t>> received;
    std::map<uint32_t, uint8_t> flash;
    size_t countOf(uint8_t id) const;

private:
    void onPacket(const std::vector<uint8_t>& packet);
    void answer(const std::vector<uint8_t>& frame, uint64_t delayMs = 0);
    void reply(uint8_t id, const std::vector<uint8_t>& data, uint64_t delayMs = 1);
    void serveFile(const std::string& name);

    FakeSerialDevice& device_;
    VirtualClock& clock_;
    int records_ = 0;
    bool silent_ = false;
};
