#pragma once

#include <string>
#include <vector>

#include "trevask/core/clock.h"
#include "trevask/core/console.h"
#include "trevask/link/serial_device.h"
#include "trevask/link/usb_device.h"
#include "trevask/trevask20/port_finder.h"

struct Trevask20Environment {
    Console& console;
    Clock& clock;
    // Where ports are found and opened; tests hand in pseudo-terminals and fake trees.
    PortCandidates& ports;
    SerialDeviceOpener& opener;
    // Seconds each candidate of the automatic search gets to answer.
    int probeSeconds = 1;
    // Where Garmin USB receivers are found through libusb; none: serial only.
    UsbBus* usb = nullptr;
};

// One whole run of trevask20: parse, find and open the port, run the job, exit code.
int runTrevask20(const std::vector<std::string>& args, Trevask20Environment& env);

extern const char* const trevask20Banner;
extern const char* const trevask20Usage[];
