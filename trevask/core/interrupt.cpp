#include "trevask/core/interrupt.h"

#include <atomic>
#include <csignal>
#include <iterator>

namespace {

std::atomic<int> pendingSignal{0};
std::atomic<bool> handlersInstalled{false};

// The signals that end a run the way Ctrl-C does. SIGHUP (the terminal
// closed) and SIGPIPE (the program reading the output went away, Kelvane
// among them) exist on POSIX systems only.
constexpr int endingSignals[] = {
    SIGINT,
    SIGTERM,
#ifdef SIGHUP
    SIGHUP,
#endif
#ifdef SIGPIPE
    SIGPIPE,
#endif
};
// A signal ignored when the program started (nohup, a background job) stays
// ignored.
bool ignoredAtStart[std::size(endingSignals)] = {};

extern "C" void noteSignal(int signal)
{
    pendingSignal = signal;
}

void setHandlers(void (*handler)(int))
{
    for (size_t i = 0; i < std::size(endingSignals); ++i)
        if (!ignoredAtStart[i])
            std::signal(endingSignals[i], handler);
}

}  // namespace

void installInterruptHandlers()
{
    if (!handlersInstalled)
        for (size_t i = 0; i < std::size(endingSignals); ++i)
            ignoredAtStart[i] = std::signal(endingSignals[i], SIG_IGN) == SIG_IGN;
    setHandlers(noteSignal);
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
    // still end the program. A closed output must not: the clean-up's own
    // lines go nowhere, but the partial file and the receiver's speed are
    // still put right.
    if (handlersInstalled) {
        setHandlers(SIG_DFL);
#ifdef SIGPIPE
        std::signal(SIGPIPE, SIG_IGN);
#endif
    }
    throw InterruptedError(signal);
}

void resetInterrupt()
{
    pendingSignal = 0;
    if (handlersInstalled)
        installInterruptHandlers();
}
