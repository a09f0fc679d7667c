#include "trevask/core/clock.h"

#include <chrono>
#include <thread>

uint64_t SystemClock::milliseconds()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<std::chrono::milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int64_t SystemClock::seconds()
{
    return static_cast<int64_t>(std::time(nullptr));
}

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
