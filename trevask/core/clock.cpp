#include "trevask/core/clock.h"

#include <chrono>

uint64_t SystemClock::milliseconds()
{
    const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count());
}

int64_t SystemClock::seconds()
{
    return static_cast<int64_t>(std::time(nullptr));
}
