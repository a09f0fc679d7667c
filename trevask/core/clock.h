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
