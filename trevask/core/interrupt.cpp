#include "trevask/core/interrupt.h"

#include <atomic>
#include <csignal>

namespace {

std::atomic<int> pendingSignal{0};
std::atomic<bool> handlersInstalled{false};

extern "C" void noteSignal(int signal)
{
    pendingSignal = signal;
}

}  // namespace

void installInterruptHandlers()
{
    std::signal(SIGINT, noteSignal);
    std::signal(SIGTERM, noteSignal);
    handlersInstalled = true;
}

void requestInterrupt(int signal)
{
    pendingSignal = signal;
}

void throwIfInterrupted()
{
    const int signal = pendingSignal.exchange(0);
    if (signal == 0)
        return;
    // The clean-up talks to the receiver and may wait; a second Ctrl-C must
    // still end the program.
    if (handlersInstalled) {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
    }
    throw InterruptedError(signal);
}

void resetInterrupt()
{
    pendingSignal = 0;
    if (handlersInstalled)
        installInterruptHandlers();
}
