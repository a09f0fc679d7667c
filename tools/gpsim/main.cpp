// gpsim: a simulated Garmin receiver on a pseudo-terminal, for testing and
// demonstrating the uploader without a receiver on the desk.
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>

#include "flash_memory.h"
#include "options.h"
#include "pty_line.h"
#include "receiver_model.h"

namespace {

std::atomic<bool> stopRequested{false};

void onSignal(int)
{
    stopRequested = true;
}

std::string flashSummary(const FlashMemory& flash)
{
    return std::to_string(flash.writtenEnd()) + " bytes, " + std::to_string(flash.writtenRanges().size()) +
           " ranges";
}

uint64_t nowMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

int main(int argc, char** argv)
{
    GpsimOptions options;
    std::string error;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& arg : args) {
        if (arg == "--help") {
            std::cout << gpsimUsage;
            return 0;
        }
    }
    if (!parseOptions(args, options, error)) {
        std::cerr << "gpsim: " << error << "\n" << gpsimUsage;
        return 2;
    }

    // Started by a test or a script: go when the starter goes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    std::ofstream logFile;
    if (!options.logPath.empty()) {
        logFile.open(options.logPath, std::ios::out | std::ios::trunc);
        if (!logFile) {
            std::cerr << "gpsim: cannot write the log " << options.logPath << ": " << std::strerror(errno) << "\n";
            return 2;
        }
    }
    const uint64_t startMs = nowMs();
    const auto log = [&](const std::string& line) {
        if (logFile.is_open())
            logFile << (nowMs() - startMs) << " " << line << std::endl;
    };

    SimulatedReceiver receiver(options.receiver, options.faults, log);
    if (!options.flashPath.empty()) {
        if (!loadFlash(receiver.flash(), options.flashPath, error)) {
            std::cerr << "gpsim: --flash: " << error << "\n";
            return 2;
        }
        log("flash loaded " + options.flashPath + ": " + flashSummary(receiver.flash()));
        // A flash that could not be kept should show now, not at the end.
        if (!saveFlash(receiver.flash(), options.flashPath, error)) {
            std::cerr << "gpsim: --flash: " << error << "\n";
            return 2;
        }
    }
    bool flashSaved = true;
    const auto saveTheFlash = [&] {
        if (options.flashPath.empty())
            return;
        flashSaved = saveFlash(receiver.flash(), options.flashPath, error);
        if (flashSaved) {
            log("flash saved " + options.flashPath + ": " + flashSummary(receiver.flash()));
        } else {
            log("note flash not saved: " + error);
            std::cerr << "gpsim: flash not saved: " << error << "\n";
        }
    };
    receiver.onBurn(saveTheFlash);

    PtyLine line;
    if (!line.open()) {
        std::cerr << "gpsim: no pseudo-terminal: " << std::strerror(errno) << "\n";
        return 1;
    }
    std::cout << line.slavePath() << std::endl;

    std::vector<uint8_t> bytes;
    bool hostPresent = false;
    while (!stopRequested) {
        const uint32_t speed = receiver.lineSpeed();
        // About ten milliseconds of the line at a time.
        const size_t chunk = std::max<size_t>(16, speed / 10 / 100);
        // Wake for whatever the receiver has due without the host, such as
        // the end of an erase.
        int waitMs = 50;
        if (const std::optional<uint64_t> next = receiver.nextEventMs()) {
            const uint64_t now = nowMs();
            waitMs = *next <= now ? 0 : static_cast<int>(std::min<uint64_t>(*next - now, 50));
        }
        switch (line.read(bytes, chunk, waitMs)) {
        case PtyLine::ReadResult::Bytes:
            hostPresent = true;
            if (options.pacing)
                line.paceIncoming(bytes.size(), speed);
            receiver.receive(bytes.data(), bytes.size(), line.hostSpeed(), nowMs());
            break;
        case PtyLine::ReadResult::HostGone:
            if (hostPresent) {
                log("note host closed the port");
                receiver.hostGone();
            }
            hostPresent = false;
            break;
        case PtyLine::ReadResult::Idle:
            break;
        }
        receiver.tick(nowMs());
        for (const Transmission& t : receiver.takeDue(nowMs())) {
            if (stopRequested)
                break;
            const size_t written = line.writePaced(t.bytes, options.pacing ? t.lineSpeed : 0);
            if (written < t.bytes.size())
                log("note host not reading, " + std::to_string(t.bytes.size() - written) + " bytes lost");
        }
    }
    saveTheFlash();
    log("note stopped");
    return flashSaved ? 0 : 1;
}
