#pragma once

#include <string>
#include <vector>

#include "tools/gpsim/receiver_model.h"
#include "tools/gpsim/usb_receiver.h"

struct GpsimOptions {
    ReceiverConfig receiver;
    FaultPlan faults;
    std::string logPath;
    std::string flashPath;  // empty: the flash lives in memory only
    bool pacing = true;
    // How long after a request its reply starts: turnaroundMs plus an even
    // spread of up to turnaroundJitterMs, drawn for each reply.
    uint32_t turnaroundMs = 0;
    uint32_t turnaroundJitterMs = 0;
    // A USB serial adapter's latency timer between gpsim and the host; 0: none.
    uint32_t latencyMs = 0;

    // USB: an emulated receiver under umockdev for `program` (its argument
    // vector), instead of the pseudo-terminal.
    bool usb = false;
    int usbCount = 1;
    int usbUnplugAfter = 0;        // 0: never
    int usbStallTransfer = 0;      // counted over bulk transfers; 0: never
    bool usbKernelDriver = false;  // the garmin_gps kernel driver holds the receiver at the start
    UsbFaultPlan usbFaults;
    UsbSending usbSending = UsbSending::Announced;
    std::vector<std::string> program;
};

// The longest turnaround, jitter and latency taken, in milliseconds: longer
// would outlast every time-out of the host.
constexpr uint32_t maxLineDelayMs = 10000;

// The longest texts that fit one packet: the product data also carries the
// two numbers and a second text; the device text six bytes after it.
constexpr size_t maxDescriptionChars = 255 - 4 - 1 - 25;
constexpr size_t maxDeviceTextChars = 255 - 6;

// Reads the command line. On a bad argument gives false and a message.
bool parseOptions(const std::vector<std::string>& args, GpsimOptions& options, std::string& error);

extern const char* const gpsimUsage;
