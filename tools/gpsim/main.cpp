// gpsim: a simulated Garmin receiver on a pseudo-terminal, for testing and
// demonstrating the uploader without a receiver on the desk.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/prctl.h>

#include "tools/gpsim/flash_memory.h"
#include "tools/gpsim/options.h"
#include "tools/gpsim/paced_output.h"
#include "tools/gpsim/pty_line.h"
#include "tools/gpsim/receiver_model.h"
#include "tools/gpsim/usb_emulator.h"
#include "tools/gpsim/usb_receiver.h"

namespace {

std::atomic<bool> stopRequested{false};

void onSignal(int)
{
    stopRequested = true;
}

std::string flashSummary(const FlashMemory& flash)
{
    return std::to_string(flash.writtenEnd()) + " bytes, " + std::to_string(flash.writtenRanges().size()) + " ranges";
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
    // Bytes go out at the line's byte times; the default timer slack of 50 us
    // would add to each piece.
    prctl(PR_SET_TIMERSLACK, 1UL);
    struct sigaction action {};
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

    // On USB the model sits behind gpsim's USB receiver; on the pseudo-terminal
    // it answers the line itself.
    std::unique_ptr<UsbReceiver> usbReceiver;
    std::unique_ptr<SimulatedReceiver> lineReceiver;
    if (options.usb)
        usbReceiver =
            std::make_unique<UsbReceiver>(options.receiver, options.faults, options.usbFaults, log, options.usbSending);
    else
        lineReceiver = std::make_unique<SimulatedReceiver>(options.receiver, options.faults, log);
    SimulatedReceiver& receiver = options.usb ? usbReceiver->model() : *lineReceiver;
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

    if (options.usb) {
        std::mutex lock;
        const int code = runUnderUsbEmulation(options, *usbReceiver, lock, log, error);
        if (code < 0) {
            std::cerr << "gpsim: --usb: " << error << "\n";
            return 2;
        }
        saveTheFlash();
        log("note stopped, the program ended with " + std::to_string(code));
        return code;
    }

    PtyLine line;
    if (!line.open()) {
        std::cerr << "gpsim: no pseudo-terminal: " << std::strerror(errno) << "\n";
        return 1;
    }
    std::cout << line.slavePath() << std::endl;

    using Clock = PacedOutput::Clock;
    PacedOutput output{std::chrono::milliseconds(options.latencyMs)};
    ReplyDelay turnaround{std::chrono::milliseconds(options.turnaroundMs),
                          std::chrono::milliseconds(options.turnaroundJitterMs)};

    std::vector<uint8_t> bytes;
    bool hostPresent = false;
    while (!stopRequested) {
        // Wake for the next bytes due at the host, and for whatever the
        // receiver has due without the host, such as the end of an erase.
        const PtyLine::TimePoint now = Clock::now();
        PtyLine::TimePoint wake = now + std::chrono::milliseconds(50);
        if (const std::optional<uint64_t> next = receiver.nextEventMs())
            wake = std::min(wake, PtyLine::TimePoint(std::chrono::milliseconds(*next)));
        if (const std::optional<PtyLine::TimePoint> next = output.nextDelivery())
            wake = std::min(wake, *next);
        if (line.backlogged())
            wake = std::min(wake, now + std::chrono::milliseconds(1));
        switch (line.read(bytes, 1024, std::chrono::ceil<std::chrono::microseconds>(wake - now))) {
        case PtyLine::ReadResult::Bytes: {
            hostPresent = true;
            const uint32_t hostSpeed = line.hostSpeed();
            // Byte by byte, so that the reply to a frame starts its
            // turnaround when the frame's own last byte has crossed the line.
            for (const uint8_t b : bytes) {
                const PtyLine::TimePoint arrived = line.arrivalOf(1, options.pacing ? receiver.lineSpeed() : 0);
                receiver.receive(&b, 1, hostSpeed, nowMs());
                // The receiver takes its turnaround before each frame of
                // its reply: the acknowledgement, then each packet after it.
                PtyLine::TimePoint after = arrived;
                for (const Transmission& t : receiver.takeDue(nowMs())) {
                    output.send(t.bytes, options.pacing ? t.lineSpeed : 0, after + turnaround.next());
                    after = output.lineFreeAt();
                }
            }
            break;
        }
        case PtyLine::ReadResult::HostGone:
            if (hostPresent) {
                log("note host closed the port");
                receiver.hostGone();
                output.clear();
                line.discardBacklog();
            }
            hostPresent = false;
            break;
        case PtyLine::ReadResult::Idle:
            break;
        }
        // What comes without a request, such as the end of an erase, goes
        // out as soon as the line is free.
        receiver.tick(nowMs());
        for (const Transmission& t : receiver.takeDue(nowMs()))
            output.send(t.bytes, options.pacing ? t.lineSpeed : 0, Clock::now());
        const PtyLine::TimePoint deliveredBy = Clock::now();
        if (const size_t lost = line.deliver(output.takeDelivered(deliveredBy), deliveredBy))
            log("note host not reading, " + std::to_string(lost) + " bytes lost");
    }
    saveTheFlash();
    log("note stopped");
    return flashSaved ? 0 : 1;
}
