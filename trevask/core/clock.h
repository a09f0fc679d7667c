#pragma once

#include <cstdint>
#include <ctime>

// Time as the uploader sees it. Waits last at least as long as asked; they may
// sleep rather than spin. Reply time-outs count whole seconds.
class Clock {
public:
    virtual ~Clock() = default;
    // A monotonic millisecond counter.
    virtual uint64_t milliseconds() = 0;
    // Calendar time in whole seconds.
    virtual int64_t seconds() = 0;
    virtual void waitMilliseconds(uint32_t ms) = 0;
    // Local date and time, for the date stamped into an image header.
    virtual std::tm localTime() = 0;
};

class SystemClock : public Clock {
public:
    uint64_t milliseconds() override;
    int64_t seconds() override;
    void waitMilliseconds(uint32_t ms) override;
    std::tm localTime() override;
};

// For tests: waits advance the time at once, so a one-minute time-out costs nothing.
class VirtualClock : public Clock {
public:
    uint64_t milliseconds() override { return nowMs; }
    int64_t seconds() override { return static_cast<int64_t>(nowMs / 1000) + epochSeconds; }
    void waitMilliseconds(uint32_t ms) override { nowMs += ms; }
    std::tm localTime() override { return local; }

    uint64_t nowMs = 0;
    int64_t epochSeconds = 1'000'000'000;
    std::tm local{};
};
