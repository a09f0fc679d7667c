#pragma once

#include <stdexcept>

// Ctrl-C, SIGTERM, SIGHUP and SIGPIPE do not kill the uploader outright: the handler only notes
// the signal, and the next wait of the job raises InterruptedError, so files
// being written are removed and the receiver is asked back to 9600 on the way
// out. A second signal during that clean-up ends the program at once.
class InterruptedError : public std::runtime_error {
public:
    explicit InterruptedError(int signal) : std::runtime_error("Interrupted"), signal_(signal) {}
    int signal() const { return signal_; }

private:
    int signal_;
};

// Installs the handlers for SIGINT, SIGTERM, SIGHUP and SIGPIPE (the program's entry does this;
// tests that run the flow in-process do not).
void installInterruptHandlers();

// Notes an interruption as the signal handler would; also for tests.
void requestInterrupt(int signal);

// Raises InterruptedError when an interruption is pending, clearing it and
// making the next signal end the program at once.
void throwIfInterrupted();

// Forgets a pending interruption and lets signals be noted again.
void resetInterrupt();
