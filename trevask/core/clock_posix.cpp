// SystemClock's waits and local time on POSIX systems.
#include <chrono>
#include <thread>

#include "trevask/core/clock.h"

void SystemClock::waitMilliseconds(uint32_t ms)
{
    // Sleep until the deadline; a sleep may wake early on a signal, so loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_until(deadline);
}

std::tm SystemClock::localTime()
{
    std::time_t now = std::time(nullptr);
    std::tm result{};
    localtime_r(&now, &result);
    return result;
}
