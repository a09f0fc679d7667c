// SystemClock's waits and local time on Windows.
#include <windows.h>

#include <chrono>
#include <timeapi.h>

#include "trevask/core/clock.h"

namespace {

// Windows wakes sleepers on a timer tick of about 15.6 ms by default, which
// would stretch every 10 ms pause between packets to 16. One millisecond ticks
// for the life of the process keep the pauses close to what was asked.
void askForMillisecondTicks()
{
    static const bool asked = timeBeginPeriod(1) == TIMERR_NOERROR;
    (void)asked;
}

}  // namespace

void SystemClock::waitMilliseconds(uint32_t ms)
{
    askForMillisecondTicks();
    // Sleep in steps until the deadline: a wait must never end early.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        ::Sleep(static_cast<DWORD>(left));
    }
}

std::tm SystemClock::localTime()
{
    std::time_t now = std::time(nullptr);
    std::tm result{};
    localtime_s(&result, &now);
    return result;
}
