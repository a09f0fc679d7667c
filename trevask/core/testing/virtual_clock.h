#pragma once

#include <cstdint>
#include <ctime>

#include "trevask/core/clock.h"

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
